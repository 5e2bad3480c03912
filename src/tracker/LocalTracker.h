#pragma once

#include "tracker/TrackerAdapter.h"
#include "workflow/VariableReferences.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace corvane {

class LocalBoardStore;
struct BoardFile;
struct BoardRecord;
struct ServiceConfig;

// The tracker of a project whose issues live in a board file inside its repository
// (`.roduvize/board.json` next to WORKFLOW.md unless `tracker.provider.path` says otherwise).
// It keeps nothing of its own: every tracker built for one board path shares that path's store.
class LocalTracker final : public TrackerAdapter
{
public:
    // The columns of a board whose configuration names none.
    static QStringList defaultBoardStates();

    // Reads `tracker.provider` "path" and "prefix". The path's variable references are resolved
    // against `processEnvironment`, the application's own environment, never the project's
    // variables. Fails with invalid_tracker_config when the path resolves to nothing.
    static Result<std::shared_ptr<LocalTracker>, TrackerError> create(const ServiceConfig &config,
                                                                      const Environment &processEnvironment);
    // The same against the environment of this process.
    static Result<std::shared_ptr<LocalTracker>, TrackerError> create(const ServiceConfig &config);

    LocalBoardStore &store() const { return *m_store; }
    // Column names in order, as configured.
    const QStringList &boardStates() const { return m_boardStates; }
    // Trimmed and lower-cased.
    const QSet<QString> &terminalStates() const { return m_terminalStates; }

    QString kind() const override;
    // The board file's name.
    QString scopeLabel() const override;
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) override;
    Outcome<QList<Issue>> fetchIssues(QStringList ids) override;
    QList<AgentToolSpec> agentToolSpecs() const override;
    QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) override;
    bool canEdit() const override;
    Outcome<void> moveIssue(Issue issue, QString state) override;
    Outcome<Issue> createIssue(IssueDraft draft) override;
    Outcome<QList<BoardComment>> fetchComments(Issue issue) override;
    Outcome<void> addComment(QString body, Issue issue) override;

    // The synchronous work behind callTool.
    ToolResult runTool(const QString &name, const JSONValue &arguments, const Issue &issue) const;

private:
    LocalTracker(LocalBoardStore &store, QStringList boardStates, QSet<QString> terminalStates);

    Result<BoardFile, TrackerError> loadBoard() const;
    Result<QList<Issue>, TrackerError> issuesWhere(const std::function<bool(const BoardRecord &)> &wanted) const;

    ToolResult getIssue(const Issue &issue) const;
    ToolResult setState(const JSONValue &arguments, const Issue &issue) const;
    ToolResult comment(const JSONValue &arguments, const Issue &issue) const;
    ToolResult createFollowUp(const JSONValue &arguments) const;

    LocalBoardStore *m_store;
    QStringList m_boardStates;
    QSet<QString> m_terminalStates;
};

} // namespace corvane
