/*
 * Edits a project's WORKFLOW.md in three views of one text: a settings form, the prompt and the
 * whole source. An edit in a view goes to setDocument(), which replaces m_doc, and refresh() then
 * brings the other views, the buttons, the banner and the side panel into line with it. load()
 * reads the text without blocking, and m_loadedText keeps what was read, so that a difference from
 * m_doc means unsaved edits. Saving reads the file again, shows the differences and, once
 * confirmed, writes the local file or asks for a code and saves on the server.
 */
#include "ui/editor/WorkflowEditorView.h"

#include "app/AppModel.h"
#include "links/LinkPlan.h"
#include "orchestrator/Orchestrator.h"
#include "remote/MirrorApply.h"
#include "remote/RemoteProjectAdapter.h"
#include "store/SecretsStore.h"
#include "ui/editor/EditorPanels.h"
#include "ui/automation/AutomationInputs.h"
#include "ui/editor/WorkflowSettingsForm.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/WorkflowDefinition.h"

#include <QStyle>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <algorithm>

namespace corvane {

using namespace Theme;

namespace {

QPlainTextEdit *codeEditor(QWidget *parent)
{
    auto *editor = new QPlainTextEdit(parent);
    QFont font = uiFont(13, QFont::Normal, true);
    setUiFont(editor, font);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->document()->setDocumentMargin(10);
    // Lets the card behind the editor show through.
    editor->viewport()->setAutoFillBackground(false);
    styleScrollBars(editor);
    return editor;
}

// Puts `text` into an editor without moving its caret when it already shows that text.
void showEditorText(QPlainTextEdit *editor, const QString &text)
{
    // This also ends the circle of an edit: typing changes the document, refresh() comes back
    // here, and the editor that was typed in already holds the text. Setting it again would drop
    // its undo history.
    if (editor->toPlainText() == text)
        return;
    // Without this, setting the text would emit textChanged and be taken for an edit by the user.
    const QSignalBlocker blocker(editor);
    const int position = editor->textCursor().position();
    editor->setPlainText(text);
    QTextCursor cursor = editor->textCursor();
    // A caret at 120 in a text that is now 80 long goes to 80, its end.
    cursor.setPosition(std::min<int>(position, int(text.size())));
    editor->setTextCursor(cursor);
}

// The file's text as the editor may edit it (a server project: the mirrored text, once it is
// there). A local file is read off the GUI thread: it may be large, on a slow disk, or no file.
// Nothing while a server's text has not arrived.
QCoro::Task<std::optional<WorkflowFileRead>> readWorkflowText(QPointer<Orchestrator> orchestrator)
{
    // The project can be gone before the reading begins.
    if (!orchestrator)
        co_return std::nullopt;
    if (orchestrator->remote) {
        if (!orchestrator->mirrorWorkflow())
            co_return std::nullopt;
        // A mirrored text has no refusal and no byte order mark.
        co_return WorkflowFileRead{normalizedText(orchestrator->mirrorWorkflow()->text), std::nullopt, false};
    }
    const QString path = orchestrator->project().workflowPath;
    // The worker gets its own copy of the path and touches no object of the GUI thread.
    QFuture<WorkflowFileRead> reading = QtConcurrent::run([path] { return readWorkflowForEditing(path); });
    co_return std::optional<WorkflowFileRead>(co_await reading);
}

// Pages of which only the one shown counts for the size: a short notice after the inspector's
// long column does not leave the side's scroll area reaching into empty space, and the editor
// asks for the form's width only while the form shows.
class SidePages : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return currentWidget() ? currentWidget()->minimumSizeHint() : QSize(); }
    int heightForWidth(int width) const override
    {
        QWidget *page = currentWidget();
        // -1 is Qt's answer for a widget whose height does not depend on its width.
        if (!page)
            return -1;
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
};

} // namespace

