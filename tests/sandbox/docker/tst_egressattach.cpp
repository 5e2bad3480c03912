#include "agent/ResolvedGateway.h"
#include "platform/Clock.h"
#include "sandbox/docker/EgressProxy.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ScriptedDocker.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

template<typename T>
T awaited(QCoro::Task<T> task)
{
    std::optional<T> out;
    runTask([&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); }());
    return std::move(*out);
}

template<typename T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, std::optional<T> &out)
{
    out.emplace(co_await std::move(task));
}

const char *const deniedLine = R"({"t":1,"ip":"172.30.16.3","host":"blocked.test","port":443,"decision":"deny"})";

// The scripted engine and data directory, with a decision log that denies one host and a proxy
// publishing its ports on both address families.
struct Fixture : ScriptedEgressProxy
{
    Fixture()
    {
        decisionLog = QString::fromLatin1(deniedLine);
        publishedPorts = QStringLiteral("7880/tcp -> 127.0.0.1:55001\n7880/tcp -> [::]:55001\n7900/tcp -> 127.0.0.1:1\n");
    }
};

// The preview port base override for one test, or none; the run's own comes back after it.
struct PreviewPortBase
{
    explicit PreviewPortBase(const QString &value) : saved(qgetenv(name)), had(qEnvironmentVariableIsSet(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }
    ~PreviewPortBase()
    {
        if (had)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
    static constexpr const char *name = "CORVANE_PREVIEW_PORT_BASE";
    QByteArray saved;
    bool had;
};

} // namespace

class EgressAttachTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runArguments();
    void freshStartThenReuse();
    void takenHostPortIsTriedAgain_data();
    void takenHostPortIsTriedAgain();
    void hostBlocksOutsideTheEphemeralRange();
    void halfStartedProxyIsRemoved_data();
    void halfStartedProxyIsRemoved();
    void attachAndRelease();
    void addressesRunOut();
    void ownerLockRefusesSecondProcess();
    void failedAttachLeavesNothing();
    void modelRoutes();
    void previewSlots();
    void pushesKeepCallOrder();
    void leaseOpensAgainWhenTheProxyRestarts();
    void endingTheLeaseWaitsForTheProxy();
    void waitersEndWhenTheProxyIsGone_data();
    void waitersEndWhenTheProxyIsGone();
};

void EgressAttachTest::runArguments()
{
    Fixture f;
    const QString version = f.proxy.proxyVersion(QStringLiteral("host.docker.internal:4000"), {});
    QCOMPARE(version, QStringLiteral("9|corvane-agent:latest|auto|inst1#host.docker.internal:4000"));
    // A caller without tools keeps those of the running proxy, so the container is not replaced.
    QCOMPARE(f.proxy.proxyVersion(std::nullopt, version), version);
    QCOMPARE(f.proxy.proxyVersion(std::nullopt, QStringLiteral("9|x|auto|inst1#-")),
             QStringLiteral("9|corvane-agent:latest|auto|inst1#-"));

    const QStringList arguments = f.proxy.proxyRunArguments(version, QStringLiteral("host.docker.internal:4000"), 61020);
    const auto after = [&](const QString &flag) { return arguments.value(arguments.indexOf(flag) + 1); };
    QCOMPARE(after(QStringLiteral("-p")), QStringLiteral("127.0.0.1:61020-61039:7880-7899"));
    const QStringList enginePicks = f.proxy.proxyRunArguments(version, std::nullopt, std::nullopt);
    QCOMPARE(enginePicks.value(enginePicks.indexOf(QStringLiteral("-p")) + 1), QStringLiteral("127.0.0.1::7880-7899"));
    QCOMPARE(after(QStringLiteral("--pull")), QStringLiteral("never"));
    QVERIFY(arguments.contains(QStringLiteral("TOOLS_TARGET=host.docker.internal:4000")));
    QVERIFY(arguments.contains(QStringLiteral("com.corvane.egress=") + version));
    QVERIFY(!arguments.contains(QStringLiteral("--network")));
    // The image is the app's own, whatever a project asks for, and the entry point is the script.
    QCOMPARE(arguments.mid(arguments.size() - 4),
             (QStringList{QStringLiteral("--entrypoint"), QStringLiteral("node"), QStringLiteral("corvane-agent:latest"),
                          QStringLiteral("/etc/corvane/proxy.js")}));
    QCOMPARE(after(QStringLiteral("--user")), QString::number(::getuid()) + QLatin1Char(':') + QString::number(::getgid()));
    QVERIFY(!f.proxy.proxyRunArguments(version, std::nullopt, 61020).join(u' ').contains(QLatin1String("TOOLS_TARGET")));
}

