/*
 * Helpers for testing a remote connection and its mirrors without the real application or server.
 * signedInConnection() prepares a fake daemon, connects to it and signs in, with MirrorHost
 * available as the application side. mirrorRun() and mirrorEnvelope() build the JSON a server
 * would send, the first supplying entries for the second. settle() drives a coroutine to its end
 * from ordinary test code, and signedInConnection() relies on it for the sign-in.
 */
#pragma once

#include "orchestrator/OrchestratorHost.h"
#include "platform/Clock.h"
#include "remote/RemoteConnection.h"
#include "support/FakeServerDaemon.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::test {

// Runs a task whose result has no default value (a Result) to completion.
template<typename T>
T settle(QCoro::Task<T> &&task)
{
    // Stays empty until the wrapper stores the result, which spares T a default constructor. The
    // wrapper holds a reference to it, so runTask() must have finished the coroutine before this
    // function returns; the dereference below depends on that too.
    std::optional<T> out;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T> &into) -> QCoro::Task<> {
        into.emplace(co_await std::move(inner));
    };
    runTask(wrapper(std::move(task), out));
    return std::move(*out);
}

template<typename T>
QCoro::Task<bool> succeeded(QCoro::Task<T> task)
{
    // The task is taken by value, so the coroutine owns it across the suspension and the caller
    // may pass a temporary.
    const auto result = co_await std::move(task);
    co_return result.ok();
}

// The application as a mirror's orchestrator sees it; mirrors ask it for almost nothing.
class MirrorHost final : public OrchestratorHost
{
public:
    QList<Orchestrator *> orchestrators() const override { return {}; }
    void appendLog(const LogEntry &) override {}
    // This, toolSessions() and orchestrator() answer null, so the host suits only code that does
    // not dereference them.
    SecretsStore *secrets() const override { return nullptr; }
    std::optional<DockerEngineState> docker() const override { return std::nullopt; }
    ToolSessions *toolSessions() const override { return nullptr; }
    GatewaySettings gatewaySettings() const override { return {}; }
    std::optional<QString> gatewayAPIKey() const override { return std::nullopt; }
    QMap<QString, QString> globalEnvironment() const override { return {}; }
    HostLimits hostLimits() const override { return {}; }
    SandboxDefaults sandboxDefaults() const override { return {}; }
    QList<Project> projects() const override { return {}; }
    void notify(const QString &, const QString &) override {}
    void recordLifetimeRun(const RunRecord &) override {}
    Orchestrator *orchestrator(const QString &) const override { return nullptr; }
    QList<TestLogin> testLogins(const QUuid &) const override { return {}; }
    HostSandboxPolicy hostPolicy(const QUuid &) const override { return {}; }
    std::optional<QString> hostRunHint(const QUuid &) const override { return std::nullopt; }
    void stopPreviewRoute(const QUrl &) override {}
};

// A connection to `daemon` (serving the one project "web") signed in with `role`; nothing when
// the sign-in fails.
inline std::unique_ptr<RemoteConnection> signedInConnection(FakeServerDaemon &daemon, const QString &role, OrchestratorHost *host,
                                                            RemoteTokenVault &vault, ManualClock &clock)
{
    FakeServerDaemon::Account account;
    account.role = role;
    // The account and project list are in place before the connection is created and launched, so
    // its first requests already find them.
    daemon.installDaemon(account);
    daemon.setProjects({{QStringLiteral("web"), QString()}});
    RemoteServer server;
    server.name = QStringLiteral("box");
    server.url = daemon.url();
    server.username = QStringLiteral("ana");
    auto connection = std::make_unique<RemoteConnection>(server, host, vault, clock);
    runTask(connection->launched());
    // A failed sign-in gives null rather than failing the test, so callers have to check the
    // pointer.
    if (!settle(connection->signIn(QStringLiteral("secret"))).ok())
        return nullptr;
    return connection;
}

// One live run of a mirror, as the server writes it.
inline QByteArray mirrorRun(const QString &issueId, const QString &runToken, const QString &phase = QStringLiteral("StreamingTurn"),
                            const QString &provider = QStringLiteral("docker"))
{
    // An issueId of "7" gives the id "7", the identifier "WEB-7" and the title "Task 7". The
    // arguments go in unescaped, so a quote or backslash in them must already be written as JSON.
    return QStringLiteral(R"({"id":"%1","runToken":"%2","issue":{"id":"%1","identifier":"WEB-%1","title":"Task %1","state":"In Progress","labels":[],"blockedBy":[],"dispatchable":true},
        "startedAt":"2026-01-01T10:00:00Z","phase":"%3","tokens":{"input":1,"output":2,"total":3},"costUSD":0.5,
        "turnCount":1,"transcriptCount":0,"runner":"claude_code","provider":"%4","blockedHosts":[]})")
        .arg(issueId, runToken, phase, provider)
        .toUtf8();
}

// A whole mirror envelope; `runs` are mirrorRun() texts.
inline QByteArray mirrorEnvelope(const QString &version, const QString &status, const QList<QByteArray> &runs = {},
                                 const QString &workflowVersion = QStringLiteral("w1"),
                                 const QString &workflowText = QStringLiteral("---\\ntracker:\\n  kind: local\\n---\\nDo it."),
                                 const QByteArray &extra = {})
{
    QByteArray running = "[";
    // A size above 1 means that something follows the opening bracket, so the comma goes only
    // between runs: none gives [], two give [a,b].
    for (const QByteArray &run : runs)
        running += (running.size() > 1 ? "," : "") + run;
    running += "]";
    // The runs and `extra` go in as raw JSON. `extra` lands right behind lastErrors, so it has to
    // begin with a comma, as in ,"key":1. All values are filled in by one arg() call, so a "%1"
    // inside a run's text is not replaced. The workflow text is put between quotes unescaped,
    // which is why its default spells newlines as a backslash and n.
    return QStringLiteral(R"({"version":"%1","mirror":{"status":"%2","paused":false,"workflowText":"%3","workflowVersion":"%4",
        "configErrors":[],"trackerScope":"local","canEditBoard":true,"boardColumns":["Todo","Done"],"boardIssues":[],
        "running":%5,"retrying":[],"history":[],"ledger":{},"tokenSeries":[],"totals":{"input":0,"output":0,"total":0},
        "endedSeconds":0,"totalCostUSD":0,"pullRequests":{},"linkedWaits":{},"linkProblems":[],"lastErrors":{}%6}})")
        .arg(version, status, workflowText, workflowVersion, QString::fromUtf8(running), QString::fromUtf8(extra))
        .toUtf8();
}

} // namespace corvane::test
