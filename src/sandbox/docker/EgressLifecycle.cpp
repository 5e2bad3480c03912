#include "sandbox/docker/EgressProxy.h"

#include "agent/ResolvedGateway.h"
#include "git/DataDirectory.h"
#include "platform/Clock.h"
#include "sandbox/docker/AgentContainer.h"
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/DockerMonitor.h"
#include "process/ChildEnvironment.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

constexpr int previewSlots = 20;

Clock &clockOf(Clock *clock)
{
    return clock ? *clock : Clock::system();
}

// What the engine says when a host port of a published range is held by another program, or by
// another container of its own.
bool portWasTaken(const QString &error)
{
    return error.contains(u"address already in use"_s) || error.contains(u"port is already allocated"_s);
}

} // namespace

QCoro::Task<Result<void, DockerError>> EgressProxy::waitUntilReady(CancellationToken cancel)
{
    const QString ca = egressFolder() + u"/ca/"_s;
    for (int pass = 0; pass < 100; ++pass) {
        const QStringList logsCommand = {u"logs"_s, proxyName()};
        const ShellResult logs = co_await docker(logsCommand);
        if ((logs.stdout + logs.stderr).contains(u"\"event\":\"started\""_s) && QFileInfo::exists(ca + u"ca.pem"_s)
            && QFileInfo::exists(ca + u"bundle.pem"_s))
            co_return Result<void, DockerError>{};
        const QStringList inspectCommand = {u"inspect"_s, u"-f"_s, u"{{.State.Running}}"_s, proxyName()};
        const ShellResult running = co_await docker(inspectCommand);
        if (running.stdout.trimmed() != u"true"_s)
            co_return DockerError{u"the egress proxy stopped: "_s + dockerErrorText(logs)};
        if (!co_await clockOf(clock).sleep(150, cancel))
            co_return DockerError{u"the wait for the egress proxy was cancelled"_s};
    }
    co_return DockerError{u"the egress proxy didn't start"_s};
}

QCoro::Task<> EgressProxy::readPublishedPorts()
{
    const QStringList command = {u"port"_s, proxyName()};
    const ShellResult listed = co_await docker(command);
    hostPorts = publishedPorts(listed.stdout, int(previewBase), int(previewBase) + previewSlots);
}

QString EgressProxy::previewPortRange(qint64 base)
{
    return QString::number(base) + u'-' + QString::number(base + previewSlots - 1);
}

QList<qint64> EgressProxy::previewHostBlocks() const
{
    // The override as it is: one out of range is the engine's to refuse, not ours to wrap.
    if (const auto override = decimal(QProcessEnvironment::systemEnvironment().value(u"CORVANE_PREVIEW_PORT_BASE"_s)))
        return {*override};
    QList<qint64> blocks;
    for (const int first : portBlocksOutside(ephemeralPorts, previewSlots, hash))
        blocks << first;
    return blocks;
}

QCoro::Task<bool> EgressProxy::pushRoutes()
{
    // Each push waits for the one before, so the proxy gets the routes in call order and the
    // last call's snapshot last.
    const std::optional<SharedResult<bool>> previous = pushTask;
    const QByteArray document = routesJson();
    const bool none = routes.isEmpty();
    auto push = [](QPointer<EgressProxy> self, std::optional<SharedResult<bool>> before, QByteArray body, bool none) -> QCoro::Task<bool> {
        if (before)
            co_await *before;
        if (!self)
            co_return false;
        if (!self->lease || !self->lease->running()) {
            // Without a lease the proxy holds no route of this process: no routes is what it has.
            if (none)
                co_return true;
            co_await self->openLease();
            if (!self)
                co_return false;
        }
        // The routes go in on the lease's input, so they are in no argument and no file.
        const std::optional<QString> refused = co_await self->lease->hand(body, 30000);
        if (!refused)
            co_return true;
        if (self)
            self->lastPushError = *refused;
        qWarning("action=egress_routes outcome=failed reason=%s", qUtf8Printable(*refused));
        co_return false;
    };
    const SharedResult<bool> mine = share(push(QPointer<EgressProxy>(this), previous, document, none));
    pushTask = mine;
    co_return co_await mine;
}

