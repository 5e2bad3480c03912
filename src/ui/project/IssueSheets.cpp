/*
 * Provides the dialogs for filing an issue and for viewing one, plus the delete confirmation, link
 * opening and Markdown view they rely on. The new-issue sheet gathers its fields into a draft and
 * awaits the Orchestrator's answer. The detail sheet builds its widgets once into
 * IssueDetailParts; Orchestrator signals then ask for a refresh, which takes one copy of the issue
 * and hands it to the show methods. User actions run the other way, to the Orchestrator or, for
 * description edits and deletes, to the LocalBoardStore on a worker thread. The coroutines hold a
 * QPointer to their sheet and test it after waiting, because the sheet can be closed meanwhile.
 */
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
#include "ui/shell/BorderedField.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Spinner.h"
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
#include <QFutureWatcher>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Tells whether issues can be edited and deleted directly in the board store. Both tests are
// needed: a project with a remote link counts as not local even when its tracker is a
// LocalTracker.
bool isLocalBoard(const Orchestrator &o)
{
    return !o.remote && std::dynamic_pointer_cast<LocalTracker>(o.tracker()) != nullptr;
}

// A panel of the sheet (the description, the workspace row, a comment) on the theme's wash for
// texts that sit on glass.
QString panelStyle(const QString &name, int radius)
{
    // The rule selects by object name, so the caller must give the widget the same name as its
    // objectName or the panel stays unstyled. Selecting by name also keeps the background and
    // radius from spreading to the labels and buttons inside the panel.
    return QStringLiteral("#%1 { background: %2; border-radius: %3px; }").arg(name, Theme::css(Theme::fieldFill())).arg(radius);
}

// A multi-line text field in the shell's field look.
void styleTextArea(QPlainTextEdit *area)
{
    styleBorderedField(area);
    // Without this a QPlainTextEdit takes Tab as text, and the keyboard could not move on to the
    // next field of the sheet.
    area->setTabChangesFocus(true);
    styleScrollBars(area, 6);
}

// The colour is read from the parent's palette once, when the label is made.
QLabel *heading(const QString &text, QWidget *parent)
{
    return styledLabel(text, uiFont(14, QFont::DemiBold), parent->palette().color(QPalette::WindowText), parent);
}

// A glass button, or one filled with `tint` when given.
Button *sheetButton(const QString &text, QWidget *parent, const std::optional<QColor> &tint = std::nullopt,
                    ControlSize size = ControlSize::Small)
{
    // A given tint decides both the kind and the colour: no tint makes a glass button, a tint
    // makes a filled one.
    auto *button = new Button(text, tint ? ButtonKind::Filled : ButtonKind::Glass, tint, size, parent);
    // QDialog makes its push buttons auto-default, so Enter could press whichever button has the
    // focus or comes first. With that turned off, Enter reaches just a button that was made the
    // default explicitly, as the new-issue sheet does with its create button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Opens a tracker-supplied link under two different refusals. Text that is no address, such as an
// empty string or a bare "CRV-3" without a scheme, is ignored silently. An address that parses and
// has a scheme but is not a web URL gives a beep, so the click is seen to be refused.
void openIssueLink(const QString &url, DesktopServices &desktop)
{
    // Strict mode refuses malformed addresses instead of repairing them as the tolerant default
    // does, so the address tested here is the one that was given.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return;
    if (!isWebURL(parsed)) {
        QApplication::beep();
        return;
    }
    openWebLink(parsed, desktop);
}

// Asks first, then deletes on a worker thread and reports through afterDelete. The call returns as
// soon as the box is open. afterDelete gets no value on success and the reason on failure. It is
// not called when the user cancels, when the orchestrator is gone, or when the project is not a
// local board at the moment of the click. An empty afterDelete is allowed.
void confirmDeleteIssue(QPointer<Orchestrator> orchestrator, const Issue &issue, QWidget *parent,
                        std::function<void(std::optional<QString> failure)> afterDelete)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Issue"),
                                QStringLiteral("Delete %1 from the board? This cannot be undone.").arg(issue.identifier),
                                QMessageBox::Cancel, parent);
    box->setObjectName(QStringLiteral("confirmDelete"));
    // The identifier is board data; as plain text, markup in it is shown literally instead of
    // being rendered by the message box.
    box->setTextFormat(Qt::PlainText);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirm"));
    // Enter therefore cancels, and the delete needs a deliberate choice of the other button.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The handler copies the id instead of keeping the issue reference, since the caller's issue
    // may be gone by the time the user answers. The orchestrator is held as a QPointer for the
    // same reason.
    QObject::connect(remove, &QPushButton::clicked, box, [orchestrator, id = issue.id, afterDelete] {
        if (!orchestrator)
            return;
        // The tracker is looked up at the click and not when the box opens, so a project whose
        // tracker or remote link changed while the box was up is judged by its present state.
        auto local = std::dynamic_pointer_cast<LocalTracker>(orchestrator->tracker());
        if (!local || orchestrator->remote)
            return;
        // The board file is on disk: the store changes it on a worker (it takes its own lock). A
        // board that did not take the delete says why, as a board move does: a card that merely
        // stays would read as a delete that worked until the next look.
        LocalBoardStore *store = &local->store();
        // The watcher belongs to the orchestrator and not to the box: the box deletes itself on
        // closing, which happens before the worker is done, and would take the watcher and the
        // answer with it. If the orchestrator goes first, the watcher goes too and afterDelete is
        // not called.
        auto *watcher = new QFutureWatcher<std::optional<QString>>(orchestrator.data());
        QObject::connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, orchestrator.data(),
                         [orchestrator, watcher, afterDelete] {
                             // The watcher is released later and not at once, because this code
                             // runs inside its own finished signal and still reads the result from
                             // it.
                             watcher->deleteLater();
                             const std::optional<QString> failure = watcher->result();
                             if (orchestrator) {
                                 orchestrator->loadBoard();
                                 // On success failure holds no value, so the same call passes on
                                 // either the reason or the absence of one.
                                 orchestrator->setTrackerError(failure, true);
                             }
                             if (afterDelete)
                                 afterDelete(failure);
                         });
        // The future is set after the connection, so a worker that finishes at once cannot signal
        // before anyone listens.
        watcher->setFuture(QtConcurrent::run([store, id]() -> std::optional<QString> {
            const auto deleted = store->deleteIssue(id);
            if (deleted)
                return std::nullopt;
            return deleted.error().description();
        }));
    });
    // Unlike exec, open returns immediately and starts no nested event loop; the rest happens in
    // the click handler.
    box->open();
}

// Makes a read-only Markdown view that is as tall as its text. The desktop services are captured
// by reference for link clicks, so they must outlive the view. To change the text later, fill the
// same QTextDocument again, as the description and the comments do: the height follows the layout
// of this document, and a replaced document would no longer resize the view.
QTextBrowser *markdownView(const QString &text, DesktopServices &desktop, QWidget *parent)
{
    auto *view = new QTextBrowser(parent);
    // The browser would otherwise load a clicked link into itself and replace the text. With both
    // switches off it still emits anchorClicked, which is handled below.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    // The view is sized to its content, so scroll bars would only take width from the text and
    // swallow space in the sheet's own scroll area.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // The text lines up with the labels around it; the panels it sits in give the padding.
    view->document()->setDocumentMargin(0);
    fillInlineMarkdown(*view->document(), text);
    showLinksReadable(view);
    QObject::connect(view, &QTextBrowser::anchorClicked, view, [&desktop](const QUrl &url) { openWebLink(url, desktop); });
    // Grows with its text instead of scrolling inside the sheet's own scroll area.
    auto fit = [view] {
        // The width is set before the height is read, because wrapping decides how tall the text
        // gets. The height is cut to whole pixels and 4 are added: a document 52.6 high gives a
        // view of 56, so the cut does not clip the last line.
        view->document()->setTextWidth(view->viewport()->width());
        view->setFixedHeight(int(view->document()->size().height()) + 4);
    };
    // A change of text or of wrapping alters the document's size and lands here, so callers that
    // refill the document need not call fit themselves.
    QObject::connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, view, fit);
    fit();
    return view;
}

// ---- NewIssueSheet ----

