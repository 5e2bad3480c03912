#include "ui/project/IssueSheets.h"

#include "app/AppModel.h"
#include "links/LinkedTaskStore.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "tracker/LocalTracker.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/BoardRecord.h"
#include "orchestrator/RemoteProjectLink.h"
#include "ui/shell/InlineMarkdown.h"
#include "ui/project/PageSymbols.h"
#include "ui/project/ProjectLogic.h"
#include "ui/project/ProjectView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

bool isLocalBoard(const Orchestrator &o)
{
    return !o.remote && std::dynamic_pointer_cast<LocalTracker>(o.tracker()) != nullptr;
}

QString panelStyle(const QString &name, double opacity, int radius)
{
    return QStringLiteral("#%1 { background: rgba(128,128,128,%2); border-radius: %3px; }")
        .arg(name)
        .arg(opacity * 0.3)
        .arg(radius);
}

QLabel *heading(const QString &text, QWidget *parent)
{
    return styledLabel(text, uiFont(14, QFont::DemiBold), parent->palette().color(QPalette::WindowText), parent);
}

QPushButton *glassButton(const QString &text, QWidget *parent, const std::optional<QColor> &tint = std::nullopt,
                         ControlSize size = ControlSize::Small)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    styleGlassButton(button, tint, size);
    return button;
}

QWidget *pillRow(const QList<PillSpec> &pills, QWidget *parent)
{
    auto *row = new ClippedRow(6, parent);
    QList<QWidget *> widgets;
    for (const PillSpec &pill : pills) {
        auto *widget = new PillWidget(pill, row);
        setPlainToolTip(widget, pill.text);
        widgets << widget;
    }
    row->setWidgets(widgets);
    return row;
}

} // namespace

void openIssueLink(const QString &url, DesktopServices &desktop)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return;
    if (!isWebURL(parsed)) {
        QApplication::beep();
        return;
    }
    openWebLink(parsed, desktop);
}

void confirmDeleteIssue(QPointer<Orchestrator> orchestrator, const Issue &issue, QWidget *parent,
                        std::function<void()> afterDelete)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Issue"),
                                QStringLiteral("Delete %1 from the board? This cannot be undone.").arg(issue.identifier),
                                QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("confirmDelete"));
    box->setTextFormat(Qt::PlainText);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirm"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(remove, &QPushButton::clicked, box, [orchestrator, id = issue.id, afterDelete] {
        if (!orchestrator)
            return;
        if (auto local = std::dynamic_pointer_cast<LocalTracker>(orchestrator->tracker()); local && !orchestrator->remote)
            (void)local->store().deleteIssue(id); // a card that stays after the reload shows the failure
        orchestrator->loadBoard();
        if (afterDelete)
            afterDelete();
    });
    box->open();
}

QTextBrowser *markdownView(const QString &text, DesktopServices &desktop, QWidget *parent)
{
    auto *view = new QTextBrowser(parent);
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    fillInlineMarkdown(*view->document(), text);
    QObject::connect(view, &QTextBrowser::anchorClicked, view, [&desktop](const QUrl &url) { openWebLink(url, desktop); });
    // Grows with its text instead of scrolling inside the sheet's own scroll area.
    auto fit = [view] {
        view->document()->setTextWidth(view->viewport()->width());
        view->setFixedHeight(int(view->document()->size().height()) + 4);
    };
    QObject::connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, view, fit);
    fit();
    return view;
}

// ---- NewIssueSheet ----

