/*
 * Exercises RemoteClient against fake daemons and checks three things: what leaves the client, how
 * answers and failures come back, and when the session token is kept or dropped. A typical test
 * scripts an answer by method and path, builds a client from definitionFor, runs the call to its
 * end through settle or runTask, and compares the result with the requests the daemon recorded.
 * The TLS tests share certificates made once in initTestCase: a self-signed one for pinning, and a
 * root with a leaf under it for public trust. Many refusals are checked twice, as the error
 * returned and as an empty request list on the daemon.
 */
#include "remote/RemoteClient.h"
#include "remote/RemoteFormats.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"
#include "RemoteTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// With the defaults the definition is pinned but has no fingerprint. The tests that rely on them
// use daemons built without a certificate, or URLs that are never connected to.
RemoteServer definitionFor(const QString &url, RemoteServer::Trust trust = RemoteServer::Trust::pinned,
                           const QString &fingerprint = {})
{
    RemoteServer s;
    s.name = QStringLiteral("box");
    s.url = url;
    s.username = QStringLiteral("ana");
    s.trust = trust;
    s.fingerprint = fingerprint;
    return s;
}

PinnedTrust::RootProvider rootsOf(QList<QSslCertificate> roots)
{
    // The list is captured by value, so the provider stays valid after the argument is gone. It
    // returns a set optional even for an empty list, because an unset one means that the roots
    // could not be read.
    return [roots] { return std::optional<QList<QSslCertificate>>(roots); };
}

} // namespace

// Slots build their own daemons and clients. They share only the directory and the certificates,
// which nothing changes after initTestCase, so one test cannot affect the next.
class RemoteClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase first and skips the tests if it fails. A slot ending in _data
    // fills the table for the slot of the same name, which then runs once per row.
    void initTestCase();
    void pinnedTrustDecidesBeforeTheTokenLeaves();
    void publicTrustUsesOnlyTheShippedRoots();
    void aRefusalBelongsToItsConnection();
    void shippedRootsLeaveLocalChoicesOut();
    void shippedRootsAreReadOnceUntilTheyChange();
    void errorAnswers_data();
    void errorAnswers();
    void redirectsAreNotFollowed();
    void requestsAreSignedAndEncoded();
    void signInWithAndWithoutOneTimeCode();
    void logoutNeverFails();
    void aLateAnswerEndsOnlyTheSessionItCarried();
    void droppingTheClientEndsItsCallsInFlight();
    void callsSendTheirRequests_data();
    void callsSendTheirRequests();
    void dotNamesAreRefused();
    void answersAreReadLeniently();
    void execChannelOverPinnedTLS();
    void execURLs();

private:
    // Given to the certificate factories as their folder. Members are destroyed in reverse order,
    // so the directory outlives the certificates declared below it.
    QTemporaryDir m_dir;
    // Creating a certificate can fail, hence the optionals. initTestCase checks all three, which
    // is why the tests dereference them without asking.
    std::optional<TestCertificate> m_self;
    std::optional<TestCertificate> m_root;
    std::optional<TestCertificate> m_leaf;
};

// Makes the certificates in order of dependency: the leaf is signed by the root, so the root has
// to be checked before it is dereferenced.
void RemoteClientTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_self = TestCertificate::selfSigned(m_dir.path());
    m_root = TestCertificate::authority(m_dir.path());
    QVERIFY(m_self && m_root);
    m_leaf = TestCertificate::issuedBy(*m_root, m_dir.path());
    QVERIFY(m_leaf);
}

// Covers a matching pin, a pin for another certificate and an unusable pin. In the refused cases
// the decision has to fall during the handshake, before the request with its bearer token is
// written.
void RemoteClientTest::pinnedTrustDecidesBeforeTheTokenLeaves()
{
    // A self-signed certificate whose fingerprint is the pin is accepted.
    FakeServerDaemon self(m_self);
    self.installDaemon();
    // The pin is given in lower case, so whatever case fingerprint() uses, a lower-case pin has to
    // match.
    RemoteClient good(definitionFor(self.url(), RemoteServer::Trust::pinned, m_self->fingerprint().toLower()),
                      QStringLiteral("tok-1"));
    const auto who = settle(good.whoami());
    // The conditional keeps error() from being read on a successful result, even if the macro
    // evaluates its message when the check passes.
    QVERIFY2(who.ok(), qPrintable(who.ok() ? QString() : who.error().text()));
    QCOMPARE(who.value().lookup(QStringLiteral("role"))->toString(), QStringLiteral("admin"));

    // A certificate under a trusted root, for the right host, is refused when it is not the pin.
    FakeServerDaemon issued(m_leaf);
    issued.installDaemon();
    // The root that issued the leaf is supplied as well, so the chain would pass under public
    // trust. The refusal shows that the roots cannot stand in for the pin.
    RemoteClient pinnedElsewhere(definitionFor(issued.url(), RemoteServer::Trust::pinned, m_self->fingerprint()),
                                 QStringLiteral("tok-1"), rootsOf({m_root->certificate}));
    const auto refused = settle(pinnedElsewhere.whoami());
    QVERIFY(!refused.ok());
    // The error carries the fingerprint the server presented, not the one that was expected, and
    // the description shows it to the user.
    QCOMPARE(refused.error(), RemoteError::certificateMismatch(m_leaf->fingerprint()));
    QVERIFY(refused.error().description().contains(m_leaf->fingerprint()));
    // Without this check an empty request list could also mean that the client never connected at
    // all.
    QVERIFY(issued.handshakesStarted() > 0);
    QVERIFY(issued.requests().isEmpty()); // not a byte of the request, the token included

    // A fingerprint that does not normalise refuses every certificate.
    RemoteClient noPin(definitionFor(self.url(), RemoteServer::Trust::pinned, QStringLiteral("abc")), QStringLiteral("tok-1"));
    QCOMPARE(settle(noPin.whoami()).error().kind, RemoteError::Kind::certificateMismatch);
    // The presented fingerprint is recorded even though the pin itself was unusable.
    QCOMPARE(noPin.trust().lastRefusal().presented, m_self->fingerprint());
}