NewIssueSheet::NewIssueSheet(Orchestrator *orchestrator, const QString &initialState, QWidget *parent)
    : Sheet(parent), m_orchestrator(orchestrator), m_localBoard(orchestrator && isLocalBoard(*orchestrator))
{
    // The constructor adds the choices of a picker before it selects one, and calls updateState
    // last, since that method touches the title, state, busy, hint and create widgets without
    // testing them. A null orchestrator is tolerated: the sheet then has no project name and no
    // columns, and create does nothing.
    setObjectName(QStringLiteral("newIssueSheet"));
    setWindowTitle(QStringLiteral("New Issue"));
    setSheetWidth(648);
    QVBoxLayout *content = contentLayout();
    content->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(pageSymbolLabel(QStringLiteral("square.and.pencil"), 22, QBrush(Theme::brandDiagonal(QRectF(0, 0, 22, 22))), this));
    header->addWidget(styledLabel(QStringLiteral("New Issue"), uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this));
    // The project's name takes the rest of the row, at its end: cut only when it is that long.
    auto *projectName = new ElidedLabel(this);
    projectName->setDataText(true);
    projectName->setObjectName(QStringLiteral("projectName"));
    setUiFont(projectName, uiFont(11));
    projectName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setForeground(projectName, Theme::secondaryForeground());
    projectName->setFullText(orchestrator ? orchestrator->project().name : QString());
    header->addWidget(projectName, 1);
    content->addLayout(header);

    m_title = new TextField(QStringLiteral("What needs to get done?"), this);
    m_title->setObjectName(QStringLiteral("titleField"));
    setUiFont(m_title, uiFont(17, QFont::Medium));
    m_title->setFixedHeight(40);
    content->addWidget(m_title);

    content->addWidget(styledLabel(QStringLiteral("Description · Markdown — this becomes the agent's brief"), uiFont(11),
                                   Theme::secondaryForeground(), this));
    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("detailsField"));
    m_details->setMinimumHeight(170);
    styleTextArea(m_details);
    content->addWidget(m_details);

    auto *pickers = new QHBoxLayout;
    pickers->setSpacing(8);
    pickers->addWidget(plainLabel(QStringLiteral("State"), this));
    m_state = new Picker(this);
    m_state->setObjectName(QStringLiteral("stateField"));
    m_state->setMinimumWidth(160);
    // The columns are read once, so a board whose columns change while the sheet is open keeps
    // offering the ones it had at opening.
    const QStringList columns = orchestrator ? orchestrator->boardColumns() : QStringList{};
    for (const QString &column : columns)
        m_state->addChoice(column, column);
    // A board without columns files the issue in the state it was opened for.
    if (columns.isEmpty())
        m_state->addChoice(initialState, initialState);
    pickers->addWidget(m_state);
    pickers->addSpacing(8);
    pickers->addWidget(plainLabel(QStringLiteral("Priority"), this));
    m_priority = new Picker(this);
    m_priority->setObjectName(QStringLiteral("priorityField"));
    m_priority->setMinimumWidth(120);
    // The number is what goes into the draft; the title is only shown. Picking High, for instance,
    // makes create pass 2, and None passes 0.
    const QList<std::pair<QString, int>> priorities{{"Urgent", 1}, {"High", 2}, {"Medium", 3}, {"Low", 4}, {"None", 0}};
    for (const auto &[title, value] : priorities)
        m_priority->addChoice(title, value);
    // Selects by value and not by position: 3 is Medium, the priority a new issue gets unless the
    // user picks another.
    m_priority->showValue(3);
    pickers->addWidget(m_priority);
    pickers->addStretch(1);
    content->addLayout(pickers);

    auto *labelRow = new QHBoxLayout;
    labelRow->setSpacing(16);
    m_labels = new TextField(m_localBoard ? QStringLiteral("Labels (comma separated)") : QStringLiteral("Tags (comma separated)"), this);
    m_labels->setObjectName(QStringLiteral("labelsField"));
    labelRow->addWidget(m_labels, 1);
    // The blocker field is made for a local board alone. Elsewhere the member holds no field,
    // which is why create tests it before reading its text.
    if (m_localBoard) {
        m_blockedBy = new TextField(QStringLiteral("Blocked by (e.g. CRV-3)"), this);
        m_blockedBy->setObjectName(QStringLiteral("blockedByField"));
        fitToPlaceholder(m_blockedBy, 200);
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
    auto *cancel = sheetButton(QStringLiteral("Cancel"), this, std::nullopt, ControlSize::Regular);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    // The spinner sits hidden in the button row and is switched by updateState from m_creating, so
    // no other place needs to show or hide it.
    m_busy = new Spinner(16, Theme::secondaryForeground(), this);
    m_busy->setObjectName(QStringLiteral("creating"));
    m_busy->hide();
    buttons->addWidget(m_busy);
    const QColor tint = orchestrator ? Theme::projectColor(orchestrator->project().colorIndex) : Theme::brandIndigo();
    m_create = sheetButton(createButtonTitle(m_localBoard, orchestrator ? orchestrator->trackerScope() : QString()), this,
                           tint, ControlSize::Regular);
    m_create->setObjectName(QStringLiteral("create"));
    // This is the one button of the sheet that Enter presses, as the others have auto-default
    // turned off.
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, this, &NewIssueSheet::create);
    buttons->addWidget(m_create);
    content->addLayout(buttons);

    m_state->showValue(newIssueInitialState(initialState, columns));
    connect(m_title, &QLineEdit::textChanged, this, &NewIssueSheet::updateState);
    // Enter in the title can reach create by two ways, through this signal and through the
    // dialog's default button. The m_creating test in create, and the button being disabled once a
    // create has begun, keep that from filing the issue twice.
    connect(m_title, &QLineEdit::returnPressed, this, &NewIssueSheet::create);
    connect(m_state, &QComboBox::currentTextChanged, this, &NewIssueSheet::updateState);
    if (orchestrator) {
        connect(orchestrator, &Orchestrator::statusChanged, this, &NewIssueSheet::updateState);
        connect(orchestrator, &Orchestrator::configChanged, this, &NewIssueSheet::updateState);
        // The braced list deduces one type, so the signals in it must share one signature; a
        // signal with other parameters has to be connected on its own. Each of them can change the
        // banner or status that the hint is derived from.
        for (auto changed : {&Orchestrator::configErrorsChanged, &Orchestrator::preflightErrorChanged,
                             &Orchestrator::trackerErrorChanged, &Orchestrator::ledgerChanged, &Orchestrator::limitBlockChanged})
            connect(orchestrator, changed, this, &NewIssueSheet::updateState);
    }
    updateState();
}

// Focus is set on showing, so the user can type the title at once without clicking into it.
void NewIssueSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    m_title->setFocus();
}

// Derives the create button, the spinner and the hint from the present state, and changes nothing
// else, so it can be called at any time after construction. The title, the state picker and the
// orchestrator's signals all lead here, as do the start and the failed end of a create.
void NewIssueSheet::updateState()
{
    // A title of blanks counts as empty, the same test as in create, so the button and Enter agree
    // on what can be filed.
    m_create->setEnabled(!m_creating && !m_title->text().trimmed().isEmpty());
    m_busy->setVisible(m_creating);
    // There may be no orchestrator or no config yet. The null is passed on as "no config", and the
    // active-state test below is skipped by the short circuit instead of dereferencing it.
    const ServiceConfig *config = m_orchestrator ? m_orchestrator->config() : nullptr;
    std::optional<QString> blocked;
    // When the project has a dispatch banner, its title is handed to the hint as what blocks a
    // run.
    if (m_orchestrator)
        if (const auto banner = dispatchBanner(bannerFacts(*m_orchestrator)))
            blocked = banner->title;
    const auto hint = newIssueHint(config != nullptr, config && config->isActiveState(m_state->currentText()),
                                   m_orchestrator ? m_orchestrator->status() : ServiceStatus::stopped(), blocked);
    m_hint->setVisible(hint.has_value());
    m_hint->setText(hint.value_or(QString()));
}

// Starts one create. It is reached from the button and from Enter, so it repeats the checks the
// button already shows: nothing running, a title that is more than blanks, and an orchestrator
// that still exists.
void NewIssueSheet::create()
{
    if (m_creating || m_title->text().trimmed().isEmpty() || !m_orchestrator)
        return;
    // The fields are read into a draft before anything waits, so typing during the create does not
    // change what is filed.
    IssueDraft draft = issueDraft(m_title->text(), m_details->toPlainText(), m_priority->currentData().toInt(),
                                  m_state->currentText(), m_labels->text(), m_blockedBy ? m_blockedBy->text() : QString(),
                                  m_localBoard);
    // Set before the coroutine starts, because the coroutine runs at once up to its first wait; a
    // second Enter arriving during that wait must already find the flag.
    m_creating = true;
    updateState();
    // The returned task is not kept. A QCoro task runs on its own after its Task object is
    // dropped, and the outcome comes back through the sheet and createFinished.
    runCreate(std::move(draft));
}

// Awaits the create and either closes the sheet or reopens it for another try. The draft is taken
// by value, since a coroutine's reference parameter could dangle once the caller has returned.
QCoro::Task<> NewIssueSheet::runCreate(IssueDraft draft)
{
    QPointer<NewIssueSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    const auto result = co_await orchestrator->createIssue(std::move(draft));
    // The sheet may have been cancelled and destroyed during the wait. Nothing of this object may
    // be touched before this test, members included.
    if (!self)
        co_return;
    if (result.ok()) {
        Q_EMIT createFinished();
        accept();
        co_return;
    }
    // A failure ends the busy state and leaves the fields as they are, so the user can correct
    // them and press create again with the text intact.
    m_creating = false;
    m_error->setText(result.error().description());
    m_error->show();
    updateState();
    Q_EMIT createFinished();
}

// ---- IssueDetailSheet ----

WorkspaceLook lookAtWorkspace(const QString &folder)
{
    // A callable that, when set, is told of each look before the disk is read. The detail sheet
    // calls this function through QtConcurrent, so the callable then runs on a worker thread and
    // not on the GUI thread.
    if (workspaceLookSeen)
        workspaceLookSeen(folder);
    // Existence and contents are asked of the disk separately. The folder goes back with the
    // answers, so a caller can tell which folder a late result belongs to.
    return {folder, QFileInfo::exists(folder), directoryHasContents(folder)};
}

namespace {

// A widget of a part that is replaced (never rebuilt with the rest) when what it shows changed:
// the small painted components take their content at construction.
template <typename Make>
void replaceWhenChanged(QPointer<QWidget> &widget, QString &shown, const QString &now, QBoxLayout *layout, int index,
                        Make make)
{
    // Both tests matter: the text says whether the content is current, and the QPointer says
    // whether the widget is still there. At the first call the widget is null, so it is made even
    // when the text to show is empty.
    if (widget && shown == now)
        return;
    // Deleting at once, not later, takes the old widget out of the layout before the new one is
    // inserted, so the index still means the same place. Deleting null at the first call is
    // allowed.
    delete widget;
    widget = make();
    shown = now;
    layout->insertWidget(index, widget);
}

// Replaces the widgets of a clipped row when the texts they show changed.
void fillRow(ClippedRow *row, QStringList &shown, const QStringList &now, const std::function<QWidget *(qsizetype)> &make)
{
    // Equal texts are not enough to skip the work: a row without children is still passed on, so
    // setWidgets is also called for a row that has never been filled. With ["a"] shown and ["a",
    // "b"] wanted, both pills are made anew; the row is not patched.
    if (shown == now && !row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty())
        return;
    shown = now;
    // The old widgets go before the new ones are made, since the makers parent them to this same
    // row and a later sweep of its children would catch the new ones too.
    qDeleteAll(row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    QList<QWidget *> widgets;
    for (qsizetype i = 0; i < now.size(); ++i)
        widgets << make(i);
    row->setWidgets(widgets);
}

// Makes a titled part of the sheet: a plain box whose layout is handed back through the pointer
// for the caller to fill. Hiding the box hides the whole part with its heading, which is how the
// show methods drop a part that has nothing to say.
QWidget *section(const QString &name, QWidget *parent, QVBoxLayout **layout, int spacing)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("section-") + name);
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return box;
}

