/*
 * Shows a workflow document as a scrolling column of settings cards and turns edits in those cards
 * back into document text. A stacked layout switches between the cards, a placeholder for front
 * matter without a config, and a message shown while reading. setState brings in the document and
 * its parsed config, builds the cards the first time a config exists, then refreshes them. Edits
 * travel the other way through one DocumentBinding, which replaces the form's document and emits
 * documentEdited with the new text. Branch names arrive separately from a git coroutine and may
 * come before or after the cards exist.
 */
#include "ui/editor/WorkflowSettingsForm.h"

#include "ui/automation/ChecksSettingsSection.h"
#include "ui/automation/SignalsSettingsSection.h"
#include "ui/automation/WebhooksSettingsSection.h"
#include "ui/editor/AnchorScroll.h"
#include "ui/editor/BranchSection.h"
#include "ui/editor/EditorLogic.h"
#include "ui/editor/LimitsSection.h"
#include "ui/editor/LinksSettingsSection.h"
#include "ui/editor/RunEnvironmentSections.h"
#include "ui/editor/SandboxSection.h"
#include "ui/editor/TrackerAgentsSections.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"
#include "process/Run.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

// Only the two fixed pages and the empty column are made here; the cards wait for build. The
// placeholder is added first and the scroll area second, and setState selects them by those
// indexes, 0 and 1, so this order must hold.
WorkflowSettingsForm::WorkflowSettingsForm(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    m_stack = new QStackedLayout(this);
    m_placeholder = new EmptyState(QStringLiteral("exclamationmark.triangle"), QStringLiteral("The front matter doesn't parse"),
                                   QStringLiteral("Fix it in the Source tab; the form comes back once the YAML is valid."),
                                   {}, {}, this);
    m_placeholder->setObjectName(QStringLiteral("formPlaceholder"));
    auto *scroll = new QScrollArea(this);
    new AnchorScroll(m_model, scroll); // brings the section named by the model's workflow anchor to the top
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll);
    m_content = new QWidget(scroll);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(14);
    auto *errorLine = new SymbolLine(QStringLiteral("exclamationmark.triangle.fill"), QString(), brandCoral(), m_content);
    m_error = errorLine->label();
    m_error->setObjectName(QStringLiteral("editError"));
    errorLine->hide();
    // First in the column, so the error line stays above the cards that build appends later.
    m_column->addWidget(errorLine);
    scroll->setWidget(m_content);
    m_content->installEventFilter(this);
    scroll->viewport()->setAutoFillBackground(false); // the card or window shows through
    m_content->setAutoFillBackground(false);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(scroll);
}

// A scroll area does not pass on its content's minimum width, so it is added up here: content
// needing 420 pixels beside a 14 pixel scroll bar gives 434. The height stays the layout's own,
// since the cards scroll vertically.
QSize WorkflowSettingsForm::minimumSizeHint() const
{
    return {m_content->minimumSizeHint().width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent), QWidget::minimumSizeHint().height()};
}

bool WorkflowSettingsForm::eventFilter(QObject *watched, QEvent *event)
{
    // Rows filled in after the form was laid out (a document read later, a font or palette change)
    // change the width it needs; the scroll area would keep that to itself.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    // The event is passed on, not consumed, so the content still lays itself out.
    return QWidget::eventFilter(watched, event);
}

// The page is rebuilt only when the message differs, so repeated calls with the same text just
// bring it to the front. It is appended after the two fixed pages, and deleting it takes it out of
// the stack, so indexes 0 and 1 keep their meaning.
void WorkflowSettingsForm::showReading(const QString &message)
{
    if (!m_reading || message != m_readingMessage) {
        delete m_reading;
        m_reading = new EmptyState(QStringLiteral("hourglass"), message, QString(), {}, {}, this);
        m_reading->setObjectName(QStringLiteral("formReading"));
        m_readingMessage = message;
        m_stack->addWidget(m_reading);
    }
    m_stack->setCurrentWidget(m_reading);
}

// A null config means the front matter gave nothing to show: the document is still stored, but the
// cards are left as they were behind the placeholder.
void WorkflowSettingsForm::setState(const WorkflowDocument &doc, std::shared_ptr<const ServiceConfig> config)
{
    m_doc = doc;
    m_config = std::move(config);
    if (!m_config) {
        m_stack->setCurrentIndex(0);
        return;
    }
    // Must come before updateSections, which uses the browser and links cards and the automation
    // callback without checking that they exist.
    if (!m_built)
        build();
    updateSections();
    m_stack->setCurrentIndex(1);
}

// Needs a config and built cards; setState ensures both before calling it.
void WorkflowSettingsForm::updateSections()
{
    const ServiceConfig &config = *m_config;
    // A server project's files are the server's: there is no package.json here to read.
    m_browser->setRepository(m_automation.isRemote ? std::nullopt : std::optional<QString>(config.workflowDirectory));
    for (SettingsSection *section : std::as_const(m_sections))
        section->update(config, m_doc);
    m_updateAutomation(config);
    m_links->setInputs(m_projectName, m_otherProjects, m_linkProblems);
    m_links->setState(config, m_doc);
}

void WorkflowSettingsForm::showError(const QString &message)
{
    m_editError = message;
    m_error->setText(message);
    m_error->parentWidget()->setVisible(!message.isEmpty()); // the line with its symbol
}

// Goes through the same binding as the cards, so these edits also reach documentEdited and the
// error line.
bool WorkflowSettingsForm::apply(const QList<Edit> &edits)
{
    return documentBinding().writeAll(edits);
}

// Only stores the values; the links card gets them at the next updateSections.
void WorkflowSettingsForm::setLinkInputs(const QString &projectName, const QList<LinkedProjectInfo> &otherProjects,
                                         const QStringList &linkProblems)
{
    m_projectName = projectName;
    m_otherProjects = otherProjects;
    m_linkProblems = linkProblems;
}

// The reader returns the form's current document at each call, so a binding handed out once in
// build keeps working after setState swaps the document.
DocumentBinding WorkflowSettingsForm::documentBinding()
{
    return DocumentBinding::over([this] { return m_doc; },
                                 [this](const WorkflowDocument &doc) {
                                     // Unchanged text ends here, so writing back the same value
                                     // does not announce an edit.
                                     if (doc.text() == m_doc.text())
                                         return;
                                     // Stored before the signal, so a slot that comes back into
                                     // the form already finds the new document.
                                     m_doc = doc;
                                     Q_EMIT documentEdited(m_doc.text());
                                 },
                                 [this](const std::optional<QString> &message) { showError(message.value_or(QString())); });
}

// Runs once, and the order of the calls is the order of the cards on screen. Cards passed to add
// are also refreshed by the loop in updateSections; the others need further inputs and are updated
// on their own.
void WorkflowSettingsForm::build()
{
    m_built = true;
    const DocumentBinding binding = documentBinding();
    const auto add = [this](SettingsSection *section) {
        m_column->addWidget(section);
        m_sections.append(section);
        return section;
    };
    add(new TrackerSection(binding, m_content));
    add(new AgentsSection(m_model, binding, m_content));
    m_branch = static_cast<BranchSection *>(add(new BranchSection(binding, m_content)));
    // Branches loaded before the cards were built are handed over here.
    m_branch->setBranches(m_branches);

    auto *checks = new ChecksSettingsSection(binding, m_content);
    auto *signalCard = new SignalsSettingsSection(binding, m_content);
    auto *webhooks = new WebhooksSettingsSection(m_model, binding, m_content);
    for (QWidget *card : std::initializer_list<QWidget *>{checks, signalCard, webhooks})
        m_column->addWidget(card);
    // Captures the form, not the automation values, so each call reads the values current at that
    // time.
    m_updateAutomation = [this, checks, signalCard, webhooks](const ServiceConfig &config) {
        checks->update(config, m_automation.repoPath, m_automation.isRemote);
        signalCard->update(config, m_automation.defaultRepo, m_automation.isRemote);
        webhooks->update(config, m_automation.webhookTarget, m_automation.bridgeWebhooks);
    };

    add(new LimitsSection(binding, m_content));
    add(new SandboxSection(m_model, binding, m_content));
    m_browser = static_cast<BrowserPreviewSection *>(add(new BrowserPreviewSection(binding, m_content)));
    m_links = new LinksSettingsSection(binding, m_content);
    m_column->addWidget(m_links);
    add(new GatewaySection(m_model, binding, m_content));
    add(new HooksSection(binding, m_content));
    // Takes up spare height at the bottom, keeping the cards at the top of a tall window.
    m_column->addStretch(1);
}

// branchesLoaded is emitted before returning when the path is empty, otherwise after git has
// finished, so connect to it before calling.
void WorkflowSettingsForm::loadBranches(const QString &repoPath)
{
    if (repoPath.isEmpty()) {
        // No folder to ask: "git -C ''" would list the branches of whatever folder the app runs in.
        m_branches.clear();
        if (m_branch)
            m_branch->setBranches(m_branches);
        Q_EMIT branchesLoaded();
        return;
    }
    // The branch names come from git off the GUI thread; a later load replaces the list.
    QPointer<WorkflowSettingsForm> self(this);
    // Local and remote-tracking branches are both listed by short name, such as main and
    // origin/main.
    const QStringList arguments{QStringLiteral("git"), QStringLiteral("-C"), repoPath, QStringLiteral("for-each-ref"),
                                QStringLiteral("--format=%(refname:short)"), QStringLiteral("refs/heads"), QStringLiteral("refs/remotes")};
    // The lambda captures nothing because it is a temporary that is gone once the coroutine first
    // suspends; its parameters are copied into the coroutine and live on.
    [](QPointer<WorkflowSettingsForm> self, QStringList arguments) -> QCoro::Task<> {
        const QString env = QStringLiteral("/usr/bin/env");
        auto running = run(env, arguments, std::nullopt, std::nullopt, std::nullopt, 10000);
        // The form may be destroyed while git runs, hence the check of the guarded pointer before
        // any member is touched.
        const ShellResult result = co_await running;
        if (!self)
            co_return;
        self->m_branches = branchNames(result.stdout);
        if (self->m_branch)
            self->m_branch->setBranches(self->m_branches);
        Q_EMIT self->branchesLoaded();
    }(self, arguments);
}

} // namespace corvane