// Under public trust the provider's list decides alone: a leaf under a listed root passes, a
// self-signed certificate does not, and a list that cannot be read refuses everything.
void RemoteClientTest::publicTrustUsesOnlyTheShippedRoots()
{
    FakeServerDaemon issued(m_leaf);
    issued.installDaemon();
    // No fingerprint is set here, so the call can succeed only through the root list.
    RemoteClient trusted(definitionFor(issued.url(), RemoteServer::Trust::publicCertificate), QStringLiteral("tok-1"),
                         rootsOf({m_root->certificate}));
    QVERIFY(settle(trusted.whoami()).ok());

    FakeServerDaemon self(m_self);
    self.installDaemon();
    RemoteClient selfSigned(definitionFor(self.url(), RemoteServer::Trust::publicCertificate), QStringLiteral("tok-1"),
                            rootsOf({m_root->certificate}));
    const auto refused = settle(selfSigned.whoami());
    QCOMPARE(refused.error(), RemoteError::certificateUntrusted(notShippedRootText));
    // Only the start of the text is compared. It is the user-facing sentence that precedes the
    // detail.
    QVERIFY(refused.error().description().startsWith(
        QLatin1String("Linux doesn't trust the server's certificate for this domain, so Plindor didn't connect. ")));
    QVERIFY(self.requests().isEmpty());

    // An unset optional says that the roots could not be read. It gets its own error text,
    // distinct from a root that is not in the list, and does not fall back to some other set of
    // roots.
    RemoteClient noRoots(definitionFor(issued.url(), RemoteServer::Trust::publicCertificate), QStringLiteral("tok-1"),
                         [] { return std::optional<QList<QSslCertificate>>(); });
    QCOMPARE(settle(noRoots.whoami()).error(), RemoteError::certificateUntrusted(rootsUnreadableText));
    QCOMPARE(issued.requests().size(), 1); // only the trusted client's request got through
}

// The first call leaves a certificate refusal behind in the client. The second call fails for
// another reason and must report that one, not the stale mismatch.
void RemoteClientTest::aRefusalBelongsToItsConnection()
{
    // Held by pointer so that the daemon can be destroyed halfway through. The URL is copied first
    // because it is still needed afterwards.
    auto daemon = std::make_unique<FakeServerDaemon>(m_self);
    const QString url = daemon->url();
    // Sixty-four characters is the length of a SHA-256 digest in hex, so this pin fails by
    // comparison, unlike the short "abc" used above.
    RemoteClient client(definitionFor(url, RemoteServer::Trust::pinned, QString(64, QLatin1Char('a'))), QStringLiteral("t"));
    QCOMPARE(settle(client.whoami()).error().kind, RemoteError::Kind::certificateMismatch);
    daemon.reset();
    // Nothing listens at the URL any more, so no certificate is presented and only a network error
    // is truthful.
    const auto later = settle(client.whoami());
    QCOMPARE(later.error().kind, RemoteError::Kind::network);
}

