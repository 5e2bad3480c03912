#include "browser/BrowserLaunch.h"
#include "browser/BrowserProgramsText.h"

namespace corvane {

namespace {

QString program(const char *own)
{
    return QString::fromUtf8(browserSharedProgramText) + QLatin1Char('\n') + QString::fromUtf8(own);
}

} // namespace

// The gate runs as the agent's browser MCP server (node gate.js <server> <arguments...>): it
// points the server at the shared browser and holds the agent's tool calls while the operator
// has control.
const QString &browserGateProgram()
{
    static const QString text = program(browserGateProgramText);
    return text;
}

// The bridge runs once per live view (node bridge.js): DevTools protocol lines both ways, plus
// the operator's take and release lines.
const QString &browserBridgeProgram()
{
    static const QString text = program(browserBridgeProgramText);
    return text;
}

} // namespace corvane