QCoro::Task<> EgressProxy::openLease()
{
    QPointer<EgressProxy> self(this);
    QStringList command = leaseCommand;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (command.isEmpty()) {
        // Docker is looked up where the runs find it, with the environment they get.
        const LoginEnvironment login = co_await loginEnvironment();
        if (!self)
            co_return;
        environment = toProcessEnvironment(childEnvironment(login));
        command = QStringList{dockerProgramPath(login), u"exec"_s, u"-i"_s, proxyName(), u"node"_s, u"/etc/corvane/proxy.js"_s, u"lease"_s};
    }
    lease = std::make_unique<EgressLease>(command, environment, clockOf(clock));
    // A lease the proxy held ends by itself when the proxy does (Docker restarting it): its routes
    // went with it and go in again on a new one. One that never held was refused, and is left to
    // the watchdog rather than tried again at once.
    EgressLease *opened = lease.get();
    lease->onEnded = [self, opened] {
        if (self && self->lease.get() == opened && opened->held() && !self->routes.isEmpty())
            startDetached([](QPointer<EgressProxy> proxy) -> QCoro::Task<> {
                if (proxy)
                    co_await proxy->pushRoutes();
            }(self));
    };
    lease->start();
}

void EgressProxy::endLease(int waitMs)
{
    if (lease)
        lease->end(waitMs);
}

QCoro::Task<> EgressProxy::dropLeftoverRoutes(CancellationToken cut)
{
    if (!sessions.isEmpty() || !routes.isEmpty())
        co_return;
    // A policy only where a proxy ever ran: a start with no Docker run makes no egress folder.
    if (QFileInfo::exists(egressFolder() + u"/policy.json"_s))
        (void)writePolicy();
    // A proxy of this script version holds routes only on the lease of a process that lives, and
    // none of this instance's lives yet. An older one may keep a crashed process's routes where
    // no lease ends them: it goes, as the first start would replace it anyway.
    const QStringList inspectCommand = {u"inspect"_s, u"--format"_s,
                                        u"{{.State.Running}}\t{{index .Config.Labels \"com.corvane.egress\"}}"_s, proxyName()};
    const ShellResult inspected = co_await docker(inspectCommand, std::nullopt, 15000, cut);
    const QStringList fields = inspected.stdout.trimmed().split(u'\t');
    if (dockerFailed(inspected) || cut.isCancelled() || fields.value(0) != u"true"_s
        || fields.value(1).section(u'|', 0, 0) == QString::number(ScriptVersion))
        co_return;
    const QStringList removal = {u"rm"_s, u"-f"_s, proxyName()};
    co_await docker(removal, std::nullopt, 15000, cut);
}

void EgressProxy::startWatchdog()
{
    if (watchdog)
        return;
    watchdog = true;
    startDetached([](QPointer<EgressProxy> self) -> QCoro::Task<> {
        while (self) {
            co_await clockOf(self->clock).sleep(20000);
            if (!self)
                co_return;
            if (self->routes.isEmpty() || (self->lease && self->lease->running()))
                continue;
            co_await self->pushRoutes();
        }
    }(QPointer<EgressProxy>(this)));
}

QString EgressProxy::proxyVersion(const std::optional<QString> &tools, const QString &runningLabel) const
{
    QString effective = tools.value_or(QString());
    if (!tools) {
        const QString part = runningLabel.section(u'#', 1, 1);
        if (runningLabel.contains(u'#') && !part.isEmpty() && part != u"-"_s)
            effective = part;
    }
    const auto override = decimal(QProcessEnvironment::systemEnvironment().value(u"CORVANE_PREVIEW_PORT_BASE"_s));
    const QString instanceId = instance.isEmpty() ? instanceID(m_dataDirectory) : instance;
    return QString::number(ScriptVersion) + u'|' + proxyImage + u'|' + (override ? QString::number(*override) : u"auto"_s) + u'|' + instanceId + u'#'
        + (effective.isEmpty() ? u"-"_s : effective);
}