namespace {

// A bundle folder and configuration file laid out as Debian's ca-certificates lays them out.
struct TestBundle
{
    // Holds both the certificate folder and the configuration file, so one temporary directory
    // cleans up the whole layout.
    QTemporaryDir dir;
    QString share() const { return dir.path() + QStringLiteral("/share"); }
    QString config() const { return dir.path() + QStringLiteral("/ca-certificates.conf"); }
    // Installs a certificate under a path relative to share(), creating the folders in between. An
    // existing file is replaced, which is how a test plays a package update.
    bool put(const QString &relative, const QString &certificateFile) const
    {
        const QString target = share() + u'/' + relative;
        // QFile::copy does not overwrite, so an old target has to go first. The result is ignored
        // because on a first put there is nothing to remove.
        QFile::remove(target);
        return QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(certificateFile, target);
    }
    // Opening with WriteOnly truncates, so the text replaces the earlier configuration instead of
    // adding to it. A short or failed write returns a different count and so yields false.
    bool configure(const QByteArray &text) const
    {
        QFile file(config());
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
};

} // namespace

// Only the package's roots that the configuration selects count: not one it deselects, not one
// it does not list, and not an administrator's file in another folder even when listed.
void RemoteClientTest::shippedRootsLeaveLocalChoicesOut()
{
    TestBundle bundle;
    QVERIFY(bundle.put(QStringLiteral("mozilla/Root_A.crt"), m_self->certificateFile));
    QVERIFY(bundle.put(QStringLiteral("mozilla/Root_B.crt"), m_leaf->certificateFile));
    QVERIFY(bundle.put(QStringLiteral("mozilla/Unlisted.crt"), m_root->certificateFile));
    QVERIFY(bundle.put(QStringLiteral("extra/Admin.crt"), m_root->certificateFile));
    // Of the entries only Root_A counts. Root_B is deselected by its exclamation mark, and
    // Admin.crt is named twice, once directly and once through "mozilla/..", so that a path merely
    // starting with the right folder name does not get it in.
    QVERIFY(bundle.configure("# comment\nmozilla/Root_A.crt\n!mozilla/Root_B.crt\nextra/Admin.crt\nmozilla/../extra/Admin.crt\n"));
    ShippedRoots shipped(bundle.share(), bundle.config());
    // The whole list is compared, so an extra root fails the test just as a missing one does.
    QCOMPARE(shipped.roots(), std::optional(QList<QSslCertificate>{m_self->certificate}));

    // The server's leaf chains to the unlisted root: refused as not shipped, before any request.
    FakeServerDaemon issued(m_leaf);
    issued.installDaemon();
    // The lambda refers to shipped, which must therefore outlive the client. Declaring it earlier
    // ensures that.
    RemoteClient client(definitionFor(issued.url(), RemoteServer::Trust::publicCertificate), QStringLiteral("tok-1"),
                        [&shipped] { return shipped.roots(); });
    QCOMPARE(settle(client.whoami()).error(), RemoteError::certificateUntrusted(notShippedRootText));
    QVERIFY(issued.requests().isEmpty());

    // A missing folder and a missing configuration file both give an unset optional rather than an
    // empty list, which leads to the "unreadable" refusal instead of the "not shipped" one.
    QVERIFY(!ShippedRoots(bundle.dir.path() + QStringLiteral("/missing"), bundle.config()).roots());
    QVERIFY(!ShippedRoots(bundle.share(), bundle.dir.path() + QStringLiteral("/no.conf")).roots());
    // The machine's own bundle reads (Debian's ca-certificates package).
    QVERIFY(systemRootCertificates().value_or(QList<QSslCertificate>{}).size() > 10);
}

// Every request and handshake asks for the roots; the bundle is parsed once, and again only when
// it changed.
void RemoteClientTest::shippedRootsAreReadOnceUntilTheyChange()
{
    TestBundle bundle;
    QVERIFY(bundle.put(QStringLiteral("mozilla/Root_A.crt"), m_root->certificateFile));
    QVERIFY(bundle.configure("mozilla/Root_A.crt\n"));
    ShippedRoots shipped(bundle.share(), bundle.config());
    // One ShippedRoots stands behind every client in this test, so reads() counts across all of
    // them.
    const PinnedTrust::RootProvider roots = [&shipped] { return shipped.roots(); };
    FakeServerDaemon issued(m_leaf);
    issued.installDaemon();
    const RemoteServer server = definitionFor(issued.url(), RemoteServer::Trust::publicCertificate);
    {
        // Three calls through one client and one through another make four requests, yet the
        // bundle is read once.
        RemoteClient client(server, QStringLiteral("tok-1"), roots);
        for (int i = 0; i < 3; ++i)
            QVERIFY(settle(client.whoami()).ok());
        RemoteClient another(server, QStringLiteral("tok-1"), roots);
        QVERIFY(settle(another.whoami()).ok());
    }
    QCOMPARE(shipped.reads(), 1);

    // The package replaced the root: the next handshake judges by the new bundle.
    QVERIFY(bundle.put(QStringLiteral("mozilla/Root_A.crt"), m_self->certificateFile));
    // A fresh client has to make its own handshake, so the call cannot ride on a connection judged
    // by the old bundle.
    RemoteClient client(server, QStringLiteral("tok-1"), roots);
    QCOMPARE(settle(client.whoami()).error(), RemoteError::certificateUntrusted(notShippedRootText));
    QCOMPARE(shipped.reads(), 2);
    // So does a root the configuration deselects.
    QVERIFY(bundle.put(QStringLiteral("mozilla/Root_A.crt"), m_root->certificateFile));
    QVERIFY(bundle.put(QStringLiteral("mozilla/Root_B.crt"), m_self->certificateFile));
    // The issuing root is back on disk as Root_A, so only the exclamation mark keeps it out.
    // Root_B is selected but did not issue the leaf.
    QVERIFY(bundle.configure("!mozilla/Root_A.crt\nmozilla/Root_B.crt\n"));
    RemoteClient deselected(server, QStringLiteral("tok-1"), roots);
    QCOMPARE(settle(deselected.whoami()).error(), RemoteError::certificateUntrusted(notShippedRootText));
    // Two certificate files and the configuration changed since the last read, but the roots are
    // fetched only when needed, so the count rises by one, from 2 to 3.
    QCOMPARE(shipped.reads(), 3);
}

// A row gives the status and body the daemon sends, the code and message the client should make of
// them, and whether the token survives.
void RemoteClientTest::errorAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("tokenKept");
    // With no body to read, the code is built from the status, 404 giving "http_404", and the
    // message is a standard text for that status.
    QTest::newRow("empty body") << 404 << QByteArray() << "http_404" << "not found" << true;
    // A code sent as a number is accepted and turned into text, so 42 becomes "42".
    QTest::newRow("numeric code") << 409 << QByteArray(R"({"error":{"code":42,"message":"busy"}})") << "42" << "busy" << true;
    // The code "unauthenticated" means the session is over, so the client drops its token.
    QTest::newRow("unauthenticated") << 401 << QByteArray(R"({"error":{"code":"unauthenticated","message":"sign in"}})")
                                     << "unauthenticated" << "sign in" << false;
    // The status alone does not end a session: a 401 with another code keeps the token. The body
    // has no message, so the text for 401 fills in.
    QTest::newRow("other 401") << 401 << QByteArray(R"({"error":{"code":"totp_required"}})") << "totp_required"
                               << "unauthorized" << true;
}

void RemoteClientTest::errorAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, tokenKept);
    FakeServerDaemon daemon;
    daemon.on("GET", "/api/v1/whoami", ScriptedResponse::jsonText(body, status));
    // The client starts with a token, otherwise a dropped one could not be told from one that was
    // never set.
    RemoteClient client(definitionFor(daemon.url()), QStringLiteral("tok"));
    const auto result = settle(client.whoami());
    QCOMPARE(result.error(), RemoteError::http(status, code, message));
    QCOMPARE(client.token().has_value(), tokenKept);
}

void RemoteClientTest::redirectsAreNotFollowed()
{
    FakeServerDaemon daemon;
    daemon.on("GET", "/api/v1/server", ScriptedResponse::text("", 302).withHeader("Location", "/elsewhere"));
    // The redirect target would answer successfully, so a client that followed it would return ok
    // and leave a second request behind.
    daemon.on("GET", "/elsewhere", ScriptedResponse::json(QJsonObject{}));
    RemoteClient client(definitionFor(daemon.url()), QStringLiteral("tok"));
    const auto result = settle(client.serverInfo());
    // The 302 is treated as an error answer with an empty body, so its code is made from the
    // status.
    QCOMPARE(result.error().code, QStringLiteral("http_302"));
    QCOMPARE(daemon.requests().size(), 1);
}

