#pragma once

#include "sandbox/docker/DockerError.h"
#include "platform/CancellationToken.h"
#include "platform/HostPorts.h"
#include "platform/Result.h"
#include "process/ShellResult.h"
#include "sandbox/docker/EgressLease.h"
#include "sandbox/docker/SharedResult.h"
#include "agent/SandboxServices.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Clock;

// The one owner of the egress proxy container, the sandbox networks and every sandbox's egress
// policy and model route. Lives on the GUI thread; other processes on the same data directory are
// kept out by the owner lock. A QObject only so that the coroutines nobody waits for (the
// watchdog, a network's retirement, a queued routes push) can hold it weakly and end once it is
// gone.
class EgressProxy final : public QObject
{
public:
    struct Group
    {
        QString key;
        int block = 0;
        QString network;
        QString proxyIP;
        QSet<QString> members;
        // The /20 the network was created in: a later subnet move must not give new members
        // addresses outside their own network.
        QString subnet;
        friend bool operator==(const Group &, const Group &) = default;
    };

    struct Session
    {
        QString label;
        QString mode; // "allowlist" or "open"
        QStringList allow;
        friend bool operator==(const Session &, const Session &) = default;
    };

    struct ModelRoute
    {
        QString base;
        std::optional<QString> kind; // "bearer" or "api_key"
        // The real credential: only ever in memory and in the proxy's memory-backed routes file.
        std::optional<QString> secret;
        friend bool operator==(const ModelRoute &, const ModelRoute &) = default;
    };

    struct Preview
    {
        QString ip;
        int port = 0;
        QString label;
        friend bool operator==(const Preview &, const Preview &) = default;
    };

    // Reads the environment and the subnet file and nothing else; never fails.
    EgressProxy(QString dataDirectory, const QProcessEnvironment &environment);
    ~EgressProxy();
    EgressProxy(const EgressProxy &) = delete;
    EgressProxy &operator=(const EgressProxy &) = delete;

    static EgressProxy &shared();

    QString dataDirectory() const { return m_dataDirectory; }
    QString egressFolder() const;

    Result<void, DockerError> acquireOwnerLock();
    Result<void, DockerError> writePolicy() const;
    QString networkName(int block) const;
    // Installs proxy.js in the egress folder; an unchanged script is left alone, modification
    // time included, so a running proxy sees no change.
    Result<void, DockerError> writeProxyScript() const;
    static QString proxyScript();

    QByteArray policyJson() const;
    QByteArray routesJson() const;

    // Sandbox networks.
    using DockerRunner = std::function<QCoro::Task<ShellResult>(QStringList, std::optional<QByteArray>)>;
    // Every docker command of the egress side goes through here (60 s unless said otherwise);
    // `cut` ends it early, as a time-out does.
    QCoro::Task<ShellResult> docker(QStringList arguments, std::optional<QByteArray> input = std::nullopt,
                                    qint64 timeoutMs = 60000, CancellationToken cut = {});
    QString proxyName() const { return QStringLiteral("corvane-egress-") + suffix; }
    static std::array<int, 4> subnetOctets(const QString &subnet);
    static QString address(const QString &subnet, int block, int host);
    bool blockInUse(int block) const;
    std::optional<QString> nextFreeAddress(const Group &group) const;
    QCoro::Task<Result<Group, DockerError>> createGroup(QString key);
    // Removes the networks an earlier process left behind and gives their names; never fails,
    // only marks the blocks of those it keeps.
    QCoro::Task<QStringList> removeLeftoverNetworks();
    // removeLeftoverNetworks once in this process: the start-up's clean-up and the first proxy
    // start both ask, and whichever asks second waits for the first. Gives the names removed
    // (none to a caller after the first).
    QCoro::Task<QStringList> removeLeftoverNetworksOnce();
    // The sandbox networks this process made and has not removed yet: its groups' and those
    // being retired.
    QStringList networksInUse() const;