// m_orchestrator is for direct use, while m_guard points to the same object and turns null when it
// is destroyed; the coroutines take the guard, because they can still be waiting then. The widgets
// are built first, then connected, and only then do refresh() and load() run, since refresh()
// reaches into nearly every one of them.
WorkflowEditorView::WorkflowEditorView(Orchestrator &orchestrator, AppModel *model, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_guard(&orchestrator), m_model(model)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 0, 20, 20);
    outer->setSpacing(16);

    auto *editorCard = new GlassCard(22, 0, std::nullopt, false, this);
    m_editorCard = editorCard;
    auto *column = editorCard->contentLayout();
    column->setSpacing(0);
    auto *header = m_header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(10);
    header->addWidget(symbolLabel(QStringLiteral("doc.text.fill"), 18, QBrush(brandDiagonal(QRectF(0, 0, 18, 18))), editorCard));
    m_title = styledLabel(QStringLiteral("WORKFLOW.md"), uiFont(14, QFont::DemiBold, true), palette().color(QPalette::WindowText),
                          editorCard);
    // The title gives way when the header runs short (see fitHeader): it sets no minimum width.
    m_title->setMinimumWidth(1);
    header->addWidget(m_title);
    m_tabs = new QButtonGroup(this);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(2);
    // The tab's number serves as the button's id and, in setTab(), as the index into m_pages, so
    // the pages have to be added in the order settings, prompt, source.
    for (EditorTab tab : {EditorTab::settings, EditorTab::prompt, EditorTab::source}) {
        auto *button = new Button(editorTabTitle(tab), ButtonKind::Glass, std::nullopt, ControlSize::Small, editorCard);
        button->setObjectName(QStringLiteral("tab:") + editorTabTitle(tab));
        button->setCheckable(true);
        m_tabs->addButton(button, int(tab));
        segments->addWidget(button);
    }
    // Three equal segments of a 260-wide picker, wider where the desktop's font needs it.
    followFont(editorCard, [this] {
        // 260 / 3 gives 86. If the longest title needs 95, the first loop finds that and the
        // second gives each button 95, so the segments stay equal.
        int segment = 260 / 3;
        for (QAbstractButton *button : m_tabs->buttons())
            segment = std::max(segment, button->sizeHint().width());
        for (QAbstractButton *button : m_tabs->buttons())
            button->setFixedWidth(segment);
    });
    m_tabs->button(int(EditorTab::settings))->setChecked(true);
    header->addLayout(segments);
    header->addStretch(1);
    // The save message and the pills stand in the header while it has room for them, else on a
    // line of their own under it; they set no minimum width.
    m_status = new QWidget(editorCard);
    m_status->setMinimumWidth(1);
    auto *status = new QHBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(10);
    m_message = new ElidedLabel(m_status);
    m_message->setObjectName(QStringLiteral("saveMessage"));
    setUiFont(m_message, uiFont(11));
    setForeground(m_message, brandMint());
    status->addWidget(m_message, 1);
    m_changed = new PillWidget(PillSpec{QStringLiteral("Changed on disk"), brandAmber(), QStringLiteral("exclamationmark.triangle.fill"), false, {}},
                               m_status);
    m_changed->setObjectName(QStringLiteral("changedOnDisk"));
    m_changed->setToolTip(plainToolTip(QStringLiteral("The file changed on disk since you opened it. Saving replaces those changes; "
                                                      "Revert loads the file as it is now.")));
    m_changed->hide();
    status->addWidget(m_changed);
    m_unsaved = new PillWidget(PillSpec{QStringLiteral("Unsaved"), brandAmber(), {}, false, {}}, m_status);
    status->addWidget(m_unsaved);
    header->addWidget(m_status);
    m_revert = new Button(QStringLiteral("Revert"), ButtonKind::Glass, std::nullopt, ControlSize::Small, editorCard);
    m_revert->setObjectName(QStringLiteral("revert"));
    // The prominent action, in the project's colour.
    m_save = new Button(QStringLiteral("Save…"), ButtonKind::Filled, projectColor(orchestrator.project().colorIndex), ControlSize::Small,
                        editorCard);
    m_save->setObjectName(QStringLiteral("save"));
    header->addWidget(m_revert);
    header->addWidget(m_save);
    column->addLayout(header);
    m_statusRow = new QHBoxLayout;
    m_statusRow->setContentsMargins(14, 0, 14, 10);
    column->addLayout(m_statusRow);
    column->addWidget(divider(editorCard));

    m_pages = new SidePages(editorCard);
    // A new page has other size needs: the layout is told to ask again, and the side panel's width
    // is worked out anew. Adding the first page already emits this signal, before the side card
    // exists, which fitSide() allows for.
    connect(m_pages, &QStackedWidget::currentChanged, this, [this] {
        m_pages->updateGeometry();
        fitSide();
    });
    m_form = new WorkflowSettingsForm(model, m_pages);
    m_pages->addWidget(m_form);
    auto *promptPage = new QWidget(m_pages);
    auto *promptColumn = new QVBoxLayout(promptPage);
    promptColumn->setContentsMargins(0, 0, 0, 0);
    promptColumn->setSpacing(0);
    auto *promptRow = new QHBoxLayout;
    promptRow->setContentsMargins(14, 10, 14, 0);
    auto *promptHelp = plainLabel(QStringLiteral("Markdown with Liquid variables. The first turn gets this prompt; later turns get a short continuation."),
                                  promptPage);
    setUiFont(promptHelp, uiFont(11));
    promptHelp->setWordWrap(true);
    setForeground(promptHelp, secondaryForeground());
    promptRow->addWidget(promptHelp, 1);
    auto *menu = new QMenu;
    for (const PromptVariable &variable : promptVariables()) {
        // Copied for the handler, which runs long after the loop's variable is gone.
        const QString snippet = variable.snippet;
        menu->addAction(promptVariableTitle(variable), this, [snippet] {
            QClipboard *clipboard = QApplication::clipboard();
            clipboard->clear();
            clipboard->setText(snippet);
        });
    }
    m_variables = menuButton(QStringLiteral("Copy a variable"), menu, ButtonKind::Glass, ControlSize::Small, promptPage);
    m_variables->setObjectName(QStringLiteral("copyVariable"));
    promptRow->addWidget(m_variables, 0, Qt::AlignTop);
    promptColumn->addLayout(promptRow);
    m_prompt = codeEditor(promptPage);
    m_prompt->setObjectName(QStringLiteral("promptEditor"));
    promptColumn->addWidget(m_prompt, 1);
    m_pages->addWidget(promptPage);
    m_source = codeEditor(m_pages);
    m_source->setObjectName(QStringLiteral("sourceEditor"));
    m_pages->addWidget(m_source);
    column->addWidget(m_pages, 1);
    column->addWidget(divider(editorCard));

    auto *banner = new QHBoxLayout;
    banner->setContentsMargins(12, 12, 12, 12);
    banner->setSpacing(8);
    m_bannerSymbol = new QLabel(editorCard);
    banner->addWidget(m_bannerSymbol);
    m_banner = plainLabel(QString(), editorCard);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setWordWrap(true);
    setUiFont(m_banner, uiFont(11));
    setForeground(m_banner, secondaryForeground());
    banner->addWidget(m_banner, 2);
    m_location = new ElidedLabel(editorCard, Qt::ElideMiddle);
    static_cast<ElidedLabel *>(m_location)->setDataText(true);
    setUiFont(m_location, uiFont(10, QFont::Normal, true));
    setForeground(m_location, tertiaryForeground());
    // The path gives way to the banner: cut in the middle, with its whole text on hover.
    m_location->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    banner->addWidget(m_location, 1);
    column->addLayout(banner);
    outer->addWidget(editorCard, 1);

    auto *sideCard = new GlassCard(22, 14, std::nullopt, false, this);
    m_sideCard = sideCard;
    // Only the starting width; fitSide() sets it from then on.
    sideCard->setFixedWidth(360);
    m_sideHeading = styledLabel(QString(), uiFont(12, QFont::DemiBold), secondaryForeground(), sideCard);
    sideCard->contentLayout()->addWidget(m_sideHeading);
    auto *scroll = new QScrollArea(sideCard);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the page's width steady, and fitSide() counts its width in.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    styleScrollBars(scroll);
    m_side = new SidePages(scroll);
    connect(m_side, &QStackedWidget::currentChanged, m_side, [this] {
        m_side->updateGeometry();
        fitSide();
    });
    m_preview = new PromptPreview(m_side);
    m_inspector = new ConfigInspector(m_side);
    auto *notice = plainLabel(QStringLiteral("Fix parse errors to inspect."), m_side);
    notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setForeground(notice, secondaryForeground());
    // refresh() finds the notice as page 2, so it has to stay the third page added.
    m_side->addWidget(m_preview);
    m_side->addWidget(m_inspector);
    m_side->addWidget(notice);
    scroll->setWidget(m_side);
    scroll->viewport()->setAutoFillBackground(false); // the card or window shows through
    m_side->setAutoFillBackground(false);
    sideCard->contentLayout()->addWidget(scroll, 1);
    outer->addWidget(sideCard);

    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { setTab(EditorTab(id)); });
    connect(m_source, &QPlainTextEdit::textChanged, this, [this] { setDocument(m_source->toPlainText()); });
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        // Without front matter the prompt is the whole text.
        setDocument(withPromptText(m_doc.text(), m_prompt->toPlainText()));
    });
    connect(m_form, &WorkflowSettingsForm::documentEdited, this, &WorkflowEditorView::setDocument);
    connect(m_revert, &QPushButton::clicked, this, &WorkflowEditorView::revert);
    connect(m_save, &QPushButton::clicked, this, &WorkflowEditorView::beginReview);
    auto *shortcut = new QShortcut(QKeySequence::Save, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // The shortcut obeys the button's state. It does nothing without changes to save, nor
        // while a review is reading the file.
        if (m_save->isEnabled())
            beginReview();
    });
    // A server's workflow arriving later is what the editor waited for.
    connect(&orchestrator, &Orchestrator::mirrorWorkflowChanged, this, [this] {
        if (m_access == Access::reading)
            load();
    });
    followAutomationInputs(orchestrator, this, [this] { refresh(); });
    // Shows the view in its state before the file has been read; load() brings the text later.
    refresh();
    load();
    // A server project's branches are the server's: this computer's git has none of them.
    if (!isRemote())
        m_form->loadBranches(orchestrator.project().repoPath);
}

void WorkflowEditorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming back to the tab shows the file as it is now, or, over unsaved edits, whether it
    // changed meanwhile.
    if (m_shownBefore && !event->spontaneous()) {
        load();
        if (!isRemote())
            m_form->loadBranches(m_orchestrator.project().repoPath);
    }
    m_shownBefore = true;
    fitHeader();
}

bool WorkflowEditorView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // What the form or the side's page needs can change after the last resize (rows filled in when
    // the document is read, a restyle): the side gives way anew once the layout has taken it in.
    if (event->type() == QEvent::LayoutRequest)
        fitSide();
    return handled;
}

void WorkflowEditorView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitSide();
    fitHeader();
}

void WorkflowEditorView::fitSide()
{
    // The side panel gives way first when the window is small: the editor keeps what its header's
    // tabs and the form's widest row need, the side what its page needs, up to its full width.
    if (!m_sideCard || !m_side)
        return;
    // With a width of 1000, margins of 20 on each side and a spacing of 16, the room is 944. An
    // editor that needs 620 leaves 324 for the side; one that needs 750 leaves 194, which is
    // raised to what the side's page needs, at least 260. In a wide window the side stops at 360.
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right() - layout()->spacing();
    const QMargins padding = m_sideCard->layout()->contentsMargins();
    const int sideNeeds = std::max(260, m_side->minimumSizeHint().width() + padding.left() + padding.right()
                                            + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The lower bound is held to 360 too, because std::clamp is undefined when its lower bound is
    // above the upper one.
    const int side = std::clamp(room - m_editorCard->minimumSizeHint().width(), std::min(sideNeeds, 360), 360);
    if (m_sideCard->width() != side || m_sideCard->minimumWidth() != side)
        m_sideCard->setFixedWidth(side);
}

void WorkflowEditorView::fitHeader()
{
    // What gives way when the header runs short: first the title (the symbol and the tab's name
    // still say what is edited), then the message and pills' place at the row's end, for the
    // title's place when they fit in it, else a line of their own under the header. Whether the
    // title has room depends on the width alone, and what stands in its place keeps its width:
    // a pill or message coming or going never moves the tabs under the pointer.
    int rest = m_header->contentsMargins().left() + m_header->contentsMargins().right();
    int items = 0;
    for (int i = 0; i < m_header->count(); ++i) {
        QLayoutItem *item = m_header->itemAt(i);
        QWidget *widget = item->widget();
        // isHidden() tells only whether a widget was hidden itself, so the sum is also right while
        // the whole view is not on screen.
        if (widget == m_title || widget == m_status || (widget && widget->isHidden()) || item->isEmpty())
            continue;
        rest += item->sizeHint().width();
        ++items;
    }
    rest += m_header->spacing() * std::max(0, items - 1);
    const int width = m_title->parentWidget()->width();
    const int titleWidth = m_title->sizeHint().width();
    const bool titleFits = rest + titleWidth + m_header->spacing() <= width;
    const bool anyStatus = !m_message->fullText().isEmpty() || !m_changed->isHidden() || !m_unsaved->isHidden();
    int status = 0;
    if (anyStatus) {
        const QString message = m_message->fullText();
        // The message label can be cut short, so its own size hint is replaced by the width of its
        // full text plus 4; without a message it counts as nothing.
        status = m_status->layout()->sizeHint().width() - m_message->sizeHint().width()
                 + (message.isEmpty() ? 0 : m_message->fontMetrics().horizontalAdvance(message) + 4);
    }
    const int titleRoom = titleFits ? titleWidth + m_header->spacing() : 0;
    enum class Place { row, title, under };
    // Say the fixed items need 500, the title 110 and the spacing is 10. In a width of 700 the
    // title fits, as 620 is enough. A status of 90 would need 720 to stand in the row, so it takes
    // the title's place, as it is no wider than 110. A status of 200 goes under the header.
    const Place place = rest + titleRoom + status + m_header->spacing() <= width ? Place::row
                        : titleFits && status <= titleWidth                    ? Place::title
                                                                               : Place::under;
    const int at = m_header->indexOf(m_status);
    // The present place is read from the layouts and not remembered: absent from the header means
    // under it, directly after the title means the title's place.
    const Place now = at < 0 ? Place::under : at == m_header->indexOf(m_title) + 1 ? Place::title : Place::row;
    // Moved only when the place changes, so that a refresh does not disturb the layout for
    // nothing. Removing it from both layouts is fine, as the one that does not hold it ignores the
    // call.
    if (now != place) {
        m_header->removeWidget(m_status);
        m_statusRow->removeWidget(m_status);
        if (place == Place::title)
            m_header->insertWidget(m_header->indexOf(m_title) + 1, m_status);
        else if (place == Place::row)
            m_header->insertWidget(m_header->indexOf(m_revert), m_status);
        else
            m_statusRow->addWidget(m_status);
    }
    if (place == Place::title) {
        m_status->setFixedWidth(titleWidth);
    } else {
        // Lifts the fixed width that a stay in the title's place may have left behind.
        m_status->setMinimumWidth(1);
        m_status->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_status->setVisible(anyStatus);
    m_title->setVisible(titleFits && !(anyStatus && place == Place::title));
}

bool WorkflowEditorView::isRemote() const
{
    return m_orchestrator.remote != nullptr;
}

bool WorkflowEditorView::isAdmin() const
{
    // A local project has no remote, so the cast gives null and the answer is no; so does a remote
    // of another type.
    const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(m_orchestrator.remote);
    return adapter && adapter->isAdmin();
}

void WorkflowEditorView::load()
{
    // Each read gets a number and only the newest may be applied. If read 1 is slow and read 2 has
    // started, the result of read 1 is dropped, in whatever order they finish.
    const int read = ++m_read;
    // The lambda captures nothing on purpose: it is a temporary that is gone at the first
    // suspension, while its parameters are copied into the coroutine's frame and live until it
    // ends.
    [](QPointer<WorkflowEditorView> self, QPointer<Orchestrator> orchestrator, int read) -> QCoro::Task<> {
        auto reading = readWorkflowText(orchestrator);
        const std::optional<WorkflowFileRead> text = co_await reading;
        // No text means that the server's copy has not arrived. The state stays as it was, and the
        // mirrorWorkflowChanged handler loads again while the view is still waiting.
        if (!self || self->m_read != read || !text)
            co_return;
        self->applyRead(*text);
        Q_EMIT self->loaded();
    }(this, m_guard, read);
}

void WorkflowEditorView::applyRead(const WorkflowFileRead &read)
{
    // The first read is applied in any case. After that a read replaces the document only if it
    // has no unsaved edits.
    if (m_access != Access::reading && m_doc.text() != m_loadedText) {
        // Unsaved edits stay; the header says when the file no longer holds their starting point.
        m_changedOnDisk = read.refusal.has_value() || read.text != m_loadedText;
        refresh();
        return;
    }
    m_access = read.refusal ? Access::readOnly : Access::editable;
    m_refusal = read.refusal.value_or(QString());
    // Kept for saveLocally(), which passes it on when the file is written.
    m_byteOrderMark = read.byteOrderMark;
    m_changedOnDisk = false;
    m_doc = WorkflowDocument(read.text);
    // Taken from the document and not from the read, so that refresh() finds no change right after
    // loading.
    m_loadedText = m_doc.text();
    refresh();
}

bool WorkflowEditorView::changedOnDiskShown() const
{
    return !m_changed->isHidden();
}

void WorkflowEditorView::setSourceText(const QString &text)
{
    // Goes the way of typed text: textChanged hands it to setDocument(), which turns it down
    // unless the file can be edited.
    m_source->setPlainText(text);
}

void WorkflowEditorView::setDocument(const QString &text)
{
    if (m_access != Access::editable) {
        // showEditorText() blocks signals while it puts the old text back, so this does not lead
        // here again.
        refresh(); // the editors show the document again
        return;
    }
    m_doc = WorkflowDocument(text);
    refresh();
}

void WorkflowEditorView::setTab(EditorTab tab)
{
    m_tab = tab;
    m_tabs->button(int(tab))->setChecked(true);
    m_pages->setCurrentIndex(int(tab));
    // Each visit to the prompt starts with the preview of a first attempt, not of a retry.
    if (tab == EditorTab::prompt)
        m_preview->retrySwitch()->setChecked(false);
    // The form is brought up to date only while it is in use, and the side page depends on the
    // tab, so a change of tab needs a full refresh.
    refresh();
}

void WorkflowEditorView::refresh()
{
    // Works out everything shown from the document, the loaded text, the access state and the tab.
    // Whoever changes one of these calls it afterwards.
    const Project &project = m_orchestrator.project();
    QHash<QString, QString> environment;
    const auto map = m_orchestrator.configEnvironment();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_check = checkDocument(m_doc.text(), project.workflowPath, project.name, environment);

    const bool changed = m_doc.text() != m_loadedText;
    const bool editable = m_access == Access::editable;
    m_unsaved->setVisible(changed);
    // A file that changed on disk matters only against unsaved edits, so the pill needs both.
    m_changed->setVisible(changed && m_changedOnDisk);
    m_revert->setEnabled(changed && editable);
    // The last argument says whether there is a text to save over: always so for a local project,
    // for a server's only once its text has arrived.
    const SaveButtonState save = saveButtonState(changed, m_check.workflow != nullptr, isRemote(), isAdmin(),
                                                 !isRemote() || m_orchestrator.mirrorWorkflow().has_value());
    m_save->setEnabled(save.enabled && editable);
    m_save->setToolTip(plainToolTip(save.help));
    m_source->setReadOnly(!editable);
    m_prompt->setReadOnly(!editable);
    m_form->setEnabled(editable);
    fitHeader();

    showEditorText(m_source, m_doc.text());
    showEditorText(m_prompt, promptText(m_doc.text()));
    // The form and the inspector show the same problems; the plan behind them is built once.
    std::optional<QStringList> problems;
    // Dereferences m_check.config, so it may be called only after a check that there is one; both
    // uses below make it.
    const auto linkProblemsOnce = [&]() -> const QStringList & {
        if (!problems)
            problems = linkProblems(m_orchestrator, *m_check.config);
        return *problems;
    };
    if (m_access == Access::reading) {
        m_form->showReading(isRemote() ? QStringLiteral("Waiting for the server's WORKFLOW.md…") : QStringLiteral("Reading WORKFLOW.md…"));
    } else if (m_tab == EditorTab::settings || m_form->isVisible()) {
        if (m_check.config)
            m_form->setLinkInputs(project.name, linkedProjects(m_orchestrator), linkProblemsOnce());
        m_form->setAutomationInputs(automationInputs(m_orchestrator, m_model, m_check.config.get()));
        // The configuration is null after a parse error; the form still gets the document.
        m_form->setState(m_doc, m_check.config);
    }

    // Until the file is read, and when it cannot be edited, the banner says so first.
    QString banner = bannerText(m_check.problems);
    QString symbol = m_check.problems.isEmpty() ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.triangle.fill");
    QColor tone = m_check.problems.isEmpty() ? brandMint() : brandCoral();
    if (m_access != Access::editable) {
        banner = m_access == Access::reading
                     ? (isRemote() ? QStringLiteral("Waiting for the server's WORKFLOW.md…") : QStringLiteral("Reading WORKFLOW.md…"))
                     : m_refusal;
        symbol = m_access == Access::reading ? QStringLiteral("hourglass") : QStringLiteral("lock.fill");
        tone = m_access == Access::reading ? secondaryForeground() : brandAmber();
    }
    setSymbolPixmap(m_bannerSymbol, symbol, QSize(14, 14), QBrush(tone));
    m_banner->setText(banner);
    m_banner->setToolTip(plainToolTip(banner));
    static_cast<ElidedLabel *>(m_location)->setFullText(shownLocation(isRemote(), project.workflowPath, QDir::homePath()));

    const auto showSide = [this](QWidget *page) { m_side->setCurrentWidget(page); };
    auto *notice = static_cast<QLabel *>(m_side->widget(2));
    if (m_access == Access::reading) {
        // Nothing to preview or explain before the text is there.
        m_sideHeading->setText(m_tab == EditorTab::prompt ? QStringLiteral("Preview") : QStringLiteral("Effective configuration"));
        notice->setText(banner);
        showSide(notice);
    } else if (m_tab == EditorTab::prompt) {
        m_sideHeading->setText(QStringLiteral("Preview"));
        m_preview->setWorkflow(m_check.workflow);
        showSide(m_preview);
    } else {
        m_sideHeading->setText(QStringLiteral("Effective configuration"));
        if (!m_check.config) {
            notice->setText(QStringLiteral("Fix parse errors to inspect."));
            showSide(notice);
        } else {
            QList<std::pair<QString, EnvironmentLayers::Source>> variables;
            // A server's variables are not found on this computer, so for a remote project the
            // inspector gets an empty list.
            if (!isRemote() && m_check.workflow) {
                VariableLayers layers;
                // Without an AppModel or its secrets the project and global layers stay empty, and
                // only the process environment is left to look in.
                if (auto *secrets = m_model ? m_model->secrets() : nullptr) {
                    layers.project = secrets->projectVariableDictionary(project.id);
                    layers.global = secrets->variableDictionary();
                    // A blank token is left out, so that the global layer does not claim a
                    // variable that has no value.
                    if (!secrets->cloudflareToken().trimmed().isEmpty())
                        layers.global.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), secrets->cloudflareToken());
                }
                layers.process = [](const QString &name) { return qEnvironmentVariable(name.toLocal8Bit().constData()); };
                variables = variableSources(*m_check.workflow, layers);
            }
            m_inspector->setInputs(*m_check.config, variables, linkProblemsOnce());
            showSide(m_inspector);
        }
    }
}