NewIssueSheet::NewIssueSheet(Orchestrator *orchestrator, const QString &initialState, QWidget *parent)
    : Sheet(parent), m_orchestrator(orchestrator), m_localBoard(orchestrator && isLocalBoard(*orchestrator))
{
    setObjectName(QStringLiteral("newIssueSheet"));
    setWindowTitle(QStringLiteral("New Issue"));
    setFixedWidth(648);
    QVBoxLayout *content = contentLayout();
    content->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(pageSymbolLabel(QStringLiteral("square.and.pencil"), 22, QBrush(Theme::brandDiagonal(QRectF(0, 0, 22, 22))), this));
    header->addWidget(styledLabel(QStringLiteral("New Issue"), uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this));
    header->addStretch(1);
    auto *projectName = new ElidedLabel(this);
    projectName->setFont(uiFont(11));
    setForeground(projectName, Theme::secondaryForeground());
    projectName->setFullText(orchestrator ? orchestrator->project().name : QString());
    header->addWidget(projectName);
    content->addLayout(header);

    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setPlaceholderText(QStringLiteral("What needs to get done?"));
    m_title->setFont(uiFont(17, QFont::Medium));
    m_title->setStyleSheet(QStringLiteral("QLineEdit { background: rgba(128,128,128,0.18); border: none; border-radius: 12px; padding: 12px; }"));
    content->addWidget(m_title);

    content->addWidget(styledLabel(QStringLiteral("Description · Markdown — this becomes the agent's brief"), uiFont(11),
                                   Theme::secondaryForeground(), this));
    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("detailsField"));
    m_details->setMinimumHeight(170);
    m_details->setTabChangesFocus(true);
    m_details->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(128,128,128,0.18); border: none; border-radius: 12px; padding: 8px; }"));
    styleScrollBars(m_details, 12);
    content->addWidget(m_details);

    auto *pickers = new QHBoxLayout;
    pickers->setSpacing(16);
    pickers->addWidget(new QLabel(QStringLiteral("State"), this));
    m_state = new QComboBox(this);
    m_state->setObjectName(QStringLiteral("stateField"));
    m_state->setFixedWidth(160);
    if (orchestrator)
        m_state->addItems(orchestrator->boardColumns());
    pickers->addWidget(m_state);
    pickers->addWidget(new QLabel(QStringLiteral("Priority"), this));
    m_priority = new QComboBox(this);
    m_priority->setObjectName(QStringLiteral("priorityField"));
    m_priority->setFixedWidth(120);
    const QList<std::pair<QString, int>> priorities{{"Urgent", 1}, {"High", 2}, {"Medium", 3}, {"Low", 4}, {"None", 0}};
    for (const auto &[title, value] : priorities)
        m_priority->addItem(title, value);
    m_priority->setCurrentIndex(2);
    pickers->addWidget(m_priority);
    pickers->addStretch(1);
    content->addLayout(pickers);

    auto *labelRow = new QHBoxLayout;
    labelRow->setSpacing(16);
    m_labels = new QLineEdit(this);
    m_labels->setObjectName(QStringLiteral("labelsField"));
    m_labels->setPlaceholderText(m_localBoard ? QStringLiteral("Labels (comma separated)") : QStringLiteral("Tags (comma separated)"));
    labelRow->addWidget(m_labels, 1);
    if (m_localBoard) {
        m_blockedBy = new QLineEdit(this);
        m_blockedBy->setObjectName(QStringLiteral("blockedByField"));
        m_blockedBy->setPlaceholderText(QStringLiteral("Blocked by (e.g. CRV-3)"));
        m_blockedBy->setFixedWidth(200);
        labelRow->addWidget(m_blockedBy);
    }
    content->addLayout(labelRow);

    m_error = styledLabel(QString(), uiFont(11), Theme::brandCoral(), this);
    m_error->setObjectName(QStringLiteral("createError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();
    content->addWidget(m_error);
    m_hint = styledLabel(QString(), uiFont(11), Theme::brandAmber(), this);
    m_hint->setObjectName(QStringLiteral("hint"));
    content->addWidget(m_hint);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = glassButton(QStringLiteral("Cancel"), this, std::nullopt, ControlSize::Regular);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_busy = new QLabel(QStringLiteral("…"), this);
    m_busy->hide();
    buttons->addWidget(m_busy);
    const QColor tint = orchestrator ? Theme::projectColor(orchestrator->project().colorIndex) : Theme::brandIndigo();
    m_create = glassButton(createButtonTitle(m_localBoard, orchestrator ? orchestrator->trackerScope() : QString()), this,
                           tint, ControlSize::Regular);
    m_create->setObjectName(QStringLiteral("create"));
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, this, &NewIssueSheet::create);
    buttons->addWidget(m_create);
    content->addLayout(buttons);

    m_state->setCurrentText(newIssueInitialState(initialState, orchestrator ? orchestrator->boardColumns() : QStringList{}));
    connect(m_title, &QLineEdit::textChanged, this, &NewIssueSheet::updateState);
    connect(m_title, &QLineEdit::returnPressed, this, &NewIssueSheet::create);
    connect(m_state, &QComboBox::currentTextChanged, this, &NewIssueSheet::updateState);
    if (orchestrator) {
        connect(orchestrator, &Orchestrator::statusChanged, this, &NewIssueSheet::updateState);
        connect(orchestrator, &Orchestrator::configChanged, this, &NewIssueSheet::updateState);
    }
    updateState();
}

void NewIssueSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    m_title->setFocus();
}

void NewIssueSheet::updateState()
{
    m_create->setEnabled(!m_creating && !m_title->text().trimmed().isEmpty());
    m_busy->setVisible(m_creating);
    const ServiceConfig *config = m_orchestrator ? m_orchestrator->config() : nullptr;
    const auto hint = newIssueHint(config != nullptr, config && config->isActiveState(m_state->currentText()),
                                   m_orchestrator && m_orchestrator->status().is(ServiceStatus::Kind::running));
    m_hint->setVisible(hint.has_value());
    m_hint->setText(hint.value_or(QString()));
}

void NewIssueSheet::create()
{
    if (m_creating || m_title->text().trimmed().isEmpty() || !m_orchestrator)
        return;
    IssueDraft draft = issueDraft(m_title->text(), m_details->toPlainText(), m_priority->currentData().toInt(),
                                  m_state->currentText(), m_labels->text(), m_blockedBy ? m_blockedBy->text() : QString(),
                                  m_localBoard);
    m_creating = true;
    updateState();
    runCreate(std::move(draft));
}

QCoro::Task<> NewIssueSheet::runCreate(IssueDraft draft)
{
    QPointer<NewIssueSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    const auto result = co_await orchestrator->createIssue(std::move(draft));
    if (!self)
        co_return;
    if (result.ok()) {
        Q_EMIT createFinished();
        accept();
        co_return;
    }
    m_creating = false;
    m_error->setText(result.error().description());
    m_error->show();
    updateState();
    Q_EMIT createFinished();
}

// ---- IssueDetailSheet ----

