#include "browser/BrowserLaunch.h"

#include "agent/ShellQuote.h"
#include "workflow/BrowserSettings.h"
#include "workflow/ServiceConfig.h"

#include <QSize>

namespace corvane {

namespace {

const QString BrowserFolder = QStringLiteral("/tmp/corvane-browser");
// Beside the folder, holding the start script's shell while it sets the browser up.
const QString StartingMarkSuffix = QStringLiteral(".starting");
// The start script gives Chromium 80 polls of 0.25 s; this waits a little longer than that.
constexpr int SetupWaitPolls = 120;

// Chromium's arguments up to the DevTools port, the same wherever it is started.
QStringList chromiumFixedArguments()
{
    return {
        QStringLiteral("--headless=new"),
        QStringLiteral("--no-sandbox"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-dev-shm-usage"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--remote-debugging-address=127.0.0.1"),
    };
}

// Chromium binds its DevTools port itself (port 0) and writes it into its profile, so no other
// program in the sandbox can take the port first; the scripts, the gate and the bridge read it
// there. The file's second line is the path of that browser's own endpoint: a file a browser that
// is gone left names a port another program may answer on now, so the answer must name it too.
// CORVANE_BROWSER_PORT names a fixed one instead.
QStringList devToolsLines()
{
    return {QStringLiteral("answers() { if [ -n \"${CORVANE_BROWSER_PORT:-}\" ]; then curl -fsS --noproxy '*' --max-time 1 -o /dev/null "
                           "\"http://127.0.0.1:$CORVANE_BROWSER_PORT/json/version\" 2>/dev/null; return; fi; "
                           "p=$(sed -n 1p \"$hb/profile/DevToolsActivePort\" 2>/dev/null); "
                           "b=$(sed -n 2p \"$hb/profile/DevToolsActivePort\" 2>/dev/null); "
                           "[ -n \"$p\" ] && [ -n \"$b\" ] && curl -fsS --noproxy '*' --max-time 1 \"http://127.0.0.1:$p/json/version\" "
                           "2>/dev/null | grep -qF \"$b\\\"\"; }")};
}

QString chromiumLookup()
{
    return QStringLiteral("chrome=$(ls -d \"${PLAYWRIGHT_BROWSERS_PATH:-/ms-playwright}\"/chromium-*/chrome-linux*/chrome "
                          "2>/dev/null | sort | tail -n 1)");
}

} // namespace

MCPServerCommand playwrightMCPCommand(const ServiceConfig &config, const std::optional<QString> &proxyURL)
{
    MCPServerCommand server{QStringLiteral("playwright-mcp"),
                            {QStringLiteral("--headless"), QStringLiteral("--isolated"), QStringLiteral("--no-sandbox"),
                             QStringLiteral("--browser"), QStringLiteral("chromium"), QStringLiteral("--output-dir"),
                             QStringLiteral("/workspace/.corvane/artifacts"), QStringLiteral("--image-responses"),
                             QStringLiteral("allow")}};
    if (config.browser.viewport)
        server.arguments << QStringLiteral("--viewport-size") << *config.browser.viewport;
    if (config.browser.device)
        server.arguments << QStringLiteral("--device") << *config.browser.device;
    if (proxyURL) {
        server.arguments << QStringLiteral("--proxy-server") << *proxyURL << QStringLiteral("--proxy-bypass")
                         << QStringLiteral("localhost,127.0.0.1");
    }
    return server;
}

MCPServerCommand browserMCPServer(const ServiceConfig &config, const std::optional<QString> &proxyURL)
{
    MCPServerCommand playwright = playwrightMCPCommand(config, proxyURL);
    if (!config.hasSandboxBrowser())
        return playwright;
    return MCPServerCommand{QStringLiteral("node"),
                            QStringList{BrowserFolder + QStringLiteral("/gate.js"), playwright.command}
                                + playwright.arguments};
}

std::optional<QString> liveBrowserStartScript(const ServiceConfig &config, const std::optional<QString> &proxyURL)
{
    if (!config.hasSandboxBrowser())
        return std::nullopt;
    const std::optional<QSize> size = config.browser.viewport ? parseViewportSize(*config.browser.viewport) : std::nullopt;
    return browserStartScript(size ? size->width() : 1280, size ? size->height() : 800, proxyURL);
}

QString browserStartScript(int width, int height, const std::optional<QString> &proxyURL)
{
    // After the fixed ones and the DevTools port.
    QStringList chromeArguments;
    chromeArguments << QStringLiteral("--user-data-dir=") + BrowserFolder + QStringLiteral("/profile")
                    << QStringLiteral("--window-size=") + QString::number(width) + QLatin1Char(',') + QString::number(height);
    if (proxyURL) {
        chromeArguments << QStringLiteral("--proxy-server=") + *proxyURL
                        << QStringLiteral("--proxy-bypass-list=localhost;127.0.0.1;::1");
    }

    QStringList lines;
    lines << QStringLiteral("hb=") + BrowserFolder;
    // Marks the setup as under way (outside the folder it empties) for the live view's start step.
    lines << QStringLiteral("echo \"$$\" > \"$hb") + StartingMarkSuffix + QStringLiteral("\" 2>/dev/null");
    lines << QStringLiteral("rm -rf \"$hb\" && mkdir -p \"$hb\" && chmod 700 \"$hb\"");
    lines << QStringLiteral("cat > \"$hb/gate.js\" <<'CORVANE_GATE_EOF'") << browserGateProgram()
          << QStringLiteral("CORVANE_GATE_EOF");
    lines << QStringLiteral("cat > \"$hb/bridge.js\" <<'CORVANE_BRIDGE_EOF'") << browserBridgeProgram()
          << QStringLiteral("CORVANE_BRIDGE_EOF");
    lines << QStringLiteral("export MCP_TOOL_TIMEOUT=\"${MCP_TOOL_TIMEOUT:-3600000}\"");
    lines << QStringLiteral("browser=");
    lines << devToolsLines();
    lines << chromiumLookup();
    lines << QStringLiteral("if [ -n \"$chrome\" ] && [ -x \"$chrome\" ]; then");
    lines << QStringLiteral("  \"$chrome\" ") + shellJoin(chromiumFixedArguments())
            + QStringLiteral(" \"--remote-debugging-port=${CORVANE_BROWSER_PORT:-0}\" ") + shellJoin(chromeArguments)
            + QStringLiteral(" about:blank > \"$hb/chrome.log\" 2>&1 < /dev/null &");
    lines << QStringLiteral("  browser=$!");
    lines << QStringLiteral("  for _ in $(seq 1 80); do");
    lines << QStringLiteral("    if answers; then : > \"$hb/cdp-ready\"; break; fi");
    lines << QStringLiteral("    kill -0 \"$browser\" 2>/dev/null || break");
    lines << QStringLiteral("    sleep 0.25");
    lines << QStringLiteral("  done");
    lines << QStringLiteral("fi");
    lines << QStringLiteral("rm -f \"$hb") + StartingMarkSuffix + QStringLiteral("\"");
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> liveBrowserEnsureScript(const ServiceConfig &config)
{
    if (!config.hasSandboxBrowser())
        return std::nullopt;
    const std::optional<QSize> size = config.browser.viewport ? parseViewportSize(*config.browser.viewport) : std::nullopt;
    return browserEnsureScript(size ? size->width() : 1280, size ? size->height() : 800);
}

QString browserEnsureScript(int width, int height)
{
    // The agent's gate and any open view keep using the folder, so it is kept (control and
    // hand-back files included); only the bridge program is written again, in case it is gone.
    // The sandbox's own proxy variable stands in for the proxy address the agent launch knew.
    QStringList lines;
    lines << QStringLiteral("hb=\"${CORVANE_BROWSER_DIR:-") + BrowserFolder + QStringLiteral("}\"");
    lines << devToolsLines();
    lines << QStringLiteral("if answers; then echo running; exit 0; fi");
    // The agent's start script empties the folder and starts its own Chromium; while that shell
    // still holds the mark, a second Chromium here would race it, so wait for it instead.
    lines << QStringLiteral("setting_up() { pid=$(cat \"$hb") + StartingMarkSuffix
            + QStringLiteral("\" 2>/dev/null) || return 1; case \"$pid\" in ''|*[!0-9]*) return 1;; esac; [ -d \"/proc/$pid\" ]; }");
    lines << QStringLiteral("waits=0");
    lines << QStringLiteral("while setting_up; do");
    lines << QStringLiteral("  if answers; then echo running; exit 0; fi");
    lines << QStringLiteral("  waits=$((waits + 1)); [ \"$waits\" -gt ") + QString::number(SetupWaitPolls)
            + QStringLiteral(" ] && { echo busy; exit 0; }");
    lines << QStringLiteral("  sleep 0.25");
    lines << QStringLiteral("done");
    lines << QStringLiteral("if answers; then echo running; exit 0; fi");
    lines << QStringLiteral("mkdir -p \"$hb\" && chmod 700 \"$hb\" || { echo unwritable; exit 0; }");
    lines << QStringLiteral("cat > \"$hb/bridge.js\" <<'CORVANE_BRIDGE_EOF'") << browserBridgeProgram()
          << QStringLiteral("CORVANE_BRIDGE_EOF");
    lines << chromiumLookup();
    lines << QStringLiteral("if [ -z \"$chrome\" ] || [ ! -x \"$chrome\" ]; then echo no-chromium; exit 0; fi");
    lines << QStringLiteral("if [ -n \"${HTTPS_PROXY:-}\" ]; then set -- \"--proxy-server=$HTTPS_PROXY\" "
                            "'--proxy-bypass-list=localhost;127.0.0.1;::1'; else set --; fi");
    // A port named by a browser that is gone would be read as the new one's.
    lines << QStringLiteral("rm -f \"$hb/profile/DevToolsActivePort\"");
    lines << QStringLiteral("\"$chrome\" ") + shellJoin(chromiumFixedArguments())
            + QStringLiteral(" \"--remote-debugging-port=${CORVANE_BROWSER_PORT:-0}\" \"--user-data-dir=$hb/profile\" ")
            + shellQuote(QStringLiteral("--window-size=") + QString::number(width) + QLatin1Char(',') + QString::number(height))
            + QStringLiteral(" \"$@\" about:blank >> \"$hb/chrome.log\" 2>&1 < /dev/null &");
    lines << QStringLiteral("browser=$!");
    lines << QStringLiteral("for _ in $(seq 1 80); do");
    lines << QStringLiteral("  if answers; then : > \"$hb/cdp-ready\"; echo started; exit 0; fi");
    lines << QStringLiteral("  kill -0 \"$browser\" 2>/dev/null || { echo stopped; exit 0; }");
    lines << QStringLiteral("  sleep 0.25");
    lines << QStringLiteral("done");
    lines << QStringLiteral("echo no-answer");
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvane
