#pragma once

#include "store/TranscriptItem.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace corvane {

class AppModel;
class DesktopServices;
class Orchestrator;
class RemoteSource;
class RunningEntry;

// What the agents views fetch of a finished run of a server project. The server client
// provides it per mirror orchestrator; a missing one means the connection is gone.
class RemoteRunFiles
{
public:
    virtual ~RemoteRunFiles() = default;
    // The items, or the error's description.
    using TranscriptAnswer = std::variant<QList<TranscriptItem>, QString>;
    using ArtifactAnswer = std::variant<QByteArray, QString>;
    virtual QCoro::Task<TranscriptAnswer> transcript(QUuid run) = 0;
    virtual QCoro::Task<ArtifactAnswer> artifact(QUuid run, int index) = 0;
};

// Everything the agents pages read and call beyond the orchestrators themselves.
struct AgentsContext
{
    AppModel *model = nullptr;
    RemoteSource *remote = nullptr; // the servers' mirror orchestrators; null: none
    DesktopServices *desktop = nullptr;
    // Null or returning null: the server connection is gone.
    std::function<std::shared_ptr<RemoteRunFiles>(Orchestrator *)> remoteFiles;
    // Whether the run's browser can be watched, and opening its window.
    std::function<bool(Orchestrator *, const QString &issueId)> liveBrowserAvailable;
    std::function<void(Orchestrator *, const RunningEntry &)> openBrowser;
    // Whether a server project's connection exists and its role may operate.
    std::function<bool(Orchestrator *)> remoteCanOperate;
    QString tempRoot = QDir::tempPath(); // where private screenshot copies go

    // Local orchestrators, then the servers' mirrors.
    QList<Orchestrator *> allOrchestrators() const;
    DesktopServices &desktopServices() const;
};

} // namespace corvane
