/*
 * Creates, numbers and cleans up the internal docker networks that sandboxes sit on. A block
 * number from 0 to 127 decides both a network's name and its /27 slice of the current range in
 * subnet. createGroup claims a block in reserving, creates the network and connects the proxy
 * container, which must already exist; the Group it returns is not put into groups here. Blocks
 * that docker refuses, and leftovers that cannot be removed, go into foreignBlocks and are passed
 * over. Each docker call can suspend, so other coroutines may change this shared state in between.
 */
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/EgressProxy.h"

#include "git/DataDirectory.h"
#include "process/LoginShellPath.h"
#include "process/Run.h"

#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// A /20 holds 4096 addresses and each network takes a /27 of 32, so 4096 / 32 = 128 blocks. A
// higher count would run past the end of the range.
constexpr int blockCount = 128;
// defaultSubnet knows 16 different /20 ranges, and the one a creation starts in counts as the
// first, so it moves at most 15 times.
constexpr int subnetMoves = 16;

} // namespace

QCoro::Task<ShellResult> EgressProxy::docker(QStringList arguments, std::optional<QByteArray> input, qint64 timeoutMs,
                                             CancellationToken cut)
{
    // The scripted runner gets neither the time limit nor the token; those only take effect with
    // the real program.
    if (dockerRunner)
        co_return co_await dockerRunner(std::move(arguments), std::move(input));
    // Docker is looked up where the runs find it, which in the first seconds waits for the login shell.
    const LoginEnvironment login = co_await loginEnvironment();
    co_return co_await run(dockerProgramPath(login), std::move(arguments), std::nullopt, std::nullopt, std::move(input), timeoutMs,
                           {}, cut);
}

std::array<int, 4> EgressProxy::subnetOctets(const QString &subnet)
{
    const QStringList pieces = subnet.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::array<int, 4> octets{172, 30, 240, 0};
    if (pieces.isEmpty())
        return octets;
    QList<int> numbers;
    for (const QString &piece : pieces.first().split(QLatin1Char('.'))) {
        const auto value = decimal(piece);
        if (value && *value >= 0 && *value <= 255 && !piece.startsWith(QLatin1Char('+')) && !piece.startsWith(QLatin1Char('-')))
            numbers << static_cast<int>(*value);
    }
    if (numbers.size() == 4)
        std::copy(numbers.cbegin(), numbers.cend(), octets.begin());
    return octets;
}

QString EgressProxy::address(const QString &subnet, int block, int host)
{
    const auto octets = subnetOctets(subnet);
    const int n = block * 32 + host;
    return u"%1.%2.%3.%4"_s.arg(octets[0]).arg(octets[1]).arg(octets[2] + n / 256).arg(n % 256);
}

bool EgressProxy::blockInUse(int block) const
{
    // Groups in an earlier range count as well: the network name holds the block but not the
    // subnet, so a block number can stand for only one network at a time.
    if (reserving.contains(block) || retiring.contains(block) || foreignBlocks.contains(block))
        return true;
    return std::any_of(groups.cbegin(), groups.cend(), [block](const Group &group) { return group.block == block; });
}

std::optional<QString> EgressProxy::nextFreeAddress(const Group &group) const
{
    const auto stored = groups.constFind(group.key);
    // The caller's copy may be older than the stored group and lack members that joined since, so
    // the stored one wins when there is one.
    const Group &current = stored != groups.cend() ? *stored : group;
    // Of the 32 addresses, 0 names the network, 2 is the proxy and 31 is the broadcast address,
    // which leaves 28 for sandboxes, starting at 3. With all of them taken the result is empty.
    for (int host = 3; host <= 30; ++host) {
        const QString candidate = address(current.subnet, current.block, host);
        if (!sessions.contains(candidate) && !current.members.contains(candidate))
            return candidate;
    }
    return std::nullopt;
}