QStringList EgressProxy::proxyRunArguments(const QString &version, const std::optional<QString> &tools,
                                           std::optional<qint64> hostBase) const
{
    const QString instanceId = instance.isEmpty() ? instanceID(m_dataDirectory) : instance;
    const QString hostPart = hostBase ? previewPortRange(*hostBase) : QString();
    const QString folder = egressFolder();
    // The proxy writes the authority's key into the mounted folder, so it runs as the user who
    // owns that folder; the key then stays private to that user.
    const auto user = ContainerUser::host();
    const QString owner = user ? QString::number(user->uid) : u"1000"_s;
    const QString group = user ? QString::number(user->gid) : u"1000"_s;
    // Never pulled: a missing image is reported, not fetched from a public registry.
    QStringList arguments = {u"run"_s, u"-d"_s, u"--pull"_s, u"never"_s, u"--name"_s, proxyName(),
                             u"--restart"_s, u"unless-stopped"_s,
                             u"--label"_s, u"com.corvane.managed=true"_s, u"--label"_s, u"com.corvane.egress="_s + version,
                             u"--label"_s, u"com.corvane.instance="_s + instanceId, u"--label"_s, u"com.corvane.role=egress"_s,
                             u"--add-host"_s, dockerHostAlias() + u":host-gateway"_s};
    if (user)
        arguments << u"--user"_s << owner + u':' + group;
    arguments << u"--read-only"_s << u"--cap-drop"_s << u"ALL"_s << u"--security-opt"_s << u"no-new-privileges"_s
              << u"--pids-limit"_s << u"256"_s << u"--memory"_s << u"256m"_s << u"--tmpfs"_s
              << u"/run/corvane:rw,noexec,nosuid,nodev,size=1m,mode=0700,uid="_s + owner + u",gid="_s + group << u"-v"_s
              << folder + u":/etc/corvane:ro"_s << u"-v"_s << folder + u"/ca:/ca"_s << u"-p"_s
              << u"127.0.0.1:"_s + hostPart + u':' + previewPortRange(previewBase) << u"-e"_s
              << u"PREVIEW_BASE="_s + QString::number(previewBase) << u"-e"_s << u"PREVIEW_SLOTS=20"_s << u"-e"_s
              << u"TOOLS_PORT=7870"_s << u"-e"_s << u"RELAY_PORT=3129"_s << u"-e"_s
              << u"CA_NAME=Plindor sandbox egress "_s + suffix;
    if (tools && !tools->isEmpty())
        arguments << u"-e"_s << u"TOOLS_TARGET="_s + *tools;
    arguments << u"--entrypoint"_s << u"node"_s << proxyImage << u"/etc/corvane/proxy.js"_s;
    return arguments;
}

QCoro::Task<Result<void, DockerError>> EgressProxy::startProxy(std::optional<QString> tools)
{
    co_await removeLeftoverNetworksOnce();
    if (auto written = writeProxyScript(); !written)
        co_return written.error();
    if (sessions.isEmpty()) {
        if (auto written = writePolicy(); !written)
            co_return written.error();
    }
    if (auto made = ensureDirectory(egressFolder() + u"/ca"_s, 0700); !made)
        co_return made.error();
    const QStringList inspectCommand = {u"inspect"_s, u"--format"_s,
                                        u"{{.State.Running}}\t{{.State.StartedAt}}\t{{index .Config.Labels \"com.corvane.egress\"}}"_s,
                                        proxyName()};
    const ShellResult inspected = co_await docker(inspectCommand);
    const QStringList fields = inspected.stdout.trimmed().split(u'\t');
    const bool running = !dockerFailed(inspected) && fields.value(0) == u"true"_s;
    const QString label = fields.size() == 3 ? fields[2] : QString();
    std::optional<QString> effective = tools;
    const QString version = proxyVersion(tools, label);
    if (!effective) {
        const QString kept = version.section(u'#', 1);
        if (kept != u"-"_s)
            effective = kept;
    }
    if (running && fields.size() == 3 && fields[2] == version) {
        if (ensuredImage != proxyImage || hostPorts.isEmpty())
            co_await readPublishedPorts();
        ensuredImage = proxyImage;
        ensuredTools = effective;
        if (proxyStartedAt != fields[1]) {
            proxyStartedAt = fields[1];
            if (!routes.isEmpty())
                co_await pushRoutes();
        }
        co_return Result<void, DockerError>{};
    }

    const QStringList removal = {u"rm"_s, u"-f"_s, proxyName()};
    co_await docker(removal);
    // The slots' host ports are chosen here, outside the ephemeral range where it leaves room (the
    // last blocks tried lie inside it, for a range that spans every port): an engine left to pick
    // them takes the low end of that range, where other programs' sockets and other engines'
    // published blocks sit unseen by it, and a start then fails. A block held by someone else is
    // reported by the engine, and the next block is tried; with an override the ports are fixed.
    const QList<qint64> blocks = previewHostBlocks();
    ShellResult started;
    for (qsizetype tried = 0;;) {
        const std::optional<qint64> hostBase = blocks.isEmpty() ? std::nullopt : std::optional<qint64>(blocks[tried]);
        started = co_await docker(proxyRunArguments(version, effective, hostBase));
        if (!dockerFailed(started) || ++tried >= blocks.size() || !portWasTaken(dockerErrorText(started)))
            break;
        co_await docker(removal); // the container the failed run left created
    }
    if (dockerFailed(started))
        co_return DockerError{u"could not start the egress proxy: "_s + dockerErrorText(started)};
    // A container that cannot join its networks or never becomes ready must not be adopted as
    // healthy by the next start, which would skip both checks: remove it again.
    for (const Group &group : std::as_const(groups)) {
        const QStringList connect = {u"network"_s, u"connect"_s, u"--ip"_s, group.proxyIP, group.network, proxyName()};
        const ShellResult connected = co_await docker(connect);
        if (dockerFailed(connected)) {
            co_await docker(removal);
            co_return DockerError{u"could not attach the egress proxy to "_s + group.network + u": "_s + dockerErrorText(connected)};
        }
    }
    if (auto ready = co_await waitUntilReady(stopping); !ready) {
        co_await docker(removal);
        co_return ready.error();
    }
    ensuredImage = proxyImage;
    ensuredTools = effective;
    const QStringList startedAtCommand = {u"inspect"_s, u"--format"_s, u"{{.State.StartedAt}}"_s, proxyName()};
    proxyStartedAt = (co_await docker(startedAtCommand)).stdout.trimmed();
    co_await readPublishedPorts();
    if (!routes.isEmpty())
        co_await pushRoutes();
    co_return Result<void, DockerError>{};
}

