#pragma once

#include "terminal/TerminalPlanner.h"

#include <memory>

namespace corvane {

class CloudflareProcess;
struct CloudflareTarget;
class WorkspaceDelivery;

// A shell in a Cloudflare sandbox: the bridge's exec channel on a pseudo-terminal.
class CloudflareTerminalProcess final : public RemoteTerminalProcess
{
public:
    explicit CloudflareTerminalProcess(std::shared_ptr<CloudflareProcess> process);

    void send(const QByteArray &bytes) override;
    void resize(int columns, int rows) override;
    void terminate() override;
    void setFinishHandler(FinishHandler handler) override;

private:
    std::shared_ptr<CloudflareProcess> m_process;
};

// The terminal's view of a project's Cloudflare target. The workspace probe is git delivery's,
// so a terminal and the next dispatch agree on whether the sandbox still holds the checkout.
std::shared_ptr<CloudflareTerminalTarget> cloudflareTerminalTarget(const CloudflareTarget &target,
                                                                   std::shared_ptr<const WorkspaceDelivery> git);

// Puts the Cloudflare target into the terminal's services.
void installCloudflareTerminal();

} // namespace corvane