QString WorkflowEditorView::bannerShown() const
{
    return m_banner->text();
}

QString WorkflowEditorView::saveMessage() const
{
    // The whole message, even where the label shows it cut.
    return m_message->fullText();
}

bool WorkflowEditorView::unsavedShown() const
{
    // Asks whether the pill itself is hidden, so the answer holds while the view is off screen.
    return !m_unsaved->isHidden();
}

void WorkflowEditorView::setSaveMessage(const QString &message, bool success)
{
    // Mint says a save went through everywhere else in the app; a failure that stays until the
    // next attempt must not read as one.
    if (!message.isEmpty())
        setForeground(m_message, success ? brandMint() : brandCoral());
    m_message->setFullText(message);
    m_message->setToolTip(plainToolTip(message));
    fitHeader();
    if (success)
        QTimer::singleShot(successMessageMs, this, [this, message] {
            if (m_message->fullText() == message)
                setSaveMessage(QString(), false);
        });
}

void WorkflowEditorView::revert()
{
    if (m_access != Access::editable)
        return;
    // Put back before load(): with no unsaved edits left, applyRead() takes the file's present
    // text instead of only marking it as changed.
    m_doc = WorkflowDocument(m_loadedText);
    refresh();
    if (m_changedOnDisk)
        load(); // nothing unsaved is left: the file as it is now
}