IssueDetailSheet::IssueDetailSheet(Orchestrator *orchestrator, const Issue &fallback, const AgentsContext &context,
                                   QWidget *parent)
    : Sheet(parent), m_orchestrator(orchestrator), m_issueId(fallback.id), m_fallback(fallback), m_context(context),
      m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("issueDetailSheet"));
    setWindowTitle(fallback.identifier);
    resize(720, 720);
    QVBoxLayout *content = contentLayout();
    content->setSpacing(0);
    m_header = new QWidget(this);
    content->addWidget(m_header);
    content->addWidget(divider(this));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(transparentScrollStyle());
    styleScrollBars(scroll);
    auto *bodyBox = new QWidget(scroll);
    bodyBox->setAutoFillBackground(false);
    m_body = new QVBoxLayout(bodyBox);
    m_body->setContentsMargins(20, 20, 20, 20);
    m_body->setSpacing(20);
    // The body is made of parts rebuilt one by one, each when what it shows changed: the
    // description editor and the comment box keep their text, focus and caret through changes.
    for (const char *name : {"title", "status", "description", "descriptionError", "details", "workspace", "activity",
                             "composer", "commentError"}) {
        auto *box = new QWidget(bodyBox);
        box->setObjectName(QStringLiteral("section-") + QLatin1String(name));
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(20);
        box->hide();
        m_body->addWidget(box);
        m_sections.insert(QLatin1String(name), box);
    }
    m_body->addStretch(1);
    scroll->setWidget(bodyBox);
    content->addWidget(scroll, 1);
    content->addWidget(divider(this));
    m_actions = new QWidget(this);
    content->addWidget(m_actions);

    if (orchestrator) {
        for (auto signal : {&Orchestrator::boardIssuesChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::ledgerChanged,
                            &Orchestrator::linkedWaitsChanged, &Orchestrator::lastErrorsChanged,
                            &Orchestrator::pullRequestsChanged, &Orchestrator::configChanged,
                            &Orchestrator::statusChanged, &Orchestrator::projectChanged,
                            &Orchestrator::mirrorCanEditBoardChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    }
    refresh();
}

Issue IssueDetailSheet::liveIssue() const
{
    if (m_orchestrator)
        for (const Issue &issue : m_orchestrator->boardIssues())
            if (issue.id == m_issueId)
                return issue;
    return m_fallback;
}

void IssueDetailSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    if (!event->spontaneous())
        loadComments();
}

void IssueDetailSheet::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    const Issue issue = liveIssue();
    // Rebuilt only when what the sheet shows changed, so that typing and focus survive a tick.
    QStringList digest{issue.toJson().jsonText(), QString::number(o.canEditBoard()),
                       QString::number(o.status().kind == ServiceStatus::Kind::running),
                       QString::number(o.config() != nullptr), QString::number(o.project().colorIndex),
                       o.lastErrors().value(issue.id), o.pullRequests().value(issue.id),
                       QString::number(m_editing), m_descriptionFailure.value_or(QString()),
                       m_saveResult.value_or(QString()), QString::number(m_loadingComments),
                       m_commentFailure.value_or(QString())};
    // The running card follows its run by itself; only a run starting or ending rebuilds.
    digest << QString::number(quintptr(o.runningEntry(issue.id).get()));
    for (const LinkedTaskRecord &record : LinkedTaskStore::shared().recordsFiledBy(o.project().name, issue.id))
        digest << record.toIdentifier << record.lastState.value_or(QString()) << record.title;
    if (o.retryAttempts().contains(issue.id))
        digest << o.retryAttempts().value(issue.id).dueAt.toString(Qt::ISODate);
    if (o.ledger().parked.contains(issue.id))
        digest << o.ledger().parked.value(issue.id).reason;
    digest << QString::number(o.linkedWaits().contains(issue.id));
    for (const BoardComment &comment : m_comments)
        digest << comment.id.toString();
    if (const auto manager = o.makeWorkspaceManager()) {
        // Every refresh looks again (a run may make or fill the folder), on a worker: a slow or
        // network disk never holds up the window, and a busy project refreshes often.
        const QString folder = QDir::cleanPath(manager->root + QLatin1Char('/') + sanitizedKey(issue.identifier));
        probeWorkspace(folder);
        if (m_workspace && m_workspace->folder == folder)
            digest << QString::number(m_workspace->exists) << QString::number(m_workspace->hasContents);
    }
    const QString shown = digest.join(QChar(2));
    if (shown == m_shown)
        return;
    m_shown = shown;
    rebuildBody();
}

void IssueDetailSheet::probeWorkspace(const QString &folder)
{
    if (m_probing) {
        m_probeAgain = true;
        return;
    }
    m_probing = true;
    m_probeAgain = false;
    QPointer<IssueDetailSheet> self(this);
    QThreadPool::globalInstance()->start([self, folder] {
        if (workspaceProbeSeen)
            workspaceProbeSeen(folder);
        const WorkspaceLook look{folder, QFileInfo::exists(folder), directoryHasContents(folder)};
        QMetaObject::invokeMethod(qApp, [self, look] {
            if (!self)
                return;
            self->m_probing = false;
            const bool changed = !self->m_workspace || self->m_workspace->folder != look.folder
                                 || self->m_workspace->exists != look.exists || self->m_workspace->hasContents != look.hasContents;
            self->m_workspace = look;
            if (changed || self->m_probeAgain)
                self->refresh();
        });
    });
}

QVBoxLayout *IssueDetailSheet::renew(const QString &name, const QStringList &digest)
{
    const QString shown = digest.join(QChar(2));
    const auto at = m_sectionShown.constFind(name);
    if (at != m_sectionShown.cend() && *at == shown)
        return nullptr;
    m_sectionShown.insert(name, shown);
    auto *layout = static_cast<QVBoxLayout *>(m_sections.value(name)->layout());
    clearLayout(layout);
    return layout;
}

void IssueDetailSheet::finishSection(const QString &name)
{
    QWidget *box = m_sections.value(name);
    box->setVisible(box->layout()->count() > 0);
}

