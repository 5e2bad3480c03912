/*
 * Runs the sandbox network code against a scripted Docker: each ScriptedDocker pairs a reply
 * function with the list of calls it received, and install() connects it to a proxy. The tests set
 * a subnet and the block bookkeeping (groups, retiring, reserving, foreignBlocks), run a coroutine
 * to its end, then check the exact Docker arguments and what the bookkeeping holds afterwards. A
 * /20 subnet is divided into 128 blocks of 32 addresses, one per group, and most expected numbers
 * follow from that. A conflict moves on to another block or subnet, while other errors end the
 * attempt.
 */
#include "sandbox/docker/EgressProxy.h"
#include "ScriptedDocker.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {


// The /27 argument of a "network create" call.
QString subnetArgument(const QStringList &create)
{
    // For a call without "--subnet", indexOf() gives -1 and the first word comes back, so a reply
    // function may use this on any call. An index past the end gives an empty string and not a
    // crash.
    return create.value(create.indexOf(QStringLiteral("--subnet")) + 1);
}

// Runs the createGroup() coroutine to completion and hands back its result as a plain value. The
// optional starts empty because the result exists only once the coroutine has run.
Result<EgressProxy::Group, DockerError> createdGroup(EgressProxy &proxy, const QString &key)
{
    std::optional<Result<EgressProxy::Group, DockerError>> created;
    // The lambda and the captured references must outlive the coroutine. They do as long as
    // runTask() waits for the task, because the temporary lambda lives until the end of this
    // statement; the dereference that follows relies on the same wait.
    runTask([&]() -> QCoro::Task<> { created.emplace(co_await proxy.createGroup(key)); }());
    return std::move(*created);
}

} // namespace

class EgressNetworksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addresses_data();
    void addresses();
    void nextFreeAddress();
    void createGroup();
    void conflictsMoveOn();
    void otherFailures();
    void leftovers();
};

void EgressNetworksTest::addresses_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("host");
    QTest::addColumn<QString>("address");
    QTest::newRow("block 0 proxy") << "172.30.16.0/20" << 0 << 2 << "172.30.16.2";
    QTest::newRow("block 8 crosses an octet") << "172.30.16.0/20" << 8 << 0 << "172.30.17.0";
    QTest::newRow("last block, last sandbox") << "172.30.16.0/20" << 127 << 30 << "172.30.31.254";
    // The /24 changes nothing: block 1, host 3 is still offset 35.
    QTest::newRow("prefix never read") << "10.99.0.0/24" << 1 << 3 << "10.99.0.35";
    QTest::newRow("empty text") << "" << 0 << 2 << "172.30.240.2";
    QTest::newRow("only a slash") << "/" << 0 << 2 << "172.30.240.2";
    QTest::newRow("IPv6 prefix") << "fd00::/20" << 0 << 2 << "172.30.240.2";
    QTest::newRow("host name") << "sandbox.test" << 0 << 2 << "172.30.240.2";
    QTest::newRow("octet out of range") << "172.300.16.0/20" << 0 << 2 << "172.30.240.2";
}

void EgressNetworksTest::addresses()
{
    QFETCH(QString, subnet);
    QFETCH(int, block);
    QFETCH(int, host);
    QFETCH(QString, address);
    QCOMPARE(EgressProxy::address(subnet, block, host), address);
}

