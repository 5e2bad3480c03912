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
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/WorkflowDefinition.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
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
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

namespace corvane {

using namespace Theme;

namespace {

QPlainTextEdit *codeEditor(QWidget *parent)
{
    auto *editor = new QPlainTextEdit(parent);
    QFont font = uiFont(13, QFont::Normal, true);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->document()->setDocumentMargin(10);
    editor->viewport()->setAutoFillBackground(false);
    styleScrollBars(editor);
    return editor;
}

// Puts `text` into an editor without moving its caret when it already shows that text.
void showEditorText(QPlainTextEdit *editor, const QString &text)
{
    if (editor->toPlainText() == text)
        return;
    const QSignalBlocker blocker(editor);
    const int position = editor->textCursor().position();
    editor->setPlainText(text);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(std::min<int>(position, int(text.size())));
    editor->setTextCursor(cursor);
}

QString readFileText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(WorkflowDefinition::maxFileSize + 1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// The side panel's pages: only the page shown counts for the panel's size, so a short notice
// after the inspector's long column does not leave the scroll area reaching into empty space.
class SidePages : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return currentWidget() ? currentWidget()->minimumSizeHint() : QSize(); }
    int heightForWidth(int width) const override
    {
        QWidget *page = currentWidget();
        if (!page)
            return -1;
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
};

} // namespace

WorkflowEditorView::WorkflowEditorView(Orchestrator &orchestrator, AppModel *model, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_guard(&orchestrator), m_model(model)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 0, 20, 20);
    outer->setSpacing(16);

    auto *editorCard = new GlassCard(22, 0, std::nullopt, false, this);
    auto *column = editorCard->contentLayout();
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(10);
    header->addWidget(symbolLabel(QStringLiteral("doc.text.fill"), 18, QBrush(brandViolet()), editorCard));
    header->addWidget(styledLabel(QStringLiteral("WORKFLOW.md"), uiFont(14, QFont::DemiBold, true),
                                  palette().color(QPalette::WindowText), editorCard));
    m_tabs = new QButtonGroup(this);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (EditorTab tab : {EditorTab::settings, EditorTab::prompt, EditorTab::source}) {
        auto *button = new QPushButton(editorTabTitle(tab), editorCard);
        button->setObjectName(QStringLiteral("tab:") + editorTabTitle(tab));
        button->setCheckable(true);
        button->setFixedWidth(260 / 3);
        m_tabs->addButton(button, int(tab));
        segments->addWidget(button);
    }
    m_tabs->button(int(EditorTab::settings))->setChecked(true);
    header->addLayout(segments);
    header->addStretch(1);
    m_message = plainLabel(QString(), editorCard);
    m_message->setObjectName(QStringLiteral("saveMessage"));
    m_message->setFont(uiFont(11));
    header->addWidget(m_message);
    m_unsaved = new PillWidget(PillSpec{QStringLiteral("Unsaved"), brandAmber(), {}, false, {}}, editorCard);
    header->addWidget(m_unsaved);
    m_revert = new QPushButton(QStringLiteral("Revert"), editorCard);
    m_save = new QPushButton(QStringLiteral("Save…"), editorCard);
    m_save->setObjectName(QStringLiteral("save"));
    {
        QPalette p = m_save->palette();
        p.setColor(QPalette::Button, projectColor(orchestrator.project().colorIndex));
        m_save->setPalette(p);
    }
    header->addWidget(m_revert);
    header->addWidget(m_save);
    column->addLayout(header);
    column->addWidget(divider(editorCard));

