/*
 * Exercises a store of remote servers and its per-server connections against fake daemons,
 * checking the servers file, the stored token, the connection status and the mirrored projects.
 * Each test builds its RemoteStore from options(), and a connection exists once the server has
 * been added and connectSavedServers has attached the host. Tests that need a session go through
 * signIn, then provoke one event, such as a sign-out, a removal or a late answer, and compare what
 * is left. Vault writes are queued, so tokens are read back through storedToken, which lets the
 * queue drain first.
 */
#include "RemoteTestSupport.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "platform/Clock.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The id is left as RemoteServer makes it. Tests that add several servers look their connections
// up by id, so they rely on those ids differing. Trust keeps its default too, and a test that
// wants a public certificate sets it afterwards.
RemoteServer serverAt(const QString &url, const QString &fingerprint = {})
{
    RemoteServer s;
    s.name = QStringLiteral("box");
    s.url = url;
    s.username = QStringLiteral("ana");
    s.fingerprint = fingerprint;
    return s;
}

} // namespace

class RemoteConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void serversFileNeverLosesAServer();
    void aFailedSaveIsReported();
    void addingNormalisesTheFingerprint();
    void addingServersOverTLS();
    void signInWithOneTimeCodeMirrorsTheProjects();
    void launchChecksTheStoredToken_data();
    void launchChecksTheStoredToken();
    void signOutAndRemovalLeaveNoToken();
    void signingInAgainWhileTheLogoutIsInFlight();
    void aProjectListAnsweredAfterSignOutMirrorsNothing();
    void removingASignedInServerDeletesItsToken();
    void rejectedSessionAndCertificateEndTheMirrors();

private:
    RemoteStore::Options options();
    std::optional<QString> storedToken(const RemoteServer &server);
    std::unique_ptr<RemoteStore> signedInStore(FakeServerDaemon &daemon, RemoteServer &server);

    // Holds servers.json and the generated certificates; resetting it deletes the folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<MemoryKeychain> m_keychain;
    // Has to outlive m_vault, which is built on a reference to it.
    std::unique_ptr<SecretsVault> m_secrets;
    std::unique_ptr<RemoteTokenVault> m_vault;
    // Passed to stores by address and not renewed by init, so one clock serves the whole run.
    ManualClock m_clock;
    // Attached to stores by address. The stores are locals of the tests, so the host outlives
    // them.
    MirrorHost m_host;
    // Filled by the log callback from options(); a test that looks at the first line depends on
    // init having cleared it.
    QStringList m_logs;
};

// Runs before each test function and each data row. The fresh keychain keeps a token written by
// one test from turning up in the next.
void RemoteConnectionTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_keychain = std::make_shared<MemoryKeychain>();
    m_secrets = std::make_unique<SecretsVault>(m_keychain);
    m_vault = std::make_unique<RemoteTokenVault>(*m_secrets);
    m_logs.clear();
}

// Runs after each test, failed ones included. The vault goes first because it refers to the
// secrets beneath it.
void RemoteConnectionTest::cleanup()
{
    m_vault.reset();
    m_secrets.reset();
    m_dir.reset();
}

// Stores built from these options within one test share the same file and vault, so a second store
// sees what the first one saved.
RemoteStore::Options RemoteConnectionTest::options()
{
    RemoteStore::Options o;
    o.path = m_dir->filePath(QStringLiteral("servers.json"));
    o.vault = m_vault.get();
    o.clock = &m_clock;
    // The callback captures the fixture, so a store made from these options must not outlive it.
    o.log = [this](const QString &line) { m_logs << line; };
    return o;
}

// Returns the raw vault entry, binding included, so callers compare it with storedTokenValue and
// not with a bare token. Empty means that no entry exists. Draining first matters: a queued write
// or deletion could otherwise be missed.
std::optional<QString> RemoteConnectionTest::storedToken(const RemoteServer &server)
{
    runTask(m_vault->drained());
    return settle(m_vault->read(remoteTokenAccount(server.id)));
}

