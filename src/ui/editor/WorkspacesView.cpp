/*
 * Shows a project's workspaces as a grid of cards and carries out the actions on them. A reload
 * asks for the summaries, checks on a worker thread which folders hold files, stores both results
 * and redraws. Orchestrator signals only redraw from those stored results, with the project's
 * facts read again. Cards are reused by key, so their click handlers hold the key and look up
 * everything else when clicked. A removal is confirmed in a sheet, runs as a coroutine, and ends
 * in a notice change and another reload.
 */
#include "ui/editor/WorkspacesView.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/Worker.h"
#include "ui/editor/WorkspacesLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace corvane {

using namespace Theme;

namespace {

// An icon beside a caption, both shown or hidden together.
QLabel *captionIcon(QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icon->setFixedSize(12, 12);
    return icon;
}

// Shows the icon and text with the given symbol, words and colour, or hides both when there is no
// value. Hiding returns early and leaves the previous text in the label, which is why the card's
// text getters check isHidden before they read it.
void showCaption(QLabel *icon, QLabel *text, const std::optional<std::pair<QString, QString>> &symbolAndText, const QColor &color)
{
    icon->setVisible(symbolAndText.has_value());
    text->setVisible(symbolAndText.has_value());
    if (!symbolAndText)
        return;
    setTintedSymbolPixmap(icon, symbolAndText->first, icon->size(), color);
    // An elided label must get its whole text through setFullText, which fullText later gives
    // back; a plain label takes the text directly.
    if (auto *elided = qobject_cast<ElidedLabel *>(text))
        elided->setFullText(symbolAndText->second);
    else
        text->setText(symbolAndText->second);
    setForeground(text, color);
}

} // namespace

// Builds the fixed rows of a card once, with no workspace data in them. The view's redraw fills in
// the texts and decides which widgets are visible, so the same card can be updated again and again
// without rebuilding its layout.
WorkspaceCard::WorkspaceCard(QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(18, 14, std::nullopt, false, this);
    outer->addWidget(card);
    auto *column = card->contentLayout();
    column->setSpacing(8);
    auto *title = new QHBoxLayout;
    title->setSpacing(6);
    m_keyIcon = captionIcon(card);
    m_keyIcon->setFixedSize(15, 15);
    title->addWidget(m_keyIcon);
    // Keys, branches and paths come from data: cut with an ellipsis, whole on hover.
    m_key = new ElidedLabel(card);
    m_key->setDataText(true);
    setUiFont(m_key, uiFont(14, QFont::DemiBold, true));
    m_key->setObjectName(QStringLiteral("key"));
    title->addWidget(m_key, 1);
    m_live = new PillWidget(PillSpec{QStringLiteral("in use"), brandMint(), QStringLiteral("bolt.fill"), false, {}}, card);
    title->addWidget(m_live);
    column->addLayout(title);
    auto *branchRow = new QHBoxLayout;
    branchRow->setSpacing(4);
    m_branchIcon = captionIcon(card);
    m_branch = new ElidedLabel(card);
    m_branch->setDataText(true);
    setUiFont(m_branch, uiFont(11, QFont::Normal, true));
    branchRow->addWidget(m_branchIcon);
    branchRow->addWidget(m_branch, 1);
    column->addLayout(branchRow);
    auto *saveRow = new QHBoxLayout;
    saveRow->setSpacing(4);
    m_savedIcon = captionIcon(card);
    m_saved = captionLabel(QString(), card, {.pixelSize = 11, .color = brandMint(), .wrap = false});
    saveRow->addWidget(m_savedIcon);
    saveRow->addWidget(m_saved);
    saveRow->addStretch(1);
    m_modified = captionLabel(QString(), card, {.pixelSize = 11, .color = tertiaryForeground(), .wrap = false});
    saveRow->addWidget(m_modified);
    column->addLayout(saveRow);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    m_reveal = iconButton(QStringLiteral("folder"), QStringLiteral("Reveal the folder"), QStringLiteral("reveal"), secondaryForeground(), card);
    m_terminal = iconButton(QStringLiteral("terminal"), QStringLiteral("Open a terminal"), QStringLiteral("terminal"), secondaryForeground(), card);
    m_editor = iconButton(QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("Open in an editor"),
                          QStringLiteral("editor"), secondaryForeground(), card);
    m_placeIcon = captionIcon(card);
    m_place = captionLabel(QString(), card, {.pixelSize = 11, .color = secondaryForeground(), .wrap = false});
    m_place->setObjectName(QStringLiteral("place"));
    m_remove = iconButton(QStringLiteral("trash"), QStringLiteral("Remove the workspace"), QStringLiteral("remove"), secondaryForeground(), card);
    // The list type is spelled out because the buttons and labels have different pointer types,
    // from which no common type would be deduced.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_reveal, m_terminal, m_editor, m_placeIcon, m_place})
        actions->addWidget(widget);
    actions->addStretch(1);
    actions->addWidget(m_remove);
    // A card beside a taller one in its row keeps its rows at the top and its actions at the bottom.
    column->addStretch(1);
    column->addLayout(actions);
}