void IssueDetailSheet::rebuildBody()
{
    const Orchestrator &o = *m_orchestrator;
    const Issue issue = liveIssue();
    const QColor projectColor = Theme::projectColor(o.project().colorIndex);
    DesktopServices &desktop = m_context.desktopServices();

    // Header.
    auto *header = emptiedLayout<QHBoxLayout>(m_header);
    header->setContentsMargins(20, 0, 20, 16);
    header->setSpacing(10);
    header->addWidget(new IdentifierChipWidget(issue.identifier, projectColor, m_header));
    header->addWidget(new PillWidget({issue.state, Theme::stateColor(issue.state), Theme::stateSymbol(issue.state), false, {}}, m_header));
    header->addWidget(new PriorityGlyphWidget(issue.priority ? std::optional<int>(int(*issue.priority)) : std::nullopt, m_header));
    header->addStretch(1);
    if (issue.url) {
        auto *open = glassButton(QStringLiteral("Open"), m_header, std::nullopt, ControlSize::Regular);
        open->setObjectName(QStringLiteral("openLink"));
        open->setIcon(pageIcon(QStringLiteral("arrow.up.right.square"), Theme::secondaryForeground()));
        setPlainToolTip(open, *issue.url);
        connect(open, &QPushButton::clicked, this, [&desktop, url = *issue.url] { openIssueLink(url, desktop); });
        header->addWidget(open);
    }
    auto *close = glassButton(QString(), m_header, std::nullopt, ControlSize::Regular);
    close->setObjectName(QStringLiteral("close"));
    close->setIcon(pageIcon(QStringLiteral("xmark"), Theme::secondaryForeground()));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);

    // Body.
    QWidget *bodyBox = m_body->parentWidget();
    if (QVBoxLayout *into = renew(QStringLiteral("title"), {issue.title})) {
        auto *title = new QLabel(bodyBox);
        title->setObjectName(QStringLiteral("issueTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setText(issue.title);
        title->setWordWrap(true);
        title->setFont(uiFont(20, QFont::Bold));
        title->setTextInteractionFlags(Qt::TextSelectableByMouse);
        into->addWidget(title);
    }
    finishSection(QStringLiteral("title"));

    const std::shared_ptr<RunningEntry> running = o.runningEntry(issue.id);
    const RetryEntry retryShown = o.retryAttempts().value(issue.id);
    if (QVBoxLayout *into = renew(QStringLiteral("status"),
                                  {QString::number(quintptr(running.get())), QString::number(o.retryAttempts().contains(issue.id)),
                                   retryShown.dueAt.toString(Qt::ISODate), QString::number(retryShown.attempt),
                                   QString::number(retryShown.isContinuation), retryShown.error.value_or(QString()),
                                   o.lastErrors().value(issue.id)})) {
        if (const auto entry = running) {
            auto *card = new GlassCard(16, 12, Theme::brandMint(), false, bodyBox);
            card->setObjectName(QStringLiteral("liveCard"));
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            row->addWidget(new StatusDotWidget(Theme::brandMint(), true, 8, card));
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *phase = styledLabel(QString(), uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), card);
            phase->setObjectName(QStringLiteral("livePhase"));
            texts->addWidget(phase);
            auto *message = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), 2, card);
            message->setObjectName(QStringLiteral("liveMessage"));
            texts->addWidget(message);
            row->addLayout(texts, 1);
            auto *tokens = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), card);
            tokens->setObjectName(QStringLiteral("liveTokens"));
            row->addWidget(tokens);
            // The run's phase, last message and tokens change many times a minute: the card follows
            // the run itself rather than waiting for the project to signal.
            const std::weak_ptr<RunningEntry> followed = entry;
            const auto follow = [followed, phase, message, tokens] {
                const std::shared_ptr<RunningEntry> run = followed.lock();
                if (!run)
                    return;
                phase->setText(QStringLiteral("Agent running · ") + Theme::runPhaseText(run->phase()));
                message->setText(run->lastMessage().value_or(QStringLiteral("…")));
                tokens->setText(Theme::tokenCountText(run->tokens().total));
            };
            follow();
            connect(entry.get(), &RunningEntry::changed, card, follow);
            auto *elapsed = TickingTextLabel::elapsed(entry->startedAt(), card);
            elapsed->setFont(uiFont(11, QFont::Normal, true));
            row->addWidget(elapsed);
            auto *watch = glassButton(QStringLiteral("Watch"), card, Theme::brandViolet(), ControlSize::Regular);
            connect(watch, &QPushButton::clicked, this, [this, id = issue.id] {
                if (m_context.model) {
                    m_context.model->setFocusedSession(id);
                    m_context.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
                }
                reject();
            });
            row->addWidget(watch);
            card->contentLayout()->addLayout(row);
            into->addWidget(card);
        } else if (o.retryAttempts().contains(issue.id)) {
            const RetryEntry retry = o.retryAttempts().value(issue.id);
            auto *card = new GlassCard(16, 12, Theme::brandAmber(), false, bodyBox);
            card->setObjectName(QStringLiteral("retryCard"));
            auto *row = new QHBoxLayout;
            row->addWidget(pageSymbolLabel(QStringLiteral("arrow.triangle.2.circlepath"), 16, Theme::brandAmber(), card));
            row->addWidget(styledLabel(retry.isContinuation ? QStringLiteral("Continuation check")
                                                            : QStringLiteral("Retry attempt %1").arg(retry.attempt),
                                       uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), card));
            auto *countdown = TickingTextLabel::countdown(retry.dueAt, card);
            setForeground(countdown, Theme::secondaryForeground());
            row->addWidget(countdown);
            auto *error = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), 2, card);
            error->setText(retry.error.value_or(QString()));
            row->addWidget(error, 1);
            auto *now = glassButton(QStringLiteral("Retry now"), card);
            connect(now, &QPushButton::clicked, this, [this, id = issue.id] { if (m_orchestrator) m_orchestrator->retryNow(id); });
            row->addWidget(now);
            card->contentLayout()->addLayout(row);
            into->addWidget(card);
        } else if (o.lastErrors().contains(issue.id)) {
            into->addWidget(new Banner({Theme::brandCoral(), QStringLiteral("exclamationmark.triangle.fill"),
                                          QStringLiteral("Last attempt failed"), o.lastErrors().value(issue.id), {}},
                                         {}, bodyBox));
        }
    }
    finishSection(QStringLiteral("status"));

    // Description: while it is edited the editor stays as it is, whatever the board says.
    const bool localBoard = isLocalBoard(o);
    if (QVBoxLayout *into = renew(QStringLiteral("description"),
                                  {QString::number(localBoard), QString::number(m_editing),
                                   m_editing ? QString() : issue.description.value_or(QStringLiteral("\1"))})) {
        m_editDescription = nullptr;
        m_descriptionEditor = nullptr;
        auto *descriptionHeader = new QHBoxLayout;
        descriptionHeader->addWidget(heading(QStringLiteral("Description"), bodyBox));
        descriptionHeader->addStretch(1);
        if (localBoard) {
            m_editDescription = glassButton(m_editing ? QStringLiteral("Save") : QStringLiteral("Edit"), bodyBox);
            m_editDescription->setObjectName(QStringLiteral("editDescription"));
            connect(m_editDescription, &QPushButton::clicked, this, &IssueDetailSheet::toggleDescription);
            descriptionHeader->addWidget(m_editDescription);
        }
        into->addLayout(descriptionHeader);
        if (m_editing) {
            m_descriptionEditor = new QPlainTextEdit(bodyBox);
            m_descriptionEditor->setObjectName(QStringLiteral("descriptionEditor"));
            m_descriptionEditor->setMinimumHeight(140);
            m_descriptionEditor->setPlainText(m_draft);
            connect(m_descriptionEditor, &QPlainTextEdit::textChanged, this, [this] { m_draft = m_descriptionEditor->toPlainText(); });
            m_descriptionEditor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(128,128,128,0.18); border: none; border-radius: 10px; padding: 8px; }"));
            styleScrollBars(m_descriptionEditor, 10);
            into->addWidget(m_descriptionEditor);
        } else {
            auto *panel = new QFrame(bodyBox);
            panel->setObjectName(QStringLiteral("descriptionPanel"));
            panel->setStyleSheet(panelStyle(QStringLiteral("descriptionPanel"), 0.45, 12));
            auto *panelLayout = new QVBoxLayout(panel);
            panelLayout->setContentsMargins(14, 14, 14, 14);
            auto *text = markdownView(issue.description.value_or(QStringLiteral("_No description._")), desktop, panel);
            text->setObjectName(QStringLiteral("description"));
            panelLayout->addWidget(text);
            into->addWidget(panel);
        }
    }
    finishSection(QStringLiteral("description"));
    // A failed save's reason under its editor, in a part of its own so that the editor stays.
    const auto errorLine = [this, bodyBox](const QString &name, const std::optional<QString> &failure, QLabel *&line) {
        if (QVBoxLayout *into = renew(name, {failure.value_or(QStringLiteral("\1"))})) {
            line = nullptr;
            if (failure) {
                line = styledLabel(*failure, uiFont(11), Theme::brandCoral(), bodyBox);
                line->setObjectName(name);
                line->setWordWrap(true);
                into->addWidget(line);
            }
        }
        finishSection(name);
    };
    errorLine(QStringLiteral("descriptionError"), m_editing ? m_descriptionFailure : std::nullopt, m_descriptionError);

    // Labels, blockers and linked tasks.
    const QList<LinkedTaskRecord> linked = LinkedTaskStore::shared().recordsFiledBy(o.project().name, issue.id);
    QStringList detailsDigest = issue.labels;
    for (const BlockerRef &blocker : issue.blockedBy)
        detailsDigest << blockerText(blocker);
    detailsDigest << QString::number(o.linkedWaits().contains(issue.id));
    for (const LinkedTaskRecord &record : linked)
        detailsDigest << record.toProject << record.toIdentifier << record.title << record.lastState.value_or(QString())
                      << QString::number(record.wait) << QString::number(isOpen(record));
    if (QVBoxLayout *into = renew(QStringLiteral("details"), detailsDigest)) {
        if (!issue.labels.isEmpty() || !issue.blockedBy.isEmpty()) {
            auto *row = new QHBoxLayout;
            row->setSpacing(24);
            if (!issue.labels.isEmpty()) {
                auto *column = new QVBoxLayout;
                column->addWidget(styledLabel(QStringLiteral("Labels"), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), bodyBox));
                QList<PillSpec> pills;
                for (const QString &label : issue.labels)
                    pills << PillSpec{label, Theme::brandViolet(), {}, false, {}};
                column->addWidget(pillRow(pills, bodyBox));
                row->addLayout(column);
            }
            if (!issue.blockedBy.isEmpty()) {
                auto *column = new QVBoxLayout;
                column->addWidget(styledLabel(QStringLiteral("Blocked by"), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), bodyBox));
                QList<PillSpec> pills;
                for (const BlockerRef &blocker : issue.blockedBy)
                    pills << PillSpec{blockerText(blocker), Theme::brandCoral(), pageSymbol(QStringLiteral("link")), false, {}};
                auto *blockers = pillRow(pills, bodyBox);
                blockers->setObjectName(QStringLiteral("blockers"));
                column->addWidget(blockers);
                row->addLayout(column);
            }
            row->addStretch(1);
            into->addLayout(row);
        }

        if (!linked.isEmpty()) {
            auto *headerRow = new QHBoxLayout;
            headerRow->addWidget(styledLabel(QStringLiteral("Linked tasks"), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), bodyBox));
            if (o.linkedWaits().contains(issue.id)) {
                auto *stop = glassButton(QStringLiteral("Stop waiting"), bodyBox);
                stop->setToolTip(QStringLiteral("Let this task run again without waiting for its linked tasks"));
                connect(stop, &QPushButton::clicked, this, [this, id = issue.id] { if (m_orchestrator) m_orchestrator->releaseLinkedWaits(id); });
                headerRow->addWidget(stop);
            }
            headerRow->addStretch(1);
            into->addLayout(headerRow);
            for (const LinkedTaskRecord &record : linked) {
                const bool open = isOpen(record);
                const QColor color = open ? Theme::brandSky() : Theme::brandMint();
                auto *row = new QHBoxLayout;
                row->setSpacing(8);
                row->addWidget(pageSymbolLabel(open ? QStringLiteral("link") : QStringLiteral("checkmark.circle.fill"), 14, color, bodyBox));
                row->addWidget(styledLabel(record.toProject + QStringLiteral(" · ") + record.toIdentifier,
                                           uiFont(13, QFont::Medium, true), palette().color(QPalette::WindowText), bodyBox));
                auto *taskTitle = new ElidedLabel(bodyBox);
                taskTitle->setFullText(record.title);
                row->addWidget(taskTitle, 1);
                row->addWidget(new PillWidget({record.lastState.value_or(QStringLiteral("?")), color, {}, false, {}}, bodyBox));
                if (record.wait && open)
                    row->addWidget(styledLabel(QStringLiteral("this task waits"), uiFont(10), Theme::secondaryForeground(), bodyBox));
                into->addLayout(row);
            }
        }
    }
    finishSection(QStringLiteral("details"));

    // Workspace.
    const auto manager = o.makeWorkspaceManager();
    const QString folder =
        manager ? QDir::cleanPath(manager->root + QLatin1Char('/') + sanitizedKey(issue.identifier)) : QString();
    // Until a worker has looked, the folder reads as not made yet.
    const bool known = m_workspace && m_workspace->folder == folder;
    const bool exists = known && m_workspace->exists;
    const bool hasContents = exists && m_workspace->hasContents;
    const ServiceConfig *config = o.config();
    const bool cloudflare = exists && !hasContents && config &&
                            config->sandbox.provider.value_or(config->docker.enabled ? SandboxProvider::docker : SandboxProvider::host) ==
                                SandboxProvider::cloudflare;
    if (QVBoxLayout *into = renew(QStringLiteral("workspace"),
                                  {QString::number(manager.has_value()), folder, QString::number(exists), QString::number(hasContents),
                                   QString::number(cloudflare), o.pullRequests().value(issue.id, QStringLiteral("\1")),
                                   m_saveResult.value_or(QStringLiteral("\1"))})) {
        m_fetchResult = nullptr;
        if (manager) {
            into->addWidget(heading(QStringLiteral("Workspace"), bodyBox));
            auto *panel = new QFrame(bodyBox);
            panel->setObjectName(QStringLiteral("workspacePanel"));
            panel->setStyleSheet(panelStyle(QStringLiteral("workspacePanel"), 0.45, 12));
            auto *row = new QHBoxLayout(panel);
            row->setContentsMargins(12, 12, 12, 12);
            row->setSpacing(8);
            const QString symbol = !exists ? QStringLiteral("folder.badge.questionmark")
                                   : cloudflare ? QStringLiteral("cloud.fill")
                                                : QStringLiteral("folder.fill");
            row->addWidget(pageSymbolLabel(symbol, 16, exists ? projectColor : Theme::secondaryForeground(), panel));
            auto *location = new ElidedLabel(panel, Qt::ElideMiddle);
            location->setObjectName(QStringLiteral("workspaceLocation"));
            location->setFont(uiFont(11, QFont::Normal, true));
            location->setFullText(cloudflare ? QStringLiteral("In the Cloudflare sandbox") : Theme::abbreviatedHome(folder));
            row->addWidget(location, 1);
            if (!exists) {
                row->addWidget(styledLabel(QStringLiteral("Created on first dispatch"), uiFont(11), Theme::tertiaryForeground(), panel));
            } else {
                if (hasContents) {
                    auto *finder = glassButton(QStringLiteral("File Manager"), panel);
                    finder->setObjectName(QStringLiteral("revealWorkspace"));
                    connect(finder, &QPushButton::clicked, this, [&desktop, folder] { revealInFileManager(folder, desktop); });
                    row->addWidget(finder);
                }
                auto *terminal = glassButton(QStringLiteral("Terminal"), panel);
                terminal->setToolTip(QStringLiteral("Shell in the task's sandbox: inspect, or take over from the agent"));
                connect(terminal, &QPushButton::clicked, this, [this, identifier = issue.identifier] {
                    if (m_context.model && m_orchestrator)
                        m_context.model->setTerminalTarget(TerminalTarget{m_orchestrator->project().id, identifier});
                });
                row->addWidget(terminal);
                if (hasContents) {
                    auto *editor = glassButton(QStringLiteral("Editor"), panel);
                    connect(editor, &QPushButton::clicked, this, [&desktop, folder] { openInEditor(folder, desktop); });
                    row->addWidget(editor);
                }
                auto *save = glassButton(QStringLiteral("Save Branch"), panel);
                save->setObjectName(QStringLiteral("saveBranch"));
                save->setToolTip(QStringLiteral("Copy the task branch into your repository (fast-forward only; runs sandboxed when Docker is on)"));
                connect(save, &QPushButton::clicked, this, &IssueDetailSheet::saveBranch);
                row->addWidget(save);
            }
            into->addWidget(panel);
            if (o.pullRequests().contains(issue.id)) {
                const QUrl url(o.pullRequests().value(issue.id), QUrl::StrictMode);
                if (url.isValid() && !url.scheme().isEmpty()) {
                    auto *link = glassButton(url.toString(), bodyBox);
                    link->setObjectName(QStringLiteral("pullRequest"));
                    link->setIcon(pageIcon(QStringLiteral("arrow.triangle.pull"), Theme::secondaryForeground()));
                    link->setFont(uiFont(11, QFont::Normal, true));
                    connect(link, &QPushButton::clicked, this, [&desktop, url] { openWebLink(url, desktop); });
                    into->addWidget(link, 0, Qt::AlignLeft);
                }
            }
            if (m_saveResult) {
                m_fetchResult = styledLabel(*m_saveResult, uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), bodyBox);
                m_fetchResult->setObjectName(QStringLiteral("saveResult"));
                m_fetchResult->setWordWrap(true);
                m_fetchResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
                into->addWidget(m_fetchResult);
            }
        }
    }
    finishSection(QStringLiteral("workspace"));

    // Activity: the comments, then the comment box, which is made once and kept.
    QStringList activityDigest{QString::number(o.canEditBoard()), QString::number(m_loadingComments)};
    for (const BoardComment &comment : m_comments)
        activityDigest << comment.id.toString() << comment.body;
    if (QVBoxLayout *into = renew(QStringLiteral("activity"), activityDigest))
        if (o.canEditBoard()) {
            auto *activityHeader = new QHBoxLayout;
            activityHeader->addWidget(heading(QStringLiteral("Activity"), bodyBox));
            if (m_loadingComments)
                activityHeader->addWidget(styledLabel(QStringLiteral("Loading…"), uiFont(11), Theme::secondaryForeground(), bodyBox));
            activityHeader->addStretch(1);
            into->addLayout(activityHeader);
            for (const BoardComment &comment : m_comments) {
                auto *row = new QFrame(bodyBox);
                row->setObjectName(QStringLiteral("comment"));
                row->setStyleSheet(panelStyle(QStringLiteral("comment"), 0.45, 12));
                auto *rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(12, 12, 12, 12);
                rowLayout->setSpacing(10);
                const bool agent = isAgentComment(comment.author);
                auto *icon = agent ? pageSymbolLabel(QStringLiteral("sparkles"), 18, QBrush(Theme::brandDiagonal(QRectF(0, 0, 18, 18))), row)
                                   : pageSymbolLabel(QStringLiteral("person.crop.circle.fill"), 18, Theme::secondaryForeground(), row);
                icon->setObjectName(agent ? QStringLiteral("agentIcon") : QStringLiteral("personIcon"));
                rowLayout->addWidget(icon, 0, Qt::AlignTop);
                auto *texts = new QVBoxLayout;
                texts->setSpacing(4);
                auto *line = new QHBoxLayout;
                auto *author = new ElidedLabel(row);
                author->setFont(uiFont(11, QFont::DemiBold));
                author->setFullText(comment.author);
                line->addWidget(author);
                line->addWidget(styledLabel(Theme::relativeTimeText(comment.at), uiFont(11), Theme::tertiaryForeground(), row));
                line->addStretch(1);
                texts->addLayout(line);
                texts->addWidget(markdownView(comment.body, desktop, row));
                rowLayout->addLayout(texts, 1);
                into->addWidget(row);
            }
        }
    finishSection(QStringLiteral("activity"));
    if (QVBoxLayout *into = renew(QStringLiteral("composer"), {QString::number(o.canEditBoard())})) {
        m_comment = nullptr;
        m_commentButton = nullptr;
        if (o.canEditBoard()) {
            auto *composer = new QHBoxLayout;
            m_comment = new QPlainTextEdit(bodyBox);
            m_comment->setObjectName(QStringLiteral("commentField"));
            m_comment->setPlaceholderText(QStringLiteral("Add a comment or instructions for the next attempt…"));
            m_comment->setFixedHeight(64);
            m_comment->setTabChangesFocus(true);
            m_comment->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(128,128,128,0.18); border: none; border-radius: 10px; padding: 6px; }"));
            styleScrollBars(m_comment, 10);
            m_comment->setPlainText(m_commentText);
            composer->addWidget(m_comment, 1);
            m_commentButton = glassButton(QStringLiteral("Comment"), bodyBox, std::nullopt, ControlSize::Regular);
            m_commentButton->setObjectName(QStringLiteral("postComment"));
            m_commentButton->setEnabled(!m_commentText.trimmed().isEmpty());
            connect(m_comment, &QPlainTextEdit::textChanged, this, [this] {
                m_commentText = m_comment->toPlainText();
                m_commentButton->setEnabled(!m_commentText.trimmed().isEmpty());
            });
            connect(m_commentButton, &QPushButton::clicked, this, &IssueDetailSheet::postComment);
            composer->addWidget(m_commentButton, 0, Qt::AlignTop);
            into->addLayout(composer);
        }
    }
    finishSection(QStringLiteral("composer"));
    errorLine(QStringLiteral("commentError"), o.canEditBoard() ? m_commentFailure : std::nullopt, m_commentError);

    // Action bar.
    auto *bar = emptiedLayout<QHBoxLayout>(m_actions);
    bar->setContentsMargins(16, 16, 16, 0);
    bar->setSpacing(10);
    if (o.canEditBoard()) {
        auto *move = new QToolButton(m_actions);
        move->setObjectName(QStringLiteral("moveMenu"));
        move->setText(QStringLiteral("Move to…"));
        move->setIcon(pageIcon(QStringLiteral("arrow.right.circle"), Theme::secondaryForeground()));
        move->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        move->setPopupMode(QToolButton::InstantPopup);
        styleGlassButton(move);
        auto *menu = new QMenu(move);
        for (const QString &column : o.boardColumns())
            menu->addAction(column, this, [this, column] {
                if (m_orchestrator)
                    m_orchestrator->moveIssue(liveIssue(), column);
            });
        move->setMenu(menu);
        bar->addWidget(move);
    }
    if (localBoard) {
        auto *remove = glassButton(QStringLiteral("Delete"), m_actions, std::nullopt, ControlSize::Regular);
        remove->setObjectName(QStringLiteral("deleteIssue"));
        remove->setIcon(pageIcon(QStringLiteral("trash"), Theme::brandCoral()));
        connect(remove, &QPushButton::clicked, this, [this] {
            QPointer<IssueDetailSheet> self(this);
            confirmDeleteIssue(m_orchestrator, liveIssue(), this, [self] { if (self) self->accept(); });
        });
        bar->addWidget(remove);
    }
    bar->addStretch(1);
    const PrimaryAction action =
        primaryAction(o.ledger().parked.contains(issue.id) ? std::optional(o.ledger().parked.value(issue.id).reason) : std::nullopt,
                      o.running().contains(issue.id), o.config() != nullptr,
                      o.config() && o.config()->isActiveState(issue.state), o.status().is(ServiceStatus::Kind::running),
                      o.config() && o.config()->isDispatchable(issue));
    if (action.kind != PrimaryAction::Kind::none) {
        auto *primary = glassButton(action.title, m_actions, action.color.isValid() ? action.color : projectColor,
                                    ControlSize::Regular);
        primary->setObjectName(QStringLiteral("primaryAction"));
        primary->setIcon(pageIcon(action.symbol, Qt::white));
        primary->setEnabled(action.enabled);
        if (!action.toolTip.isEmpty())
            setPlainToolTip(primary, action.toolTip);
        connect(primary, &QPushButton::clicked, this, [this, kind = action.kind] {
            if (!m_orchestrator)
                return;
            const Issue live = liveIssue();
            switch (kind) {
            case PrimaryAction::Kind::resumeRetries: m_orchestrator->resumeIssue(live.id); break;
            case PrimaryAction::Kind::stopAgent: m_orchestrator->stopRun(live.id); break;
            case PrimaryAction::Kind::dispatchNow: m_orchestrator->dispatchNow(live); break;
            case PrimaryAction::Kind::none: break;
            }
        });
        bar->addWidget(primary);
    }
}

