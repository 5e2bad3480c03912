#pragma once

// A project on disk with a local board, a fake `claude` and an orchestrator that runs its
// issues with the real worker, for the end-to-end tests of worker runs.

#include "WorkerTestSupport.h"

#include "../git/GitTestRepo.h"
#include "orchestrator/Worker.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTextStream>

namespace corvane::test {

// The board's single issue, CRV-1, moved by the fake agent's turn scripts with sed.
inline QByteArray boardWithOneIssue(const QString &state = QStringLiteral("Todo"))
{
    return QStringLiteral("{\n  \"prefix\" : \"CRV\",\n  \"next_number\" : 2,\n  \"issues\" : [\n    {\n"
                          "      \"id\" : \"issue-1\",\n      \"identifier\" : \"CRV-1\",\n"
                          "      \"title\" : \"Fix the login\",\n      \"description\" : \"The form rejects users.\",\n"
                          "      \"state\" : \"%1\",\n      \"labels\" : [],\n      \"blocked_by\" : [],\n"
                          "      \"comments\" : [],\n      \"created_at\" : \"2026-01-01T00:00:00Z\",\n"
                          "      \"updated_at\" : \"2026-01-01T00:00:00Z\"\n    }\n  ]\n}\n")
        .arg(state)
        .toUtf8();
}

// One turn of the fake agent: a system line, an assistant message with token counts, and the
// turn's result with the session's cost so far.
inline QString agentTurn(int turn, const QString &text = QStringLiteral("Working on it."))
{
    const QString usage = QStringLiteral("{\"input_tokens\":%1,\"output_tokens\":%2}").arg(10 * turn).arg(5 * turn);
    return QStringLiteral("@turn\n"
                          "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"sess-1\",\"model\":\"claude-test\"}\n"
                          "out {\"type\":\"assistant\",\"message\":{\"id\":\"m%1\",\"content\":[{\"type\":\"text\",\"text\":\"%2\"}],\"usage\":%3}}\n"
                          "out {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"total_cost_usd\":%4,\"result\":\"ok\",\"num_turns\":1,\"duration_ms\":5}\n")
        .arg(turn)
        .arg(text, usage)
        .arg(0.01 * turn);
}

struct WorkerRunFixture
{
    TestEnvironment env;
    FakeExecutables fakes;
    TestHost host;
    Project project;
    QString repo;
    QString turns;
    std::unique_ptr<Orchestrator> orchestrator;

    WorkerRunFixture()
    {
        repo = env.root() + QStringLiteral("/project");
        turns = env.root() + QStringLiteral("/turns");
        QDir().mkpath(turns);
        initRepository(repo);
        project.name = QStringLiteral("Demo");
        project.repoPath = repo;
        project.workflowPath = repo + QStringLiteral("/WORKFLOW.md");
        project.allowAgentsOnHost = true;
        installDefaultWorker();
    }

    ~WorkerRunFixture()
    {
        if (orchestrator)
            orchestrator->stop();
        WorkerServices::shared() = WorkerServices::defaults();
    }

    // WORKFLOW.md with the local board and workspaces under the test's root, the given extra
    // front matter (YAML lines) and prompt body; committed with the board.
    void writeProject(const QString &frontMatter, const QString &body = QStringLiteral("Work on {{ issue.identifier }}: {{ issue.title }}."),
                      const QByteArray &board = boardWithOneIssue())
    {
        const QString text = QStringLiteral("---\ntracker:\n  kind: local\nworkspace:\n  root: ") + env.root()
            + QStringLiteral("/workspaces\n") + frontMatter + QStringLiteral("---\n") + body + u'\n';
        writeFile(project.workflowPath, text.toUtf8());
        writeFile(repo + QStringLiteral("/.roduvize/board.json"), board);
        git(repo, {"add", "-A"});
        git(repo, {"commit", "--quiet", "-m", "workflow"});
    }