// A store holding one signed-in server of `daemon`, which serves the project "web".
std::unique_ptr<RemoteStore> RemoteConnectionTest::signedInStore(FakeServerDaemon &daemon, RemoteServer &server)
{
    // The daemon needs its projects before the sign-in, because signing in also fetches the
    // project list.
    daemon.installDaemon();
    daemon.setProjects({{QStringLiteral("web"), QString()}});
    auto store = std::make_unique<RemoteStore>(options());
    store->connectSavedServers(&m_host);
    // Handed back through the reference so that the caller has the id to look up the connection
    // and the token.
    server = serverAt(daemon.url());
    store->add(server);
    // A null store lets the caller's QVERIFY end the test at the right place.
    if (!settle(store->connection(server.id)->signIn(QStringLiteral("secret"))).ok())
        return nullptr;
    return store;
}

// Saving must carry along entries the store can't read, and a file it can't read at all must
// survive as a backup.
void RemoteConnectionTest::serversFileNeverLosesAServer()
{
    const QString path = m_dir->filePath(QStringLiteral("servers.json"));
    const RemoteServer good = serverAt(QStringLiteral("https://a.example.net"), QString(64, QLatin1Char('a')));
    JSONValue::Object damaged = good.toJson().toObject();
    // A separate id makes this a second server and not a repeat of the first.
    damaged[QStringLiteral("id")] = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An unknown trust value makes the entry unreadable, while the extra note shows whether the
    // whole object is kept or just the known members.
    damaged[QStringLiteral("trust")] = QStringLiteral("tofu");
    damaged[QStringLiteral("note")] = QStringLiteral("from a newer version");
    const JSONValue written = JSONValue::array({good.toJson(), JSONValue(damaged)});
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(written.jsonData());
    file.close();

    {
        RemoteStore store(options());
        QCOMPARE(store.servers(), QList<RemoteServer>{good});
        // Entries are counted from one in the log: the damaged one has index 1 in the array and is
        // reported as entry=2.
        QVERIFY(m_logs.first().contains(QLatin1String("reason=unreadable_entry entry=2")));
        // Adding rewrites the file, which is the moment when the unreadable entry could be
        // dropped.
        store.add(serverAt(QStringLiteral("https://b.example.net"), QString(64, QLatin1Char('b'))));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    const JSONValue reread = *JSONValue::parse(QByteArrayView(file.readAll()));
    file.close();
    // The good entry, the damaged one and the server just added.
    QCOMPARE(reread.toArray().size(), 3);
    QCOMPARE(reread.toArray()[1], JSONValue(damaged)); // written back as it was

    // A file that is not an array at all is moved aside before anything overwrites it.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"servers\": oops");
    file.close();
    // Drops the lines of the first store, so the one line expected below is about the backup.
    m_logs.clear();
    RemoteStore store(options());
    QVERIFY(store.servers().isEmpty());
    QCOMPARE(m_logs.size(), 1);
    // Takes everything after "backup=", so this works as long as the path ends the log line.
    const QString backup = m_logs.first().section(QStringLiteral("backup="), 1);
    QVERIFY(QFile::exists(backup));
    // Writes a new servers.json; the bytes compared below show that the backup isn't touched by
    // it.
    store.add(good);
    QFile kept(backup);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{\"servers\": oops"));
}