void RemoteClientTest::requestsAreSignedAndEncoded()
{
    FakeServerDaemon daemon;
    daemon.on("POST", "/api/v1/refresh", ScriptedResponse::text(""));
    // The slash in the project name has to travel as %2F. Left as it is, it would split the name
    // into two path segments.
    daemon.on("GET", "/api/v1/projects/web%20app%2Fx/secrets", ScriptedResponse::text("not json"));
    // The trailing slash on the server URL must not lead to a doubled one in the targets checked
    // below.
    RemoteClient client(definitionFor(daemon.url() + QStringLiteral("/")));
    // QMap iterates in key order, so alpha goes before zeta whatever the order here. The space
    // must become %20, not a plus sign.
    QMap<QString, QString> query{{QStringLiteral("zeta"), QStringLiteral("a b")}, {QStringLiteral("alpha"), QStringLiteral("1")}};
    QVERIFY(settle(client.send(QStringLiteral("POST"), QStringLiteral("/api/v1/refresh"), query)).ok());
    QCOMPARE(daemon.lastRequest().target, QByteArray("/api/v1/refresh?alpha=1&zeta=a%20b"));
    QVERIFY(!daemon.lastRequest().hasHeader("Authorization")); // signed call without a token goes out unsigned
    QVERIFY(!daemon.lastRequest().hasHeader("Content-Type"));
    QCOMPARE(daemon.lastRequest().header("Accept"), QByteArray("application/json"));

    client.setToken(QStringLiteral("tok"));
    const auto secrets = settle(client.secrets(QStringLiteral("web app/x")));
    QVERIFY(secrets.ok());
    // A successful answer that is not JSON gives a null value, not an error.
    QVERIFY(secrets.value().isNull());
    QCOMPARE(daemon.lastRequest().target, QByteArray("/api/v1/projects/web%20app%2Fx/secrets"));
    QCOMPARE(daemon.lastRequest().header("Authorization"), QByteArray("Bearer tok"));

    // This text does not give a usable server URL, so the call fails with its own message instead
    // of trying to connect.
    RemoteClient broken(definitionFor(QStringLiteral("::")));
    QCOMPARE(settle(broken.whoami()).error(), RemoteError::network(invalidServerURLText));

    // An answer announcing more than any real answer holds is cut off, not buffered.
    daemon.on("GET", "/api/v1/server", ScriptedResponse::text("{}").withHeader("Content-Length", "999999999999"));
    QCOMPARE(settle(client.serverInfo()).error(), RemoteError::badResponse());
}

// Signs in first without the code the account demands, then with it, and then meets an answer the
// client cannot use. The token may change only on a complete, successful answer.
void RemoteClientTest::signInWithAndWithoutOneTimeCode()
{
    FakeServerDaemon daemon;
    FakeServerDaemon::Account account;
    account.totp = QStringLiteral("123456");
    daemon.installDaemon(account);
    RemoteClient client(definitionFor(daemon.url()));
    // Leaving out the second argument leaves the field out of the body. The server's
    // "totp_required" then tells the caller to ask for a code and try again.
    const auto first = settle(client.login(QStringLiteral("secret")));
    QCOMPARE(first.error().code, QStringLiteral("totp_required"));
    QVERIFY(!daemon.lastRequest().json().object().contains("totp"));
    QVERIFY(!client.token());
    const auto second = settle(client.login(QStringLiteral("secret"), QStringLiteral("123456")));
    QVERIFY(second.ok());
    QCOMPARE(second.value().role, QStringLiteral("admin"));
    QCOMPARE(client.token(), QStringLiteral("tok-1"));
    QCOMPARE(daemon.lastRequest().json().object().value("totp").toString(), QStringLiteral("123456"));
    QVERIFY(!daemon.lastRequest().hasHeader("Authorization"));

    // This answer has a token but no role, so it counts as unreadable. The token in it is not
    // adopted and the earlier session stays.
    daemon.on("POST", "/auth/login", ScriptedResponse::json(QJsonObject{{"token", "new"}}));
    const auto noRole = settle(client.login(QStringLiteral("secret"), QString()));
    QCOMPARE(noRole.error().description(), QStringLiteral("The server's answer couldn't be read."));
    QCOMPARE(client.token(), QStringLiteral("tok-1"));
    QVERIFY(!daemon.lastRequest().json().object().contains("totp")); // an empty code is not sent
}

void RemoteClientTest::logoutNeverFails()
{
    quint16 port;
    {
        // Lives just long enough to be given a port. After the block nothing listens there, so the
        // logout cannot reach a server.
        FakeServerDaemon gone;
        port = gone.port();
    }
    RemoteClient client(definitionFor(QStringLiteral("http://127.0.0.1:%1").arg(port)), QStringLiteral("tok"));
    // A logout has no result to inspect, so runTask is used instead of settle. The local token
    // goes even though the server never heard of it.
    runTask(client.logout());
    QVERIFY(!client.token());
}