void IssueDetailSheet::toggleDescription()
{
    if (!m_orchestrator)
        return;
    if (!m_editing) {
        m_draft = liveIssue().description.value_or(QString());
        m_editing = true;
        m_descriptionFailure.reset();
        m_shown.clear();
        refresh();
        if (m_descriptionEditor)
            m_descriptionEditor->setFocus();
        return;
    }
    const QString draft = m_descriptionEditor ? m_descriptionEditor->toPlainText() : m_draft;
    m_draft = draft;
    auto local = std::dynamic_pointer_cast<LocalTracker>(m_orchestrator->tracker());
    if (!local || m_orchestrator->remote)
        return;
    const auto saved = local->store().updateIssue(m_issueId, [&draft](BoardRecord &record) {
        record.description = draft.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(draft);
    });
    m_orchestrator->loadBoard();
    // A failed save keeps the editor and its text, with the reason under it.
    if (!saved.ok()) {
        m_descriptionFailure = saved.error().description();
    } else {
        m_descriptionFailure.reset();
        m_editing = false;
    }
    m_shown.clear();
    refresh();
}

QCoro::Task<> IssueDetailSheet::loadComments()
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (!orchestrator || !orchestrator->canEditBoard())
        co_return;
    const int load = ++m_load;
    m_loadingComments = true;
    refresh();
    const QList<BoardComment> comments = co_await orchestrator->comments(liveIssue());
    if (!self || load != self->m_load)
        co_return;
    m_comments = comments;
    m_loadingComments = false;
    refresh();
    Q_EMIT commentsLoaded();
}