// Finds a child button by object name and returns null when there is none or when redraw has
// hidden it. A disabled button is still returned. isHidden is used rather than isVisible because
// it reports the button's own state, even while the window around it has not been shown.
QAbstractButton *WorkspaceCard::button(const QString &name) const
{
    QAbstractButton *button = findChild<QAbstractButton *>(name);
    return button && !button->isHidden() ? button : nullptr;
}

QString WorkspaceCard::placeLabel() const
{
    return m_place->isHidden() ? QString() : m_place->text();
}

bool WorkspaceCard::showsLive() const
{
    return !m_live->isHidden();
}

// Gives the full branch name, not the shortened form on screen, and an empty string when the
// workspace has no branch.
QString WorkspaceCard::branchText() const
{
    return m_branch->isHidden() ? QString() : m_branch->fullText();
}

QString WorkspaceCard::savedText() const
{
    return m_saved->isHidden() ? QString() : m_saved->text();
}

// Builds the header, the notice row and the three stacked pages, then connects the signals and
// draws once. The summaries are not requested here; that waits for the first show event or an
// explicit reload.
WorkspacesView::WorkspacesView(Orchestrator &orchestrator, AppModel *model, DesktopServices &desktop, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_guard(&orchestrator), m_model(model), m_desktop(desktop)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    m_headerIcon = captionIcon(this);
    m_headerIcon->setFixedSize(13, 13);
    header->addWidget(m_headerIcon);
    m_header = new ElidedLabel(this, Qt::ElideMiddle);
    m_header->setDataText(true);
    m_header->setObjectName(QStringLiteral("root"));
    setUiFont(m_header, uiFont(12, QFont::Normal, true));
    header->addWidget(m_header, 0);
    m_reveal = new Button(QStringLiteral("Reveal"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_reveal->setObjectName(QStringLiteral("revealRoot"));
    header->addWidget(m_reveal);
    m_roleNote = captionLabel(QString(), this, {.pixelSize = 11, .color = tertiaryForeground(), .wrap = false});
    m_roleNote->setText(QStringLiteral("· removing a workspace needs the admin role"));
    header->addWidget(m_roleNote);
    header->addStretch(1);
    // The project page's toolbar already has a "Refresh" (the tracker's): this one, which lists
    // the folders again, shows its symbol and says what it does on hover.
    auto *refresh = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    refresh->setSymbol(QStringLiteral("arrow.clockwise"));
    refresh->setObjectName(QStringLiteral("refreshWorkspaces"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    refresh->setToolTip(plainToolTip(QStringLiteral("Refresh the workspaces")));
    header->addWidget(refresh);
    column->addLayout(header);
    auto *noticeRow = new QHBoxLayout;
    noticeRow->setSpacing(4);
    m_noticeIcon = captionIcon(this);
    // This icon never changes, so it is drawn once here; a removal's outcome only shows or hides
    // it together with the notice text.
    setSymbolPixmap(m_noticeIcon, QStringLiteral("exclamationmark.triangle.fill"), m_noticeIcon->size(), brandAmber());
    m_noticeIcon->hide();
    noticeRow->addWidget(m_noticeIcon, 0, Qt::AlignTop);
    m_notice = captionLabel(QString(), this, {.pixelSize = 11, .color = brandAmber(), .wrap = false});
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->hide();
    noticeRow->addWidget(m_notice, 1);
    column->addLayout(noticeRow);

    m_content = new QStackedWidget(this);
    m_progress = new QProgressBar(m_content);
    // A range of 0 to 0 makes Qt show a busy indicator, as the length of the listing is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    auto *progressPage = new QWidget(m_content);
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addWidget(m_progress);
    progressLayout->addStretch(1);
    auto *emptyCard = new GlassCard(24, 18, std::nullopt, false, m_content);
    m_empty = new EmptyState(QStringLiteral("folder.badge.questionmark"), QStringLiteral("No workspaces yet"),
                             QStringLiteral("Workspaces are created per issue on first dispatch and reused across attempts. "
                                            "Terminal issues are cleaned automatically."),
                             {}, {}, emptyCard);
    emptyCard->contentLayout()->addWidget(m_empty);
    auto *scroll = new QScrollArea(m_content);
    // Lets the scroll area resize the grid with its viewport, so the grid can use the width there
    // is.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll);
    m_grid = new AdaptiveGrid(300, 12, scroll);
    scroll->setWidget(m_grid);
    scroll->viewport()->setAutoFillBackground(false); // the card or window shows through
    m_grid->setAutoFillBackground(false);
    // The order sets the page numbers that redraw uses: 0 for progress, 1 for the empty card and 2
    // for the grid. Change both places together.
    m_content->addWidget(progressPage);
    m_content->addWidget(emptyCard);
    m_content->addWidget(scroll);
    column->addWidget(m_content, 1);

    // Must exist before the first redraw below, which calls clear on it.
    m_refresh = new RefreshSchedule(this, [this] { redraw(); });
    connect(refresh, &QPushButton::clicked, this, &WorkspacesView::reload);
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        // The root is read at the click, as the configuration may have changed since the button
        // was last drawn.
        const WorkspacesFacts facts = workspacesFacts(m_orchestrator);
        if (facts.root.isEmpty())
            return;
        QDir().mkpath(facts.root); // a failure is fine: the file manager is asked anyway
        revealInFileManager(facts.root, m_desktop);
    });
    // The three signals must share one signature for this list to compile. They ask for a redraw,
    // not a reload, so a change in running issues updates the badges and buttons without listing
    // the folders again.
    for (auto signal : {&Orchestrator::runningChanged, &Orchestrator::configChanged, &Orchestrator::boardIssuesChanged})
        connect(&orchestrator, signal, this, [this] { m_refresh->request(); });
    // Nothing is loaded yet, so this first draw fills in the header and leaves the progress page
    // showing.
    redraw();
}

WorkspacesView::~WorkspacesView() = default;

// Loads on the first show only; showing the view again later keeps the items it already has.
void WorkspacesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        reload();
    }
}