    // The proxy container and the attach sequence.
    // Ends early, with an error, once `cancel` is cancelled: at its next pause.
    QCoro::Task<Result<void, DockerError>> waitUntilReady(CancellationToken cancel = {});
    QCoro::Task<> readPublishedPorts();
    static QString previewPortRange(qint64 base);
    // The first host ports of the preview blocks a start tries, in order: the override's alone, or
    // blocks outside the ephemeral range (then inside it), from one this data directory's hash picks.
    QList<qint64> previewHostBlocks() const;
    // Hands the routes to the proxy on this process's lease, opening one when none stands; true
    // once the proxy holds them.
    QCoro::Task<bool> pushRoutes();
    QString lastPushError; // why the last push of the routes failed
    // The proxy outlives the process that handed it its sessions: at the start, before this
    // process has attached anything, the sessions a crashed process left are emptied, and a proxy
    // whose script keeps routes apart from any lease (one of an older version) is removed, with
    // whatever real credentials it still holds. Does nothing once a sandbox is attached; never fails.
    // Ends early once `cut` is cancelled: the start-up's engine steps share one deadline.
    QCoro::Task<> dropLeftoverRoutes(CancellationToken cut = {});
    // While routes stand and no lease holds them (the last one was refused), opens one again now
    // and then.
    void startWatchdog();
    // Ends this process's lease, and with it every route the proxy holds for it, waiting at
    // most `waitMs` for the proxy to let go. Blocks the calling thread: for a quit.
    void endLease(int waitMs);
    // The version of the proxy: of its script, which says it as it starts, and of how its
    // container is made, the first field of its version label. A change to either raises it.
    static constexpr int ScriptVersion = 9;
    // The version label of a proxy container started now with `tools`, given the label of the
    // running one (a caller without tools keeps the tools of the caller before it).
    QString proxyVersion(const std::optional<QString> &tools, const QString &runningLabel) const;
    // `hostBase` is the first of the 20 host ports the slots are published on; with none, the
    // engine picks them.
    QStringList proxyRunArguments(const QString &version, const std::optional<QString> &tools,
                                  std::optional<qint64> hostBase) const;
    QCoro::Task<Result<void, DockerError>> startProxy(std::optional<QString> tools);
    QCoro::Task<Result<void, DockerError>> ensureProxy(std::optional<QString> tools);
    QCoro::Task<Result<Group, DockerError>> ensureGroup(QString key);
    QCoro::Task<Result<SandboxAttachment, DockerError>> attach(QString key, QString label, QStringList allow, bool open,
                                                               std::optional<QString> tools);
    QCoro::Task<Result<void, DockerError>> setModelRoute(SandboxAttachment attachment, ModelRelayRoute route);
    // Gives a free preview slot to the app on `port` of the sandbox: the address on the host's
    // loopback where the browser reaches it. Slots come back when the sandbox is released.
    Result<QString, DockerError> openPreview(const SandboxAttachment &attachment, int port, const QString &label);
    // Never fails; gives the hosts the proxy refused this sandbox.
    QCoro::Task<QStringList> release(SandboxAttachment attachment);
    QCoro::Task<> retireGroup(Group group);
    QCoro::Task<QStringList> blockedHosts(QString ip, QDateTime since);
    // The docker arguments that read the proxy's log from a second before `since` on.
    QStringList logSinceArguments(const QDateTime &since) const;

    static QString defaultSubnet(quint32 hash, int offset);
    static quint32 pathHash(const QString &path);
    // An optional sign then digits only, within 64 bits; absent otherwise.
    static std::optional<qint64> decimal(QStringView text);
    // The preview port base that an environment gives (CORVANE_PREVIEW_PORT_BASE, else 7880).
    static qint64 previewPortBase(const QProcessEnvironment &environment);
    // Container port -> host port from "docker port" output, loopback bindings with from <= port < to.
    static QMap<int, int> publishedPorts(const QString &text, int from, int to);
    static QStringList words(const QString &text, const QString &excluding);
    // The hosts the proxy refused `ip`, each once, in the order of the first refusal.
    static QStringList deniedHosts(const QString &log, const QString &ip);

    qint64 previewBase = 7880;
    // Read at creation; tests give a range of their own.
    PortRange ephemeralPorts;
    QMap<int, Preview> previews;
    QMap<int, int> hostPorts;
    QString suffix;
    QString subnet;
    quint32 hash = 0;
    QMap<QString, Session> sessions;
    QMap<QString, ModelRoute> routes;
    QMap<QString, Group> groups;
    QSet<int> foreignBlocks;
    std::optional<QString> ensuredImage;
    std::optional<QString> ensuredTools;
    std::optional<QString> proxyStartedAt;
    std::optional<SharedResult<QStringList>> leftoverCleanup;
    int ownerLock = -1;
    QSet<int> reserving;
    QSet<int> retiring;
    // The image the proxy runs from: always one the app builds itself, never a project's, as
    // the proxy holds every sandbox's credential and the authority's key.
    QString proxyImage;
    std::optional<SharedResult<Result<void, DockerError>>> proxyTask;
    QMap<QString, SharedResult<Result<Group, DockerError>>> groupTasks;
    std::optional<SharedResult<bool>> pushTask;
    bool watchdog = false;
    // The channel on which the proxy holds this process's routes; none until the first push.
    std::unique_ptr<EgressLease> lease;
    // The lease's program and arguments; empty: docker exec of the proxy script's lease end.
    // Tests put a stand-in here.
    QStringList leaseCommand;
    Clock *clock = nullptr;
    // Cancelling it ends the readiness wait of the start under way, whose container then goes.
    CancellationToken stopping;
    // The docker program by default; tests put a scripted one here.
    DockerRunner dockerRunner;
    // Tests give a fixed id; empty means the data directory's own.
    QString instance;

private:
    // Starts a lease (docker exec of the proxy script's lease end, or `leaseCommand`).
    QCoro::Task<> openLease();

    QString m_dataDirectory;
};

// Creates `path` with its parents and sets its permissions (octal, as for chmod).
Result<void, DockerError> ensureDirectory(const QString &path, int mode);

} // namespace corvane