void RemoteConnectionTest::aFailedSaveIsReported()
{
    // A regular file where the folder should be: no save can succeed, root or not.
    QFile blocker(m_dir->filePath(QStringLiteral("data")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RemoteStore::Options o = options();
    o.path = m_dir->filePath(QStringLiteral("data/servers.json"));
    RemoteStore store(o);
    store.add(serverAt(QStringLiteral("https://a.example.net")));
    // The failure is kept in saveError: a fixed code first, then the detail.
    QVERIFY(store.saveError().has_value());
    QVERIFY(store.saveError()->startsWith(QLatin1String("servers_save_failed: ")));
    QCOMPARE(store.servers().size(), 1); // the list in memory is kept
}

void RemoteConnectionTest::addingNormalisesTheFingerprint()
{
    RemoteStore store(options());
    // Four digits with spaces among them plus sixty more make 64 hex digits, so the value is valid
    // once the spaces are dropped.
    RemoteServer pinned = serverAt(QStringLiteral("https://a.example.net"),
                                   QStringLiteral("ab cd ") + QString(60, QLatin1Char('e')));
    store.add(pinned);
    // A well-formed fingerprint, yet it is stored empty below, because a server trusted through a
    // public certificate has no pin.
    RemoteServer publicOne = serverAt(QStringLiteral("https://b.example.net"), QString(64, QLatin1Char('f')));
    publicOne.trust = RemoteServer::Trust::publicCertificate;
    store.add(publicOne);
    QCOMPARE(store.servers()[0].fingerprint, *normalizedFingerprint(pinned.fingerprint));
    QCOMPARE(store.servers()[1].fingerprint, QString());
    QVERIFY(!store.connection(pinned.id)); // no connection until the host is attached
    store.connectSavedServers(&m_host);
    QVERIFY(store.connection(pinned.id));
}

// Covers a pin that matches, a certificate issued by a known root, and a pin that belongs to
// another certificate.
void RemoteConnectionTest::addingServersOverTLS()
{
    const auto self = TestCertificate::selfSigned(m_dir->path());
    const auto root = TestCertificate::authority(m_dir->path());
    QVERIFY(self && root);
    const auto leaf = TestCertificate::issuedBy(*root, m_dir->path());
    QVERIFY(leaf);
    FakeServerDaemon pinnedDaemon(self);
    pinnedDaemon.installDaemon();
    FakeServerDaemon publicDaemon(leaf);
    publicDaemon.installDaemon();

    RemoteStore::Options o = options();
    // Makes the test authority the root for the public check, so the leaf it issued can be
    // accepted.
    o.roots = [root] { return std::optional<QList<QSslCertificate>>({root->certificate}); };
    RemoteStore store(o);
    store.connectSavedServers(&m_host);
    // The pin is given as bare lower-case digits, so a match depends on add bringing it into the
    // normal form.
    const RemoteServer pinned = serverAt(pinnedDaemon.url(), self->fingerprint().toLower().remove(QLatin1Char(':')));
    RemoteServer publicOne = serverAt(publicDaemon.url());
    publicOne.trust = RemoteServer::Trust::publicCertificate;
    // The address is that of the daemon showing the leaf, but the pin is the self-signed
    // certificate's.
    const RemoteServer mismatched = serverAt(publicDaemon.url(), self->fingerprint());
    for (const RemoteServer &server : {pinned, publicOne, mismatched})
        store.add(server);

    QVERIFY(settle(store.connection(pinned.id)->signIn(QStringLiteral("secret"))).ok());
    QVERIFY(settle(store.connection(publicOne.id)->signIn(QStringLiteral("secret"))).ok());
    QCOMPARE(publicDaemon.requests().size(), 2); // sign-in and the project list
    const auto refused = settle(store.connection(mismatched.id)->signIn(QStringLiteral("secret")));
    // The error carries the fingerprint the server presented, not the one that was expected.
    QCOMPARE(refused.error(), RemoteError::certificateMismatch(leaf->fingerprint()));
    QCOMPARE(publicDaemon.requests().size(), 2); // the password never left
    // A mismatch during sign-in leaves the connection signed out. The same error given to
    // handleError on a running session makes it failed instead.
    QCOMPARE(store.connection(mismatched.id)->status().kind, RemoteConnection::Status::Kind::signedOut);
}

void RemoteConnectionTest::signInWithOneTimeCodeMirrorsTheProjects()
{
    FakeServerDaemon daemon;
    FakeServerDaemon::Account account;
    account.totp = QStringLiteral("654321");
    daemon.installDaemon(account);
    // The second value of each pair differs in case alone. The exact lower-case spelling is what
    // puts a project into addedFromApp, so "web app" is in the set and "api" is not.
    daemon.setProjects({{QStringLiteral("web app"), QStringLiteral("corvane")}, {QStringLiteral("api"), QStringLiteral("Corvane")}});
    FakeServerDaemon second;
    second.installDaemon();
    second.setProjects({{QStringLiteral("docs"), QString()}});

    RemoteStore store(options());
    store.connectSavedServers(&m_host);
    const RemoteServer server = serverAt(daemon.url());
    const RemoteServer other = serverAt(second.url());
    store.add(server);
    store.add(other);
    RemoteConnection *connection = store.connection(server.id);
    runTask(connection->launched());
    QVERIFY(daemon.requests().isEmpty()); // nothing stored: nothing sent

    // Without the code the sign-in fails with totp_required and the connection stays signed out,
    // ready for a second try with the code.
    const auto first = settle(connection->signIn(QStringLiteral("secret")));
    QCOMPARE(first.error().code, QStringLiteral("totp_required"));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::signedOut);
    QVERIFY(settle(connection->signIn(QStringLiteral("secret"), QStringLiteral("654321"))).ok());
    QVERIFY(settle(store.connection(other.id)->signIn(QStringLiteral("secret"))).ok());

    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::connected);
    QCOMPARE(connection->role(), QStringLiteral("admin"));
    QCOMPARE(connection->addedFromApp(), QSet<QString>{QStringLiteral("web app")});
    QCOMPARE(storedToken(server), storedTokenValue(server, QStringLiteral("tok-1")));
    QStringList names;
    for (Orchestrator *o : store.remoteOrchestrators())
        names << o->project().name;
    // Servers come in the order they were added, and within each one the projects keep the
    // daemon's order: "web app" stays ahead of "api", so nothing is sorted by name.
    QCOMPARE(names, (QStringList{QStringLiteral("web app"), QStringLiteral("api"), QStringLiteral("docs")}));
    Orchestrator *web = connection->mirror(QStringLiteral("web app"));
    // The id follows from the server id and the project name, so it can be computed without asking
    // the connection.
    QCOMPARE(web->project().id, remoteProjectIdentity(server.id, QStringLiteral("web app")).id);
    QCOMPARE(web->project().workflowPath, QStringLiteral("/box/web app/WORKFLOW.md"));
    QVERIFY(web->remote);
    QCOMPARE(store.connectionForProject(web->project().id), connection);
    // Every project's mirror feed is asking.
    QVERIFY(waitUntil([&] { return daemon.heldCount("/api/v1/projects/web%20app/mirror") == 1; }));
}