void EgressAttachTest::freshStartThenReuse()
{
    Fixture f;
    f.proxy.groups.insert(QStringLiteral("g"), {QStringLiteral("g"), 4, f.proxy.networkName(4), QStringLiteral("172.30.16.130"), {},
                                                f.proxy.subnet});
    QVERIFY(awaited(f.proxy.ensureProxy(QStringLiteral("host.docker.internal:4000"))).ok());
    QCOMPARE(f.docker.callsOf(QStringLiteral("rm")).size(), 1);
    QCOMPARE(f.docker.callsOf(QStringLiteral("run")).size(), 1);
    QCOMPARE(f.docker.callsOf(QStringLiteral("network"), QStringLiteral("connect")).first(),
             (QStringList{QStringLiteral("network"), QStringLiteral("connect"), QStringLiteral("--ip"), QStringLiteral("172.30.16.130"),
                          f.proxy.networkName(4), f.proxy.proxyName()}));
    QCOMPARE(f.proxy.hostPorts, (QMap<int, int>{{7880, 55001}}));
    QCOMPARE(f.proxy.ensuredTools, QStringLiteral("host.docker.internal:4000"));
    QCOMPARE(f.proxy.proxyStartedAt, QStringLiteral("T1"));
    QVERIFY(QFile::exists(f.proxy.egressFolder() + QStringLiteral("/proxy.js")));
    QVERIFY(QFile::exists(f.proxy.egressFolder() + QStringLiteral("/policy.json")));
    QVERIFY(!f.proxy.lease); // no routes, no lease

    // The running container carries the expected label: kept, and a terminal without tools keeps them.
    f.runningLabel = f.proxy.proxyVersion(QStringLiteral("host.docker.internal:4000"), {});
    f.docker.calls.clear();
    QVERIFY(awaited(f.proxy.ensureProxy(std::nullopt)).ok());
    QVERIFY(f.docker.callsOf(QStringLiteral("run")).isEmpty());
    QVERIFY(f.docker.callsOf(QStringLiteral("rm")).isEmpty());
    QVERIFY(f.docker.callsOf(QStringLiteral("port")).isEmpty());
    QVERIFY(f.docker.callsOf(QStringLiteral("network"), QStringLiteral("ls")).isEmpty()); // leftovers once per process
    QCOMPARE(f.proxy.ensuredTools, QStringLiteral("host.docker.internal:4000"));
}