// Fetches the summaries and the folder contents, then replaces the stored ones and redraws. The
// old cards stay on screen meanwhile, because m_items is not cleared at the start.
void WorkspacesView::reload()
{
    // Set here as well as in showEvent, so a reload made before the first show is not repeated by
    // it. m_loaded is different: it turns true only when a listing has arrived.
    m_loadedOnce = true;
    // Copied before the first wait, so the worker thread gets a plain string and never reads the
    // orchestrator.
    const QString root = workspacesFacts(m_orchestrator).root;
    // The lambda takes parameters instead of captures because a coroutine's parameters are copied
    // into its frame, while captures would die with the lambda object at the end of this
    // statement. The task runs by itself, and the QPointer lets it notice that the view was
    // destroyed during a wait.
    [](QPointer<WorkspacesView> self, QPointer<Orchestrator> orchestrator, QString root) -> QCoro::Task<> {
        auto listing0 = workspaceSummaries(orchestrator);
        QList<WorkspaceSummary> items = co_await listing0;
        // Which folders hold files: listed off the GUI thread.
        QStringList keys;
        for (const WorkspaceSummary &item : items)
            keys.append(item.key);
        // The future is made in its own statement: a lambda temporary inside the awaited
        // expression is destroyed twice by this compiler.
        QFuture<QHash<QString, bool>> listing = QtConcurrent::run([root, keys] {
            QHash<QString, bool> files;
            // With an empty root, as for a server project, each key gets false without touching
            // the disk. With root "/w" and key "A-1" the folder checked is "/w/A-1".
            for (const QString &key : keys)
                files.insert(key, !root.isEmpty() && workspaceHasFiles(QDir(root).filePath(key)));
            return files;
        });
        const QHash<QString, bool> hasFiles = co_await listing;
        if (!self)
            co_return;
        // Items and file flags are replaced together after both waits, so a redraw in between
        // never pairs new items with old flags.
        self->m_items = items;
        self->m_hasFiles = hasFiles;
        self->m_loaded = true;
        self->redraw();
        // Emitted after the redraw, so listeners find the cards already up to date.
        Q_EMIT self->loadFinished();
    }(this, m_guard, root);
}

QString WorkspacesView::notice() const
{
    return m_notice->isHidden() ? QString() : m_notice->text();
}

// Joins the visible header parts with a space. The role note brings its own dot, which gives for
// example "On the server · removing a workspace needs the admin role".
QString WorkspacesView::headerText() const
{
    QStringList parts;
    if (!m_header->isHidden())
        parts.append(m_header->fullText());
    if (!m_roleNote->isHidden())
        parts.append(m_roleNote->text());
    return parts.join(QLatin1Char(' '));
}

