/*
 * Connects terminals to Cloudflare sandboxes through the bridge. The installed factory resolves a
 * project's target; the target creates a sandbox, probes it for the checkout and hands out an
 * opener, and that opener starts one exec channel per call. Input, resizing and termination are
 * forwarded to the channel, and output goes from the channel straight to the callback given at
 * opening. The end takes another path: a detached coroutine reads the event stream and calls the
 * finish handler.
 */
#include "terminal/CloudflareTerminal.h"

#include "orchestrator/Orchestrator.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "sandbox/docker/SharedResult.h"
#include "workspace/WorkspaceDelivery.h"
#include "workspace/WorkspaceManager.h"

namespace corvane {

namespace {

// Waits for the channel's end and tells the terminal once. Only the stream and a weak
// reference are held, so the terminal alone decides how long the channel lives. A channel that
// broke (lost connection, bridge or server error) ends with status -1 beside its failure text,
// and both are passed on: the sheet shows the -1 like any other status.
QCoro::Task<> reportFinish(LineEventStream events, std::weak_ptr<CloudflareProcess> weak,
                           RemoteTerminalProcess::FinishHandler handler)
{
    // Stays empty when the stream ends without an Exit event; the handler then gets no status.
    std::optional<int> status;
    for (;;) {
        auto next = events.next(); // named: GCC 12 miscompiles an awaiter temporary in a while condition
        const std::optional<LineEvent> event = co_await next;
        if (!event)
            break;
        // Reading goes on after the Exit event, so the handler runs once the stream itself has
        // ended.
        if (event->kind == LineEvent::Kind::Exit)
            status = event->status;
    }
    std::optional<QString> failure;
    // The failure text lives in the process. If the terminal has already dropped it, the handler
    // is still called, with the status alone.
    if (const std::shared_ptr<CloudflareProcess> process = weak.lock())
        failure = process->failure();
    handler(status, failure);
}

class BridgeTerminalTarget final : public CloudflareTerminalTarget
{
public:
    BridgeTerminalTarget(CloudflareTarget target, std::shared_ptr<const WorkspaceDelivery> git)
        : m_target(std::move(target)), m_git(std::move(git))
    {
    }

    QString sandboxId(const QString &workspaceKey) const override { return m_target.run(workspaceKey).sandbox; }
    QString hub() const override { return m_target.hub; }

    QCoro::Task<Result<void, QString>> createSandbox(QString sandboxId, JSONValue body) override
    {
        // A copy in the coroutine's own frame: nothing after the suspension reads a member, so the
        // request does not need this target to outlive it.
        const CloudflareBridge bridge = m_target.bridge;
        auto sending = bridge.send(bridge.request(QStringLiteral("v1/sandboxes/") + sandboxId, "POST", body));
        const Result<QByteArray, CloudflareError> sent = co_await sending;
        if (!sent)
            co_return sent.error().description();
        co_return Result<void, QString>{};
    }

    QCoro::Task<bool> holdsWorkspace(QString workspaceKey) override
    {
        // Without git delivery there is nothing to probe with, so the answer is no.
        if (!m_git)
            co_return false;
        const std::shared_ptr<const WorkspaceDelivery> git = m_git;
        auto probing = git->probeSandboxRepository(workspaceKey);
        const WorkspaceDelivery::SandboxProbe probe = co_await probing;
        // Every answer but `present` reads as no workspace, so a caller cannot tell the other
        // answers apart.
        co_return probe.answer == WorkspaceDelivery::SandboxProbe::Answer::present;
    }

    RemoteTerminalOpener shell(QString sandboxId, QStringList argv, QString cwd, QMap<QString, QString> environment) override
    {
        const CloudflareBridge bridge = m_target.bridge;
        // Captures copies, so the opener can outlive this target and be called once the terminal's
        // size is known. It has no error branch: a channel that breaks reports through the finish
        // handler.
        return [bridge, sandboxId, argv, cwd, environment](int columns, int rows, std::function<void(const QByteArray &)> onBytes)
                   -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
            std::shared_ptr<CloudflareProcess> process =
                bridge.exec(sandboxId, argv, cwd, environment, std::make_pair(columns, rows), std::move(onBytes));
            return std::shared_ptr<RemoteTerminalProcess>(std::make_shared<CloudflareTerminalProcess>(std::move(process)));
        };
    }

private:
    CloudflareTarget m_target;
    std::shared_ptr<const WorkspaceDelivery> m_git;
};

} // namespace

CloudflareTerminalProcess::CloudflareTerminalProcess(std::shared_ptr<CloudflareProcess> process)
    : m_process(std::move(process))
{
}

void CloudflareTerminalProcess::send(const QByteArray &bytes)
{
    m_process->sendInput(bytes);
}

void CloudflareTerminalProcess::resize(int columns, int rows)
{
    m_process->resize(columns, rows);
}

void CloudflareTerminalProcess::terminate()
{
    m_process->terminate();
}

void CloudflareTerminalProcess::setFinishHandler(FinishHandler handler)
{
    // The event reader starts here and the call returns without waiting for the end.
    startDetached(reportFinish(m_process->events(), m_process, std::move(handler)));
}

std::shared_ptr<CloudflareTerminalTarget> cloudflareTerminalTarget(const CloudflareTarget &target,
                                                                   std::shared_ptr<const WorkspaceDelivery> git)
{
    return std::make_shared<BridgeTerminalTarget>(target, std::move(git));
}

void installCloudflareTerminal()
{
    // Callers that copy the services before this assignment keep their old factory; openTerminal
    // refuses Cloudflare when it is empty.
    TerminalServices::shared().cloudflareTarget =
        [](const Orchestrator &orchestrator,
           const LoginEnvironment &login) -> Result<std::shared_ptr<CloudflareTerminalTarget>, QString> {
        const auto target = projectCloudflareTarget(orchestrator);
        if (!target)
            return target.error().description();
        const std::optional<WorkspaceManager> manager = orchestrator.makeWorkspaceManager(login);
        // A project without a workspace manager still gets a target, but one whose holdsWorkspace
        // answers false.
        return cloudflareTerminalTarget(target.value(), manager ? manager->git : nullptr);
    };
}

} // namespace corvane