// Paints a symbol into a label unless that symbol and colour are already there. The label must
// have its final size beforehand, since the pixmap is drawn to label->size(); the row makers fix
// 14 by 14 and 18 by 18 before the first call.
void setSymbol(QLabel *label, const QString &symbol, const QBrush &fill, QString &shown)
{
    // The key holds the symbol's name and the brush's plain colour with alpha. The stops of a
    // gradient are not part of it, so a change in a gradient alone would not repaint the label.
    const QString key = symbol + QLatin1Char(' ') + fill.color().name(QColor::HexArgb);
    if (key == shown)
        return;
    shown = key;
    setSymbolPixmap(label, pageSymbol(symbol), label->size(), fill);
}

// One comment of the activity list, kept by the comment's id and updated in place.
struct CommentRow
{
    QFrame *frame = nullptr;
    QLabel *icon = nullptr;
    // The key of the symbol now painted, kept for setSymbol; it is empty in a new row, so the
    // first call paints.
    QString iconShown;
    ElidedLabel *author = nullptr;
    QLabel *time = nullptr;
    QTextBrowser *body = nullptr;
    // The Markdown source last rendered into the body. Comparing it spares an unchanged comment
    // the parsing and the loss of a text selection at each refresh.
    QString bodyShown;
};

// One linked task, kept by its record's id.
struct LinkedRow
{
    // The outer widget of the row and parent of everything below, so deleting it takes the labels
    // and the pill with it.
    QWidget *row = nullptr;
    QLabel *icon = nullptr;
    QString iconShown;
    QLabel *target = nullptr;
    ElidedLabel *title = nullptr;
    QHBoxLayout *layout = nullptr;
    // Made by showLinkedTasks and not here with the rest, because the pill takes its text and
    // colour at construction and is replaced when either changes.
    QPointer<QWidget> pill;
    QString pillShown;
    QLabel *waits = nullptr;
};

// Builds a row without its pill. The order of the widgets is fixed at icon, target, title, waits,
// which are positions 0 to 3; showLinkedTasks inserts the pill at 3, between the title and the
// waiting note, so a change of order here must change that index too.
LinkedRow makeLinkedRow(QWidget *parent)
{
    LinkedRow row;
    row.row = new QWidget(parent);
    row.row->setObjectName(QStringLiteral("linkedTask"));
    row.layout = new QHBoxLayout(row.row);
    row.layout->setContentsMargins(0, 0, 0, 0);
    row.layout->setSpacing(8);
    row.icon = new QLabel(row.row);
    row.icon->setFixedSize(14, 14);
    row.layout->addWidget(row.icon);
    row.target = styledLabel(QString(), uiFont(13, QFont::Medium, true), parent->palette().color(QPalette::WindowText), row.row);
    row.layout->addWidget(row.target);
    row.title = new ElidedLabel(row.row);
    row.title->setDataText(true);
    row.layout->addWidget(row.title, 1);
    row.waits = styledLabel(QStringLiteral("this task waits"), uiFont(10), Theme::secondaryForeground(), row.row);
    row.layout->addWidget(row.waits);
    return row;
}

// Builds an empty comment row; showActivity fills it and refills it. The desktop services go on to
// the Markdown view, which keeps a reference to them.
CommentRow makeCommentRow(QWidget *parent, DesktopServices &desktop)
{
    CommentRow row;
    row.frame = new QFrame(parent);
    row.frame->setObjectName(QStringLiteral("comment"));
    row.frame->setStyleSheet(panelStyle(QStringLiteral("comment"), 12));
    auto *rowLayout = new QHBoxLayout(row.frame);
    rowLayout->setContentsMargins(12, 12, 12, 12);
    rowLayout->setSpacing(10);
    row.icon = new QLabel(row.frame);
    row.icon->setFixedSize(18, 18);
    rowLayout->addWidget(row.icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *line = new QHBoxLayout;
    row.author = new ElidedLabel(row.frame);
    row.author->setDataText(true);
    row.author->setObjectName(QStringLiteral("commentAuthor"));
    setUiFont(row.author, uiFont(11, QFont::DemiBold));
    line->addWidget(row.author);
    row.time = styledLabel(QString(), uiFont(11), Theme::tertiaryForeground(), row.frame);
    line->addWidget(row.time);
    line->addStretch(1);
    texts->addLayout(line);
    row.body = markdownView(QString(), desktop, row.frame);
    row.body->setObjectName(QStringLiteral("commentBody"));
    texts->addWidget(row.body);
    rowLayout->addLayout(texts, 1);
    return row;
}

} // namespace

// The sheet's parts, each made once.
struct IssueDetailParts
{
    // Header.
    QHBoxLayout *header = nullptr;
    // Replaced when their content changes, so these are QPointers paired with the texts that tell
    // what each one shows. The other widgets of the sheet are made once and then updated.
    QPointer<QWidget> chip, statePill, glyph;
    QString chipShown, statePillShown, glyphShown;
    QPushButton *open = nullptr;
    // Read when the button is clicked, so the click opens the link of the latest refresh and not
    // the one from when the button was made.
    QString openUrl;

    // Title.
    QLabel *title = nullptr;

    // Run panel: the live card, the retry card or the last failure.
    QWidget *run = nullptr;
    GlassCard *liveCard = nullptr;
    QLabel *livePhase = nullptr;
    CrossFadeText *liveMessage = nullptr;
    QLabel *liveTokens = nullptr;
    TickingTextLabel *liveElapsed = nullptr;
    // Shared with the ticking label's callback. showRun writes a new time into the same object,
    // and the label counts from it at its next tick without being rebuilt; replacing the pointer
    // instead would leave the label on the old time.
    std::shared_ptr<QDateTime> liveStartedAt = std::make_shared<QDateTime>();
    // The run whose signals the live card listens to. It is weak so that the sheet does not keep a
    // finished run alive.
    std::weak_ptr<RunningEntry> followed;
    // The connection to that run's changed signal, kept so that it can be cut when another run
    // takes its place.
    QMetaObject::Connection following;
    GlassCard *retryCard = nullptr;
    QLabel *retryTitle = nullptr;
    TickingTextLabel *retryCountdown = nullptr;
    std::shared_ptr<QDateTime> retryDue = std::make_shared<QDateTime>();
    CrossFadeText *retryError = nullptr;
    Banner *failure = nullptr;

    // Description.
    QWidget *description = nullptr;
    QPushButton *editDescription = nullptr;
    QPlainTextEdit *descriptionEditor = nullptr;
    QFrame *descriptionPanel = nullptr;
    QTextBrowser *descriptionView = nullptr;
    // Starts as a control character and not as an empty string, so that an issue whose description
    // is present but empty still counts as a change at the first refresh.
    QString descriptionShown = QStringLiteral("\1");
    QLabel *descriptionError = nullptr;

    // Labels and blockers.
    QWidget *details = nullptr;
    QWidget *labelsColumn = nullptr;
    ClippedRow *labels = nullptr;
    QStringList labelsShown;
    QWidget *blockersColumn = nullptr;
    ClippedRow *blockers = nullptr;
    QStringList blockersShown;

    // Linked tasks.
    QWidget *linked = nullptr;
    QPushButton *stopWaiting = nullptr;
    QVBoxLayout *linkedRows = nullptr;
    // Rows by record id, so a refresh updates the row of a task that stays listed and does not
    // build it again.
    QHash<QUuid, LinkedRow> linkedRowOf;

    // Workspace.
    QWidget *workspace = nullptr;
    QLabel *workspaceIcon = nullptr;
    QString workspaceIconShown;
    ElidedLabel *workspaceLocation = nullptr;
    QLabel *notCreated = nullptr;
    QPushButton *reveal = nullptr, *terminal = nullptr, *editor = nullptr, *saveBranch = nullptr;
    // The folder of the latest refresh; the file manager and editor buttons read it when clicked.
    QString folder;
    QPushButton *pullRequest = nullptr;
    QUrl pullRequestUrl;
    QLabel *saveResult = nullptr;

    // Activity.
    QWidget *activity = nullptr;
    Spinner *loading = nullptr;
    QVBoxLayout *commentRows = nullptr;
    QHash<QUuid, CommentRow> commentRowOf;
    QPlainTextEdit *comment = nullptr;
    QPushButton *commentButton = nullptr;
    QLabel *commentError = nullptr;
    QLabel *deleteError = nullptr;

    // Action bar.
    Button *move = nullptr;
    Button *remove = nullptr;
    Button *primary = nullptr;
    // What a click on the primary button does. It is written by showActions together with the
    // button's title, so the click does what the button says.
    PrimaryAction::Kind primaryKind = PrimaryAction::Kind::none;
    QColor primaryTint;
};

