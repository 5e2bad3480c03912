#pragma once

#include "sandbox/docker/DockerContainer.h"
#include "sandbox/docker/DockerImage.h"
#include "sandbox/docker/DockerInfo.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvane {

// The Dockerfile of the agent image "corvane-agent:latest".
const QString &agentDockerfile();
// The Dockerfile of the browser image, built on top of the agent image.
const QString &browserDockerfile();
// For one of those two images: its build folder with its Dockerfile written there now, so
// that it can be built by hand; absent for any other image, or when the file cannot be written.
std::optional<QString> writeImageBuildFolder(const QString &image);

// The application's one picture of the local Docker engine, on the GUI thread: whether it
// answers, its containers and images, whether the two agent images exist, and the last image
// build with its output. It only reads state and builds the two images. Setters notify only on
// a change, so a refresh that finds the same state again is silent.
class DockerMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxBuildLogLines = 600;
    static inline const QString agentImage = QStringLiteral("corvane-agent:latest");
    static inline const QString browserImage = QStringLiteral("corvane-agent-browser:latest");

    // What the monitor asks of docker; tests replace members.
    struct Engine
    {
        std::function<QCoro::Task<DockerInfo>()> info;
        std::function<QCoro::Task<QList<DockerContainer>>(bool all)> containers;
        std::function<QCoro::Task<QList<DockerImage>>()> images;
        std::function<QCoro::Task<bool>(QString tag, QString dockerfile, std::function<void(const QString &)> onLine)> build;
    };

    explicit DockerMonitor(QObject *parent = nullptr);
    DockerMonitor(Engine engine, QObject *parent = nullptr);

    const DockerInfo &info() const { return m_info; }
    const QList<DockerContainer> &containers() const { return m_containers; }
    const QList<DockerImage> &images() const { return m_images; }
    bool agentImagePresent() const { return m_agentImagePresent; }
    bool browserImagePresent() const { return m_browserImagePresent; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool building() const { return m_building; }
    const QStringList &buildLog() const { return m_buildLog; }
    std::optional<bool> lastBuildSucceeded() const { return m_lastBuildSucceeded; }
    bool checkedOnce() const { return m_checkedOnce; }

    // This instance's containers (a managed one without an instance label counts as ours), in
    // listing order.
    QList<DockerContainer> managedContainers() const;

    // Probes the engine and, when it answers, lists containers and images side by side. A
    // call while one runs returns at once.
    QCoro::Task<> refresh();
    // Builds the agent image, or the browser image (after the agent image when that is
    // missing), then refreshes. A call while a build runs returns at once.
    QCoro::Task<> build(bool browser);

Q_SIGNALS:
    void infoChanged();
    void containersChanged();
    void imagesChanged();
    void imageFlagsChanged();
    void isRefreshingChanged();
    void buildingChanged();
    void buildLogChanged();
    void lastBuildSucceededChanged();
    void checkedOnceChanged();

private:
    void setInfo(const DockerInfo &info);
    void setContainers(const QList<DockerContainer> &containers);
    void setImages(const QList<DockerImage> &images);
    void setImageFlags(bool agent, bool browser);
    void setRefreshing(bool refreshing);
    void setBuilding(bool building);
    void setBuildLog(const QStringList &log);
    void appendBuildLine(const QString &line);
    void setLastBuildSucceeded(std::optional<bool> succeeded);
    void setCheckedOnce();

    Engine m_engine;
    DockerInfo m_info;
    QList<DockerContainer> m_containers;
    QList<DockerImage> m_images;
    bool m_agentImagePresent = false;
    bool m_browserImagePresent = false;
    bool m_isRefreshing = false;
    bool m_building = false;
    QStringList m_buildLog;
    std::optional<bool> m_lastBuildSucceeded;
    bool m_checkedOnce = false;
};

} // namespace corvane