// The preview host ports come from blocks outside the ephemeral range, and a block that another
// program or container holds moves the start on to the next one; every other failure ends it.
// An override's ports are fixed: a taken one is reported at once.
void EgressAttachTest::takenHostPortIsTriedAgain_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<int>("ephemeralFirst"); // the kernel's ephemeral range, to 63999 or 65535
    QTest::addColumn<int>("refusals");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("published");
    QTest::addColumn<bool>("started");

    const QString inUse = QStringLiteral("docker: Error response from daemon: driver failed programming external connectivity on "
                                         "endpoint x: Error starting userland proxy: listen tcp4 127.0.0.1:%1: bind: address already in use");
    const QString allocated = QStringLiteral("docker: Error response from daemon: driver failed programming external connectivity on "
                                             "endpoint x: Bind for 127.0.0.1:%1 failed: port is already allocated");
    // With the range 20000-63999 the blocks are 64000, 64020, ... 65500 (76 of them) above it,
    // then 19980, 19960, ... below.
    QTest::newRow("first block free") << QString() << 20000 << 0 << inUse
                                      << QStringList{QStringLiteral("127.0.0.1:64580-64599:7880-7899")} << true;
    QTest::newRow("two blocks held")
        << QString() << 20000 << 2 << allocated
        << QStringList{QStringLiteral("127.0.0.1:64580-64599:7880-7899"), QStringLiteral("127.0.0.1:64600-64619:7880-7899"),
                       QStringLiteral("127.0.0.1:64620-64639:7880-7899")}
        << true;
    QTest::newRow("another failure ends the start")
        << QString() << 20000 << 1 << QStringLiteral("docker: Error response from daemon: No such image: corvane-agent:latest")
        << QStringList{QStringLiteral("127.0.0.1:64580-64599:7880-7899")} << false;
    QTest::newRow("an override is fixed") << QStringLiteral("8000") << 20000 << 1 << inUse
                                          << QStringList{QStringLiteral("127.0.0.1:8000-8019:8000-8019")} << false;
    // A range of 1024-65535 leaves no port outside it: the blocks are its own, from the 30th
    // (1024 + 29 * 20) on, never the engine's pick at the low end where other engines' blocks sit.
    QTest::newRow("no room outside the range, a block held")
        << QString() << 1024 << 1 << inUse
        << QStringList{QStringLiteral("127.0.0.1:1604-1623:7880-7899"), QStringLiteral("127.0.0.1:1624-1643:7880-7899")} << true;
}

void EgressAttachTest::takenHostPortIsTriedAgain()
{
    QFETCH(QString, override);
    QFETCH(int, ephemeralFirst);
    QFETCH(int, refusals);
    QFETCH(QString, refusal);
    QFETCH(QStringList, published);
    QFETCH(bool, started);

    const PreviewPortBase environment(override);
    Fixture f;
    f.proxy.ephemeralPorts = ephemeralFirst == 1024 ? PortRange{1024, 65535} : PortRange{20000, 63999};
    f.proxy.hash = 29; // the 30th block above the range first
    if (!override.isEmpty())
        f.proxy.previewBase = override.toInt();
    const auto answer = f.docker.answer;
    f.docker.answer = [&](const QStringList &call) {
        if (call.value(0) == QLatin1String("run") && refusals > 0) {
            --refusals;
            return failure(refusal.arg(call.value(call.indexOf(QStringLiteral("-p")) + 1).section(u':', 1, 1).section(u'-', 0, 0)));
        }
        return answer(call);
    };
    const auto outcome = awaited(f.proxy.ensureProxy(std::nullopt));
    QStringList tried;
    for (const QStringList &run : f.docker.callsOf(QStringLiteral("run")))
        tried << run.value(run.indexOf(QStringLiteral("-p")) + 1);
    QCOMPARE(tried, published);
    QCOMPARE(outcome.ok(), started);
    if (!started)
        QVERIFY(outcome.error().description().startsWith(QLatin1String("could not start the egress proxy: docker: Error response")));
    // Every failed run's container goes before the next run.
    QCOMPARE(f.docker.callsOf(QStringLiteral("rm")).size(), published.size());
}

