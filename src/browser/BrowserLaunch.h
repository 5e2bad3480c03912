#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct ServiceConfig;

// A stdio MCP server: the program and its arguments.
struct MCPServerCommand
{
    QString command;
    QStringList arguments;

    friend bool operator==(const MCPServerCommand &, const MCPServerCommand &) = default;
};

// The Playwright MCP server with the project's viewport and device, and the proxy when given.
MCPServerCommand playwrightMCPCommand(const ServiceConfig &config, const std::optional<QString> &proxyURL);

// The agent's browser MCP server: behind the gate program when the browser is shared in a
// sandbox, else the Playwright server itself.
MCPServerCommand browserMCPServer(const ServiceConfig &config, const std::optional<QString> &proxyURL);

// The shell text that starts the shared browser in a sandbox, sized to the configured viewport
// (1280 by 800 by default); absent without a sandbox browser.
std::optional<QString> liveBrowserStartScript(const ServiceConfig &config, const std::optional<QString> &proxyURL);

// The start script for a window of `width` by `height`: writes the gate and bridge programs,
// starts Chromium in the background (its process id in the shell variable `browser`) and waits
// for its DevTools endpoint.
QString browserStartScript(int width, int height, const std::optional<QString> &proxyURL);

// The shell text that makes sure the shared browser runs in a sandbox whose agent already
// started: when the DevTools endpoint does not answer, it starts Chromium the way the start
// script does and waits for it (80 polls of at most 1.25 s). Its last output line tells how
// it went: "running", "started", "no-chromium", "stopped" (Chromium exited before it
// answered), "no-answer" or "unwritable". Absent without a sandbox browser.
std::optional<QString> liveBrowserEnsureScript(const ServiceConfig &config);
QString browserEnsureScript(int width, int height);

// The programs the start script writes into the sandbox.
const QString &browserGateProgram();
const QString &browserBridgeProgram();

} // namespace corvane