    m_pages = new QStackedWidget(editorCard);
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
    promptHelp->setFont(uiFont(11));
    promptHelp->setWordWrap(true);
    setForeground(promptHelp, secondaryForeground());
    promptRow->addWidget(promptHelp, 1);
    m_variables = new QToolButton(promptPage);
    m_variables->setText(QStringLiteral("Copy a variable"));
    m_variables->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_variables);
    for (const PromptVariable &variable : promptVariables()) {
        const QString snippet = variable.snippet;
        menu->addAction(promptVariableTitle(variable), this, [snippet] {
            QClipboard *clipboard = QApplication::clipboard();
            clipboard->clear();
            clipboard->setText(snippet);
        });
    }
    m_variables->setMenu(menu);
    promptRow->addWidget(m_variables);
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
    m_banner->setFont(uiFont(11));
    m_banner->setMaximumHeight(QFontMetrics(m_banner->font()).lineSpacing() * 2 + 2);
    setForeground(m_banner, secondaryForeground());
    banner->addWidget(m_banner, 1);
    m_location = new ElidedLabel(editorCard, Qt::ElideMiddle);
    m_location->setFont(uiFont(10, QFont::Normal, true));
    setForeground(m_location, tertiaryForeground());
    banner->addWidget(m_location);
    column->addLayout(banner);
    outer->addWidget(editorCard, 1);

    auto *sideCard = new GlassCard(22, 14, std::nullopt, false, this);
    sideCard->setFixedWidth(360);
    m_sideHeading = styledLabel(QString(), uiFont(12, QFont::DemiBold), secondaryForeground(), sideCard);
    sideCard->contentLayout()->addWidget(m_sideHeading);
    auto *scroll = new QScrollArea(sideCard);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    styleScrollBars(scroll);
    m_side = new SidePages(scroll);
    connect(m_side, &QStackedWidget::currentChanged, m_side, [this] { m_side->updateGeometry(); });
    m_preview = new PromptPreview(m_side);
    m_inspector = new ConfigInspector(m_side);
    auto *notice = plainLabel(QStringLiteral("Fix parse errors to inspect."), m_side);
    notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setForeground(notice, secondaryForeground());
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
        m_doc = WorkflowDocument(withPromptText(m_doc.text(), m_prompt->toPlainText()));
        refresh();
    });
    connect(m_form, &WorkflowSettingsForm::documentEdited, this, &WorkflowEditorView::setDocument);
    connect(m_revert, &QPushButton::clicked, this, &WorkflowEditorView::revert);
    connect(m_save, &QPushButton::clicked, this, &WorkflowEditorView::beginReview);
    auto *shortcut = new QShortcut(QKeySequence::Save, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_save->isEnabled())
            beginReview();
    });
    // A server's workflow arriving later lets its Save become possible.
    connect(&orchestrator, &Orchestrator::mirrorWorkflowChanged, this, &WorkflowEditorView::refresh);
    followAutomationInputs(orchestrator, this, [this] { refresh(); });
    load();
    m_form->loadBranches(orchestrator.project().repoPath);
}

bool WorkflowEditorView::isRemote() const
{
    return m_orchestrator.remote != nullptr;
}

bool WorkflowEditorView::isAdmin() const
{
    const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(m_orchestrator.remote);
    return adapter && adapter->isAdmin();
}

QString WorkflowEditorView::fileText() const
{
    if (isRemote())
        return m_orchestrator.mirrorWorkflow() ? m_orchestrator.mirrorWorkflow()->text : QString();
    return readFileText(m_orchestrator.project().workflowPath);
}

void WorkflowEditorView::load()
{
    m_doc = WorkflowDocument(fileText());
    m_loadedText = m_doc.text();
    refresh();
}

void WorkflowEditorView::setSourceText(const QString &text)
{
    m_source->setPlainText(text);
}

void WorkflowEditorView::setDocument(const QString &text)
{
    m_doc = WorkflowDocument(text);
    refresh();
}

void WorkflowEditorView::setTab(EditorTab tab)
{
    m_tab = tab;
    m_tabs->button(int(tab))->setChecked(true);
    m_pages->setCurrentIndex(int(tab));
    if (tab == EditorTab::prompt)
        m_preview->retrySwitch()->setChecked(false);
    refresh();
}