// Brings the header, the page and the cards in line with the stored items and the current facts.
// It starts no listing, so it can run on every orchestrator signal.
void WorkspacesView::redraw()
{
    m_refresh->clear();
    const WorkspacesFacts facts = workspacesFacts(m_orchestrator);
    // Three cases: a local root shows its path, a server project shows "On the server", and a
    // local project without a root shows no caption.
    if (!facts.root.isEmpty())
        showCaption(m_headerIcon, m_header, std::pair{QStringLiteral("folder.fill"), abbreviatedHome(facts.root)}, secondaryForeground());
    else if (facts.remote)
        showCaption(m_headerIcon, m_header, std::pair{QStringLiteral("server.rack"), QStringLiteral("On the server")}, secondaryForeground());
    else
        showCaption(m_headerIcon, m_header, std::nullopt, secondaryForeground());
    m_reveal->setVisible(!facts.root.isEmpty());
    m_roleNote->setVisible(facts.remote && facts.root.isEmpty() && !facts.isAdmin);

    if (m_items.isEmpty()) {
        // No items means "still loading" before the first listing arrives and "no workspaces"
        // after it.
        m_content->setCurrentIndex(m_loaded ? 1 : 0);
    } else {
        m_content->setCurrentIndex(2);
    }

    // Cards are kept by key and updated in place.
    QList<QWidget *> ordered;
    QHash<QString, WorkspaceCard *> kept;
    // Taken once, so the ages on all the cards are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const WorkspaceSummary &item : std::as_const(m_items)) {
        WorkspaceCard *card = m_cards.value(item.key);
        if (!card) {
            card = new WorkspaceCard(m_grid);
            // The handlers are connected only when a card is created; connecting them on each
            // redraw would run an action several times per click. They capture the key by value,
            // since item refers to an element that the next reload replaces.
            connect(card->m_reveal, &QAbstractButton::clicked, this, [this, key = item.key] {
                const QString root = workspacesFacts(m_orchestrator).root;
                if (!root.isEmpty())
                    revealInFileManager(QDir(root).filePath(key), m_desktop);
            });
            connect(card->m_editor, &QAbstractButton::clicked, this, [this, key = item.key] {
                const QString root = workspacesFacts(m_orchestrator).root;
                if (!root.isEmpty())
                    openInEditor(QDir(root).filePath(key), m_desktop);
            });
            connect(card->m_terminal, &QAbstractButton::clicked, this, [this, key = item.key] { openTerminal(key); });
            connect(card->m_remove, &QAbstractButton::clicked, this, [this, key = item.key] {
                // Looks the summary up again so the sheet gets the current one; if the key is no
                // longer listed, the click does nothing.
                for (const WorkspaceSummary &summary : std::as_const(m_items))
                    if (summary.key == key)
                        requestRemove(summary);
            });
        }
        kept.insert(item.key, card);
        ordered.append(card);
        const bool live = workspaceIsLive(item, m_orchestrator);
        // A key missing from m_hasFiles reads as false, the same as a folder without files.
        const WorkspaceActions actions = workspaceActions(facts, m_hasFiles.value(item.key), live);
        card->m_key->setFullText(item.key);
        card->m_key->setToolTip(plainToolTip(item.key));
        card->m_live->setVisible(live);
        setSymbolPixmap(card->m_keyIcon, QStringLiteral("folder.fill"), card->m_keyIcon->size(), projectColor(m_orchestrator.project().colorIndex));
        showCaption(card->m_branchIcon, card->m_branch,
                    item.branch ? std::optional(std::pair{QStringLiteral("arrow.triangle.branch"), *item.branch}) : std::nullopt,
                    secondaryForeground());
        // The value has three states: true shows "saved to repo", false shows "not saved yet", and
        // no value hides the caption because nothing is known.
        if (item.saved)
            showCaption(card->m_savedIcon, card->m_saved,
                        *item.saved ? std::pair{QStringLiteral("checkmark.circle.fill"), QStringLiteral("saved to repo")}
                                    : std::pair{QStringLiteral("circle.dashed"), QStringLiteral("not saved yet")},
                        *item.saved ? brandMint() : brandAmber());
        else
            showCaption(card->m_savedIcon, card->m_saved, std::nullopt, brandMint());
        card->m_modified->setVisible(item.modified.has_value());
        card->m_modified->setText(item.modified ? relativeTimeText(*item.modified, now) : QString());
        card->m_reveal->setVisible(actions.reveal);
        card->m_editor->setVisible(actions.editor);
        card->m_terminal->setVisible(actions.terminal);
        card->m_terminal->setToolTip(actions.terminalTip);
        showCaption(card->m_placeIcon, card->m_place,
                    actions.placeLabel ? std::optional(std::pair{actions.placeSymbol, *actions.placeLabel}) : std::nullopt,
                    secondaryForeground());
        card->m_remove->setVisible(actions.remove);
        card->m_remove->setEnabled(actions.removeEnabled);
    }
    // The map is replaced before the grid deletes the dropped cards, so it holds no pointer to a
    // deleted card for the next redraw to find.
    m_cards = kept;
    m_grid->setWidgets(ordered); // cards no longer listed are deleted by the grid
}