IssueDetailSheet::IssueDetailSheet(Orchestrator *orchestrator, const Issue &fallback, const AgentsContext &context,
                                   QWidget *parent)
    : Sheet(parent), m_orchestrator(orchestrator), m_issueId(fallback.id), m_fallback(fallback), m_context(context),
      m_refresh(new RefreshSchedule(this, [this] { refresh(); })), m_parts(std::make_unique<IssueDetailParts>())
{
    // Builds the three zones top to bottom, header, scrolling body, action bar, and connects the
    // signals after that. The order matters: refresh dereferences nearly every part, so it may run
    // only when all build methods are done.
    setObjectName(QStringLiteral("issueDetailSheet"));
    setWindowTitle(fallback.identifier);
    resize(720, 720);
    QVBoxLayout *content = contentLayout();
    content->setSpacing(0);
    buildHeader();
    content->addWidget(divider(this));
    auto *scroll = new QScrollArea(this);
    // The body takes the width of the viewport, so texts wrap and the Markdown views compute their
    // heights for the visible width instead of growing sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(transparentScrollStyle());
    styleScrollBars(scroll);
    auto *bodyBox = new QWidget(scroll);
    bodyBox->setAutoFillBackground(false);
    buildBody(bodyBox);
    scroll->setWidget(bodyBox);
    content->addWidget(scroll, 1);
    content->addWidget(divider(this));
    buildActions();

    if (orchestrator) {
        // Signals ask the schedule for a refresh instead of running one directly. A new signal can
        // join this list if it has the same signature as the others, because the loop variable has
        // a single type.
        for (auto signal : {&Orchestrator::boardIssuesChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::ledgerChanged,
                            &Orchestrator::linkedWaitsChanged, &Orchestrator::lastErrorsChanged,
                            &Orchestrator::pullRequestsChanged, &Orchestrator::configChanged,
                            &Orchestrator::statusChanged, &Orchestrator::projectChanged,
                            &Orchestrator::mirrorCanEditBoardChanged, &Orchestrator::mirrorColumnsChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    }
    // Fills the sheet directly, so it already has its content when it is first shown and does not
    // wait for a signal.
    refresh();
}

// Defined here and not in the header, because the unique_ptr must see the whole of
// IssueDetailParts to delete it, and that type is complete only in this source file.
IssueDetailSheet::~IssueDetailSheet() = default;

// These accessors are valid from the end of construction to the end of the sheet: the widgets
// behind them are made by the build methods and are not replaced by a refresh.
QPushButton *IssueDetailSheet::editDescriptionButton() const { return m_parts->editDescription; }
QPlainTextEdit *IssueDetailSheet::descriptionEditor() const { return m_parts->descriptionEditor; }
QLabel *IssueDetailSheet::descriptionError() const { return m_parts->descriptionError; }
QLabel *IssueDetailSheet::deleteError() const { return m_parts->deleteError; }
QPlainTextEdit *IssueDetailSheet::commentField() const { return m_parts->comment; }
QPushButton *IssueDetailSheet::commentButton() const { return m_parts->commentButton; }
QLabel *IssueDetailSheet::commentError() const { return m_parts->commentError; }
QLabel *IssueDetailSheet::saveBranchResultLine() const { return m_parts->saveResult; }
QPushButton *IssueDetailSheet::moveButton() const { return m_parts->move; }
QPushButton *IssueDetailSheet::primaryButton() const { return m_parts->primary; }

// Lays out the right half of the header, the link and close buttons behind a stretch. The chip,
// the state pill and the priority glyph are missing here; showHeader inserts them at positions 0,
// 1 and 2, in front of the stretch.
void IssueDetailSheet::buildHeader()
{
    IssueDetailParts &p = *m_parts;
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("sheetHeader"));
    p.header = new QHBoxLayout(header);
    p.header->setContentsMargins(20, 0, 20, 16);
    p.header->setSpacing(10);
    p.header->addStretch(1);
    p.open = sheetButton(QStringLiteral("Open"), header, std::nullopt, ControlSize::Regular);
    p.open->setObjectName(QStringLiteral("openLink"));
    setSymbolIcon(p.open, QStringLiteral("arrow.up.right.square"), Theme::secondaryForeground());
    connect(p.open, &QPushButton::clicked, this, [this] { openIssueLink(m_parts->openUrl, m_context.desktopServices()); });
    p.header->addWidget(p.open);
    auto *close = sheetButton(QString(), header, std::nullopt, ControlSize::Regular);
    close->setObjectName(QStringLiteral("close"));
    setSymbolIcon(close, QStringLiteral("xmark"), Theme::secondaryForeground());
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    p.header->addWidget(close);
    contentLayout()->addWidget(header);
}

// Fixes the order of the parts in the scrolling body. They are all built, whatever the issue
// holds; the show methods decide by visibility which of them take up room.
void IssueDetailSheet::buildBody(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    auto *body = new QVBoxLayout(bodyBox);
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(20);

    p.title = new QLabel(bodyBox);
    p.title->setObjectName(QStringLiteral("issueTitle"));
    p.title->setTextFormat(Qt::PlainText);
    p.title->setWordWrap(true);
    setUiFont(p.title, uiFont(20, QFont::Bold));
    p.title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(p.title);

    body->addWidget(buildRunPanel(bodyBox));
    body->addWidget(buildDescription(bodyBox));
    body->addWidget(buildDetails(bodyBox));
    body->addWidget(buildLinkedTasks(bodyBox));
    body->addWidget(buildWorkspace(bodyBox));
    body->addWidget(buildActivity(bodyBox));
    body->addStretch(1);
}

// The run panel: the live run, the retry waiting, or the last failure; one shows at a time.
QWidget *IssueDetailSheet::buildRunPanel(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    const QColor text = palette().color(QPalette::WindowText);
    QVBoxLayout *run = nullptr;
    p.run = section(QStringLiteral("status"), bodyBox, &run, 0);
    p.liveCard = new GlassCard(16, 12, Theme::brandMint(), false, p.run);
    p.liveCard->setObjectName(QStringLiteral("liveCard"));
    {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new StatusDotWidget(Theme::brandMint(), true, 8, p.liveCard));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        p.livePhase = styledLabel(QString(), uiFont(13, QFont::DemiBold), text, p.liveCard);
        p.livePhase->setObjectName(QStringLiteral("livePhase"));
        texts->addWidget(p.livePhase);
        p.liveMessage = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), 2, p.liveCard);
        p.liveMessage->setObjectName(QStringLiteral("liveMessage"));
        texts->addWidget(p.liveMessage);
        row->addLayout(texts, 1);
        p.liveTokens = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), p.liveCard);
        p.liveTokens->setObjectName(QStringLiteral("liveTokens"));
        row->addWidget(p.liveTokens);
        // The callback takes its own share of the time object instead of reaching through the
        // sheet, so it stays valid for as long as the label lives.
        const std::shared_ptr<QDateTime> startedAt = p.liveStartedAt;
        p.liveElapsed = new TickingTextLabel([startedAt](const QDateTime &now) { return elapsedText(*startedAt, now); }, p.liveCard);
        setUiFont(p.liveElapsed, uiFont(11, QFont::Normal, true));
        row->addWidget(p.liveElapsed);
        auto *watch = sheetButton(QStringLiteral("Watch"), p.liveCard, Theme::brandViolet(), ControlSize::Regular);
        watch->setObjectName(QStringLiteral("watch"));
        // The session is chosen before the page is switched, so the agents page opens on this
        // issue's run. The sheet then closes with reject, as nothing was edited that needs
        // accepting.
        connect(watch, &QPushButton::clicked, this, [this] {
            if (m_context.model) {
                m_context.model->setFocusedSession(liveIssue().id);
                m_context.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
            }
            reject();
        });
        row->addWidget(watch);
        p.liveCard->contentLayout()->addLayout(row);
    }
    run->addWidget(p.liveCard);
    p.retryCard = new GlassCard(16, 12, Theme::brandAmber(), false, p.run);
    p.retryCard->setObjectName(QStringLiteral("retryCard"));
    {
        auto *row = new QHBoxLayout;
        row->addWidget(tintedSymbolLabel(QStringLiteral("arrow.triangle.2.circlepath"), 16, Theme::brandAmber(), p.retryCard));
        p.retryTitle = styledLabel(QString(), uiFont(13, QFont::DemiBold), text, p.retryCard);
        p.retryTitle->setObjectName(QStringLiteral("retryTitle"));
        row->addWidget(p.retryTitle);
        // The same arrangement as for the running time: the label counts down to whatever time
        // showRun last wrote into the shared object.
        const std::shared_ptr<QDateTime> due = p.retryDue;
        p.retryCountdown = new TickingTextLabel([due](const QDateTime &now) { return countdownText(*due, now); }, p.retryCard);
        setForeground(p.retryCountdown, Theme::secondaryForeground());
        row->addWidget(p.retryCountdown);
        p.retryError = new CrossFadeText(uiFont(11), Theme::secondaryForeground(), CrossFadeText::wholeText, p.retryCard);
        p.retryError->setObjectName(QStringLiteral("retryError"));
        row->addWidget(p.retryError, 1, Qt::AlignVCenter);
        auto *now = sheetButton(QStringLiteral("Retry now"), p.retryCard);
        now->setObjectName(QStringLiteral("retryNow"));
        // The orchestrator is tested at the click, since the sheet can outlive it: the sheet holds
        // it without owning it.
        connect(now, &QPushButton::clicked, this, [this] {
            if (m_orchestrator)
                m_orchestrator->retryNow(liveIssue().id);
        });
        row->addWidget(now);
        p.retryCard->contentLayout()->addLayout(row);
    }
    run->addWidget(p.retryCard);
    p.failure = new Banner({Theme::brandCoral(), QStringLiteral("exclamationmark.triangle.fill"),
                            QStringLiteral("Last attempt failed"), QString(), {}},
                           {}, p.run);
    p.failure->setObjectName(QStringLiteral("lastFailure"));
    run->addWidget(p.failure);
    return p.run;
}

