/*
 * Checks that an AppModel on a test host brings its remote servers with it, both those already in
 * servers.json and those in a file that becomes readable only later. Each test prepares the data
 * directory before it constructs the model, and stacks the keychain, vault, token vault and clock
 * beneath it. Servers are then looked up by id to see that they have a connection. Both tests end
 * by removing their servers and running the token vault's pending work to its end.
 */
#include "RemoteTestSupport.h"
#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/FakeServerDaemon.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// A test host's model on an in-memory keyring.
AppModel::Dependencies dependencies(SecretsVault &vault, RemoteTokenVault &tokens, Clock &clock)
{
    AppModel::Dependencies deps;
    deps.secrets = std::make_shared<SecretsStore>(vault);
    // The clock and the token vault go in as raw pointers, so the caller must keep them alive
    // longer than the model. The tests declare them before it, so they are destroyed after it.
    deps.clock = &clock;
    deps.remoteTokens = &tokens;
    deps.testHost = true;
    return deps;
}

} // namespace

class AppWiringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savedServersComeWithTheModel();
    void serversOfAFileThatReadsLateAreConnected();
};

void AppWiringTest::savedServersComeWithTheModel()
{
    TestEnvironment env;
    FakeServerDaemon daemon;
    daemon.installDaemon();
    daemon.setProjects({{QStringLiteral("web"), QString()}});
    RemoteServer server;
    server.name = QStringLiteral("box");
    server.url = daemon.url();
    server.username = QStringLiteral("ana");
    QDir().mkpath(env.dataDirectory());
    QFile file(env.dataDirectory() + QStringLiteral("/servers.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(JSONValue::array({server.toJson()}).jsonData());
    // Closing flushes QFile's buffer. The model constructed below would otherwise find an empty or
    // partial file.
    file.close();

    SecretsVault vault(std::make_shared<MemoryKeychain>());
    RemoteTokenVault tokens(vault);
    ManualClock clock;
    AppModel model(dependencies(vault, tokens, clock));
    // Nothing has been connected yet: the list comes from the file alone, and its id must survive
    // the round trip because the lookups below use it.
    QCOMPARE(model.remote().servers(), QList<RemoteServer>{server});

    // The sidebar's requests open their sheets, and each request notifies again.
    QSignalSpy targets(&model, &AppModel::serverProjectTargetChanged);
    AppModel::ServerProjectTarget target;
    target.server = server.id;
    model.setServerProjectTarget(target);
    // Same target again on purpose. A setter that skipped equal values would give one signal
    // instead of two.
    model.setServerProjectTarget(target);
    QCOMPARE(targets.size(), 2);
    model.setShowingAddServer(true);
    QVERIFY(model.showingAddServer());

    // A server project's mirror is found like a local project's orchestrator.
    model.remote().connectSavedServers(&model);
    RemoteConnection *connection = model.remote().connection(server.id);
    QVERIFY(connection);
    QVERIFY(settle(connection->signIn(QStringLiteral("secret"))).ok());
    Orchestrator *mirror = connection->mirror(QStringLiteral("web"));
    QVERIFY(mirror);
    QCOMPARE(model.orchestratorFor(mirror->project().id), mirror);
    model.remote().removeServer(server.id);
    runTask(tokens.drained());
}

// A servers.json that failed to read at the start keeps its servers: once it reads (at the next
// save), they join those added meanwhile, and each is connected as the saved ones are at start.
void AppWiringTest::serversOfAFileThatReadsLateAreConnected()
{
    TestEnvironment env;
    const auto named = [](const QString &name) {
        RemoteServer server;
        server.name = name;
        server.url = QStringLiteral("https://") + name + QStringLiteral(".example.com");
        server.username = QStringLiteral("ana");
        server.trust = RemoteServer::Trust::publicCertificate;
        return server;
    };
    const RemoteServer stored = named(QStringLiteral("stored"));
    const QString path = env.dataDirectory() + QStringLiteral("/servers.json");
    // In place before the model exists, so that its first read of the file fails.
    FailingRead failing(path);
    QVERIFY(failing.made());

    SecretsVault vault(std::make_shared<MemoryKeychain>());
    RemoteTokenVault tokens(vault);
    ManualClock clock;
    AppModel model(dependencies(vault, tokens, clock));
    model.remote().connectSavedServers(&model);
    QVERIFY(model.remote().servers().isEmpty());
    const RemoteServer early = named(QStringLiteral("early"));
    // Added while the stored list is still unread. The new server is connected at once, and saving
    // it must not cost the stored one its place.
    model.remote().add(early);
    QVERIFY(model.remote().connection(early.id));

    // The file now holds only "stored". Adding "late" triggers the save that reads it, which gives
    // stored, early and late: three servers.
    QVERIFY(failing.replaceWith(JSONValue::array({stored.toJson()}).jsonData()));
    const RemoteServer late = named(QStringLiteral("late"));
    model.remote().add(late);
    QCOMPARE(model.remote().servers().size(), 3);
    for (const RemoteServer &server : {stored, early, late})
        QVERIFY2(model.remote().connection(server.id), qPrintable(server.name));
    for (const RemoteServer &server : {stored, early, late})
        model.remote().removeServer(server.id);
    runTask(tokens.drained());
}

// The class is declared in a .cpp file, so its generated meta-object code has to be included
// below.
PLINDOR_TEST_MAIN(AppWiringTest)
#include "tst_appwiring.moc"