void RemoteConnectionTest::launchChecksTheStoredToken_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("accepted") << QStringLiteral("accepted");
    QTest::newRow("expired") << QStringLiteral("expired");
    QTest::newRow("unreachable") << QStringLiteral("unreachable");
    QTest::newRow("other definition") << QStringLiteral("rebound");
}

// Puts a token into the vault as if an earlier run had left it, then lets launched() decide what
// becomes of it.
void RemoteConnectionTest::launchChecksTheStoredToken()
{
    QFETCH(QString, situation);
    // Held by pointer so that the unreachable row can destroy it; the URL is copied out before
    // that.
    auto daemon = std::make_unique<FakeServerDaemon>();
    daemon->installDaemon();
    daemon->setProjects({{QStringLiteral("web"), QString()}});
    const RemoteServer server = serverAt(daemon->url());
    // The entry sits under this server's account but is bound to user "bo", so it doesn't belong
    // to the definition the store is given.
    RemoteServer boundTo = server;
    if (situation == QLatin1String("rebound"))
        boundTo.username = QStringLiteral("bo");
    m_vault->write(remoteTokenAccount(server.id), storedTokenValue(boundTo, QStringLiteral("tok-1")));
    if (situation == QLatin1String("expired"))
        daemon->expireSession();
    if (situation == QLatin1String("unreachable"))
        daemon.reset();

    RemoteStore store(options());
    store.add(server);
    // The server was added before the host was attached, so this call creates the connection.
    store.connectSavedServers(&m_host);
    RemoteConnection *connection = store.connection(server.id);
    runTask(connection->launched());

    using K = RemoteConnection::Status::Kind;
    if (situation == QLatin1String("accepted")) {
        QCOMPARE(connection->status().kind, K::connected);
        QCOMPARE(connection->projectNames(), QStringList{QStringLiteral("web")});
        QVERIFY(storedToken(server));
    } else if (situation == QLatin1String("expired")) {
        QCOMPARE(connection->status().kind, K::signedOut);
        QVERIFY(!storedToken(server));
    } else if (situation == QLatin1String("unreachable")) {
        QCOMPARE(connection->status().kind, K::failed);
        QVERIFY(!connection->status().message.isEmpty());
        QVERIFY(storedToken(server)); // the session may well still be good
    } else {
        // A token bound to another definition is deleted without being sent, hence the empty
        // request list.
        QCOMPARE(connection->status().kind, K::signedOut);
        QVERIFY(!storedToken(server));
        QVERIFY(daemon->requests().isEmpty());
    }
}