// The description, shown as Markdown or edited in place.
QWidget *IssueDetailSheet::buildDescription(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    QVBoxLayout *description = nullptr;
    p.description = section(QStringLiteral("description"), bodyBox, &description, 8);
    auto *descriptionHeader = new QHBoxLayout;
    descriptionHeader->addWidget(heading(QStringLiteral("Description"), p.description));
    descriptionHeader->addStretch(1);
    p.editDescription = sheetButton(QStringLiteral("Edit"), p.description);
    p.editDescription->setObjectName(QStringLiteral("editDescription"));
    // The one button both starts the edit and saves it; toggleDescription tells the two apart by
    // m_editing.
    connect(p.editDescription, &QPushButton::clicked, this, &IssueDetailSheet::toggleDescription);
    descriptionHeader->addWidget(p.editDescription);
    description->addLayout(descriptionHeader);
    p.descriptionEditor = new QPlainTextEdit(p.description);
    p.descriptionEditor->setObjectName(QStringLiteral("descriptionEditor"));
    p.descriptionEditor->setMinimumHeight(140);
    styleTextArea(p.descriptionEditor);
    // Editor and panel take the same place in the layout. showDescription shows one and hides the
    // other, so exactly one is visible after a refresh.
    p.descriptionEditor->hide();
    description->addWidget(p.descriptionEditor);
    p.descriptionPanel = new QFrame(p.description);
    p.descriptionPanel->setObjectName(QStringLiteral("descriptionPanel"));
    p.descriptionPanel->setStyleSheet(panelStyle(QStringLiteral("descriptionPanel"), 12));
    auto *panelLayout = new QVBoxLayout(p.descriptionPanel);
    panelLayout->setContentsMargins(14, 14, 14, 14);
    p.descriptionView = markdownView(QString(), m_context.desktopServices(), p.descriptionPanel);
    p.descriptionView->setObjectName(QStringLiteral("description"));
    panelLayout->addWidget(p.descriptionView);
    description->addWidget(p.descriptionPanel);
    p.descriptionError = styledLabel(QString(), uiFont(11), Theme::brandCoral(), p.description);
    p.descriptionError->setObjectName(QStringLiteral("descriptionError"));
    p.descriptionError->setWordWrap(true);
    p.descriptionError->hide();
    description->addWidget(p.descriptionError);
    return p.description;
}

// The labels and the blockers, side by side.
QWidget *IssueDetailSheet::buildDetails(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    p.details = new QWidget(bodyBox);
    p.details->setObjectName(QStringLiteral("section-details"));
    {
        auto *row = new QHBoxLayout(p.details);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(24);
        // Builds one titled column and hands the box and its row of pills back through the
        // reference parameters. The box is kept apart from the row so that a column with nothing
        // in it can be hidden together with its title.
        const auto column = [&](const QString &title, QWidget *&box, ClippedRow *&pills) {
            box = new QWidget(p.details);
            auto *layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            layout->addWidget(styledLabel(title, uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), box));
            pills = new ClippedRow(6, box);
            layout->addWidget(pills);
            row->addWidget(box);
        };
        column(QStringLiteral("Labels"), p.labelsColumn, p.labels);
        column(QStringLiteral("Blocked by"), p.blockersColumn, p.blockers);
        p.labels->setObjectName(QStringLiteral("labels"));
        p.blockers->setObjectName(QStringLiteral("blockers"));
        row->addStretch(1);
    }
    return p.details;
}

// The tasks of linked projects this one waits for.
QWidget *IssueDetailSheet::buildLinkedTasks(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    QVBoxLayout *linked = nullptr;
    p.linked = section(QStringLiteral("linked"), bodyBox, &linked, 6);
    {
        auto *headerRow = new QHBoxLayout;
        headerRow->addWidget(styledLabel(QStringLiteral("Linked tasks"), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), p.linked));
        p.stopWaiting = sheetButton(QStringLiteral("Stop waiting"), p.linked);
        p.stopWaiting->setObjectName(QStringLiteral("stopWaiting"));
        p.stopWaiting->setToolTip(QStringLiteral("Let this task run again without waiting for its linked tasks"));
        // The request goes to the orchestrator alone. The button is hidden by a later refresh,
        // when the issue no longer appears among the linked waits.
        connect(p.stopWaiting, &QPushButton::clicked, this, [this] {
            if (m_orchestrator)
                m_orchestrator->releaseLinkedWaits(liveIssue().id);
        });
        headerRow->addWidget(p.stopWaiting);
        headerRow->addStretch(1);
        linked->addLayout(headerRow);
        p.linkedRows = new QVBoxLayout;
        p.linkedRows->setSpacing(6);
        linked->addLayout(p.linkedRows);
    }
    return p.linked;
}

// The workspace folder, what opens it, its pull request and the last branch save.
QWidget *IssueDetailSheet::buildWorkspace(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    QVBoxLayout *workspace = nullptr;
    p.workspace = section(QStringLiteral("workspace"), bodyBox, &workspace, 8);
    {
        DesktopServices &desktop = m_context.desktopServices();
        workspace->addWidget(heading(QStringLiteral("Workspace"), p.workspace));
        auto *panel = new QFrame(p.workspace);
        panel->setObjectName(QStringLiteral("workspacePanel"));
        panel->setStyleSheet(panelStyle(QStringLiteral("workspacePanel"), 12));
        auto *row = new QHBoxLayout(panel);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        p.workspaceIcon = new QLabel(panel);
        p.workspaceIcon->setFixedSize(16, 16);
        row->addWidget(p.workspaceIcon);
        // Elided in the middle, so both the start of a long path and its last part, which names
        // the task's folder, stay readable.
        p.workspaceLocation = new ElidedLabel(panel, Qt::ElideMiddle);
        p.workspaceLocation->setDataText(true);
        p.workspaceLocation->setObjectName(QStringLiteral("workspaceLocation"));
        setUiFont(p.workspaceLocation, uiFont(11, QFont::Normal, true));
        row->addWidget(p.workspaceLocation, 1);
        p.notCreated = styledLabel(QStringLiteral("Created on first dispatch"), uiFont(11), Theme::tertiaryForeground(), panel);
        row->addWidget(p.notCreated);
        p.reveal = sheetButton(QStringLiteral("File Manager"), panel);
        p.reveal->setObjectName(QStringLiteral("revealWorkspace"));
        // The folder is read through m_parts at the click and not captured, since it is not known
        // yet while the sheet is being built.
        connect(p.reveal, &QPushButton::clicked, this, [this, &desktop] { revealInFileManager(m_parts->folder, desktop); });
        row->addWidget(p.reveal);
        p.terminal = sheetButton(QStringLiteral("Terminal"), panel);
        p.terminal->setObjectName(QStringLiteral("terminal"));
        p.terminal->setToolTip(QStringLiteral("Shell in the task's sandbox: inspect, or take over from the agent"));
        // The target is set on the model and not opened from here; it names the project by id and
        // the task by identifier.
        connect(p.terminal, &QPushButton::clicked, this, [this] {
            if (m_context.model && m_orchestrator)
                m_context.model->setTerminalTarget(TerminalTarget{m_orchestrator->project().id, liveIssue().identifier});
        });
        row->addWidget(p.terminal);
        p.editor = sheetButton(QStringLiteral("Editor"), panel);
        p.editor->setObjectName(QStringLiteral("openEditor"));
        connect(p.editor, &QPushButton::clicked, this, [this, &desktop] { openInEditor(m_parts->folder, desktop); });
        row->addWidget(p.editor);
        p.saveBranch = sheetButton(QStringLiteral("Save Branch"), panel);
        p.saveBranch->setObjectName(QStringLiteral("saveBranch"));
        p.saveBranch->setToolTip(QStringLiteral("Copy the task branch into your repository (fast-forward only; runs sandboxed when Docker is on)"));
        connect(p.saveBranch, &QPushButton::clicked, this, &IssueDetailSheet::saveBranch);
        row->addWidget(p.saveBranch);
        workspace->addWidget(panel);
        p.pullRequest = sheetButton(QString(), p.workspace);
        p.pullRequest->setObjectName(QStringLiteral("pullRequest"));
        setSymbolIcon(p.pullRequest, QStringLiteral("arrow.triangle.pull"), Theme::secondaryForeground());
        setUiFont(p.pullRequest, uiFont(11, QFont::Normal, true));
        connect(p.pullRequest, &QPushButton::clicked, this, [this, &desktop] { openWebLink(m_parts->pullRequestUrl, desktop); });
        workspace->addWidget(p.pullRequest, 0, Qt::AlignLeft);
        p.saveResult = styledLabel(QString(), uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), p.workspace);
        p.saveResult->setObjectName(QStringLiteral("saveResult"));
        p.saveResult->setWordWrap(true);
        p.saveResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
        workspace->addWidget(p.saveResult);
    }
    return p.workspace;
}

// The comments, then the comment box.
QWidget *IssueDetailSheet::buildActivity(QWidget *bodyBox)
{
    IssueDetailParts &p = *m_parts;
    QVBoxLayout *activity = nullptr;
    p.activity = section(QStringLiteral("activity"), bodyBox, &activity, 10);
    {
        auto *activityHeader = new QHBoxLayout;
        activityHeader->addWidget(heading(QStringLiteral("Activity"), p.activity));
        p.loading = new Spinner(14, Theme::secondaryForeground(), p.activity);
        p.loading->setObjectName(QStringLiteral("loadingComments"));
        activityHeader->addWidget(p.loading);
        activityHeader->addStretch(1);
        activity->addLayout(activityHeader);
        p.commentRows = new QVBoxLayout;
        p.commentRows->setSpacing(10);
        activity->addLayout(p.commentRows);
        auto *composer = new QHBoxLayout;
        p.comment = new QPlainTextEdit(p.activity);
        p.comment->setObjectName(QStringLiteral("commentField"));
        p.comment->setPlaceholderText(QStringLiteral("Add a comment or instructions for the next attempt…"));
        p.comment->setFixedHeight(64);
        styleTextArea(p.comment);
        composer->addWidget(p.comment, 1);
        p.commentButton = sheetButton(QStringLiteral("Comment"), p.activity, std::nullopt, ControlSize::Regular);
        p.commentButton->setObjectName(QStringLiteral("postComment"));
        p.commentButton->setEnabled(false);
        // Keeps m_commentText equal to the field and the button in step with it. This also runs
        // for changes made by code: when postComment clears the field the button goes off, and
        // when runPost puts a failed text back it comes on again.
        connect(p.comment, &QPlainTextEdit::textChanged, this, [this] {
            m_commentText = m_parts->comment->toPlainText();
            m_parts->commentButton->setEnabled(!m_commentText.trimmed().isEmpty());
        });
        connect(p.commentButton, &QPushButton::clicked, this, &IssueDetailSheet::postComment);
        composer->addWidget(p.commentButton, 0, Qt::AlignTop);
        activity->addLayout(composer);
        p.commentError = styledLabel(QString(), uiFont(11), Theme::brandCoral(), p.activity);
        p.commentError->setObjectName(QStringLiteral("commentError"));
        p.commentError->setWordWrap(true);
        p.commentError->hide();
        activity->addWidget(p.commentError);
    }
    return p.activity;
}

