#pragma once

#include "process/ShellResult.h"
#include "sandbox/docker/DockerContainer.h"
#include "ui/sandboxes/SandboxCards.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;
class QTimer;
class QVBoxLayout;

namespace corvane {

class AppModel;
class CloudflareRelay;
class CloudflareSandboxesSection;
class DesktopServices;
class DockerMonitor;
class RemoteConnection;
class RemoteStore;
class RemoteSource;
struct Route;

// The last `tail` lines a local container printed, its errors and docker's own complaints
// included; whatever the command printed is the answer, so it never fails.
QCoro::Task<QString> fetchContainerLogs(QString id, int tail);

// What the Sandboxes page works with; tests replace the commands.
struct SandboxesContext
{
    AppModel *model = nullptr;
    RemoteSource *remote = nullptr;
    DockerMonitor *docker = nullptr;
    DesktopServices *desktop = nullptr;
    CloudflareRelay *relay = nullptr; // with a model: the Cloudflare section shows
    int healthIntervalMs = 15000;
    // The connections of the saved servers, in their order; a server without one shows nothing.
    std::function<QList<RemoteConnection *>()> serverConnections;
    RemoteStore *servers = nullptr; // tells when the list changes
    std::function<QCoro::Task<ShellResult>(QString id)> removeContainer;
    std::function<QCoro::Task<QString>(QString id, int tail)> containerLogs;
    // Asks the system to start the Docker engine; what went wrong, with what to run instead, or
    // nothing when it started.
    std::function<QCoro::Task<std::optional<QString>>()> startDocker;
    int refreshIntervalMs = 5000;

    // The running app's: the model's Docker monitor and the real docker commands.
    static SandboxesContext of(AppModel &model, RemoteSource &remote, DesktopServices &desktop);
};

// Where agents run: the local Docker engine, the two agent images with their build, the
// containers with their logs and removal. The monitor outlives the page; while the page is
// shown it refreshes the monitor five seconds after each refresh ends.
class SandboxesView : public QWidget
{
    Q_OBJECT
public:
    explicit SandboxesView(SandboxesContext context, QWidget *parent = nullptr);
    ~SandboxesView() override;

    bool showAll() const { return m_showAll; }
    ContainerLogsSheet *logsSheet() const { return m_logs; }
    Sheet *dockerfileSheet() const { return m_dockerfile; }
    Sheet *confirmation() const { return m_confirm; }
    CloudflareSandboxesSection *cloudflare() const { return m_cloudflare; }
    bool refreshLoopRunning() const { return m_loopRunning; }
    // The refresh button's arrow: turning while the monitor refreshes, and how far it has turned.
    bool refreshTurning() const { return m_refreshTurning; }
    double refreshAngle() const { return m_refreshAngle; }

Q_SIGNALS:
    // A stop's removal and the refresh after it have ended.
    void stopFinished(const QString &id);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void rebuildServers();
    void setShowAll(bool on);
    void openLogs(const DockerContainer &container);
    void openDockerfile();
    void requestStop(const DockerContainer &container);
    QCoro::Task<> stop(DockerContainer container);
    QCoro::Task<> loopRefresh();
    void showRefreshing(bool refreshing);
    QCoro::Task<> openDocker();

    SandboxesContext m_context;
    bool m_showAll = false;
    bool m_loopRunning = false;
    QTimer *m_loop;
    QVBoxLayout *m_column;
    QPushButton *m_refresh;
    bool m_refreshTurning = false;
    double m_refreshAngle = 0;
    QWidget *m_hostHeader = nullptr;
    DockerEngineCard *m_engineCard = nullptr;
    AgentImageCard *m_imageCard = nullptr;
    BuildLogCard *m_buildLog = nullptr;
    QWidget *m_containersSlot = nullptr;
    ContainersCard *m_containers = nullptr;
    bool m_startingDocker = false;
    QWidget *m_serversSlot = nullptr;
    QList<RemoteConnection *> m_serverConnections;
    QHash<RemoteConnection *, QPointer<QWidget>> m_serverSections;
    CloudflareSandboxesSection *m_cloudflare = nullptr;
    QPointer<ContainerLogsSheet> m_logs;
    QPointer<Sheet> m_dockerfile;
    QPointer<Sheet> m_confirm;
    bool m_queued = false;
};

// The Sandboxes page for the docker route; null for every other route.
QWidget *sandboxesPage(const Route &route, const SandboxesContext &context, QWidget *parent);

} // namespace corvane