// A logout or a rejection that arrives after the user signed in again is about the session the
// call carried: the new session stays.
void RemoteClientTest::aLateAnswerEndsOnlyTheSessionItCarried()
{
    FakeServerDaemon daemon;
    // Stalled answers are held until answerHeld releases them, which lets the test decide what
    // happens between request and answer.
    daemon.on("POST", "/auth/logout", ScriptedResponse::stall());
    daemon.on("GET", "/api/v1/whoami", ScriptedResponse::stall());
    RemoteClient client(definitionFor(daemon.url()), QStringLiteral("old"));
    // Both calls start before anything awaits them, and waitForRequests makes sure they have gone
    // out with the old token before it is replaced.
    auto logout = client.logout();
    auto who = client.whoami();
    QVERIFY(daemon.waitForRequests(2));
    client.setToken(QStringLiteral("new"));
    const QByteArray rejected = R"({"error":{"code":"unauthenticated","message":"sign in again"}})";
    QVERIFY(daemon.answerHeld("/api/v1/whoami", ScriptedResponse::jsonText(rejected, 401)));
    // The caller still learns that its call was rejected. Only the effect on the token is
    // suppressed, because the rejected token is no longer the one held.
    QVERIFY(settle(std::move(who)).error().isUnauthenticated());
    QCOMPARE(client.token(), QStringLiteral("new"));
    QVERIFY(daemon.answerHeld("/auth/logout", ScriptedResponse::text("", 204)));
    runTask(std::move(logout));
    QCOMPARE(client.token(), QStringLiteral("new"));
    // Either call may have arrived first. Both were started under the old token, so the check
    // holds in any order.
    QCOMPARE(daemon.requests().first().header("Authorization"), QByteArray("Bearer old"));

    // The rejection of the session held ends it.
    daemon.on("GET", "/api/v1/whoami", ScriptedResponse::jsonText(rejected, 401));
    // This time the call carries the token the client still holds, so the same answer does end the
    // session.
    QVERIFY(settle(client.whoami()).error().isUnauthenticated());
    QVERIFY(!client.token());
}

// Destroys a client while two calls wait for answers. Two are needed so that one caller resumes
// while the other is still pending.
void RemoteClientTest::droppingTheClientEndsItsCallsInFlight()
{
    FakeServerDaemon daemon;
    daemon.on("GET", "/api/v1/server/settings", ScriptedResponse::stall());
    daemon.on("GET", "/api/v1/server/sandboxes", ScriptedResponse::stall());
    auto client = std::make_unique<RemoteClient>(definitionFor(daemon.url()), QStringLiteral("tok"));
    // The calls finish inside the client's destructor, while their replies are still being aborted.
    std::optional<bool> settingsFailed, sandboxesFailed;
    // The lambdas take pointers as parameters because a coroutine keeps its parameters in its own
    // frame, while captures would stay in the lambda object. An unset flag means the call never
    // finished, which is different from false for a success.
    const auto settings = [](RemoteClient *c, std::optional<bool> *failed) -> QCoro::Task<> {
        const auto answer = co_await c->settings();
        *failed = !answer.ok();
    };
    const auto sandboxes = [](RemoteClient *c, std::optional<bool> *failed) -> QCoro::Task<> {
        const auto answer = co_await c->sandboxes();
        *failed = !answer.ok();
    };
    auto first = settings(client.get(), &settingsFailed);
    auto second = sandboxes(client.get(), &sandboxesFailed);
    // Both requests must have reached the daemon first, or the destructor would not be aborting
    // calls in flight.
    QVERIFY(daemon.waitForRequests(2));
    client.reset();
    // No event loop runs between the reset and these checks, so the calls must have failed during
    // destruction and not at some later turn.
    QCOMPARE(settingsFailed, std::optional<bool>(true));
    QCOMPARE(sandboxesFailed, std::optional<bool>(true));
    // Lets events that are still queued run before the test ends, so a late delivery to the
    // destroyed client would show up here.
    QCoreApplication::processEvents();
}

using ClientCall = std::function<QCoro::Task<bool>(RemoteClient &)>;

