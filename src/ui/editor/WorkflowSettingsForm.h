#pragma once

#include "links/LinkPlan.h"
#include "model/JSONValue.h"
#include "ui/automation/AutomationInputs.h"
#include "ui/automation/AutomationLists.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDocument.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace corvane {

class AppModel;
class BranchSection;
class BrowserPreviewSection;
class EmptyState;
class LinksSettingsSection;
class SettingsSection;

// The Settings tab: cards of rows, each control standing for one front-matter key. It edits
// its own copy of the editor's document and hands every successful edit back through
// `documentEdited`; the editor re-checks the text and calls `setState`, which updates the
// cards in place so focus and caret survive.
class WorkflowSettingsForm : public QWidget
{
    Q_OBJECT
public:
    using Edit = std::pair<QStringList, std::optional<JSONValue>>;

    explicit WorkflowSettingsForm(AppModel *model, QWidget *parent = nullptr);
    // As wide as its widest row needs: the editor gives that width to the form before its side panel.
    QSize minimumSizeHint() const override;

protected:
    // The rows' width is what the form asks for: when they change, the form's own size hint does.
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    void setState(const WorkflowDocument &doc, std::shared_ptr<const ServiceConfig> config);
    // Until the editor has read the file there is nothing to show: just what it waits for.
    void showReading(const QString &message);
    // What the Links section needs besides the document; takes effect with the next `setState`.
    void setLinkInputs(const QString &projectName, const QList<LinkedProjectInfo> &otherProjects, const QStringList &linkProblems);
    // What the checks, signals and webhooks sections need besides the document; set before setState.
    void setAutomationInputs(AutomationInputs inputs) { m_automation = std::move(inputs); }
    // The document and the edit-error line: every control and section edits through it.
    DocumentBinding documentBinding();
    const WorkflowDocument &document() const { return m_doc; }
    const QString &editError() const { return m_editError; }

    // Writes every edit to one copy of the document and commits them together, or, at the first
    // refused edit, none of them; the error line then names that edit's key path.
    bool apply(const QList<Edit> &edits);
    bool setValue(const QStringList &path, const std::optional<JSONValue> &value) { return apply({{path, value}}); }
    // Refreshes the base-branch picker's names from the repository's branches (none without one).
    void loadBranches(const QString &repoPath);
    const QStringList &branches() const { return m_branches; }
    BrowserPreviewSection *browserSection() const { return m_browser; }

Q_SIGNALS:
    void documentEdited(const QString &text);
    void branchesLoaded();

private:
    void build();
    void showError(const QString &message);
    void updateSections();

    AppModel *m_model;
    WorkflowDocument m_doc;
    std::shared_ptr<const ServiceConfig> m_config;
    QString m_editError;
    QStackedLayout *m_stack;
    QWidget *m_placeholder;
    EmptyState *m_reading = nullptr;
    QString m_readingMessage;
    QWidget *m_content;
    QVBoxLayout *m_column;
    QLabel *m_error;
    bool m_built = false;
    QStringList m_branches;
    QString m_projectName;
    QList<LinkedProjectInfo> m_otherProjects;
    QStringList m_linkProblems;
    AutomationInputs m_automation;
    QList<SettingsSection *> m_sections;
    BranchSection *m_branch = nullptr;
    BrowserPreviewSection *m_browser = nullptr;
    LinksSettingsSection *m_links = nullptr;
    // The checks, signals and webhooks sections, which take more than the configuration.
    std::function<void(const ServiceConfig &)> m_updateAutomation;
};

} // namespace corvane