void RemoteConnectionTest::signOutAndRemovalLeaveNoToken()
{
    FakeServerDaemon daemon;
    RemoteServer server;
    auto store = signedInStore(daemon, server);
    QVERIFY(store);
    RemoteConnection *connection = store->connection(server.id);
    runTask(connection->signOut()); // the token write and its deletion queue in that order
    QVERIFY(!storedToken(server));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::signedOut);
    QVERIFY(waitUntil([&] { return daemon.requests("POST", "/auth/logout").size() == 1; }));

    // A sign-out while a sign-in waits for its answer has the last word: the late answer
    // stores nothing and mirrors nothing.
    daemon.on("POST", "/auth/login", [&daemon](const RecordedRequest &) {
        return ScriptedResponse::json(QJsonObject{{"token", daemon.account().token}, {"role", "admin"}}).delayed(50);
    });
    // The sign-in made by signedInStore already fetched the list, so later requests are judged
    // against this count and not against zero.
    const auto listed = daemon.requests("GET", "/api/v1/projects").size();
    // Started but not awaited: the answer is held back for 50 ms, which gives the sign-out below
    // time to overtake it.
    auto overtaken = connection->signIn(QStringLiteral("secret"));
    runTask(connection->signOut());
    // The overtaken sign-in still reports success; what must not happen is that it changes the
    // connection.
    QVERIFY(settle(std::move(overtaken)).ok());
    QVERIFY(!storedToken(server));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::signedOut);
    QVERIFY(!connection->role());
    QVERIFY(!connection->client().token());
    QVERIFY(connection->orchestrators().isEmpty());
    QCOMPARE(daemon.requests("GET", "/api/v1/projects").size(), listed);

    // A sign-in still in flight when the server is removed stores nothing.
    auto pending = connection->signIn(QStringLiteral("secret"));
    // The login answer is still delayed here. The connection pointer isn't used after this call,
    // since the store gives the connection up.
    store->removeServer(server.id);
    settle(std::move(pending)); // its answer, if any, arrives after the removal
    QVERIFY(!storedToken(server));
    QVERIFY(store->servers().isEmpty());
}

// The user signs out and at once in again: the first session's late logout, and a late rejection
// of a call it made, leave the new session alone.
void RemoteConnectionTest::signingInAgainWhileTheLogoutIsInFlight()
{
    FakeServerDaemon daemon;
    RemoteServer server;
    auto store = signedInStore(daemon, server);
    QVERIFY(store);
    RemoteConnection *connection = store->connection(server.id);
    // Keeps its own share of the link, because the sign-out drops the mirror it was taken from.
    const std::shared_ptr<RemoteProjectLink> link = connection->mirror(QStringLiteral("web"))->remote;
    daemon.on("POST", "/api/v1/projects/web/issues/1/dispatch", ScriptedResponse::stall());
    auto dispatching = link->perform(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::dispatch, QStringLiteral("1")));
    daemon.on("POST", "/auth/logout", ScriptedResponse::stall());
    auto signingOut = connection->signOut();
    // Both requests of the first session must have reached the daemon before the second sign-in,
    // or the late answers below would test nothing.
    QVERIFY(waitUntil([&] { return daemon.heldCount("/auth/logout") == 1 && daemon.heldCount("/api/v1/projects/web/issues/1/dispatch") == 1; }));

    daemon.expireSession(); // the server hands out a new token
    // The second session needs a different token, or the two couldn't be told apart.
    daemon.account().token = QStringLiteral("tok-2");
    QVERIFY(settle(connection->signIn(QStringLiteral("secret"))).ok());
    QVERIFY(daemon.answerHeld("/auth/logout", ScriptedResponse::text("", 204)));
    runTask(std::move(signingOut));
    QVERIFY(daemon.answerHeld("/api/v1/projects/web/issues/1/dispatch",
                              ScriptedResponse::jsonText(R"({"error":{"code":"unauthenticated","message":"sign in again"}})", 401)));
    // The caller of the old action still gets the message of the 401, while the checks below show
    // that the connection ignores it.
    QCOMPARE(settle(std::move(dispatching)), std::optional<QString>(QStringLiteral("sign in again")));

    QCOMPARE(connection->client().token(), QStringLiteral("tok-2"));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::connected);
    QCOMPARE(storedToken(server), storedTokenValue(server, QStringLiteral("tok-2")));
    // One more round trip shows that the new token works and is the one being sent.
    runTask(connection->refreshProjects());
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::connected);
    QCOMPARE(connection->projectNames(), QStringList{QStringLiteral("web")});
    QCOMPARE(daemon.lastRequest().header("Authorization"), QByteArray("Bearer tok-2"));
}