void EgressNetworksTest::nextFreeAddress()
{
    EgressProxy proxy(QStringLiteral("/nowhere"), QProcessEnvironment());
    EgressProxy::Group group{QStringLiteral("g"), 1, QStringLiteral("n"), QStringLiteral("172.30.16.34"), {}, QStringLiteral("172.30.16.0/20")};
    proxy.groups.insert(group.key, group);
    QCOMPARE(proxy.nextFreeAddress(group), QStringLiteral("172.30.16.35"));
    // The stored group's members count, not those of the copy handed in.
    proxy.groups[group.key].members.insert(QStringLiteral("172.30.16.35"));
    // An address with a session is taken even if it isn't among the group's members, so the search
    // skips .35 as a member and .36 as a session.
    proxy.sessions.insert(QStringLiteral("172.30.16.36"), {});
    QCOMPARE(proxy.nextFreeAddress(group), QStringLiteral("172.30.16.37"));
    // A subnet move later does not take a group's addresses out of its own network.
    proxy.subnet = QStringLiteral("172.30.32.0/20");
    QCOMPARE(proxy.nextFreeAddress(group), QStringLiteral("172.30.16.37"));
    // Hosts 3 to 30 are all a block can give to sandboxes: 2 is the proxy and 31 is the broadcast
    // address of the /27. Once they are used up the result is nullopt, not an address from the
    // next block.
    for (int host = 3; host <= 30; ++host)
        proxy.groups[group.key].members.insert(EgressProxy::address(group.subnet, 1, host));
    QCOMPARE(proxy.nextFreeAddress(group), std::nullopt);
}