void WorkflowEditorView::beginReview()
{
    if (m_access != Access::editable)
        return;
    // Make sure a hook script still being typed is part of what is reviewed.
    if (QWidget *focused = QApplication::focusWidget(); focused && m_form->isAncestorOf(focused))
        focused->clearFocus();
    // As with m_read, a later review makes an earlier one that is still waiting give up.
    const int review = ++m_review;
    m_save->setEnabled(false); // until the file is read again
    [](QPointer<WorkflowEditorView> self, QPointer<Orchestrator> orchestrator, int review) -> QCoro::Task<> {
        auto reading = readWorkflowText(orchestrator);
        const std::optional<WorkflowFileRead> disk = co_await reading;
        if (!self || self->m_review != review)
            co_return;
        // Sets the Save button by the document's state again, whatever the read brought.
        self->refresh();
        if (!disk)
            co_return;
        if (disk->refusal) {
            // Saving would replace what the editor cannot read.
            self->setSaveMessage(QStringLiteral("Save failed: ") + *disk->refusal, false);
            co_return;
        }
        self->m_diskText = disk->text;
        // Say A was loaded, the user made B of it, and the disk now holds C. The sheet then
        // compares C with B, since C is what a save replaces, and is told that the file has
        // changed.
        self->m_changedOnDisk = self->m_diskText != self->m_loadedText;
        self->refresh();
        self->m_sheet = new WorkflowDiffSheet(self->m_diskText, self->m_doc.text(), self->m_changedOnDisk,
                                              [view = self.data()] { view->confirmSave(); }, self);
        self->m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        self->m_sheet->open();
    }(this, m_guard, review);
}