// The blocks above the range come first, round from the one the seed picks, then those below it
// downwards; none of them reaches into the range or under 1024. Last come the range's own blocks,
// round from the seed, which are all a range without room outside it leaves.
void EgressAttachTest::hostBlocksOutsideTheEphemeralRange()
{
    const QList<int> blocks = portBlocksOutside(PortRange{20000, 63999}, 20, 75);
    QCOMPARE(blocks.size(), 76 + 948 + 2200);
    QCOMPARE(blocks.mid(0, 3), (QList<int>{65500, 64000, 64020}));
    QCOMPARE(blocks.mid(76, 2), (QList<int>{19980, 19960}));
    QCOMPARE(blocks.value(76 + 947), 1040);
    QCOMPARE(blocks.mid(76 + 948, 2), (QList<int>{21500, 21520}));
    QCOMPARE(blocks.last(), 21480);
    const QList<int> whole = portBlocksOutside(PortRange{1024, 65535}, 20, 3);
    QCOMPARE(whole.size(), 3225);
    QCOMPARE(whole.first(), 1084);
    QCOMPARE(*std::max_element(whole.cbegin(), whole.cend()), 65504); // 65504-65523: none past 65535
    QCOMPARE(parsePortRange(QStringLiteral("32768\t60999\n")), (PortRange{32768, 60999}));
    QVERIFY(!parsePortRange(QStringLiteral("60999 32768")));
    QVERIFY(!parsePortRange(QStringLiteral("32768")));
}

// A container that started but could not join its networks, stopped, or was given up on while
// waiting is never adopted later as healthy: it goes again.
void EgressAttachTest::halfStartedProxyIsRemoved_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("stopped") << "stopped" << "the egress proxy stopped: Error: EACCES /ca/ca-key.pem";
    QTest::newRow("network connect failed")
        << "connect" << "could not attach the egress proxy to %1: Error response from daemon: network not found";
    QTest::newRow("readiness wait cancelled") << "cancelled" << "the wait for the egress proxy was cancelled";
}

void EgressAttachTest::halfStartedProxyIsRemoved()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);

    Fixture f;
    ManualClock clock;
    f.proxy.clock = &clock;
    f.proxy.groups.insert(QStringLiteral("g"), {QStringLiteral("g"), 4, f.proxy.networkName(4), QStringLiteral("172.30.16.130"), {},
                                                f.proxy.subnet});
    const auto answer = f.docker.answer;
    f.docker.answer = [&](const QStringList &call) {
        if (failure == QLatin1String("connect") && call.value(1) == QLatin1String("connect"))
            return test::failure(QStringLiteral("Error response from daemon: network not found"));
        if (failure == QLatin1String("cancelled") && call.value(0) == QLatin1String("logs"))
            return output(QString()); // running, but never announces itself
        return answer(call);
    };
    f.started = failure != QLatin1String("stopped");

    std::optional<Result<void, DockerError>> outcome;
    startDetached(awaitInto(f.proxy.ensureProxy(std::nullopt), outcome));
    if (failure == QLatin1String("cancelled")) {
        QVERIFY(waitUntil([&] { return clock.pendingTimers() == 1; })); // in the pause between two looks
        QVERIFY(!outcome);
        f.proxy.stopping.cancel();
    }
    QVERIFY(waitUntil([&] { return outcome.has_value(); }));
    QVERIFY(!outcome->ok());
    QCOMPARE(outcome->error().message, message.arg(f.proxy.networkName(4)));
    QCOMPARE(f.docker.calls.last(), (QStringList{QStringLiteral("rm"), QStringLiteral("-f"), f.proxy.proxyName()}));
    if (failure == QLatin1String("connect"))
        QVERIFY(f.docker.callsOf(QStringLiteral("logs")).isEmpty()); // no wait for a proxy cut off from its sandboxes
    QVERIFY(!f.proxy.ensuredImage);
    QVERIFY(!f.proxy.proxyTask);
}