void WorkflowEditorView::refresh()
{
    const Project &project = m_orchestrator.project();
    QHash<QString, QString> environment;
    const auto map = m_orchestrator.configEnvironment();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_check = checkDocument(m_doc.text(), project.workflowPath, project.name, environment);

    const bool changed = m_doc.text() != m_loadedText;
    m_unsaved->setVisible(changed);
    m_revert->setEnabled(changed);
    const SaveButtonState save = saveButtonState(changed, m_check.workflow != nullptr, isRemote(), isAdmin(),
                                                 !isRemote() || m_orchestrator.mirrorWorkflow().has_value());
    m_save->setEnabled(save.enabled);
    m_save->setToolTip(plainToolTip(save.help));

    showEditorText(m_source, m_doc.text());
    showEditorText(m_prompt, promptText(m_doc.text()));
    // The form and the inspector show the same problems; the plan behind them is built once.
    std::optional<QStringList> problems;
    const auto linkProblemsOnce = [&]() -> const QStringList & {
        if (!problems)
            problems = linkProblems(m_orchestrator, *m_check.config);
        return *problems;
    };
    if (m_tab == EditorTab::settings || m_form->isVisible()) {
        if (m_check.config)
            m_form->setLinkInputs(project.name, linkedProjects(m_orchestrator), linkProblemsOnce());
        m_form->setAutomationInputs(automationInputs(m_orchestrator, m_model, m_check.config.get()));
        m_form->setState(m_doc, m_check.config);
    }

    const bool valid = m_check.problems.isEmpty();
    m_bannerSymbol->setPixmap(QPixmap::fromImage(Symbols::image(valid ? QStringLiteral("checkmark.seal.fill")
                                                                      : QStringLiteral("exclamationmark.triangle.fill"),
                                                                QSize(14, 14), QBrush(valid ? brandMint() : brandCoral()))));
    m_banner->setText(bannerText(m_check.problems));
    m_banner->setToolTip(plainToolTip(bannerText(m_check.problems)));
    static_cast<ElidedLabel *>(m_location)->setFullText(shownLocation(isRemote(), project.workflowPath, QDir::homePath()));

    const auto showSide = [this](QWidget *page) { m_side->setCurrentWidget(page); };
    if (m_tab == EditorTab::prompt) {
        m_sideHeading->setText(QStringLiteral("Preview"));
        m_preview->setWorkflow(m_check.workflow);
        showSide(m_preview);
    } else {
        m_sideHeading->setText(QStringLiteral("Effective configuration"));
        if (!m_check.config) {
            showSide(m_side->widget(2));
        } else {
            QList<std::pair<QString, EnvironmentLayers::Source>> variables;
            if (!isRemote() && m_check.workflow) {
                VariableLayers layers;
                if (auto *secrets = m_model ? m_model->secrets() : nullptr) {
                    layers.project = secrets->projectVariableDictionary(project.id);
                    layers.global = secrets->variableDictionary();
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
    return m_message->text();
}

bool WorkflowEditorView::unsavedShown() const
{
    return !m_unsaved->isHidden();
}

void WorkflowEditorView::setSaveMessage(const QString &message, bool success)
{
    m_message->setText(message);
    setForeground(m_message, success ? brandMint() : brandCoral());
    if (success)
        QTimer::singleShot(successMessageMs, this, [this] { m_message->clear(); });
}

void WorkflowEditorView::revert()
{
    m_doc = WorkflowDocument(m_loadedText);
    refresh();
}

void WorkflowEditorView::beginReview()
{
    // Make sure a hook script still being typed is part of what is reviewed.
    if (QWidget *focused = QApplication::focusWidget(); focused && m_form->isAncestorOf(focused))
        focused->clearFocus();
    m_diskText = normalizedText(fileText());
    m_sheet = new WorkflowDiffSheet(m_diskText, m_doc.text(), m_diskText != m_loadedText, [this] { confirmSave(); }, this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void WorkflowEditorView::confirmSave()
{
    if (!isRemote()) {
        saveLocally();
        return;
    }
    QTimer::singleShot(codeAlertDelayMs, this, &WorkflowEditorView::askForCode);
}

void WorkflowEditorView::saveLocally()
{
    const QString text = m_doc.text();
    if (const auto saved = WorkflowDefinition::save(m_orchestrator.project().workflowPath, text); !saved.ok()) {
        setSaveMessage(QStringLiteral("Save failed: ") + saved.error(), false);
        return;
    }
    m_loadedText = text;
    m_orchestrator.reloadWorkflow();
    setSaveMessage(QStringLiteral("Saved · reloaded"), true);
    refresh();
}

void WorkflowEditorView::askForCode()
{
    auto *alert = new QDialog(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QStringLiteral("Authenticator code"));
    auto *layout = new QVBoxLayout(alert);
    auto *message = plainLabel(QStringLiteral("WORKFLOW.md decides what agents run on the server, so saving it needs a fresh code, "
                                              "like changing a secret."), alert);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *field = new QLineEdit(alert);
    field->setObjectName(QStringLiteral("code"));
    field->setPlaceholderText(QStringLiteral("6-digit code"));
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(alert);
    auto *send = buttons->addButton(QStringLiteral("Save on Server"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("saveOnServer"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    send->setEnabled(false);
    connect(field, &QLineEdit::textChanged, send, [send](const QString &code) { send->setEnabled(codeAccepted(code)); });
    connect(buttons, &QDialogButtonBox::rejected, alert, &QDialog::reject);
    connect(send, &QPushButton::clicked, this, [this, alert, field] {
        const QString code = field->text();
        alert->accept();
        saveOnServer(code);
    });
    m_codeAlert = alert;
    alert->open();
}

void WorkflowEditorView::saveOnServer(const QString &code)
{
    const QString text = m_doc.text();
    QPointer<WorkflowEditorView> self(this);
    [](QPointer<WorkflowEditorView> self, QPointer<Orchestrator> orchestrator, QString text, QString code) -> QCoro::Task<> {
        const std::optional<QString> totp = code.trimmed();
        auto saving = saveMirroredWorkflow(orchestrator, text, totp);
        const auto saved = co_await saving;
        if (!self)
            co_return;
        if (!saved.ok()) {
            self->setSaveMessage(QStringLiteral("Save failed: ") + saved.error().description(), false);
            co_return;
        }
        self->m_loadedText = text;
        self->setSaveMessage(QStringLiteral("Saved on the server · reloaded"), true);
        self->refresh();
    }(self, m_guard, text, code);
}

Orchestrator *WorkflowEditorView::orchestrator() const
{
    return m_guard;
}

} // namespace corvane
