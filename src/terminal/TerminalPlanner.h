#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "process/LoginShellPath.h"
#include "terminal/TerminalPlan.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace corvane {

class EgressProxy;
class Orchestrator;

// What a terminal needs of a project's Cloudflare side: the task's sandbox, creating or
// reusing it, and a shell in it over the bridge's exec channel.
class CloudflareTerminalTarget
{
public:
    virtual ~CloudflareTerminalTarget() = default;
    // The sandbox of the task whose workspace key is given: the one its agent uses.
    virtual QString sandboxId(const QString &workspaceKey) const = 0;
    virtual QString hub() const = 0;
    // POST "v1/sandboxes/<id>" with `body`; the bridge's error text on failure.
    virtual QCoro::Task<Result<void, QString>> createSandbox(QString sandboxId, JSONValue body) = 0;
    // Whether the sandbox still holds the task's checkout at /workspace (git delivery's sandbox
    // probe: "test -d /workspace/.git" over the exec channel, exit status 0).
    virtual QCoro::Task<bool> holdsWorkspace(QString workspaceKey) = 0;
    // Opens `argv` in the sandbox on a pseudo-terminal of the size the opener is given.
    virtual RemoteTerminalOpener shell(QString sandboxId, QStringList argv, QString cwd,
                                       QMap<QString, QString> environment) = 0;
};

// Opens a server's exec channel with its first message; the byte handler gets the output.
using ServerExecOpener = std::function<Result<std::shared_ptr<RemoteTerminalProcess>, QString>(
    JSONValue firstMessage, std::function<void(const QByteArray &)> onBytes)>;

// The neighbours a terminal reaches through: installed once by the application, replaced by tests.
struct TerminalServices
{
    // The project's Cloudflare target, or the reason there is none.
    std::function<Result<std::shared_ptr<CloudflareTerminalTarget>, QString>(const Orchestrator &, const LoginEnvironment &)>
        cloudflareTarget;
    // The exec opener of a mirrored project's task; none when the server offers none.
    std::function<std::optional<ServerExecOpener>(const Orchestrator &, const QString &identifier)> serverExecOpener;
    // The egress proxy Docker take-overs attach to (the shared one unless set).
    EgressProxy *egress = nullptr;

    static TerminalServices &shared();
};

// The caption of a terminal: where its shell runs, what it may touch and its network.
QString terminalLocation(const TerminalPlan::Kind &kind, TerminalMode mode, bool openNetwork);

// Plans a terminal on the task named by `identifier` (an issue identifier or a workspace key).
// A take-over holds the issue first; when a later step fails the hold is given back before the
// error comes.
QCoro::Task<Result<TerminalPlan, TerminalError>> openTerminal(QPointer<Orchestrator> orchestrator, QString identifier,
                                                              TerminalMode mode,
                                                              TerminalServices services = TerminalServices::shared());

// Ends a plan: removes its container, releases its egress address, and for a take-over saves the
// task branch and lets the issue go. Never fails; what goes wrong is logged or ignored.
QCoro::Task<> closeTerminal(QPointer<Orchestrator> orchestrator, TerminalPlan plan,
                            TerminalServices services = TerminalServices::shared());

} // namespace corvane