void EgressAttachTest::attachAndRelease()
{
    Fixture f;
    // Two sandboxes of one new group at once: one network, two addresses.
    std::optional<Result<SandboxAttachment, DockerError>> first;
    std::optional<Result<SandboxAttachment, DockerError>> second;
    runTask([&]() -> QCoro::Task<> {
        auto a = f.proxy.attach(QStringLiteral("CRV-1"), QStringLiteral("CRV-1 agent"), {QStringLiteral("*.sample.test")}, false,
                                QStringLiteral("host.docker.internal:4000"));
        auto b = f.proxy.attach(QStringLiteral("CRV-1"), QStringLiteral("CRV-1 db"), {}, true, std::nullopt);
        first.emplace(co_await std::move(a));
        second.emplace(co_await std::move(b));
    }());
    QVERIFY(first->ok() && second->ok());
    QCOMPARE(f.docker.callsOf(QStringLiteral("network"), QStringLiteral("create")).size(), 1);
    QCOMPARE(f.docker.callsOf(QStringLiteral("run")).size(), 1);
    const SandboxAttachment a = first->value();
    QCOMPARE(a.network, f.proxy.networkName(0));
    QCOMPARE(a.proxyIP, QStringLiteral("172.30.16.2"));
    QCOMPARE(QSet<QString>({a.ip, second->value().ip}), QSet<QString>({QStringLiteral("172.30.16.3"), QStringLiteral("172.30.16.4")}));
    QCOMPARE(a.toolsBase, QStringLiteral("http://172.30.16.2:7870"));
    QCOMPARE(a.caDirectory, f.proxy.egressFolder() + QStringLiteral("/ca"));
    QVERIFY(f.proxy.reserving.isEmpty());
    QFile policy(f.proxy.egressFolder() + QStringLiteral("/policy.json"));
    QVERIFY(policy.open(QIODevice::ReadOnly));
    const QByteArray written = policy.readAll();
    const QByteArray agentSession = R"("172.30.16.3":{"allow":["*.sample.test"],"label":"CRV-1 agent","mode":"allowlist"})";
    const QByteArray openSession = R"("mode":"open")";
    QVERIFY(written.contains(agentSession));
    QVERIFY(written.contains(openSession));

    // One of two leaves: the group and its network stay.
    QCOMPARE(awaited(f.proxy.release(a)), QStringList{QStringLiteral("blocked.test")});
    QVERIFY(f.proxy.groups.contains(QStringLiteral("CRV-1")));
    QVERIFY(!f.proxy.sessions.contains(a.ip));
    const QStringList removal{QStringLiteral("network"), QStringLiteral("rm"), a.network};
    QVERIFY(!f.docker.calls.contains(removal));
    QVERIFY(f.docker.callsOf(QStringLiteral("exec")).isEmpty()); // no route, no push

    // The last one leaves: the network goes, and then its block is free again.
    awaited(f.proxy.release(second->value()));
    QVERIFY(f.proxy.groups.isEmpty());
    QVERIFY(f.proxy.groupTasks.isEmpty());
    QVERIFY(waitUntil([&] { return f.proxy.retiring.isEmpty(); }));
    QCOMPARE(f.docker.calls.count(removal), 1);
    QVERIFY(!f.proxy.blockInUse(0));
}

void EgressAttachTest::addressesRunOut()
{
    Fixture f;
    QList<SandboxAttachment> attached;
    for (int i = 0; i < 28; ++i)
        attached << awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt)).value();
    const auto full = awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt));
    QCOMPARE(full.error().message, QStringLiteral("no free sandbox addresses on ") + f.proxy.networkName(0));
    QCOMPARE(f.proxy.sessions.size(), 28);
    awaited(f.proxy.release(attached[4]));
    QCOMPARE(awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt))->ip, attached[4].ip);
}

void EgressAttachTest::ownerLockRefusesSecondProcess()
{
    Fixture f;
    QVERIFY(awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt)).ok());
    EgressProxy other(f.dir.path(), QProcessEnvironment());
    ScriptedDocker untouched{[](const QStringList &) { return ShellResult{}; }, {}, {}, {}, {}};
    untouched.install(other);
    const auto refused = awaited(other.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt));
    QVERIFY(refused.error().message.startsWith(QLatin1String("another Plindor process is using")));
    QVERIFY(untouched.calls.isEmpty());
}