void EgressNetworksTest::createGroup()
{
    QTemporaryDir dir;
    EgressProxy proxy(dir.path(), QProcessEnvironment());
    proxy.instance = QStringLiteral("inst1");
    proxy.subnet = QStringLiteral("172.30.16.0/20");
    // Block 0 belongs to a stored group and block 1 is still being retired, so both are passed
    // over and the new group gets block 2.
    proxy.groups.insert(QStringLiteral("old"), {QStringLiteral("old"), 0, {}, {}, {}, proxy.subnet});
    proxy.retiring.insert(1);
    ScriptedDocker docker{[](const QStringList &) { return ShellResult{}; }, {}};
    docker.install(proxy);

    const auto group = createdGroup(proxy, QStringLiteral("CRV-1"));
    QVERIFY(group.ok());
    const QString network = proxy.networkName(2);
    QCOMPARE(*group, (EgressProxy::Group{QStringLiteral("CRV-1"), 2, network, QStringLiteral("172.30.16.66"), {}, proxy.subnet}));
    // The list is compared whole, so both the order and the absence of further calls are tested:
    // the network has to exist before the proxy can be connected to it. The proxy's address is
    // passed with --ip because the group records that same address as proxyIP.
    QCOMPARE(docker.calls, (QList<QStringList>{
        {QStringLiteral("network"), QStringLiteral("create"), QStringLiteral("--internal"), QStringLiteral("--driver"),
         QStringLiteral("bridge"), QStringLiteral("--subnet"), QStringLiteral("172.30.16.64/27"), QStringLiteral("-o"),
         QStringLiteral("com.docker.network.bridge.inhibit_ipv4=true"), QStringLiteral("--label"),
         QStringLiteral("com.corvane.managed=true"), QStringLiteral("--label"), QStringLiteral("com.corvane.role=sandbox-net"),
         QStringLiteral("--label"), QStringLiteral("com.corvane.instance=inst1"), network},
        {QStringLiteral("network"), QStringLiteral("connect"), QStringLiteral("--ip"), QStringLiteral("172.30.16.66"), network,
         proxy.proxyName()}}));
    // The block stays reserved until the caller stores the group.
    QVERIFY(proxy.reserving.contains(2));
    // The subnet in use is saved to the file the constructor reads, so a later proxy on the same
    // data directory starts from the same range.
    QFile file(proxy.egressFolder() + QStringLiteral("/subnet"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("172.30.16.0/20"));

    // With all 128 blocks reserved, no block is left to try. The message has no Docker text after
    // it because no conflict was reported.
    for (int block = 0; block < 128; ++block)
        proxy.reserving.insert(block);
    QCOMPARE(createdGroup(proxy, QStringLiteral("full")).error().message,
             QStringLiteral("no free sandbox network (128 per range)"));
}

void EgressNetworksTest::conflictsMoveOn()
{
    QTemporaryDir dir;
    EgressProxy proxy(dir.path(), QProcessEnvironment());
    proxy.hash = 0x1A2B3C4D; // default subnet 172.30.208.0/20; the first move is 172.30.224.0/20
    proxy.subnet = EgressProxy::defaultSubnet(proxy.hash, 0);
    // Everything in the first /20 conflicts, in both wordings and any case.
    ScriptedDocker docker{[](const QStringList &call) {
                              const int third = subnetArgument(call).section(QLatin1Char('.'), 2, 2).toInt();
                              if (call.value(1) != QLatin1String("create") || third < 208 || third > 223)
                                  return ShellResult{};
                              return failure(third % 2 ? QStringLiteral("Pool OVERLAPS with other one")
                                                       : QStringLiteral("network with name x already exists"));
                          },
                          {}};
    docker.install(proxy);
    const auto group = createdGroup(proxy, QStringLiteral("k"));
    QVERIFY2(group.ok(), qPrintable(group.ok() ? QString() : group.error().message));
    QCOMPARE(group->subnet, QStringLiteral("172.30.224.0/20"));
    QCOMPARE(group->block, 0);
    QCOMPARE(group->proxyIP, QStringLiteral("172.30.224.2"));
    // 128 refused blocks in the first /20 and one success in the next.
    QCOMPARE(docker.callsOf(QStringLiteral("network"), QStringLiteral("create")).size(), 129);
    // Block numbers are relative to the subnet, so the conflicts noted in the old range must be
    // forgotten on a move, or they would rule out free blocks in the new one.
    QVERIFY(proxy.foreignBlocks.isEmpty());

    // A single conflict only skips that block.
    EgressProxy second(dir.path(), QProcessEnvironment());
    second.subnet = QStringLiteral("172.30.16.0/20");
    // The reply function looks at its own object's call list. A size of 1 during the first call
    // shows that a call is recorded before the reply is asked for. Capturing the object in its own
    // initialiser works because the reference isn't used until later.
    ScriptedDocker once{[&once](const QStringList &call) {
                            return call.value(1) == QLatin1String("create") && once.calls.size() == 1
                                       ? failure(QStringLiteral("Pool overlaps"))
                                       : ShellResult{};
                        },
                        {}};
    once.install(second);
    QCOMPARE(createdGroup(second, QStringLiteral("k"))->block, 1);
    // The subnet stays the same here, so the conflicting block is remembered and won't be tried
    // again in this range.
    QCOMPARE(second.foreignBlocks, QSet<int>{0});

    // Every subnet in conflict: sixteen /20s tried, then the last conflict is reported.
    EgressProxy crowded(dir.path(), QProcessEnvironment());
    ScriptedDocker always{[](const QStringList &) { return failure(QStringLiteral("Pool overlaps")); }, {}};
    always.install(crowded);
    QCOMPARE(createdGroup(crowded, QStringLiteral("k")).error().message,
             QStringLiteral("no free sandbox network (128 per range): Pool overlaps"));
    // 16 subnets of 128 blocks make 2048 calls, each a failed create: with no network made, there
    // is nothing to connect or remove.
    QCOMPARE(always.calls.size(), 16 * 128);
    // Every refused block has to give up its reservation, or failed attempts would use up the
    // range.
    QVERIFY(crowded.reserving.isEmpty());
}

void EgressNetworksTest::otherFailures()
{
    QTemporaryDir dir;
    EgressProxy proxy(dir.path(), QProcessEnvironment());
    ScriptedDocker down{[](const QStringList &) { return failure(QStringLiteral("Cannot connect to the Docker daemon")); }, {}};
    down.install(proxy);
    QCOMPARE(createdGroup(proxy, QStringLiteral("k")).error().message,
             QStringLiteral("could not create ") + proxy.networkName(0) + QStringLiteral(": Cannot connect to the Docker daemon"));
    // An error that isn't a conflict would hit every block alike, so the search stops after one
    // call.
    QCOMPARE(down.calls.size(), 1);
    QVERIFY(proxy.reserving.isEmpty());

    // Create succeeds and connect fails, so the half-made group has to be undone: the last call
    // removes the network again. The same proxy is used as before, and the name still has block 0,
    // which shows that the daemon error didn't mark that block as taken.
    ScriptedDocker noProxy{[](const QStringList &call) {
                               return call.value(1) == QLatin1String("connect") ? failure(QStringLiteral("No such container"))
                                                                                : ShellResult{};
                           },
                           {}};
    noProxy.install(proxy);
    QCOMPARE(createdGroup(proxy, QStringLiteral("k")).error().message,
             QStringLiteral("could not attach the egress proxy to ") + proxy.networkName(0) + QStringLiteral(": No such container"));
    QCOMPARE(noProxy.calls.last(), (QStringList{QStringLiteral("network"), QStringLiteral("rm"), proxy.networkName(0)}));
    QVERIFY(proxy.reserving.isEmpty());
}

// Covers cleanup of networks an earlier run left behind. Four names are inspected: the three
// listed ones with this proxy's prefix, plus the older unnumbered name, which the listing doesn't
// contain.
void EgressNetworksTest::leftovers()
{
    EgressProxy proxy(QStringLiteral("/nowhere"), QProcessEnvironment());
    proxy.instance = QStringLiteral("inst1");
    // This is networkName() without the block number. The listed "corvane-sb-other-4" has another
    // suffix, so it is neither inspected nor removed, and the empty line in the listing is
    // skipped.
    const QString prefix = QStringLiteral("corvane-sb-") + proxy.suffix + QLatin1Char('-');
    const QString oldName = QStringLiteral("corvane-sandbox-") + proxy.suffix;
    ScriptedDocker docker{[&](const QStringList &call) {
                              if (call.value(1) == QLatin1String("ls"))
                                  return ShellResult{0, prefix + QStringLiteral("3\n\n corvane-sb-other-4\n") + prefix + QStringLiteral("5\n") +
                                                            prefix + QStringLiteral("6\n"), {}, false};
                              if (call.value(1) == QLatin1String("inspect")) {
                                  // The inspect reply names the attached containers. Network 5 has
                                  // a sandbox beside the proxy and is left alone; 3 and 6 have
                                  // just the proxy, and the blanks after its name must not count
                                  // as another container.
                                  if (call.last() == prefix + QStringLiteral("5"))
                                      return ShellResult{0, proxy.proxyName() + QStringLiteral(" sandbox-a "), {}, false};
                                  if (call.last() == oldName)
                                      return failure(QStringLiteral("No such network"));
                                  return ShellResult{0, proxy.proxyName() + QStringLiteral(" \n"), {}, false};
                              }
                              if (call.value(1) == QLatin1String("rm") && call.last() == prefix + QStringLiteral("6"))
                                  return failure(QStringLiteral("has active endpoints"));
                              return ShellResult{};
                          },
                          {}};
    docker.install(proxy);
    runTask(proxy.removeLeftoverNetworks());
    QCOMPARE(docker.calls.first().last(), QStringLiteral("label=com.corvane.instance=inst1"));
    QCOMPARE(docker.callsOf(QStringLiteral("network"), QStringLiteral("inspect")).size(), 4);
    const auto removals = docker.callsOf(QStringLiteral("network"), QStringLiteral("rm"));
    // Removal is tried for 3 and 6. Network 5 is in use, and the older name fails its inspection
    // because it doesn't exist.
    QCOMPARE(removals.size(), 2);
    QCOMPARE(removals[0].last(), prefix + QStringLiteral("3"));
    // Docker refuses to remove a network that still has a container attached, so the proxy has to
    // be disconnected by force first.
    QCOMPARE(docker.callsOf(QStringLiteral("network"), QStringLiteral("disconnect")).first(),
             (QStringList{QStringLiteral("network"), QStringLiteral("disconnect"), QStringLiteral("-f"), prefix + QStringLiteral("3"),
                          proxy.proxyName()}));
    // Still used by a sandbox, or refused removal: this process keeps off those blocks.
    QCOMPARE(proxy.foreignBlocks, (QSet<int>{5, 6}));
}

// As the class has Q_OBJECT and is defined in a .cpp file, its moc output is included right after
// this line.
PLINDOR_TEST_MAIN(EgressNetworksTest)
#include "tst_egressnetworks.moc"