// A row holds a callable that makes one client call, and the method, target and body it must
// produce. Bodies are compared byte for byte, with their keys in alphabetical order.
void RemoteClientTest::callsSendTheirRequests_data()
{
    QTest::addColumn<ClientCall>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    // The two null strings are treated differently: a null key is left out, while a null base URL
    // is sent as an empty string.
    QTest::newRow("gateway test, no key")
        << ClientCall([](RemoteClient &c) { return succeeded(c.testGateway(QString(), QStringLiteral("bearer"), QString())); })
        << QByteArray("POST") << QByteArray("/api/v1/server/gateway/test") << QByteArray(R"({"auth_header":"bearer","base_url":""})");
    // An empty URL is a value and is sent. The next row passes nullopt, which leaves the field out
    // and sends an empty object.
    QTest::newRow("bridge test, empty url")
        << ClientCall([](RemoteClient &c) { return succeeded(c.testSandboxBridge(QString())); })
        << QByteArray("POST") << QByteArray("/api/v1/server/sandbox/test") << QByteArray(R"({"bridge_url":""})");
    QTest::newRow("bridge test, no url")
        << ClientCall([](RemoteClient &c) { return succeeded(c.testSandboxBridge(std::nullopt)); })
        << QByteArray("POST") << QByteArray("/api/v1/server/sandbox/test") << QByteArray("{}");
    QTest::newRow("build, not browser")
        << ClientCall([](RemoteClient &c) { return succeeded(c.buildImage(false)); })
        << QByteArray("POST") << QByteArray("/api/v1/server/images/build") << QByteArray(R"({"browser":false})");
    QTest::newRow("stop container with slash")
        << ClientCall([](RemoteClient &c) { return succeeded(c.stopContainer(QStringLiteral("a/b"))); })
        << QByteArray("POST") << QByteArray("/api/v1/server/containers/a%2Fb/stop") << QByteArray();
    // An empty code is sent here, unlike in login, where it is left out.
    QTest::newRow("remove project")
        << ClientCall([](RemoteClient &c) { return succeeded(c.removeProject(QStringLiteral("web app"), QString())); })
        << QByteArray("DELETE") << QByteArray("/api/v1/projects/web%20app") << QByteArray(R"({"totp":""})");
    QTest::newRow("remove workspace")
        << ClientCall([](RemoteClient &c) { return succeeded(c.removeWorkspace(QStringLiteral("p"), QStringLiteral("T/1"))); })
        << QByteArray("DELETE") << QByteArray("/api/v1/projects/p/workspaces/T%2F1") << QByteArray();
    // The id is given in upper case with braces and must go into the path in lower case without
    // them.
    QTest::newRow("run transcript, lower-case id")
        << ClientCall([](RemoteClient &c) {
               return succeeded(c.runTranscript(QStringLiteral("p"), QUuid(QStringLiteral("{ABCDEF00-0000-4000-8000-0000000000AA}"))));
           })
        << QByteArray("GET") << QByteArray("/api/v1/projects/p/runs/abcdef00-0000-4000-8000-0000000000aa") << QByteArray();
    QTest::newRow("create issue, bare draft")
        << ClientCall([](RemoteClient &c) {
               IssueDraft draft;
               draft.title = QStringLiteral("T");
               draft.state = QStringLiteral("Todo");
               // A null description is left out of the body, while the unset lists are sent as
               // empty arrays.
               draft.description = QString();
               return succeeded(c.createIssue(QStringLiteral("p"), draft));
           })
        << QByteArray("POST") << QByteArray("/api/v1/projects/p/issues")
        << QByteArray(R"({"blocked_by":[],"labels":[],"state":"Todo","title":"T"})");
    QTest::newRow("move issue")
        << ClientCall([](RemoteClient &c) { return succeeded(c.setIssueState(QStringLiteral("p"), QStringLiteral("i/1"), QStringLiteral("Done"))); })
        << QByteArray("POST") << QByteArray("/api/v1/projects/p/issues/i%2F1/state") << QByteArray(R"({"state":"Done"})");
    QTest::newRow("stop run")
        << ClientCall([](RemoteClient &c) { return succeeded(c.stopRun(QStringLiteral("i1"))); })
        << QByteArray("POST") << QByteArray("/api/v1/runs/i1/stop") << QByteArray();
    QTest::newRow("pause")
        << ClientCall([](RemoteClient &c) { return succeeded(c.projectCommand(QStringLiteral("p"), QStringLiteral("pause"))); })
        << QByteArray("POST") << QByteArray("/api/v1/projects/p/pause") << QByteArray();
    QTest::newRow("signal")
        << ClientCall([](RemoteClient &c) { return succeeded(c.runSignal(QStringLiteral("p"), QStringLiteral("night ly"))); })
        << QByteArray("POST") << QByteArray("/api/v1/projects/p/signals/night%20ly/run") << QByteArray();
    // A login of nullopt means deletion, so the same method sends DELETE with just the code
    // instead of PUT.
    QTest::newRow("delete login")
        << ClientCall([](RemoteClient &c) { return succeeded(c.saveLogin(QStringLiteral("p"), QStringLiteral("qa"), std::nullopt, QStringLiteral("1"))); })
        << QByteArray("DELETE") << QByteArray("/api/v1/projects/p/logins/qa") << QByteArray(R"({"totp":"1"})");
    // Origins were never set and still go out as an empty list. No other unset field appears in
    // the body.
    QTest::newRow("save login without secret")
        << ClientCall([](RemoteClient &c) {
               TestLogin login;
               login.username = QStringLiteral("u");
               login.password = QStringLiteral("pw");
               return succeeded(c.saveLogin(QStringLiteral("p"), QStringLiteral("qa"), login, QStringLiteral("1")));
           })
        << QByteArray("PUT") << QByteArray("/api/v1/projects/p/logins/qa")
        << QByteArray(R"({"origins":[],"password":"pw","totp":"1","username":"u"})");
}