// Passes the project id and issue identifier to the app model, and does nothing without a model.
// The identifier is looked up at the click and falls back to the key when no running or board
// issue matches.
void WorkspacesView::openTerminal(const QString &key)
{
    if (!m_model)
        return;
    // The terminal is keyed by the task's identifier, which the key only stands for.
    m_model->setTerminalTarget(TerminalTarget{m_orchestrator.project().id, workspaceIdentifier(key, m_orchestrator)});
}

// Asks for confirmation in a sheet that deletes itself on closing. Nothing is removed unless the
// confirm button is clicked; Cancel only closes the sheet.
void WorkspacesView::requestRemove(const WorkspaceSummary &summary)
{
    auto *sheet = new Sheet(this);
    sheet->setObjectName(QStringLiteral("removeWorkspace"));
    sheet->setWindowTitle(QStringLiteral("Remove workspace?"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setSheetWidth(420);
    auto *content = sheet->contentLayout();
    content->setSpacing(8);
    auto *title = styledLabel(QStringLiteral("Remove workspace?"), uiFont(15, QFont::DemiBold), palette().color(QPalette::WindowText), sheet);
    title->setObjectName(QStringLiteral("title"));
    content->addWidget(title);
    auto *message = plainLabel(QStringLiteral("Saves the task branch into the project repository first; uncommitted changes are lost."), sheet);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    setForeground(message, secondaryForeground());
    content->addWidget(message);
    sheet->addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    QPushButton *remove = sheet->addButton(QStringLiteral("Remove ") + summary.key, QStringLiteral("confirmRemove"));
    styleGlassButton(remove, brandCoral()); // destructive
    // Captures a copy of the summary: the reference passed in points into m_items, which a reload
    // can replace while the sheet is open.
    connect(remove, &QPushButton::clicked, this, [this, sheet, summary] {
        sheet->accept();
        this->remove(summary);
    });
    m_confirm = sheet;
    sheet->open();
}

// Removes the workspace through the server link or the local orchestrator, then updates the notice
// and reloads. As in reload, the coroutine works on copied parameters and checks its pointers,
// since the view may go away while it waits.
void WorkspacesView::remove(const WorkspaceSummary &summary)
{
    [](QPointer<WorkspacesView> self, QPointer<Orchestrator> orchestrator, QString key) -> QCoro::Task<> {
        if (!orchestrator)
            co_return;
        // Kept in a local because the notice needs it after the wait, when the orchestrator may no
        // longer exist.
        const bool remote = orchestrator->remote != nullptr;
        std::optional<QString> detail;
        bool removed = false;
        if (remote) {
            // The server says why it kept the workspace; that is what the notice shows.
            auto link = orchestrator->remote;
            // The local link shares ownership, so the connection object outlives the wait even if
            // the orchestrator lets go of it.
            auto removing = link->removeWorkspace(key);
            detail = co_await removing;
            // For a server project no detail means success; any text is the reason the workspace
            // was kept.
            removed = !detail.has_value();
        } else if (!orchestrator->config()) {
            // No removal is attempted here; removed stays false, so this text ends up in the
            // notice.
            detail = QStringLiteral("WORKFLOW.md has no valid configuration, so its workspace folder is unknown");
        } else {
            auto removing = orchestrator->removeWorkspace(key, false);
            // The local call reports only success or failure, so detail stays empty and keptNotice
            // points to the Activity log instead.
            removed = co_await removing;
        }
        if (!self)
            co_return;
        if (removed) {
            // A success also clears the notice left by an earlier failure.
            self->m_notice->clear();
            self->m_notice->hide();
            self->m_noticeIcon->hide();
        } else {
            self->m_notice->setText(keptNotice(key, remote, detail));
            self->m_notice->show();
            self->m_noticeIcon->show();
        }
        // Runs after a failure too, so the cards show what is there now and not what was listed
        // before the attempt.
        self->reload();
    }(this, m_guard, summary.key);
}

Orchestrator *WorkspacesView::orchestrator() const
{
    return m_guard;
}

} // namespace corvane