void RemoteConnectionTest::aProjectListAnsweredAfterSignOutMirrorsNothing()
{
    FakeServerDaemon daemon;
    RemoteServer server;
    auto store = signedInStore(daemon, server);
    QVERIFY(store);
    RemoteConnection *connection = store->connection(server.id);
    // Set after signedInStore, whose own sign-in needs the list answered normally.
    daemon.on("GET", "/api/v1/projects", ScriptedResponse::stall());
    auto refreshing = connection->refreshProjects();
    QVERIFY(waitUntil([&] { return daemon.heldCount("/api/v1/projects") == 1; }));
    runTask(connection->signOut());
    // "api" was not in the first list, so a mirror request for it would betray that the late
    // answer had been used.
    QVERIFY(daemon.answerHeld("/api/v1/projects",
                              ScriptedResponse::jsonText(R"({"projects":[{"name":"web"},{"name":"api"}]})")));
    runTask(std::move(refreshing));

    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::signedOut);
    QVERIFY(connection->orchestrators().isEmpty());
    QVERIFY(connection->projectNames().isEmpty());
    QVERIFY(store->remoteOrchestrators().isEmpty());
    // Gives work queued by the late answer a chance to run before the absence of a request is
    // checked.
    QCoreApplication::processEvents();
    QVERIFY(daemon.requests("GET", "/api/v1/projects/api/mirror").isEmpty());
}

void RemoteConnectionTest::removingASignedInServerDeletesItsToken()
{
    FakeServerDaemon daemon;
    RemoteServer server;
    auto owned = signedInStore(daemon, server);
    QVERIFY(owned);
    RemoteStore &store = *owned;
    QCOMPARE(store.remoteOrchestrators().size(), 1);
    store.removeServer(server.id);
    QVERIFY(store.remoteOrchestrators().isEmpty());
    QVERIFY(!store.connection(server.id));
    QVERIFY(!storedToken(server)); // gone before the logout request was even answered
    // The logout is still sent although the store no longer has the connection.
    QVERIFY(waitUntil([&] { return !daemon.requests("POST", "/auth/logout").isEmpty(); }));
    // A second store on the same path shows that the removal reached the file and not just the
    // list in memory.
    RemoteStore reread(options());
    QVERIFY(reread.servers().isEmpty());
}

void RemoteConnectionTest::rejectedSessionAndCertificateEndTheMirrors()
{
    FakeServerDaemon daemon;
    RemoteServer server;
    auto owned = signedInStore(daemon, server);
    QVERIFY(owned);
    RemoteStore &store = *owned;
    RemoteConnection *connection = store.connection(server.id);
    QCOMPARE(store.remoteOrchestrators().size(), 1);
    // Taken now, because the mirror is gone after the error.
    const QUuid projectId = connection->mirror(QStringLiteral("web"))->project().id;

    // Passed in directly, so the case needs no TLS daemon.
    connection->handleError(RemoteError::certificateMismatch(QStringLiteral("AA:BB")));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::failed);
    QVERIFY(connection->status().message.contains(QLatin1String("AA:BB")));
    QVERIFY(store.remoteOrchestrators().isEmpty());
    QVERIFY(storedToken(server)); // kept: the pin, not the session, is in question
    // The store still knows which server the project belongs to, though no connection serves it
    // any more.
    QCOMPARE(store.serverIdForProject(projectId), server.id);
    QVERIFY(!store.connectionForProject(projectId));

    // The session expires while a long poll waits: its answer signs the connection out.
    QVERIFY(settle(connection->signIn(QStringLiteral("secret"))).ok());
    QVERIFY(waitUntil([&] { return daemon.heldCount("/api/v1/projects/web/mirror") == 1; }));
    daemon.expireSession();
    daemon.answerHeld("/api/v1/projects/web/mirror",
                      ScriptedResponse::jsonText(R"({"error":{"code":"unauthenticated","message":"sign in again"}})", 401));
    QVERIFY(waitUntil([&] { return connection->status().kind == RemoteConnection::Status::Kind::signedOut; }));
    QVERIFY(store.remoteOrchestrators().isEmpty());
    QVERIFY(!storedToken(server));
    QVERIFY(!connection->client().token());
}

PLINDOR_TEST_MAIN(RemoteConnectionTest)
#include "tst_remoteconnection.moc"