void RemoteClientTest::callsSendTheirRequests()
{
    QFETCH(ClientCall, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    FakeServerDaemon daemon;
    // The script is registered under the encoded target, so a wrongly encoded path would not match
    // it.
    daemon.on(method, target, ScriptedResponse::text("")); // an empty 2xx answer completes every call
    RemoteClient client(definitionFor(daemon.url()), QStringLiteral("tok"));
    QVERIFY(runTask(call(client)));
    QCOMPARE(daemon.lastRequest().method, method);
    QCOMPARE(daemon.lastRequest().target, target);
    QCOMPARE(daemon.lastRequest().body, body);
    // The content type is announced exactly when there is a body.
    QCOMPARE(daemon.lastRequest().hasHeader("Content-Type"), !body.isEmpty());
}

// Qt normalises the path on the way out ("/runs/../stop" went out as "/stop", "%2E" is decoded
// first, and a dot with one character before another segment is dropped): such a name is
// refused before anything is sent.
void RemoteClientTest::dotNamesAreRefused()
{
    FakeServerDaemon daemon;
    // Any request that slipped out would be answered successfully and recorded, so a missing
    // refusal cannot hide behind a failed call.
    daemon.setFallbackOK();
    RemoteClient client(definitionFor(daemon.url()), QStringLiteral("tok"));
    const RemoteError refused = RemoteError::network(dotSegmentText);
    QCOMPARE(settle(client.stopRun(QStringLiteral(".."))).error(), refused);
    QCOMPARE(settle(client.setIssueState(QStringLiteral(".."), QStringLiteral("1"), QStringLiteral("Done"))).error(), refused);
    QCOMPARE(settle(client.issue(QStringLiteral("p"), QStringLiteral("."))).error(), refused);
    QCOMPARE(settle(client.runSignal(QStringLiteral("p"), QStringLiteral(".."))).error(), refused);
    QCOMPARE(settle(client.removeWorkspace(QStringLiteral("p"), QStringLiteral(".."))).error(), refused);
    // ".p" is refused because another segment follows it in the path. As the last segment, ".x" is
    // accepted further down.
    QCOMPARE(settle(client.workspaces(QStringLiteral(".p"))).error(), refused);
    // openExec returns its result directly and not as a task, so there is nothing to settle.
    QCOMPARE(client.openExec(QStringLiteral("p"), QStringLiteral(".."), JSONValue()).error(), refused);
    QCOMPARE(client.openExec(QStringLiteral("."), QStringLiteral("r"), JSONValue()).error(), refused);
    // Gives a request that was queued by mistake the chance to go out before the lists are
    // checked.
    QCoreApplication::processEvents();
    QVERIFY(daemon.requests().isEmpty());
    QVERIFY(daemon.execRequests().isEmpty());

    // Dots inside a longer name are an ordinary name.
    QVERIFY(settle(client.stopRun(QStringLiteral("..."))).ok());
    // ".git" is followed by another segment too, but has more than one character after the dot, so
    // it passes.
    QVERIFY(settle(client.setIssueState(QStringLiteral(".git"), QStringLiteral("a..b"), QStringLiteral("Done"))).ok());
    QVERIFY(settle(client.issue(QStringLiteral("p"), QStringLiteral(".x"))).ok());
    // Three calls were accepted, so none of the eight refused ones reached the daemon late.
    QCOMPARE(daemon.requests().size(), 3);
    QCOMPARE(daemon.requests()[0].target, QByteArray("/api/v1/runs/.../stop"));
    QCOMPARE(daemon.requests()[1].target, QByteArray("/api/v1/projects/.git/issues/a..b/state"));
    QCOMPARE(daemon.requests()[2].target, QByteArray("/api/v1/projects/p/issues/.x"));
}

// Scripts answers with wrong or odd types and checks what each reader makes of them. Many convert
// or skip the odd value, but the workspace list is rejected as a whole.
void RemoteClientTest::answersAreReadLeniently()
{
    FakeServerDaemon daemon;
    // Strings, numbers and booleans in the list become text, while null and the object are
    // skipped, which leaves three models out of five. The latency sent as "15" is read as the
    // number 15.
    daemon.on("POST", "/api/v1/server/gateway/test",
              ScriptedResponse::jsonText(R"({"models":["a",2,true,null,{}],"latency_ms":"15"})"));
    // The text "yes" counts as true.
    daemon.on("POST", "/api/v1/server/sandbox/test", ScriptedResponse::jsonText(R"({"ok":"yes"})"));
    daemon.on("GET", "/api/v1/server/containers/c/logs", ScriptedResponse::jsonText(R"({"logs":12})"));
    // An object where a list is expected reads as no projects, not as an error.
    daemon.on("GET", "/api/v1/projects", ScriptedResponse::jsonText(R"({"projects":{}})"));
    daemon.on("GET", "/api/v1/projects/p/workspaces",
              ScriptedResponse::jsonText(R"([{"key":"T-1","in_use":false,"modified":"2025-01-31T09:30:00.5Z"}])"));
    daemon.on("GET", "/api/v1/projects/p/runs/00000000-0000-0000-0000-000000000001",
              ScriptedResponse::jsonText(R"({"transcript":[3,{"kind":"toolCall","at":"2025-01-31T09:30:00Z","title":"t"},
                                                             {"kind":"tool_call","at":"2025-01-31T09:30:00.1Z"}]})"));
    daemon.on("POST", "/api/v1/projects/p/issues", ScriptedResponse::jsonText(R"({"identifier":42})"));
    RemoteClient client(definitionFor(daemon.url()), QStringLiteral("tok"));

    const auto gateway = settle(client.testGateway(QStringLiteral("u"), QStringLiteral("bearer"), QStringLiteral("k")));
    QCOMPARE(gateway.value().models, (QStringList{QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("true")}));
    QCOMPARE(gateway.value().latencyMs, 15);
    QVERIFY(daemon.lastRequest().json().object().contains("key"));
    QVERIFY(settle(client.testSandboxBridge(std::nullopt)).value().ok);
    QCOMPARE(settle(client.containerLogs(QStringLiteral("c"))).value(), QStringLiteral("12"));
    QVERIFY(settle(client.projects()).value().isEmpty());
    QCOMPARE(settle(client.workspaces(QStringLiteral("p"))).error().kind, RemoteError::Kind::badResponse);
    QCOMPARE(settle(client.createIssue(QStringLiteral("p"), IssueDraft{})).value(), QStringLiteral("42"));

    // One second is taken off to leave slack between this clock reading and the time stamped on
    // the item.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto items = settle(client.runTranscript(QStringLiteral("p"), QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000001}")))).value();
    // The bare number 3 is not skipped: it becomes an item of kind system, so all three entries
    // are still there.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].kind, TranscriptItem::Kind::system);
    QCOMPARE(items[1].kind, TranscriptItem::Kind::toolCall);
    QCOMPARE(items[1].at, QDateTime(QDate(2025, 1, 31), QTime(9, 30), Qt::UTC));
    QCOMPARE(items[1].title, QStringLiteral("t"));
    // The spelling "tool_call" is not recognised, only "toolCall" is, so this entry falls back to
    // system.
    QCOMPARE(items[2].kind, TranscriptItem::Kind::system);
    QVERIFY(items[2].at >= before); // a fractional time is stamped with the time of reading
    // The entries carry no ids, so the reader has to give them distinct ones.
    QVERIFY(items[0].id != items[1].id);
}