void IssueDetailSheet::buildActions()
{
    // The action bar lies outside the scroll area and so stays in view. The line for a failed
    // delete comes after the bar, hidden until a delete fails.
    IssueDetailParts &p = *m_parts;
    auto *actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("actionBar"));
    auto *bar = new QHBoxLayout(actions);
    bar->setContentsMargins(16, 16, 16, 0);
    bar->setSpacing(10);
    auto *menu = new QMenu(actions);
    menu->setObjectName(QStringLiteral("moveTargets"));
    p.move = menuButton(QStringLiteral("Move to…"), menu, ButtonKind::Glass, ControlSize::Regular, actions);
    p.move->setObjectName(QStringLiteral("moveMenu"));
    p.move->setSymbol(QStringLiteral("arrow.right.circle"));
    p.move->setAutoDefault(false);
    // The columns are read as the menu opens: a refresh while it is open leaves it alone.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Clearing first keeps the columns from piling up with each opening; the actions belong to
        // the menu and are deleted by it.
        menu->clear();
        if (!m_orchestrator)
            return;
        // Each action captures its column by value, because the loop's reference is gone when the
        // user chooses, and looks up the issue at that moment so that the move starts from its
        // current state.
        for (const QString &column : m_orchestrator->boardColumns())
            menu->addAction(column, this, [this, column] {
                if (m_orchestrator)
                    m_orchestrator->moveIssue(liveIssue(), column);
            });
    });
    bar->addWidget(p.move);
    p.remove = sheetButton(QStringLiteral("Delete"), actions, std::nullopt, ControlSize::Regular);
    p.remove->setObjectName(QStringLiteral("deleteIssue"));
    p.remove->setIcon(pageIcon(QStringLiteral("trash"), Theme::brandCoral()));
    connect(p.remove, &QPushButton::clicked, this, [this] {
        // The delete ends later, on another turn of the event loop, and the sheet may have been
        // closed by then; the callback therefore goes through a QPointer and not through this.
        QPointer<IssueDetailSheet> self(this);
        confirmDeleteIssue(m_orchestrator, liveIssue(), this, [self](const std::optional<QString> &failure) {
            if (!self)
                return;
            // A delete the board did not take keeps the sheet open, with the reason under it.
            self->m_parts->deleteError->setText(failure.value_or(QString()));
            self->m_parts->deleteError->setVisible(failure.has_value());
            if (!failure)
                self->accept();
        });
    });
    bar->addWidget(p.remove);
    bar->addStretch(1);
    p.primary = sheetButton(QString(), actions, std::nullopt, ControlSize::Regular);
    p.primary->setObjectName(QStringLiteral("primaryAction"));
    connect(p.primary, &QPushButton::clicked, this, [this] {
        if (!m_orchestrator)
            return;
        // One copy is taken for the whole switch. Dispatching needs the full issue, while resuming
        // and stopping need its id alone.
        const Issue live = liveIssue();
        switch (m_parts->primaryKind) {
        case PrimaryAction::Kind::resumeRetries: m_orchestrator->resumeIssue(live.id); break;
        case PrimaryAction::Kind::stopAgent: m_orchestrator->stopRun(live.id); break;
        case PrimaryAction::Kind::dispatchNow: m_orchestrator->dispatchNow(live); break;
        case PrimaryAction::Kind::none: break;
        }
    });
    bar->addWidget(p.primary);
    contentLayout()->addWidget(actions);
    p.deleteError = styledLabel(QString(), uiFont(11), Theme::brandCoral(), this);
    p.deleteError->setObjectName(QStringLiteral("deleteError"));
    p.deleteError->setWordWrap(true);
    p.deleteError->setContentsMargins(16, 4, 16, 0);
    p.deleteError->hide();
    contentLayout()->addWidget(p.deleteError);
}

// Returns the issue as the board has it now, found by id in a linear search. When the board no
// longer lists it, or the orchestrator is gone, the copy given at construction is returned, so
// callers get a usable issue with the same id in each case. The result is a copy and does not
// follow later changes of the board.
Issue IssueDetailSheet::liveIssue() const
{
    if (m_orchestrator)
        for (const Issue &issue : m_orchestrator->boardIssues())
            if (issue.id == m_issueId)
                return issue;
    return m_fallback;
}

// Loads the comments when the sheet is shown by the program. A spontaneous show event comes from
// the window system, for example when a minimised window is restored, and does not load them
// again.
void IssueDetailSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    if (!event->spontaneous())
        loadComments();
}

// Brings the whole sheet up to date from the orchestrator and from the sheet's own state. The
// methods that change that state, such as m_editing or m_saveResult, call this instead of touching
// the widgets themselves. Once the orchestrator is gone nothing is updated and the sheet keeps
// what it last showed.
void IssueDetailSheet::refresh()
{
    // Drops a request still waiting, since this run already covers it. Doing so first means that a
    // request made during the run below is kept and leads to another one.
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    // The show methods all work on this one copy, so the header, the panels and the buttons
    // describe the same state of the issue.
    const Issue issue = liveIssue();
    showHeader(o, issue);
    m_parts->title->setText(issue.title);
    showRun(o, issue);
    showDescription(o, issue);
    showDetails(o, issue);
    showLinkedTasks(o, issue);
    showWorkspace(o, issue);
    showActivity(o);
    showActions(o, issue);
    Q_EMIT refreshed();
}

// Replaces the three painted parts where needed. The first refresh finds just the stretch and the
// buttons in the layout, so the calls must go in the order 0, 1, 2; filling 1 first would put the
// pill behind the stretch.
void IssueDetailSheet::showHeader(const Orchestrator &o, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    const QColor projectColor = Theme::projectColor(o.project().colorIndex);
    // The colour is part of the key, so a project that changes its colour gets a new chip although
    // the identifier is the same.
    replaceWhenChanged(p.chip, p.chipShown, issue.identifier + projectColor.name(), p.header, 0,
                       [&] { return new IdentifierChipWidget(issue.identifier, projectColor, p.header->parentWidget()); });
    replaceWhenChanged(p.statePill, p.statePillShown, issue.state, p.header, 1, [&] {
        return new PillWidget({issue.state, Theme::stateColor(issue.state), Theme::stateSymbol(issue.state), false, {}},
                              p.header->parentWidget());
    });
    // An issue without a priority is keyed as -1, which keeps it apart from a priority of 0. A
    // change from priority 2 to none turns the key from "2" into "-1" and replaces the glyph.
    const std::optional<int> priority = issue.priority ? std::optional<int>(int(*issue.priority)) : std::nullopt;
    replaceWhenChanged(p.glyph, p.glyphShown, QString::number(priority.value_or(-1)), p.header, 2,
                       [&] { return new PriorityGlyphWidget(priority, p.header->parentWidget()); });
    p.openUrl = issue.url.value_or(QString());
    p.open->setVisible(issue.url.has_value());
    setPlainToolTip(p.open, p.openUrl);
}

// Picks one of three panels by rank: a live run hides a waiting retry, and either of them hides
// the last failure. An error recorded from an earlier attempt therefore does not show beside a new
// run. With none of the three, the whole section is hidden.
void IssueDetailSheet::showRun(const Orchestrator &o, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    const std::shared_ptr<RunningEntry> entry = o.runningEntry(issue.id);
    const bool retrying = !entry && o.retryAttempts().contains(issue.id);
    const bool failed = !entry && !retrying && o.lastErrors().contains(issue.id);
    p.liveCard->setVisible(entry != nullptr);
    p.retryCard->setVisible(retrying);
    p.failure->setVisible(failed);
    p.run->setVisible(entry || retrying || failed);
    // The live card follows its run itself: the phase, message and tokens change many times a
    // minute without the project signalling.
    if (entry != p.followed.lock()) {
        // Reached when the run differs from the one followed, including when it has ended and
        // entry is null. The old connection must go, or a previous run that is still alive would
        // go on writing into the card.
        QObject::disconnect(p.following);
        p.followed = entry;
        if (entry) {
            // The callback holds the run weakly. A strong pointer inside a connection owned by the
            // run itself would keep the run alive for good.
            const std::weak_ptr<RunningEntry> followed = entry;
            const auto follow = [this, followed] {
                const std::shared_ptr<RunningEntry> run = followed.lock();
                if (!run)
                    return;
                m_parts->livePhase->setText(QStringLiteral("Agent running · ") + Theme::runPhaseText(run->phase()));
                m_parts->liveMessage->setText(run->lastMessage().value_or(QStringLiteral("…")));
                m_parts->liveTokens->setText(Theme::tokenCountText(run->tokens().total));
            };
            // Called once by hand, because the signal comes with the next change and the card
            // would otherwise show the previous run's texts, or none, until then.
            follow();
            // The card is the context object, so the connection ends with the card even when the
            // run lives on.
            p.following = connect(entry.get(), &RunningEntry::changed, p.liveCard, follow);
            *p.liveStartedAt = entry->startedAt();
            // The start time has just been exchanged behind the label's back; refreshing shows the
            // new duration now and not at the next tick.
            p.liveElapsed->refresh();
        }
    }
    if (retrying) {
        const RetryEntry retry = o.retryAttempts().value(issue.id);
        p.retryTitle->setText(retry.isContinuation ? QStringLiteral("Continuation check")
                                                   : QStringLiteral("Retry attempt %1").arg(retry.attempt));
        // The label is refreshed only for a new due time; between refreshes it counts down by
        // itself.
        if (*p.retryDue != retry.dueAt) {
            *p.retryDue = retry.dueAt;
            p.retryCountdown->refresh();
        }
        p.retryError->setText(retry.error.value_or(QString()));
        setPlainToolTip(p.retryError, retry.error.value_or(QString()));
    }
    if (failed)
        p.failure->setContent({Theme::brandCoral(), QStringLiteral("exclamationmark.triangle.fill"),
                               QStringLiteral("Last attempt failed"), o.lastErrors().value(issue.id), {}},
                              {});
}

