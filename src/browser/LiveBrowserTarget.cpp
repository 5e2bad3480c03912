/*
 * Builds targets for the live view's browser and opens the bridge process for them. A Docker
 * target starts its own `docker exec` child, while the other kinds pass the work to the opener
 * stored in them. Both ways end in the same result, a running process or an error text.
 */
#include "browser/LiveBrowserTarget.h"

#include "process/LineProcess.h"

#include <QDir>

namespace corvane {

LiveBrowserTarget LiveBrowserTarget::dockerContainer(QString container, QString docker, QMap<QString, QString> environment)
{
    LiveBrowserTarget target;
    target.kind = Kind::Docker;
    target.container = std::move(container);
    target.docker = std::move(docker);
    target.environment = std::move(environment);
    return target;
}

LiveBrowserTarget LiveBrowserTarget::remote(Kind kind, Opener open)
{
    LiveBrowserTarget target;
    target.kind = kind;
    target.open = std::move(open);
    return target;
}

Result<std::shared_ptr<AgentProcess>, QString> LiveBrowserTarget::openBridgeProcess() const
{
    // The kind decides, not the opener: one set on a Docker target is not called.
    if (kind != Kind::Docker) {
        if (!open)
            return QStringLiteral("browser_unavailable: no exec path to the sandbox");
        return open();
    }
    // `-i` keeps the child's standard input open, so that lines can still be written to the bridge
    // after it starts.
    const QStringList arguments{QStringLiteral("exec"), QStringLiteral("-i"), container, QStringLiteral("node"),
                                QStringLiteral("/tmp/corvane-browser/bridge.js")};
    auto process = std::make_shared<LineProcess>(docker, arguments, QDir::tempPath(), environment);
    if (const auto started = process->start(); !started)
        return started.error().description();
    return std::shared_ptr<AgentProcess>(std::move(process));
}

} // namespace corvane