void RemoteClientTest::execChannelOverPinnedTLS()
{
    FakeServerDaemon daemon(m_self);
    RemoteClient client(definitionFor(daemon.url(), RemoteServer::Trust::pinned, m_self->fingerprint()));
    const JSONValue start{{"kind", "shell"}, {"cols", 80}};
    // Without a token the call fails at once with a 401 made by the client. The count of exec
    // requests at the end of this test confirms that the daemon never saw it.
    QCOMPARE(client.openExec(QStringLiteral("p"), QStringLiteral("r"), start).error(),
             RemoteError::http(401, QStringLiteral("unauthenticated"), QStringLiteral("sign in to the server first")));

    client.setToken(QStringLiteral("tok"));
    QByteArray received;
    const auto opened = client.openExec(QStringLiteral("web app"), QStringLiteral("i/1"), start,
                                        [&](const QByteArray &bytes) { received += bytes; });
    QVERIFY(opened.ok());
    // The upgrade and the first message arrive some time after openExec returns. Both lists must
    // be filled before first() may be called on them.
    QVERIFY(waitUntil([&] { return !daemon.execMessages().isEmpty() && !daemon.execMessages().first().isEmpty(); }));
    // The start value is the first message on the socket, written as compact JSON with its keys in
    // alphabetical order.
    QCOMPARE(daemon.execMessages().first().first(), QStringLiteral(R"({"cols":80,"kind":"shell"})"));
    QCOMPARE(daemon.execRequests().first().path, QByteArray("/api/v1/projects/web%20app/running/i%2F1/exec"));
    QCOMPARE(daemon.execRequests().first().header("Authorization"), QByteArray("Bearer tok"));
    // The server speaks the bridge's frames: the stream byte is not output, an exit frame ends
    // the process with its status.
    daemon.sendToExec(0, ExecFrame::output(1, "hello\n"));
    QVERIFY(waitUntil([&] { return received == "hello\n"; }));
    daemon.sendToExec(0, ExecFrame::exit(7));
    QVERIFY(waitUntil([&] { return opened.value()->isFinished(); }));
    std::optional<LineEvent> last;
    // Drains the queue and keeps the last event, so the exit has to come after any output and
    // nothing may follow it.
    while (const std::optional<LineEvent> event = opened.value()->events().tryNext())
        last = event;
    QVERIFY(last && last->kind == LineEvent::Kind::Exit);
    QCOMPARE(last->status, 7);
    // A non-zero exit status is a normal end of the process. A failure is set only when the
    // channel itself breaks, as with the refused certificate below.
    QCOMPARE(opened.value()->failure(), std::optional<QString>());

    // The same judge guards the socket: a wrong pin lets neither the upgrade nor the token out.
    FakeServerDaemon other(m_leaf);
    RemoteClient wrong(definitionFor(other.url(), RemoteServer::Trust::pinned, m_self->fingerprint()), QStringLiteral("tok"));
    const auto refused = wrong.openExec(QStringLiteral("p"), QStringLiteral("r"), start);
    // Opening succeeds because the certificate is judged only later, during the handshake. The
    // refusal then reaches the caller through the process handle.
    QVERIFY(refused.ok());
    // Input written before the socket is open must not get out either when the connection is
    // refused.
    refused.value()->write(QStringLiteral("typed while opening"));
    QVERIFY(waitUntil([&] { return refused.value()->isFinished(); }));
    QCOMPARE(refused.value()->failure(), RemoteError::certificateMismatch(m_leaf->fingerprint()).text());
    QVERIFY(other.handshakesStarted() > 0);
    QVERIFY(other.execRequests().isEmpty());
    QVERIFY(other.requests().isEmpty());

    // Public trust on the socket: the shipped roots let a leaf through, a self-signed one not.
    RemoteClient publicOK(definitionFor(other.url(), RemoteServer::Trust::publicCertificate), QStringLiteral("tok"),
                          rootsOf({m_root->certificate}));
    const auto reached = publicOK.openExec(QStringLiteral("p"), QStringLiteral("r"), start);
    // The refused attempt left no messages here, so the single entry belongs to this client.
    QVERIFY(waitUntil([&] { return other.execMessages().size() == 1 && !other.execMessages().first().isEmpty(); }));
    QVERIFY(!reached.value()->isFinished());
    RemoteClient publicSelf(definitionFor(daemon.url(), RemoteServer::Trust::publicCertificate), QStringLiteral("tok"),
                            rootsOf({m_root->certificate}));
    const auto untrusted = publicSelf.openExec(QStringLiteral("p"), QStringLiteral("r"), start);
    QVERIFY(waitUntil([&] { return untrusted.value()->isFinished(); }));
    QCOMPARE(untrusted.value()->failure(), RemoteError::certificateUntrusted(notShippedRootText).text());
    // The only exec request is the signed one from the start. Neither the call without a token nor
    // the untrusted client added another.
    QCOMPARE(daemon.execRequests().size(), 1);
}

void RemoteClientTest::execURLs()
{
    const auto urlOf = [](const QString &server) {
        // A failed URL turns into an empty string, so a mismatch shows up in the comparison.
        // FullyEncoded keeps %20 visible, which toString would otherwise show as a space.
        return RemoteClient(definitionFor(server)).execURL(QStringLiteral("web app"), QStringLiteral("r")).value_or(QUrl()).toString(QUrl::FullyEncoded);
    };
    QCOMPARE(urlOf(QStringLiteral("https://box.example.net:8443")),
             QStringLiteral("wss://box.example.net:8443/api/v1/projects/web%20app/running/r/exec"));
    // An upper-case scheme is still recognised as TLS and becomes wss.
    QCOMPARE(urlOf(QStringLiteral("HTTPS://box.example.net")), QStringLiteral("wss://box.example.net/api/v1/projects/web%20app/running/r/exec"));
    // Plain http gives ws, and the path of the server URL is dropped: "/base" does not appear in
    // the result.
    QCOMPARE(urlOf(QStringLiteral("http://127.0.0.1:7000/base")), QStringLiteral("ws://127.0.0.1:7000/api/v1/projects/web%20app/running/r/exec"));
    RemoteClient broken(definitionFor(QStringLiteral("::")));
    QCOMPARE(broken.openExec(QStringLiteral("p"), QStringLiteral("r"), JSONValue()).error(), RemoteError::network(invalidServerURLText));
}

// The class is defined in a .cpp file, so the code moc generates for it has to be included here,
// after the class.
PLINDOR_TEST_MAIN(RemoteClientTest)
#include "tst_remoteclient.moc"
