#pragma once

#include "tracker/ClickUpBrowser.h"
#include "tracker/ClickUpCache.h"
#include "workflow/WorkflowTemplates.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The Add Project wizard's state: every step reads and writes it, the creation acts on it.
// Starts afresh each time the wizard opens.
struct AddProjectState
{
    int step = 0; // 0 repository, 1 tracker, 2 agents
    std::optional<QString> repo;
    QString name;
    bool existingWorkflow = false;
    bool useExisting = true;
    WorkflowTemplateOptions options;
    bool isGitRepo = true;
    bool folderIsEmpty = false;
    bool initGit = true;
    bool askGitInit = false;
    std::optional<QString> error;
    bool seedIssue = true;
    bool working = false;
    QString claudeCredential;
    QString clickupToken;
    QList<ClickUpBrowser::Node> clickupNodes;
    bool clickupLoading = false;
    std::optional<QString> clickupError;
    QString clickupSearch;
    std::optional<ClickUpBrowser::Node> clickupSelected;
    QList<ClickUpStatus> clickupStatuses;
};

namespace AddProjectLogic {

// "Choose a repository", "Where does work come from?", "How should agents run?".
QString subtitle(int step);
// Whether the current step is complete enough to go on.
bool canContinue(const AddProjectState &state);

// The footer's main button.
struct MainButton
{
    enum class Action { proceed, create };
    QString title;
    Action action = Action::proceed;
    bool enabled = true;
};
MainButton mainButton(const AddProjectState &state);

// Sprint folders first, then by path and name; plain folders never; filtered by the search text.
QList<ClickUpBrowser::Node> visibleClickUpNodes(const QList<ClickUpBrowser::Node> &nodes, const QString &search);
// The scope card's header: "List <name>" or "Current sprint of <name>", the id when unnamed.
QString scopeHeader(const WorkflowTemplateOptions &options);

// The agents step's model picker entries (title, value); empty: no picker.
struct ModelChoice
{
    QString title;
    QString value;
    friend bool operator==(const ModelChoice &, const ModelChoice &) = default;
};
QList<ModelChoice> modelChoices(RunnerKind runner, bool gatewayInUse, const QStringList &gatewayModels);
bool gatewayConfigured(const QString &baseURL);
bool gatewayInUse(const QString &baseURL, std::optional<bool> useGateway, bool enabledByDefault);

// The agents step's line under the Docker switch: what Docker can do for the new project now.
struct ImageStatus
{
    enum class Tone { ready, warning, pending };
    Tone tone;
    QString symbol;
    QString text;
};
ImageStatus imageStatus(bool checkedOnce, bool dockerAvailable, bool imagePresent);

} // namespace AddProjectLogic

} // namespace corvane