    // The fake agent: `scenario` as the fake's script (tests/fakes/claude, or codex), and before
    // the output of each turn the bash script turns/turn<N>.sh (when there is one) run in the
    // workspace. A turn begins with each input line (claude) or each turn/start request (codex).
    void installAgent(const QString &scenario, const QString &agent = QStringLiteral("claude"))
    {
        const QString scenarioFile = turns + QStringLiteral("/scenario.txt");
        writeFile(scenarioFile, scenario.toUtf8());
        const QString turnStart = agent == QStringLiteral("codex") ? QStringLiteral("*'\"method\":\"turn/start\"'*")
                                                                   : QStringLiteral("*");
        const QString body = QStringLiteral("scenario=") + FakeExecutables::shellQuote(scenarioFile)
            + QStringLiteral("\nturn_hooks=") + FakeExecutables::shellQuote(turns)
            + QStringLiteral("\nturn_no=0\n"
                             "eval \"$(declare -f fake_readline | sed '1s/fake_readline/recorded_readline/')\"\n"
                             "fake_readline() {\n"
                             "  recorded_readline || return 1\n"
                             "  case \"$REPLY\" in ") + turnStart + QStringLiteral(")\n"
                             "    turn_no=$((turn_no + 1))\n"
                             "    if [ -f \"$turn_hooks/turn$turn_no.sh\" ]; then bash \"$turn_hooks/turn$turn_no.sh\" >> \"$turn_hooks/hooks.log\" 2>&1; fi ;;\n"
                             "  esac\n"
                             "  return 0\n"
                             "}\n"
                             ". \"$fake_shared_dir/") + agent + QStringLiteral("\"\n");
        fakes.addScript(agent, body);
    }

    // A turn script; `boardState` (when given) is where the agent moves CRV-1 at its end.
    void writeTurn(int turn, const QString &script, const std::optional<QString> &boardState = std::nullopt)
    {
        QString text = QStringLiteral("set -e\n") + script + u'\n';
        if (boardState) {
            text += QStringLiteral("sed -i -E 's/\"state\" ?: ?\"[^\"]*\"/\"state\" : \"") + *boardState
                + QStringLiteral("\"/' ") + FakeExecutables::shellQuote(repo + QStringLiteral("/.roduvize/board.json"))
                + u'\n';
        }
        writeFile(turns + QStringLiteral("/turn") + QString::number(turn) + QStringLiteral(".sh"), text.toUtf8());
    }

    // A commit in the workspace, as the agent makes it.
    static QString commitScript(const QString &file, const QString &message)
    {
        return QStringLiteral("echo change >> ") + file + QStringLiteral(" && git add -A && git -c user.name=Agent "
                                                                         "-c user.email=agent@example.com commit -qm ")
            + FakeExecutables::shellQuote(message);
    }

    // Starts the project and waits until its first run has been recorded; then stops it, so
    // that no continuation or retry starts another run.
    bool runOnce(int timeoutMs = 120000)
    {
        orchestrator = std::make_unique<Orchestrator>(project, &host, true);
        orchestrator->start();
        const bool done = waitUntil([&] { return !orchestrator->history().isEmpty(); }, timeoutMs);
        if (!done)
            qWarning() << host.logs.join(u'\n');
        orchestrator->stop();
        return done;
    }

    // Starts the project and waits until the agent's first turn is under way.
    bool startUntilTheTurnRuns()
    {
        orchestrator = std::make_unique<Orchestrator>(project, &host, true);
        orchestrator->start();
        return waitUntil([&] {
            const auto entry = orchestrator->runningEntry(QStringLiteral("issue-1"));
            return entry && entry->phase() == RunPhase::streamingTurn;
        }, 60000);
    }

    RunRecord lastRun() const { return orchestrator->history().first(); }

    // The board's CRV-1 as the tracker reads it now.
    JSONValue boardIssue() const
    {
        QFile file(repo + QStringLiteral("/.roduvize/board.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto board = JSONValue::parse(QByteArrayView(file.readAll()));
        const auto issues = board ? board->lookup(QStringLiteral("issues")) : std::nullopt;
        return issues && !issues->toArray().isEmpty() ? issues->toArray().first() : JSONValue();
    }

    QStringList boardComments() const
    {
        QStringList bodies;
        const auto comments = boardIssue().lookup(QStringLiteral("comments"));
        if (comments) {
            for (const JSONValue &comment : comments->toArray())
                bodies.append(comment.lookup(QStringLiteral("body")).value_or(JSONValue()).toString());
        }
        return bodies;
    }

    QStringList agentInputs(const QString &agent = QStringLiteral("claude")) const
    {
        const auto runs = fakes.invocations(agent);
        return runs.isEmpty() ? QStringList()
                              : QString::fromUtf8(runs.last().stdinData).split(u'\n', Qt::SkipEmptyParts);
    }

    QString workspace() const { return env.root() + QStringLiteral("/workspaces/CRV-1"); }
};

} // namespace corvane::test
