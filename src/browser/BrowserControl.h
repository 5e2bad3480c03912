#pragma once

#include "browser/LiveBrowserTarget.h"
#include "browser/ScreenshotArtifacts.h"
#include "platform/Result.h"
#include "store/TestLogin.h"
#include "tracker/ToolResult.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class LiveBrowserSession;
class Orchestrator;
class RunningEntry;
struct CloudflareRun;
struct Issue;
struct OrchestratorSubsystems;
struct ServiceConfig;

// The exec paths that start the bridge program in a Cloudflare sandbox or on a connected
// server; installed by those subsystems. Without one, opening such a browser fails.
struct BrowserExecPaths
{
    std::function<LiveBrowserTarget::Opener(std::shared_ptr<const CloudflareRun>)> cloudflare;
    // Absent when the server connection is gone or the task offers no exec opener.
    std::function<std::optional<LiveBrowserTarget::Opener>(Orchestrator &, const QString &issueId)> server;
    // Runs a script in a Cloudflare sandbox (used to collect its screenshots).
    std::function<SandboxScriptRunner(std::shared_ptr<const CloudflareRun>)> cloudflareScript;

    static BrowserExecPaths &shared();
};

// Where the running task's sandbox browser is, or the refusal text.
struct ResolvedBrowserTarget
{
    LiveBrowserTarget target;
    std::shared_ptr<RunningEntry> entry;
};
Result<ResolvedBrowserTarget, QString> liveBrowserTarget(Orchestrator &orchestrator, const QString &issueId);

// Where the running task's sandbox browser is, once it answers: started in the sandbox first
// when it does not run (a server's browser is the server's to start). The error says why not:
// one of the refusals above, or the start's own text.
QCoro::Task<Result<ResolvedBrowserTarget, QString>> startLiveBrowser(Orchestrator *orchestrator, QString issueId);
// Runs the browser's ensure script through `run` and reads its outcome.
QCoro::Task<std::optional<QString>> ensureSandboxBrowser(SandboxScriptRunner run, QString script);

// A session for the Browser window, not yet started, with the control-change handler that
// logs and records the operator's take-over and hand-back.
Result<std::unique_ptr<LiveBrowserSession>, QString> openLiveBrowser(Orchestrator &orchestrator, const QString &issueId);
void browserControlChanged(Orchestrator &orchestrator, const QString &issueId, const QString &identifier, bool taken,
                           const std::optional<QString> &note, qint64 seconds);
// Whether the issue's run offers a live browser (the agents views ask).
bool liveBrowserAvailable(Orchestrator &orchestrator, const QString &issueId);

// The usable saved test logins a run may sign in with.
QList<TestLogin> browserTestLogins(Orchestrator &orchestrator, const ServiceConfig &config);

// The "browser_sign_in" agent tool: signs the run's sandbox browser in with the named saved
// login. The answer never carries the password or a one-time code.
QCoro::Task<ToolResult> handleBrowserSignIn(Orchestrator *orchestrator, JSONValue arguments, Issue issue);

// Offers "browser_sign_in" to the runs that may sign in with a saved test login, on top of the
// tools installed before it (the linked-task tools keep their own handler), and tells those
// runs which logins they have through the links' run notes. Call at start-up, after the
// project links are installed.
void installBrowserSignInTool(OrchestratorSubsystems &subsystems);

} // namespace corvane
