#pragma once

#include "platform/CancellationToken.h"
#include "platform/Result.h"
#include "process/AgentProcess.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Where a run's sandbox browser is reached: a Docker container on this machine, or a remote
// exec path (a Cloudflare sandbox or a connected server) that starts the bridge program for us.
struct LiveBrowserTarget
{
    enum class Kind { Docker, Cloudflare, Server };
    using Opener = std::function<Result<std::shared_ptr<AgentProcess>, QString>()>;
    // Makes sure the browser runs before a bridge is opened: why it does not, or nothing. A
    // cancelled `stop` ends the step at once (the caller went away or stopped waiting).
    using Starter = std::function<QCoro::Task<std::optional<QString>>(CancellationToken stop)>;

    Kind kind = Kind::Docker;
    QString container; // Docker: the agent container's name
    QString docker;    // Docker: the docker executable
    QMap<QString, QString> environment; // Docker: the whole environment docker runs with
    Opener open;       // Cloudflare and server: starts the bridge through that exec path
    Starter ensureRunning; // absent where the browser cannot be started from here (a server's)

    static LiveBrowserTarget dockerContainer(QString container, QString docker, QMap<QString, QString> environment);
    static LiveBrowserTarget remote(Kind kind, Opener open);

    // Starts the bridge program next to the browser; the error is the exec path's own text.
    Result<std::shared_ptr<AgentProcess>, QString> openBridgeProcess() const;
};

} // namespace corvane