void WorkflowEditorView::confirmSave()
{
    if (!isRemote()) {
        saveLocally();
        return;
    }
    // Runs from the event loop, after the review sheet's callback has returned, and not from
    // inside it.
    QTimer::singleShot(codeAlertDelayMs, this, &WorkflowEditorView::askForCode);
}

void WorkflowEditorView::saveLocally()
{
    const QString text = m_doc.text();
    if (const auto saved = WorkflowDefinition::saveEdited(m_orchestrator.project().workflowPath, text, m_byteOrderMark);
        !saved.ok()) {
        setSaveMessage(QStringLiteral("Save failed: ") + saved.error(), false);
        return;
    }
    // The saved text becomes the new starting point before the reload, so that a refresh set off
    // by the reload already finds nothing unsaved.
    m_loadedText = text;
    m_changedOnDisk = false;
    m_orchestrator.reloadWorkflow();
    setSaveMessage(QStringLiteral("Saved · reloaded"), true);
    refresh();
}

void WorkflowEditorView::askForCode()
{
    auto *alert = new Sheet(this);
    alert->setObjectName(QStringLiteral("codeAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QStringLiteral("Authenticator code"));
    alert->setSheetWidth(420);
    auto *layout = alert->contentLayout();
    layout->setSpacing(10);
    layout->addWidget(styledLabel(QStringLiteral("Authenticator code"), uiFont(15, QFont::DemiBold), palette().color(QPalette::WindowText), alert));
    auto *message = plainLabel(QStringLiteral("WORKFLOW.md decides what agents run on the server, so saving it needs a fresh code, "
                                              "like changing a secret."), alert);
    message->setWordWrap(true);
    setForeground(message, secondaryForeground());
    layout->addWidget(message);
    auto *field = new TextField(QStringLiteral("6-digit code"), alert);
    field->setObjectName(QStringLiteral("code"));
    setUiFont(field, uiFont(13, QFont::Normal, true));
    layout->addWidget(field);
    alert->addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    QPushButton *send = alert->addButton(QStringLiteral("Save on Server"), QStringLiteral("saveOnServer"), true);
    send->setEnabled(false);
    // textChanged covers typing as well as text set by code, so the button follows whatever the
    // field holds.
    connect(field, &QLineEdit::textChanged, send, [send](const QString &code) { send->setEnabled(codeAccepted(code)); });
    connect(send, &QPushButton::clicked, this, [this, alert, field] {
        // Read before accept(), because the sheet is deleted when it closes and takes the field
        // with it.
        const QString code = field->text();
        alert->accept();
        saveOnServer(code);
    });
    m_codeAlert = alert;
    alert->open();
    field->setFocus();
}

void WorkflowEditorView::saveOnServer(const QString &code)
{
    // A copy of what is sent. The user can type on while the server answers; m_loadedText then
    // becomes this copy, and what was typed since still shows as unsaved.
    const QString text = m_doc.text();
    QPointer<WorkflowEditorView> self(this);
    [](QPointer<WorkflowEditorView> self, QPointer<Orchestrator> orchestrator, QString text, QString code) -> QCoro::Task<> {
        const std::optional<QString> totp = code.trimmed();
        auto saving = saveMirroredWorkflow(orchestrator, text, totp);
        const auto saved = co_await saving;
        // The view may have been closed while the server was answering; there is nothing left to
        // update then.
        if (!self)
            co_return;
        if (!saved.ok()) {
            // The edits stay in place and unsaved; another attempt goes through the review and
            // asks for a code again.
            self->setSaveMessage(QStringLiteral("Save failed: ") + saved.error().description(), false);
            co_return;
        }
        self->m_loadedText = text;
        self->m_changedOnDisk = false;
        self->setSaveMessage(QStringLiteral("Saved on the server · reloaded"), true);
        self->refresh();
    }(self, m_guard, text, code);
}

Orchestrator *WorkflowEditorView::orchestrator() const
{
    // Null once the orchestrator has been destroyed, which the plain reference could not tell.
    return m_guard;
}

} // namespace corvane
