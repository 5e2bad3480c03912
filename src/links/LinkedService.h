#pragma once

#include "agent/SandboxServices.h"
#include "links/LinkPlan.h"
#include "links/LinkSnapshots.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class QProcess;

namespace corvane {

class LoginEnvironment;

class ChildProcess;
class Clock;
class Orchestrator;

// Another project's app, run from a snapshot of its code in a container on the run's egress
// group, so the agent reaches it by address. Main thread only; `stop` gives everything back.
class LinkedService
{
public:
    LinkPlan::SidecarSpec spec;
    QString container;
    SandboxAttachment attachment;
    QString url; // "http://<ip>:<port>"
    QString sha;
    QString runDir;
    std::shared_ptr<ChildProcess> logs; // "docker logs -f" into the run's log file
    bool started = false;

    LinkedService();
    ~LinkedService();

    struct StartInputs
    {
        LinkPlan::SidecarSpec spec;
        QString projectName;
        QString issueKey;                    // the sanitised key of the run's issue identifier
        QMap<QString, QString> environment;  // supplies the values of passed-through names
        QStringList defaultAllow;
        QString logFile;
        // Credential names that never pass into the container: the linked tracker's secret
        // variables, on top of the reserved credentials and host-only tokens always removed.
        QSet<QString> withheldNames;
        QPointer<Orchestrator> owner;
        Clock *clock = nullptr;
    };

    // Ready or not, the service is returned; only a failure to set it up is an error, and then
    // nothing it took (run folder, address) is kept.
    static QCoro::Task<Result<std::shared_ptr<LinkedService>, LinkError>> start(StartInputs inputs);
    QCoro::Task<> stop();

    // The container name's suffix for a service: always a name Docker accepts.
    static QString containerSuffix(const QString &serviceName);
    // "<data directory>/link-runs".
    static QString runsRoot();
    // Removes the run folders an earlier process of this data directory left behind.
    static void removeLeftoverRunFolders();
    // The names passed into the container: `docker.env` of the linked project less every
    // credential that must stay on the host, each once, in ascending order, when set.
    static QStringList passedNames(const QStringList &passEnv, const QMap<QString, QString> &environment,
                                   const QSet<QString> &withheldNames);

private:
    void followLogs(const QString &logFile, const LoginEnvironment &login);
};

} // namespace corvane