// Shows the description or its editor from m_editing and m_savingDescription. The button reads
// Edit, then Save while editing, then Saving… with the button disabled and the editor read-only
// while the worker writes.
void IssueDetailSheet::showDescription(const Orchestrator &o, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    // While it is edited the editor stays as it is, whatever the board says.
    p.editDescription->setVisible(isLocalBoard(o));
    p.editDescription->setText(m_editing ? (m_savingDescription ? QStringLiteral("Saving…") : QStringLiteral("Save"))
                                         : QStringLiteral("Edit"));
    p.editDescription->setEnabled(!m_savingDescription);
    p.descriptionEditor->setVisible(m_editing);
    p.descriptionEditor->setReadOnly(m_savingDescription);
    p.descriptionPanel->setVisible(!m_editing);
    const QString shown = issue.description.value_or(QStringLiteral("_No description._"));
    // The shown text is not updated during an edit, and neither is its key, so the first refresh
    // after the edit still sees the difference and renders it.
    if (!m_editing && shown != p.descriptionShown) {
        p.descriptionShown = shown;
        fillInlineMarkdown(*p.descriptionView->document(), shown);
    }
    // The reason belongs to the open editor; outside an edit it is not shown, even if one is still
    // stored.
    const std::optional<QString> failure = m_editing ? m_descriptionFailure : std::nullopt;
    p.descriptionError->setVisible(failure.has_value());
    p.descriptionError->setText(failure.value_or(QString()));
}

// Shows labels and blockers, each column only when it has entries and the section when either has.
// With two labels and no blockers, the section and the labels column show and the blockers column
// is hidden.
void IssueDetailSheet::showDetails(const Orchestrator &, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    p.details->setVisible(!issue.labels.isEmpty() || !issue.blockedBy.isEmpty());
    p.labelsColumn->setVisible(!issue.labels.isEmpty());
    fillRow(p.labels, p.labelsShown, issue.labels, [&](qsizetype i) {
        auto *pill = new PillWidget({issue.labels.at(i), Theme::brandViolet(), {}, false, {}}, p.labels);
        setPlainToolTip(pill, issue.labels.at(i));
        return pill;
    });
    // The blockers are turned into texts first, since fillRow decides by comparing texts; a
    // blocker whose text changes rebuilds the row.
    QStringList blockers;
    for (const BlockerRef &blocker : issue.blockedBy)
        blockers << blockerText(blocker);
    p.blockersColumn->setVisible(!blockers.isEmpty());
    fillRow(p.blockers, p.blockersShown, blockers, [&](qsizetype i) {
        auto *pill = new PillWidget({blockers.at(i), Theme::brandCoral(), pageSymbol(QStringLiteral("link")), false, {}}, p.blockers);
        setPlainToolTip(pill, blockers.at(i));
        return pill;
    });
}

void IssueDetailSheet::showLinkedTasks(const Orchestrator &o, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    // The records are looked up by the project's name together with the issue's id, not by the id
    // alone.
    const QList<LinkedTaskRecord> records = LinkedTaskStore::shared().recordsFiledBy(o.project().name, issue.id);
    p.linked->setVisible(!records.isEmpty());
    p.stopWaiting->setVisible(o.linkedWaits().contains(issue.id));
    QList<QUuid> ids;
    for (const LinkedTaskRecord &record : records)
        ids << record.id;
    // Must be given the ids of exactly the records walked below: the loop uses operator[], which
    // would add an entry full of null widgets for an id that has no row, and then dereference
    // them.
    syncKeyedRows(p.linkedRowOf, ids, p.linkedRows, 0, [&p](const QUuid &) { return makeLinkedRow(p.linked); },
                  [](const LinkedRow &row) { return row.row; });
    for (const LinkedTaskRecord &record : records) {
        LinkedRow &row = p.linkedRowOf[record.id];
        const bool open = isOpen(record);
        const QColor color = open ? Theme::brandSky() : Theme::brandMint();
        setSymbol(row.icon, open ? QStringLiteral("link") : QStringLiteral("checkmark.circle.fill"), color, row.iconShown);
        row.target->setText(record.toProject + QStringLiteral(" · ") + record.toIdentifier);
        row.title->setFullText(record.title);
        const QString state = record.lastState.value_or(QStringLiteral("?"));
        QPointer<QWidget> &pill = row.pill;
        // Position 3 comes after the icon, the target and the title, and before the waiting note.
        // The colour is in the key because it depends on whether the task is open, which can
        // change while the state's text stays the same.
        replaceWhenChanged(pill, row.pillShown, state + color.name(), row.layout, 3,
                           [&] { return new PillWidget({state, color, {}, false, {}}, row.row); });
        // A task that was marked to be waited for stops showing the note as soon as it is no
        // longer open.
        row.waits->setVisible(record.wait && open);
    }
}

// Shows the workspace from the last look at the disk, not from a look taken here, and asks for a
// fresh one in the same pass. A project without a workspace root hides the section and asks for no
// look.
void IssueDetailSheet::showWorkspace(const Orchestrator &o, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    const std::optional<QString> root = o.workspaceRoot();
    p.workspace->setVisible(root.has_value());
    if (!root)
        return;
    // Cleaning the path removes a doubled slash: a root of "/srv/w/" with the key "K" gives
    // "/srv/w/K" and not "/srv/w//K". The cleaned text is also what the stored look is compared
    // with, so both must be formed the same way.
    const QString folder = QDir::cleanPath(*root + QLatin1Char('/') + sanitizedKey(issue.identifier));
    // Every refresh looks again (a run may make or fill the folder), on a worker.
    probeWorkspace(folder);
    // Until a worker has looked, the folder reads as not made yet.
    const bool known = m_workspace && m_workspace->folder == folder;
    // Chained so that a look at another folder counts for nothing: if the folder is not the known
    // one, both answers read as no and the buttons that depend on them stay hidden.
    const bool exists = known && m_workspace->exists;
    const bool hasContents = exists && m_workspace->hasContents;
    const ServiceConfig *config = o.config();
    // Applies to a folder that exists but is empty while the config names the Cloudflare provider.
    // When no provider is set, the docker switch decides between docker and host, so Cloudflare is
    // found only when it is set explicitly. The location then names the sandbox instead of an
    // empty local folder.
    const bool cloudflare = exists && !hasContents && config &&
                            config->sandbox.provider.value_or(config->docker.enabled ? SandboxProvider::docker : SandboxProvider::host) ==
                                SandboxProvider::cloudflare;
    p.folder = folder;
    const QColor projectColor = Theme::projectColor(o.project().colorIndex);
    setSymbol(p.workspaceIcon,
              !exists ? QStringLiteral("folder.badge.questionmark") : cloudflare ? QStringLiteral("cloud.fill") : QStringLiteral("folder.fill"),
              exists ? projectColor : Theme::secondaryForeground(), p.workspaceIconShown);
    p.workspaceLocation->setFullText(cloudflare ? QStringLiteral("In the Cloudflare sandbox") : Theme::abbreviatedHome(folder));
    p.notCreated->setVisible(!exists);
    // The file manager and the editor need files to show, so they wait for contents; the terminal
    // and the branch save need just the folder.
    p.reveal->setVisible(hasContents);
    p.terminal->setVisible(exists);
    p.editor->setVisible(hasContents);
    p.saveBranch->setVisible(exists);
    const QUrl url(o.pullRequests().value(issue.id), QUrl::StrictMode);
    // value gives an empty string for an issue without an entry, so the map is asked as well. An
    // entry that does not parse strictly or lacks a scheme hides the button instead of offering a
    // dead link.
    const bool hasPullRequest = o.pullRequests().contains(issue.id) && url.isValid() && !url.scheme().isEmpty();
    p.pullRequest->setVisible(hasPullRequest);
    if (hasPullRequest) {
        p.pullRequestUrl = url;
        p.pullRequest->setText(url.toString());
        setPlainToolTip(p.pullRequest, url.toString());
    }
    // The line stays hidden until a branch save has been started in this sheet; from then on it
    // holds the progress or the last result.
    p.saveResult->setVisible(m_saveResult.has_value());
    p.saveResult->setText(m_saveResult.value_or(QString()));
}

// Updates the comment list in place, keyed by comment id, together with the spinner and the error
// line. The section depends on whether the board can be edited, so on a board that cannot, neither
// the comments nor the box for a new one are shown.
void IssueDetailSheet::showActivity(const Orchestrator &o)
{
    IssueDetailParts &p = *m_parts;
    p.activity->setVisible(o.canEditBoard());
    p.loading->setVisible(m_loadingComments);
    QList<QUuid> ids;
    for (const BoardComment &comment : std::as_const(m_comments))
        ids << comment.id;
    syncKeyedRows(p.commentRowOf, ids, p.commentRows, 0, [&](const QUuid &) { return makeCommentRow(p.activity, m_context.desktopServices()); },
                  [](const CommentRow &row) { return row.frame; });
    // Each id passed to syncKeyedRows comes from this same list, so operator[] finds a row with
    // its widgets and does not add an empty one.
    for (const BoardComment &comment : std::as_const(m_comments)) {
        CommentRow &row = p.commentRowOf[comment.id];
        const bool agent = isAgentComment(comment.author, comment.body);
        row.icon->setObjectName(agent ? QStringLiteral("agentIcon") : QStringLiteral("personIcon"));
        if (agent)
            setSymbol(row.icon, QStringLiteral("sparkles"), QBrush(Theme::brandDiagonal(QRectF(0, 0, 18, 18))), row.iconShown);
        else
            setSymbol(row.icon, QStringLiteral("person.crop.circle.fill"), Theme::secondaryForeground(), row.iconShown);
        row.author->setFullText(commentAuthorLabel(comment.author));
        // Set at each refresh without a comparison, because a relative time goes stale although
        // the comment itself has not changed.
        row.time->setText(Theme::relativeTimeText(comment.at));
        if (row.bodyShown != comment.body || row.body->document()->isEmpty()) {
            row.bodyShown = comment.body;
            fillInlineMarkdown(*row.body->document(), comment.body);
        }
    }
    const std::optional<QString> failure = o.canEditBoard() ? m_commentFailure : std::nullopt;
    p.commentError->setVisible(failure.has_value());
    p.commentError->setText(failure.value_or(QString()));
}