QCoro::Task<Result<void, DockerError>> EgressProxy::ensureProxy(std::optional<QString> tools)
{
    // One start at a time, and every caller runs a start of its own after those under way.
    while (proxyTask) {
        const SharedResult<Result<void, DockerError>> current = *proxyTask;
        co_await current;
        if (proxyTask && *proxyTask == current)
            break;
    }
    const auto mine = share(startProxy(std::move(tools)));
    proxyTask = mine;
    const Result<void, DockerError> outcome = co_await mine;
    if (proxyTask && *proxyTask == mine)
        proxyTask.reset();
    co_return outcome;
}

QCoro::Task<Result<EgressProxy::Group, DockerError>> EgressProxy::ensureGroup(QString key)
{
    if (groups.contains(key))
        co_return groups.value(key);
    if (groupTasks.contains(key)) {
        const auto running = groupTasks.value(key);
        const Result<Group, DockerError> shared = co_await running;
        if (!shared)
            co_return shared.error();
        co_return groups.contains(key) ? groups.value(key) : shared.value();
    }
    const auto creation = share(createGroup(key));
    groupTasks.insert(key, creation);
    const Result<Group, DockerError> created = co_await creation;
    if (!created) {
        if (groupTasks.contains(key) && groupTasks.value(key) == creation)
            groupTasks.remove(key);
        co_return created.error();
    }
    if (!groups.contains(key))
        groups.insert(key, created.value());
    reserving.remove(created->block);
    co_return groups.value(key);
}

QCoro::Task<Result<SandboxAttachment, DockerError>> EgressProxy::attach(QString key, QString label, QStringList allow, bool open,
                                                                         std::optional<QString> tools)
{
    if (auto locked = acquireOwnerLock(); !locked)
        co_return locked.error();
    if (auto started = co_await ensureProxy(tools); !started)
        co_return started.error();
    const auto group = co_await ensureGroup(key);
    if (!group)
        co_return group.error();
    const auto address = nextFreeAddress(group.value());
    if (!address)
        co_return DockerError{u"no free sandbox addresses on "_s + group->network};
    // A group released meanwhile stays gone; the address is only held in one that is still there.
    if (groups.contains(key))
        groups[key].members.insert(*address);
    sessions.insert(*address, Session{label, open ? u"open"_s : u"allowlist"_s, allow});
    if (auto written = writePolicy(); !written) {
        // Nothing of this sandbox may stay behind: its address and session go back.
        sessions.remove(*address);
        if (groups.contains(key))
            groups[key].members.remove(*address);
        co_return written.error();
    }
    SandboxAttachment attachment;
    attachment.network = group->network;
    attachment.ip = *address;
    attachment.proxyIP = group->proxyIP;
    if (ensuredTools)
        attachment.toolsBase = u"http://"_s + group->proxyIP + u":7870"_s;
    attachment.startedAt = clockOf(clock).wallNow();
    attachment.caDirectory = egressFolder() + u"/ca"_s;
    co_return attachment;
}