void EgressAttachTest::failedAttachLeavesNothing()
{
    Fixture f;
    QVERIFY(awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt)).ok());
    const QString policy = f.proxy.egressFolder() + QStringLiteral("/policy.json");
    QVERIFY(QFile::remove(policy));
    QVERIFY(QDir().mkpath(policy + QStringLiteral("/in-the-way")));
    const auto failed = awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt));
    QCOMPARE(failed.error().message, QStringLiteral("could not replace the egress policy"));
    QCOMPARE(f.proxy.sessions.keys(), QStringList{QStringLiteral("172.30.16.3")});
    QCOMPARE(f.proxy.groups.value(QStringLiteral("g")).members, QSet<QString>{QStringLiteral("172.30.16.3")});
}

void EgressAttachTest::modelRoutes()
{
    Fixture f;
    const auto attachment = awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt)).value();
    ModelRelayRoute route;
    route.upstream = QStringLiteral("http://localhost:4000/v1");
    route.credentialKind = ModelRelayRoute::Credential::apiKey;
    route.credential = QStringLiteral("sk-real");
    QVERIFY(awaited(f.proxy.setModelRoute(attachment, route)).ok());
    // The key travels on the lease's input only, never in an argument or a file of the data directory.
    const QByteArray expected = R"({"172.30.16.3":{"base":"http://)" + dockerHostAlias().toUtf8()
        + R"(:4000/v1","kind":"api_key","secret":"sk-real"}})";
    QCOMPARE(f.leaseLines(), QList<QByteArray>{R"({"id":1,"routes":)" + expected + "}"});
    QVERIFY(!f.proxy.leaseCommand.join(u' ').contains(QLatin1String("sk-real")));
    for (const QStringList &call : std::as_const(f.docker.calls))
        QVERIFY(!call.join(u' ').contains(QLatin1String("sk-real")));
    QDirIterator files(f.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("sk-real"), qPrintable(file.fileName()));
    }

    // Withdrawn from the proxy on the same lease; a released sandbox's route goes nowhere.
    awaited(f.proxy.release(attachment));
    QCOMPARE(f.leaseLines().value(1), QByteArray(R"({"id":2,"routes":{}})"));
    QVERIFY(awaited(f.proxy.setModelRoute(attachment, route)).ok());
    QCOMPARE(f.leaseLines().size(), 2);
    QCOMPARE(f.leasesOpened(), 1);

    // A lease docker refuses: the run's error says what docker said, and the route waits.
    const auto again = awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt)).value();
    f.proxy.lease.reset();
    f.proxy.leaseCommand = {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                            QStringLiteral("echo 'Error response from daemon: No such container: gone' >&2; exit 1")};
    const QString refused = awaited(f.proxy.setModelRoute(again, route)).error().message;
    QCOMPARE(refused, QStringLiteral("could not hand the model credential to the egress proxy: exit 1: Error response from "
                                     "daemon: No such container: gone"));
    QVERIFY(f.proxy.routes.contains(again.ip));
    // With no lease standing, the proxy holds nothing of this process: taking the last route away
    // asks nothing of it.
    const EgressLease *refusedLease = f.proxy.lease.get();
    awaited(f.proxy.release(again));
    QCOMPARE(f.proxy.lease.get(), refusedLease);
}

void EgressAttachTest::previewSlots()
{
    Fixture f;
    const auto a = awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("a"), {}, false, std::nullopt)).value();
    const auto b = awaited(f.proxy.attach(QStringLiteral("g"), QStringLiteral("b"), {}, false, std::nullopt)).value();
    f.proxy.hostPorts.clear();
    QCOMPARE(f.proxy.openPreview(a, 3000, QStringLiteral("app")).error().message, QStringLiteral("the preview port isn't published yet"));
    QVERIFY(f.proxy.previews.isEmpty());
    for (int slot = 7880; slot < 7900; ++slot)
        f.proxy.hostPorts.insert(slot, slot + 50000);
    // The same sandbox and port twice: two slots, two addresses, always on the host's loopback.
    QCOMPARE(f.proxy.openPreview(a, 3000, QStringLiteral("app")).value(), QStringLiteral("http://127.0.0.1:57880/"));
    QCOMPARE(f.proxy.openPreview(a, 3000, QStringLiteral("app")).value(), QStringLiteral("http://127.0.0.1:57881/"));
    QCOMPARE(f.proxy.openPreview(b, 5173, QStringLiteral("b")).value(), QStringLiteral("http://127.0.0.1:57882/"));
    for (int i = 3; i < 20; ++i)
        QVERIFY(f.proxy.openPreview(b, 5173, QStringLiteral("b")).ok());
    QCOMPARE(f.proxy.openPreview(b, 1, QStringLiteral("b")).error().message, QStringLiteral("all 20 preview slots are in use"));
    // Releasing a sandbox frees its slots; the lowest free one goes next.
    awaited(f.proxy.release(a));
    QCOMPARE(f.proxy.previews.size(), 18);
    QCOMPARE(f.proxy.openPreview(b, 1, QStringLiteral("b")).value(), QStringLiteral("http://127.0.0.1:57880/"));
}