void IssueDetailSheet::postComment()
{
    if (!m_comment || m_comment->toPlainText().trimmed().isEmpty() || !m_orchestrator)
        return;
    const QString body = m_comment->toPlainText();
    m_commentText.clear();
    m_comment->clear();
    runPost(body);
}

QCoro::Task<> IssueDetailSheet::runPost(QString body)
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    const auto result = co_await orchestrator->addComment(body, liveIssue());
    if (!self)
        co_return;
    if (!result.ok()) {
        // The text comes back into the composer (unless something new was typed) with the reason.
        if (m_commentText.trimmed().isEmpty()) {
            m_commentText = body;
            if (m_comment)
                m_comment->setPlainText(body);
        }
        m_commentFailure = result.error().description();
    } else {
        m_commentFailure.reset();
    }
    m_shown.clear();
    refresh();
    co_await loadComments();
    if (self)
        Q_EMIT commentPosted();
}

void IssueDetailSheet::saveBranch()
{
    runSaveBranch();
}

QCoro::Task<> IssueDetailSheet::runSaveBranch()
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (!orchestrator)
        co_return;
    m_saveResult = QStringLiteral("Saving…");
    refresh();
    const GitDelivery::SaveOutcome outcome = co_await orchestrator->saveBranch(liveIssue().identifier);
    if (!self)
        co_return;
    m_saveResult = saveBranchResult(outcome);
    refresh();
    Q_EMIT branchSaved();
}

} // namespace corvane
