/*
 * Checks the client side of the Cloudflare sandbox bridge, from reading its settings to reporting
 * its failures. The tests of settings, names and URLs work on values alone, while the later ones
 * send real requests to a FakeBridge and inspect the calls it recorded. Calls that return a Result
 * go through awaited(), because a Result has no default value; the others use runTask() directly.
 */
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "support/FakeBridge.h"
#include "Awaited.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestCloudflareBridge : public QObject
{
    Q_OBJECT

    static CloudflareBridge bridgeFor(const FakeBridge &fake)
    {
        // Takes the fake's own token, so requests are accepted until a test changes it, as
        // failures() does.
        return CloudflareBridge{fake.baseURL(), fake.token};
    }

private Q_SLOTS:
    void settings_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("error"); // start of the message, empty when accepted

        const QString token32(32, u'x');
        const QString setURL = QStringLiteral("Cloudflare sandbox: set the bridge URL");
        const QString https = QStringLiteral("Cloudflare sandbox: the bridge URL must use https://");
        const QString setToken = QStringLiteral("Cloudflare sandbox: set CORVANE_CLOUDFLARE_TOKEN");
        QTest::newRow("trimmed") << " https://bridge.example/\n" << token32 + QStringLiteral(" \n") << QString();
        // One character short of token32, which marks the limit: 32 characters pass, 31 get the
        // same message as a missing token.
        QTest::newRow("31 characters") << "https://bridge.example" << QString(31, u'x') << setToken;
        QTest::newRow("http localhost") << "http://localhost:8787" << token32 << QString();
        QTest::newRow("http loopback") << "http://127.0.0.1:8787" << token32 << QString();
        QTest::newRow("http capitals") << "http://LOCALHOST:8787" << token32 << https;
        QTest::newRow("http lan") << "http://192.168.1.4" << token32 << https;
        QTest::newRow("no scheme") << "bridge.example" << token32 << setURL;
        QTest::newRow("empty") << "  " << token32 << setURL;
        // The URL is judged before the token, so with both wrong the message is about the URL.
        QTest::newRow("both bad") << "" << "short" << setURL;
    }

    void settings()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, error);
        const auto bridge = CloudflareBridge::fromSettings(url, token);
        if (error.isEmpty()) {
            QVERIFY(bridge.ok());
            QCOMPARE(bridge->baseURL.toString(), url.trimmed());
            QCOMPARE(bridge->token, token.trimmed());
        } else {
            QVERIFY(!bridge.ok());
            QCOMPARE(bridge.error().kind, CloudflareError::Kind::notConfigured);
            QVERIFY2(bridge.error().description().startsWith(error), qPrintable(bridge.error().description()));
        }
    }

    void sandboxNames_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("unchanged") << "web-app" << "crv-12" << "habc-web-app-crv-12";
        QTest::newRow("underscore") << "web_app" << "crv-12" << "habc-web-app-crv-12-";
        QTest::newRow("capitals") << "web-app" << "CRV-12" << "habc-web-app-crv-12-";
        // The e and its combining accent count as one character and become one dash; the next dash
        // separates project and key.
        QTest::newRow("accent") << "cafe\u0301" << "x" << "habc-caf--x-";
    }

    void sandboxNames()
    {
        QFETCH(QString, project);
        QFETCH(QString, key);
        QFETCH(QString, name);
        const QString made = cloudflareSandboxName(QStringLiteral("habc"), project, key);
        // A trailing dash in the expected name marks an input that had to be altered. Such a name
        // gets 8 more characters: "habc-web-app-crv-12-" has 20, so the result has 28. Unaltered
        // input gives exactly the expected name.
        if (name.endsWith(u'-')) {
            QVERIFY2(made.startsWith(name), qPrintable(made));
            QCOMPARE(made.size(), name.size() + 8);
        } else {
            QCOMPARE(made, name);
        }
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9-]{1,100}$")).match(made).hasMatch());
    }

    void sandboxNamesStayApart()
    {
        // What the mapping folds together must not share a sandbox; long names are cut to 100.
        QVERIFY(cloudflareSandboxName("h", "web_app", "k") != cloudflareSandboxName("h", "web-app", "k"));
        // Both keys fold to crv-1, one through its capitals and the other through its underscore,
        // so only the added suffix tells them apart.
        QVERIFY(cloudflareSandboxName("h", "p", "CRV-1") != cloudflareSandboxName("h", "p", "crv_1"));
        // The two keys differ only past the cut, so the difference has to come from a suffix that
        // itself fits within the 100 characters.
        const QString longA = cloudflareSandboxName("h", "p", QString(120, u'a'));
        const QString longB = cloudflareSandboxName("h", "p", QString(121, u'a'));
        QCOMPARE(longA.size(), 100);
        QVERIFY(longA != longB);
        const CloudflareTarget target{CloudflareBridge{QUrl("https://b.example"), QString(32, u't')}, "habc", "web-app"};
        QCOMPARE(target.run("crv-1").sandbox, QStringLiteral("habc-web-app-crv-1"));
        QCOMPARE(target.run("crv-1").bridge->baseURL, QUrl("https://b.example"));
    }

    void joining()
    {
        const CloudflareBridge plain{QUrl("https://b.example"), QString(32, u't')};
        const CloudflareBridge slash{QUrl("https://b.example/"), QString(32, u't')};
        // A path in the base URL must survive joining, with one slash between the parts whether or
        // not the base ends in one.
        const CloudflareBridge prefixed{QUrl("https://b.example/team/bridge/"), QString(32, u't')};
        QCOMPARE(plain.joined("v1/sandboxes/s1"), QUrl("https://b.example/v1/sandboxes/s1"));
        QCOMPARE(slash.joined("v1/sandboxes/s1"), QUrl("https://b.example/v1/sandboxes/s1"));
        QCOMPARE(prefixed.joined("v1/relay"), QUrl("https://b.example/team/bridge/v1/relay"));
        // The socket URL follows the scheme of the base: https becomes wss, and http, as in the
        // local case below, becomes ws.
        QCOMPARE(prefixed.socketURL("v1/relay"), QUrl("wss://b.example/team/bridge/v1/relay"));
        const CloudflareBridge local{QUrl("http://127.0.0.1:8787"), QString(32, u't')};
        QCOMPARE(local.socketURL("v1/sandboxes/s/exec"), QUrl("ws://127.0.0.1:8787/v1/sandboxes/s/exec"));

        const BridgeRequest request = plain.request("v1/sandboxes/s1", "POST", sandboxCreateBody({"a.example"}, "habc", false));
        QCOMPARE(request.request.rawHeader("Authorization"), "Bearer " + QByteArray(32, 't'));
        QCOMPARE(request.request.rawHeader("Content-Type"), QByteArray("application/json"));
        // In milliseconds: five minutes.
        QCOMPARE(request.request.transferTimeout(), 300000);
        // The last argument of sandboxCreateBody() picks the image: false gives "sandbox" here,
        // true gives "browser" in the next test.
        QCOMPARE(*request.body, QByteArray(R"({"allow":["a.example"],"hub":"habc","image":"sandbox"})"));
    }

    void callsAgainstTheBridge()
    {
        // The fake serves under a prefix but records paths without it, so a client that lost the
        // prefix would fail here.
        FakeBridge fake(QStringLiteral("/prefix"));
        const CloudflareBridge bridge = bridgeFor(fake);

        auto created = awaited(bridge.send(bridge.request("v1/sandboxes/s1", "POST", sandboxCreateBody({}, "habc", true))));
        QVERIFY(created.ok());
        QCOMPARE(fake.calls.last().path, QByteArray("v1/sandboxes/s1"));
        QCOMPARE(QJsonDocument::fromJson(fake.calls.last().body)["image"].toString(), QStringLiteral("browser"));
        QVERIFY(fake.sandboxes.contains("s1"));

        // Numbers and booleans are turned into text, while null, objects and arrays are dropped. A
        // reply of another shape, as in the two cases below, gives an empty list.
        fake.deniedReplies.insert("s1", R"({"denied":["a","b",3,true,null,{},[1]]})");
        QCOMPARE(runTask(bridge.deniedHosts("s1")), QStringList({"a", "b", "3", "true"}));
        fake.deniedReplies.insert("s1", R"({"denied":"a"})");
        QCOMPARE(runTask(bridge.deniedHosts("s1")), QStringList());
        fake.deniedReplies.insert("s1", R"([1,2])");
        QCOMPARE(runTask(bridge.deniedHosts("s1")), QStringList());

        runTask(bridge.destroySandbox("s1"));
        QCOMPARE(fake.calls.last().method, QByteArray("DELETE"));
        QVERIFY(!fake.sandboxes.contains("s1"));
    }

    void failures()
    {
        FakeBridge fake;
        CloudflareBridge bridge = bridgeFor(fake);

        // Only the first 300 characters of the 1000 in the body reach the message.
        fake.createRefusal = std::make_pair(409, QByteArray(1000, 'z'));
        auto refused = awaited(bridge.send(bridge.request("v1/sandboxes/s1", "POST", sandboxCreateBody({}, "h", false))));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().description(), QStringLiteral("bridge returned 409: ") + QString(300, u'z'));

        // Each invalid byte becomes one replacement character. Trimming takes the space and
        // newline at the end but leaves the two spaces inside.
        fake.createRefusal = std::make_pair(500, QByteArray("\xff\xfe  oops \n"));
        refused = awaited(bridge.send(bridge.request("v1/sandboxes/s1", "POST", sandboxCreateBody({}, "h", false))));
        QCOMPARE(refused.error().description(), QStringLiteral("bridge returned 500: \uFFFD\uFFFD  oops"));

        // Long enough for fromSettings() but not the fake's token. A refusal by the bridge is an
        // http error with its status, whereas the stopped bridge below gives a transport error.
        bridge.token = QString(40, u'w');
        auto unauthorized = awaited(bridge.send(bridge.request("v1/health", "GET")));
        QCOMPARE(unauthorized.error().kind, CloudflareError::Kind::http);
        QCOMPARE(unauthorized.error().status, 401);

        // Nothing listens on the port any more.
        fake.stop();
        auto down = awaited(bridge.send(bridge.request("v1/health", "GET")));
        QCOMPARE(down.error().kind, CloudflareError::Kind::transport);
        QVERIFY(down.error().description().startsWith("bridge connection failed: "));
        // Neither call reports the lost connection, so an empty list does not prove that nothing
        // was denied.
        QCOMPARE(runTask(bridge.deniedHosts("s1")), QStringList());
        runTask(bridge.destroySandbox("s1"));
    }

    void stderrTail()
    {
        CloudflareBridge::RunResult result;
        result.stderr = QByteArray(700, 'a') + "\n last words \n";
        // The tail is cut before it is trimmed: the last 600 of 714 bytes end in a space and a
        // newline, and losing those leaves 598. Trimming first would leave 600.
        QCOMPARE(result.stderrTail().size(), 600 - 2);
        QVERIFY(result.stderrTail().endsWith("last words"));
    }
};

#include "support/TestMain.h"
PLINDOR_TEST_MAIN(TestCloudflareBridge)
#include "tst_cloudflarebridge.moc"