QCoro::Task<Result<EgressProxy::Group, DockerError>> EgressProxy::createGroup(QString key)
{
    const QString instanceId = instance.isEmpty() ? instanceID(m_dataDirectory) : instance;
    int moves = 0;
    int conflicts = 0;
    int block = 0;
    QString lastConflict;
    for (;;) {
        while (block < blockCount && blockInUse(block))
            ++block;
        // The range is used up. Without a conflict in this call, this process's own networks and
        // known foreign blocks fill it, and moving would not help, as blocks count across ranges.
        // With conflicts, the next range is tried until all 16 have had their turn.
        if (block >= blockCount) {
            if (conflicts == 0 && lastConflict.isEmpty())
                co_return DockerError{u"no free sandbox network (128 per range)"_s};
            if (conflicts == 0 || moves + 1 == subnetMoves)
                co_return DockerError{u"no free sandbox network (128 per range): "_s + lastConflict};
            ++moves;
            subnet = defaultSubnet(hash, moves);
            // These marks were made against the old range. A block whose name is still taken is
            // found again when docker answers "already exists".
            foreignBlocks.clear();
            conflicts = 0;
            block = 0;
            continue;
        }
        // Claimed before the first wait, as another creation running meanwhile would otherwise
        // pick the same block. Every failure path gives it back; on success it is still in
        // reserving when this returns, so nobody takes it before the group is stored.
        reserving.insert(block);
        const QString network = networkName(block);
        // The subnet may move while this creation waits for docker; the group keeps the one it got.
        const QString groupSubnet = subnet;
        const QStringList create = 
            {u"network"_s, u"create"_s, u"--internal"_s, u"--driver"_s,
             u"bridge"_s, u"--subnet"_s, address(groupSubnet, block, 0) + u"/27"_s,
             u"-o"_s, u"com.docker.network.bridge.inhibit_ipv4=true"_s, u"--label"_s,
             u"com.corvane.managed=true"_s, u"--label"_s, u"com.corvane.role=sandbox-net"_s,
             u"--label"_s, u"com.corvane.instance="_s + instanceId, network};
        const ShellResult created = co_await docker(create);
        if (dockerFailed(created)) {
            reserving.remove(block);
            const QString text = dockerErrorText(created);
            const QString lower = text.toLower();
            // Only an overlapping address range or a taken name is cured by another block. Any
            // other failure would repeat for each block, so it ends the search at once.
            if (!lower.contains(QLatin1String("overlap")) && !lower.contains(QLatin1String("already exists")))
                co_return DockerError{u"could not create "_s + network + u": "_s + text};
            foreignBlocks.insert(block);
            ++conflicts;
            lastConflict = text;
            ++block;
            continue;
        }
        // The next process reads this file in its constructor and starts in the range that worked.
        // A failed write is ignored, since the network itself is already there.
        if (ensureDirectory(egressFolder(), 0755)) {
            QSaveFile file(egressFolder() + u"/subnet"_s);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(subnet.toUtf8());
                file.commit();
            }
        }
        const QString proxyIP = address(groupSubnet, block, 2);
        const QStringList connect = {u"network"_s, u"connect"_s, u"--ip"_s, proxyIP, network, proxyName()};
        const ShellResult attached = co_await docker(connect);
        if (dockerFailed(attached)) {
            const QStringList removal = {u"network"_s, u"rm"_s, network};
            // Takes the half-made network away so that the block can be used again. If this fails
            // too, a later creation meets "already exists" and goes on to the next block.
            co_await docker(removal);
            reserving.remove(block);
            co_return DockerError{u"could not attach the egress proxy to "_s + network + u": "_s
                                  + dockerErrorText(attached)};
        }
        Group group;
        group.key = key;
        group.block = block;
        group.network = network;
        group.proxyIP = proxyIP;
        group.subnet = groupSubnet;
        co_return group;
    }
}

QStringList EgressProxy::networksInUse() const
{
    QStringList names;
    for (const Group &group : groups)
        names << group.network;
    for (const int block : retiring) {
        const QString name = networkName(block);
        // A block being retired may still have its group in groups, so the name could otherwise
        // appear twice.
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QCoro::Task<QStringList> EgressProxy::removeLeftoverNetworksOnce()
{
    if (leftoverCleanup) {
        const SharedResult<QStringList> running = *leftoverCleanup;
        co_await running;
        co_return QStringList();
    }
    const SharedResult<QStringList> mine = share(removeLeftoverNetworks());
    // Stored before the wait, so a second caller finds it and waits for the same run. It is not
    // reset here, which is what makes the clean-up happen once.
    leftoverCleanup = mine;
    co_return co_await mine;
}

// Looks at neither groups nor reserving: a network of this process with only the proxy on it would
// count as a leftover and go. It therefore has to run before the first createGroup.
QCoro::Task<QStringList> EgressProxy::removeLeftoverNetworks()
{
    QStringList removed;
    const QString instanceId = instance.isEmpty() ? instanceID(m_dataDirectory) : instance;
    const QStringList listing = {u"network"_s, u"ls"_s, u"--format"_s,
                                                u"{{.Name}}"_s, u"--filter"_s,
                                                u"label=com.corvane.role=sandbox-net"_s, u"--filter"_s,
                                                u"label=com.corvane.instance="_s + instanceId};
    const ShellResult listed = co_await docker(listing);
    const QString prefix = u"corvane-sb-"_s + suffix + QLatin1Char('-');
    const QString oldName = u"corvane-sandbox-"_s + suffix;
    QStringList names;
    for (const QString &line : listed.stdout.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = line.trimmed();
        if (name.startsWith(prefix))
            names << name;
    }
    // This name has no block number and is tried without having been listed. If there is no such
    // network, the inspection fails and the loop moves on.
    names << oldName;
    for (const QString &name : std::as_const(names)) {
        const QStringList inspection = {u"network"_s, u"inspect"_s, u"--format"_s,
                                                       u"{{range .Containers}}{{.Name}} {{end}}"_s, name};
        const ShellResult inspected = co_await docker(inspection);
        if (dockerFailed(inspected))
            continue;
        // Nobody but the proxy is attached. Docker refuses to remove a network with attached
        // containers, so the proxy is disconnected first; that result is ignored, as the proxy may
        // not have been on it, and the removal decides.
        if (words(inspected.stdout, proxyName()).isEmpty()) {
            const QStringList disconnect = {u"network"_s, u"disconnect"_s, u"-f"_s, name, proxyName()};
            co_await docker(disconnect);
            const QStringList removalAgain = {u"network"_s, u"rm"_s, name};
            if (!dockerFailed(co_await docker(removalAgain))) {
                removed << name;
                continue;
            }
        }
        if (name == oldName)
            continue;
        // Still in use by someone, or would not go: keep this process off that block.
        const auto number = decimal(name.split(QLatin1Char('-'), Qt::SkipEmptyParts).last());
        // A name ending in "-7" marks block 7, which createGroup then skips through blockInUse.
        if (number)
            foreignBlocks.insert(static_cast<int>(*number));
    }
    co_return removed;
}

} // namespace corvane