// Decides which buttons the action bar offers. Moving needs a board that can be edited, deleting
// needs a local board, and the primary button follows from primaryAction, which is given the
// parked reason, the run, the config and the service's status.
void IssueDetailSheet::showActions(const Orchestrator &o, const Issue &issue)
{
    IssueDetailParts &p = *m_parts;
    p.move->setVisible(o.canEditBoard());
    p.remove->setVisible(isLocalBoard(o));
    // The tests on the config are guarded one by one, since there may be none; each of them then
    // reads as false.
    const PrimaryAction action =
        primaryAction(o.ledger().parked.contains(issue.id) ? std::optional(o.ledger().parked.value(issue.id).reason) : std::nullopt,
                      o.running().contains(issue.id), o.config() != nullptr,
                      o.config() && o.config()->isActiveState(issue.state), o.status().is(ServiceStatus::Kind::running),
                      o.config() && o.config()->isDispatchable(issue));
    p.primaryKind = action.kind;
    p.primary->setVisible(action.kind != PrimaryAction::Kind::none);
    // The button is hidden by now and its kind is already none, so its old title, symbol and tint
    // can stay as they are.
    if (action.kind == PrimaryAction::Kind::none)
        return;
    const QColor tint = action.color.isValid() ? action.color : Theme::projectColor(o.project().colorIndex);
    // The stored tint starts as an invalid colour, so the first valid one differs and sets the
    // filled look; after that the kind is set again only when the colour changes.
    if (tint != p.primaryTint) {
        p.primaryTint = tint;
        p.primary->setKind(ButtonKind::Filled, tint);
    }
    p.primary->setText(action.title);
    p.primary->setSymbol(action.symbol);
    p.primary->setEnabled(action.enabled);
    if (action.toolTip.isEmpty())
        p.primary->setToolTip(QString());
    else
        setPlainToolTip(p.primary, action.toolTip);
}

// Looks at the folder on a worker, one look at a time. Each refresh calls this, and a finished
// look asks for a refresh only when its answer is new or another look was wanted meanwhile. That
// ends the circle: the first look differs from having none and causes a refresh, the refresh
// starts a second look, and if that one finds the same, nothing more follows.
void IssueDetailSheet::probeWorkspace(const QString &folder)
{
    if (m_probing) {
        // The folder asked for now is not stored, just the wish. The refresh that follows works
        // out the folder again, so a changed root or identifier is picked up there.
        m_probeAgain = true;
        return;
    }
    m_probing = true;
    m_probeAgain = false;
    // The watcher belongs to the sheet, so closing the sheet drops the answer; the worker holds
    // its own copy of the folder and can finish without the sheet.
    auto *watcher = new QFutureWatcher<WorkspaceLook>(this);
    connect(watcher, &QFutureWatcher<WorkspaceLook>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const WorkspaceLook look = watcher->result();
        // Cleared before a refresh is requested, since that refresh calls probeWorkspace again and
        // would otherwise only set the flag for another look.
        m_probing = false;
        const bool changed = !m_workspace || m_workspace->folder != look.folder || m_workspace->exists != look.exists
                             || m_workspace->hasContents != look.hasContents;
        m_workspace = look;
        if (changed || m_probeAgain)
            m_refresh->request();
    });
    watcher->setFuture(QtConcurrent::run([folder] { return lookAtWorkspace(folder); }));
}

// Starts an edit on the first press and saves on the second. While a save is running a press does
// nothing, so the same text is not written twice.
void IssueDetailSheet::toggleDescription()
{
    if (!m_orchestrator || m_savingDescription)
        return;
    IssueDetailParts &p = *m_parts;
    if (!m_editing) {
        // The editor is filled here, from the live issue, and not by a refresh; board changes that
        // arrive during the edit leave the typed text alone.
        p.descriptionEditor->setPlainText(liveIssue().description.value_or(QString()));
        p.descriptionEditor->moveCursor(QTextCursor::End);
        // The flag is set before refresh, as showDescription reads it to show the editor, and the
        // focus is given after that, when the editor is visible.
        m_editing = true;
        m_descriptionFailure.reset();
        refresh();
        p.descriptionEditor->setFocus();
        return;
    }
    // Asked again at the save because the project may have ceased to be a local board during the
    // edit; the editor then stays open with its text.
    if (!isLocalBoard(*m_orchestrator))
        return;
    runSaveDescription(p.descriptionEditor->toPlainText());
}

// Writes the description on a worker and ends the edit if it was stored. The draft is a by-value
// parameter, so it lives in the coroutine while it waits.
QCoro::Task<> IssueDetailSheet::runSaveDescription(QString draft)
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    // The shared pointer stays in the coroutine across the wait and keeps the tracker alive, and
    // so the store that the worker reaches by a plain pointer.
    auto local = std::dynamic_pointer_cast<LocalTracker>(orchestrator->tracker());
    if (!local)
        co_return;
    // Refreshing right after setting the flag locks the editor, so nothing can be typed that the
    // running save would not include.
    m_savingDescription = true;
    refresh();
    // The board file is on disk: the store reads and writes it on a worker (it takes its own lock).
    LocalBoardStore *store = &local->store();
    const QString id = m_issueId;
    QFuture<std::optional<QString>> saving = QtConcurrent::run([store, id, draft]() -> std::optional<QString> {
        const auto saved = store->updateIssue(id, [&draft](BoardRecord &record) {
            // A text of blanks removes the description, so the issue shows as having none. Any
            // other text is stored as typed, untrimmed: "  a" keeps its two spaces.
            record.description = draft.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(draft);
        });
        if (saved.ok())
            return std::nullopt;
        return saved.error().description();
    });
    const std::optional<QString> failure = co_await saving;
    // The board is reloaded even if the sheet was closed during the wait, because the file may
    // have changed all the same; the test for the sheet comes after it.
    if (orchestrator)
        orchestrator->loadBoard();
    if (!self)
        co_return;
    m_savingDescription = false;
    // A failed save keeps the editor and its text, with the reason under it.
    m_descriptionFailure = failure;
    if (!failure)
        m_editing = false;
    refresh();
    Q_EMIT descriptionSaved();
}

// Fetches the comments and shows the spinner meanwhile. It runs when the sheet is shown and after
// each post, so two loads can overlap. A board that cannot be edited gets no load, matching the
// hidden activity section.
QCoro::Task<> IssueDetailSheet::loadComments()
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (!orchestrator || !orchestrator->canEditBoard())
        co_return;
    // Numbers the loads so that the newest wins. If load 1 is still waiting when a post starts
    // load 2, m_load is 2 when the first answer comes; 1 does not match, and the older list is
    // dropped. The spinner stays on until load 2 ends.
    const int load = ++m_load;
    m_loadingComments = true;
    refresh();
    const QList<BoardComment> comments = co_await orchestrator->comments(liveIssue());
    // The sheet is tested first, because reading m_load of a destroyed sheet would be an error;
    // the short circuit keeps that order.
    if (!self || load != self->m_load)
        co_return;
    m_comments = comments;
    m_loadingComments = false;
    refresh();
    Q_EMIT commentsLoaded();
}

// Takes the text out of the field before it is sent, so the user can go on typing the next comment
// while this one is under way.
void IssueDetailSheet::postComment()
{
    QPlainTextEdit *field = m_parts->comment;
    if (field->toPlainText().trimmed().isEmpty() || !m_orchestrator)
        return;
    // Must be read before the field is cleared; this copy is also what comes back into the field
    // if the post fails.
    const QString body = field->toPlainText();
    field->clear();
    m_commentText.clear();
    runPost(body);
}

// Sends one comment, then reloads the list whether or not it was accepted. On success the comment
// appears through that reload and is not added to the list here.
QCoro::Task<> IssueDetailSheet::runPost(QString body)
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    const auto result = co_await orchestrator->addComment(body, liveIssue());
    if (!self)
        co_return;
    // m_commentText follows the field, so it tells whether something was typed during the wait.
    // The reason is stored in either case and stays until a later post succeeds.
    if (!result.ok()) {
        // The text comes back into the composer (unless something new was typed) with the reason.
        if (m_commentText.trimmed().isEmpty())
            m_parts->comment->setPlainText(body);
        m_commentFailure = result.error().description();
    } else {
        m_commentFailure.reset();
    }
    refresh();
    // Awaited, so that commentPosted comes after the list was reloaded. This is a second wait, and
    // the sheet has to be tested again after it.
    co_await loadComments();
    if (self)
        Q_EMIT commentPosted();
}

// An ordinary method for the button to call; the work and its result are in the coroutine, whose
// task is not kept.
void IssueDetailSheet::saveBranch()
{
    runSaveBranch();
}

// Saves the task's branch and shows the outcome in the workspace section. Both the progress and
// the result go through m_saveResult, which showWorkspace puts into the line under the panel.
QCoro::Task<> IssueDetailSheet::runSaveBranch()
{
    QPointer<IssueDetailSheet> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (!orchestrator)
        co_return;
    // The progress text overwrites the previous result, so an old outcome is not taken for that of
    // the running save.
    m_saveResult = QStringLiteral("Saving…");
    refresh();
    const GitDelivery::SaveOutcome outcome = co_await orchestrator->saveBranch(liveIssue().identifier);
    if (!self)
        co_return;
    // The outcome is turned into one line of text, for success and failure alike, and stays until
    // the next save or until the sheet is closed.
    m_saveResult = saveBranchResult(outcome);
    refresh();
    Q_EMIT branchSaved();
}

} // namespace corvane