void EgressAttachTest::pushesKeepCallOrder()
{
    Fixture f;
    f.proxy.routes.insert(QStringLiteral("a"), {QStringLiteral("http://one"), std::nullopt, std::nullopt});
    std::optional<bool> firstDone;
    std::optional<bool> secondDone;
    runTask([&]() -> QCoro::Task<> {
        auto firstPush = f.proxy.pushRoutes();
        f.proxy.routes.insert(QStringLiteral("b"), {QStringLiteral("http://two"), std::nullopt, std::nullopt});
        auto secondPush = f.proxy.pushRoutes();
        firstDone = co_await std::move(firstPush);
        secondDone = co_await std::move(secondPush);
    }());
    QCOMPARE(firstDone, true);
    QCOMPARE(secondDone, true);
    const QList<QByteArray> lines = f.leaseLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(!lines[0].contains("two"));
    QVERIFY(lines[1].contains("two"));
    QCOMPARE(f.leasesOpened(), 1); // the second push found the lease the first one opened
}

// A lease the proxy held ends by itself when the proxy restarts, its routes with it: they go in
// again at once on a new lease. A lease that is refused is not opened again at once, but by the
// watchdog, and only while routes stand.
void EgressAttachTest::leaseOpensAgainWhenTheProxyRestarts()
{
    Fixture f;
    ManualClock clock;
    f.proxy.clock = &clock;
    // The first lease holds one document, then its proxy goes.
    const QString marker = f.leaseFolder.path() + QStringLiteral("/restarted");
    f.proxy.leaseCommand = leaseStandIn(f.leaseFolder.path(),
                                        QStringLiteral("if [ ! -e '%1' ]; then touch '%1'; read -r line; printf '%s\\n' \"$line\" >> \"$0/lines\"; "
                                                       "echo '{\"id\":1,\"ok\":true}'; exit 0; fi")
                                            .arg(marker));
    f.proxy.routes.insert(QStringLiteral("a"), {QStringLiteral("http://one"), std::nullopt, std::nullopt});
    QVERIFY(awaited(f.proxy.pushRoutes()));
    QVERIFY2(waitUntil([&] { return f.leaseLines().size() == 2; }), "the routes did not go in again");
    QCOMPARE(f.leasesOpened(), 2);
    QCOMPARE(f.leaseLines()[0], f.leaseLines()[1]);
    QVERIFY(waitUntil([&] { return f.proxy.lease && f.proxy.lease->held(); }));

    // Refused: nothing is tried until the watchdog looks, and then only with routes standing.
    f.proxy.lease.reset();
    f.proxy.leaseCommand = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo >> \"$0/leases\"; exit 1"),
                            f.leaseFolder.path()};
    QVERIFY(!awaited(f.proxy.pushRoutes()));
    const EgressLease *refused = f.proxy.lease.get();
    QCoreApplication::processEvents(); // what its end posted
    QCOMPARE(f.proxy.lease.get(), refused);
    f.proxy.startWatchdog();
    clock.advance(20000);
    QVERIFY(waitUntil([&] { return f.proxy.lease.get() != refused && !f.proxy.lease->running(); }));
    QVERIFY(waitUntil([&] { return clock.pendingTimers() == 1; })); // asleep again
    f.proxy.routes.clear();
    refused = f.proxy.lease.get();
    clock.advance(20000);
    QVERIFY(waitUntil([&] { return clock.pendingTimers() == 1; }));
    QCOMPARE(f.proxy.lease.get(), refused);
    f.proxy.startWatchdog();
    QCOMPARE(clock.pendingTimers(), 1);
}