QCoro::Task<Result<void, DockerError>> EgressProxy::setModelRoute(SandboxAttachment attachment, ModelRelayRoute route)
{
    if (!sessions.contains(attachment.ip) || route.upstream.isEmpty())
        co_return Result<void, DockerError>{};
    QString base = route.upstream;
    base.replace(u"127.0.0.1"_s, dockerHostAlias());
    base.replace(u"localhost"_s, dockerHostAlias());
    ModelRoute stored{base, std::nullopt, std::nullopt};
    if (route.credentialKind == ModelRelayRoute::Credential::bearer) {
        stored.kind = u"bearer"_s;
        stored.secret = route.credential;
    } else if (route.credentialKind == ModelRelayRoute::Credential::apiKey) {
        stored.kind = u"api_key"_s;
        stored.secret = route.credential;
    }
    routes.insert(attachment.ip, stored);
    if (!co_await pushRoutes())
        co_return DockerError{u"could not hand the model credential to the egress proxy: "_s + lastPushError};
    startWatchdog();
    co_return Result<void, DockerError>{};
}

Result<QString, DockerError> EgressProxy::openPreview(const SandboxAttachment &attachment, int port, const QString &label)
{
    int slot = int(previewBase);
    while (previews.contains(slot) && slot < previewBase + previewSlots)
        ++slot;
    if (slot >= previewBase + previewSlots)
        return DockerError{u"all "_s + QString::number(previewSlots) + u" preview slots are in use"_s};
    if (!hostPorts.contains(slot))
        return DockerError{u"the preview port isn't published yet"_s};
    previews.insert(slot, Preview{attachment.ip, port, label});
    if (auto written = writePolicy(); !written)
        return written.error();
    return u"http://127.0.0.1:"_s + QString::number(hostPorts.value(slot)) + u'/';
}

QCoro::Task<QStringList> EgressProxy::release(SandboxAttachment attachment)
{
    const QString ip = attachment.ip;
    sessions.remove(ip);
    for (auto it = previews.begin(); it != previews.end();)
        it = it->ip == ip ? previews.erase(it) : std::next(it);
    (void)writePolicy();
    QPointer<EgressProxy> self(this);
    if (routes.remove(ip) > 0)
        co_await pushRoutes();
    if (!self)
        co_return QStringList();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (!it->members.contains(ip))
            continue;
        it->members.remove(ip);
        if (it->members.isEmpty()) {
            const Group emptied = *it;
            groups.erase(it);
            groupTasks.remove(emptied.key);
            retiring.insert(emptied.block);
            startDetached(retireGroup(emptied));
        }
        break;
    }
    co_return co_await blockedHosts(ip, attachment.startedAt);
}

QCoro::Task<> EgressProxy::retireGroup(Group group)
{
    // Nobody waits for this: it ends, wherever it is, once the proxy object is gone.
    QPointer<EgressProxy> self(this);
    retiring.insert(group.block);
    for (int attempt = 0;;) {
        const QStringList disconnect = {u"network"_s, u"disconnect"_s, u"-f"_s, group.network, proxyName()};
        co_await docker(disconnect, std::nullopt, 30000);
        if (!self)
            co_return;
        const QStringList removal = {u"network"_s, u"rm"_s, group.network};
        const ShellResult removing = co_await docker(removal, std::nullopt, 30000);
        // A network that is gone already (the quit's clean-up, or a hand) is as good as removed.
        const bool removed = !dockerFailed(removing) || dockerErrorText(removing).contains(u"not found"_s);
        if (!self)
            co_return;
        if (removed) {
            retiring.remove(group.block);
            co_return;
        }
        co_await clockOf(clock).sleep(2000);
        if (!self)
            co_return;
        if (++attempt == 15) {
            foreignBlocks.insert(group.block);
            retiring.remove(group.block);
            co_return;
        }
    }
}

QStringList EgressProxy::logSinceArguments(const QDateTime &since) const
{
    return {u"logs"_s, u"--since"_s, QString::number(since.toSecsSinceEpoch() - 1), proxyName()};
}

QCoro::Task<QStringList> EgressProxy::blockedHosts(QString ip, QDateTime since)
{
    const ShellResult logs = co_await docker(logSinceArguments(since), std::nullopt, 15000);
    co_return deniedHosts(logs.stdout + u'\n' + logs.stderr, ip);
}

} // namespace corvane