// A quit ends the lease, and with no event loop left to turn, waits until the proxy's end has
// let go: the routes are gone before the process is.
void EgressAttachTest::endingTheLeaseWaitsForTheProxy()
{
    Fixture f;
    f.proxy.endLease(30000); // none yet: nothing to end
    f.proxy.routes.insert(QStringLiteral("a"), {QStringLiteral("http://one"), QStringLiteral("bearer"), QStringLiteral("k")});
    QVERIFY(awaited(f.proxy.pushRoutes()));
    QCOMPARE(f.leasesEnded(), 0);
    f.proxy.endLease(30000);
    QCOMPARE(f.leasesEnded(), 1);
    QVERIFY(!f.proxy.lease->running());
}

// The watchdog, a network's retirement and a queued routes push run with nobody waiting for them;
// the proxy object may go while one of them waits, and then it ends without touching it.
void EgressAttachTest::waitersEndWhenTheProxyIsGone_data()
{
    QTest::addColumn<QString>("waiter");
    QTest::newRow("watchdog") << "watchdog";
    QTest::newRow("network retirement") << "retire";
    QTest::newRow("queued routes push") << "push";
}

void EgressAttachTest::waitersEndWhenTheProxyIsGone()
{
    QFETCH(QString, waiter);
    Fixture f;
    ManualClock clock;
    auto proxy = std::make_unique<EgressProxy>(f.dir.path(), QProcessEnvironment());
    proxy->instance = f.proxy.instance;
    proxy->proxyImage = f.proxy.proxyImage;
    proxy->subnet = f.proxy.subnet;
    proxy->clock = &clock;
    f.docker.install(*proxy);
    const EgressProxy::ModelRoute route{QStringLiteral("http://one"), std::nullopt, std::nullopt};

    if (waiter == QLatin1String("watchdog")) {
        proxy->routes.insert(QStringLiteral("a"), route);
        proxy->startWatchdog();
        QCOMPARE(clock.pendingTimers(), 1);
    } else if (waiter == QLatin1String("retire")) {
        const auto attachment = awaited(proxy->attach(QStringLiteral("g"), QStringLiteral("s"), {}, false, std::nullopt)).value();
        f.docker.hold = [](const QStringList &call) { return call.value(1) == QLatin1String("disconnect"); };
        awaited(proxy->release(attachment));
        QVERIFY(f.docker.gate); // the retirement waits for its disconnect
    } else {
        // A proxy that takes the routes and never answers.
        proxy->leaseCommand = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec cat > /dev/null")};
        proxy->routes.insert(QStringLiteral("a"), route);
        std::optional<bool> first;
        std::optional<bool> second;
        startDetached(awaitInto(proxy->pushRoutes(), first));
        startDetached(awaitInto(proxy->pushRoutes(), second)); // queued behind the first
        QVERIFY(waitUntil([&] { return proxy->lease && proxy->lease->running(); }));
        QCOMPARE(clock.pendingTimers(), 1); // the first waits for its answer
    }
    const qsizetype before = f.docker.calls.size();

    proxy.reset();
    f.docker.hold = {};
    f.docker.releaseHeld();
    clock.advance(20000);
    QTest::qWait(20);
    QCOMPARE(f.docker.calls.size(), before); // nothing more asked of docker for a proxy that is gone
    QCOMPARE(clock.pendingTimers(), 0);
}

PLINDOR_TEST_MAIN(EgressAttachTest)
#include "tst_egressattach.moc"
