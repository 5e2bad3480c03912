#include "browser/OneTimeCode.h"
#include "browser/TestLogins.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

const QString rfcSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"); // "12345678901234567890"

TestLogin login(QStringList origins, std::optional<QString> secret = std::nullopt, QString name = QStringLiteral("staging"))
{
    TestLogin result;
    result.name = std::move(name);
    result.origins = std::move(origins);
    result.username = QStringLiteral("qa@example.test");
    result.password = QStringLiteral("hunter2-very-secret");
    result.totpSecret = std::move(secret);
    return result;
}

} // namespace

class TestLoginsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void codesFollowThePublishedVectors_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("code");
        QTest::newRow("59") << qint64(59) << "287082";
        QTest::newRow("1111111109") << qint64(1111111109) << "081804";
        QTest::newRow("1111111111") << qint64(1111111111) << "050471";
        QTest::newRow("1234567890") << qint64(1234567890) << "005924";
        QTest::newRow("2000000000") << qint64(2000000000) << "279037";
        QTest::newRow("20000000000") << qint64(20000000000) << "353130";
    }
    void codesFollowThePublishedVectors()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, code);
        QCOMPARE(totpCode(rfcSecret, QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)), code);
        // The same secret written in groups, in lower case, padded, gives the same code.
        QCOMPARE(totpCode(QStringLiteral("gezd-gnbv gy3t qojq gezd gnbv gy3t qojq=="), QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)), code);
    }

    void base32AcceptsAndRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("separators only") << " -=- " << false;
        QTest::newRow("single character") << "A" << false;
        QTest::newRow("two characters") << "AE" << true;
        QTest::newRow("digit 0") << "GEZ0" << false;
        QTest::newRow("digit 8") << "GEZ8" << false;
        QTest::newRow("inner tab") << "GEZD\tGNBV" << false;
        QTest::newRow("inner newline") << "GEZD\nGNBV" << false;
    }
    void base32AcceptsAndRefuses()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        QCOMPARE(base32Decode(text).has_value(), decodes);
    }

    // What validation accepts, the sign-in can turn into a code: both trim the stored secret.
    void aSecretThatValidatesAlwaysGivesACode()
    {
        const TestLogin withNewline = login({QStringLiteral("https://app.test")}, rfcSecret + QStringLiteral("\n"));
        QVERIFY(testLoginProblems(withNewline).isEmpty());
        QCOMPARE(totpCode(*withNewline.totpSecret, QDateTime::fromSecsSinceEpoch(59, Qt::UTC)), QStringLiteral("287082"));
    }

    void validationMessages()
    {
        TestLogin bad = login({QStringLiteral("ftp://a.test"), QStringLiteral(" HTTP://Bad Host "), QStringLiteral("https://ok.test")},
                              QStringLiteral("not*base32"), QStringLiteral("a.b"));
        bad.username.clear();
        bad.password.clear();
        QCOMPARE(testLoginProblems(bad),
                 (QStringList{QStringLiteral("name: letters, digits, spaces, - and _"),
                              QStringLiteral("ftp://a.test isn't an origin (scheme://host[:port])"),
                              QStringLiteral(" HTTP://Bad Host  isn't an origin (scheme://host[:port])"),
                              QStringLiteral("username is required"), QStringLiteral("password is required"),
                              QStringLiteral("the TOTP secret isn't valid base32")}));
        QCOMPARE(testLoginProblems(login({})), QStringList{QStringLiteral("add at least one origin (e.g. http://localhost:3000)")});
        QCOMPARE(testLoginProblems(login({QStringLiteral("http://x.test")}, QStringLiteral("   "), QStringLiteral("  "))),
                 QStringList{QStringLiteral("name: letters, digits, spaces, - and _")});
        const QList<TestLogin> kept = validTestLogins({bad, login({QStringLiteral("http://x.test")}, QStringLiteral("  "), QStringLiteral("Ünï 2_-"))});
        QCOMPARE(kept.size(), 1);
        QVERIFY(!hasTOTPSecret(kept.first()));
    }

    void originSyntax_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // scheme|host|port, empty when refused
        QTest::newRow("upper case with slash") << " HTTPS://App.Example.COM/ " << "https|app.example.com|";
        QTest::newRow("port with plus") << "http://localhost:+3000" << "http|localhost|3000";
        QTest::newRow("wildcard") << "https://*.example.com" << "https|*.example.com|";
        QTest::newRow("port 0") << "http://a.test:0" << "";
        QTest::newRow("port 65536") << "http://a.test:65536" << "";
        QTest::newRow("empty port") << "http://a.test:" << "";
        QTest::newRow("path") << "http://a.test/login" << "";
        QTest::newRow("user") << "http://me@a.test" << "";
        QTest::newRow("query") << "http://a.test?x" << "";
        QTest::newRow("bracketed") << "http://[::1]" << "";
        QTest::newRow("bare wildcard") << "http://*." << "";
        QTest::newRow("leading dot") << "http://.a.test" << "";
        QTest::newRow("two slashes") << "http://a.test//" << "";
        QTest::newRow("underscore") << "http://a_b.test" << "";
        QTest::newRow("no scheme") << "a.test" << "";
    }
    void originSyntax()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const std::optional<LoginOrigin> origin = parseLoginOrigin(text);
        const QString got = origin ? origin->scheme + u'|' + origin->host + u'|' + (origin->port ? QString::number(*origin->port) : QString()) : QString();
        QCOMPARE(got, parsed);
    }

    void pageMatching_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("matches");
        QTest::newRow("explicit 443") << "https://app.test" << "https://APP.test:443/x?y#z" << true;
        QTest::newRow("other scheme") << "https://app.test" << "http://app.test/" << false;
        QTest::newRow("other port") << "https://app.test" << "https://app.test:8443/" << false;
        QTest::newRow("wildcard deep") << "https://*.app.test" << "https://a.b.app.test/" << true;
        QTest::newRow("wildcard bare") << "https://*.app.test" << "https://app.test/" << false;
        QTest::newRow("port given") << "http://localhost:3000" << "http://localhost:3000/login" << true;
        QTest::newRow("not a url") << "http://localhost:3000" << "about:blank" << false;
        QTest::newRow("punycode origin, punycode page") << "https://xn--bcher-kva.de" << "https://xn--bcher-kva.de/" << true;
        QTest::newRow("punycode origin, unicode page") << "https://xn--bcher-kva.de" << "https://b\u00FCcher.de/" << true;
        QTest::newRow("unicode origin, punycode page") << "https://B\u00DCCHER.de" << "https://xn--bcher-kva.de/" << true;
        QTest::newRow("punycode wildcard") << "https://*.xn--bcher-kva.example" << "https://a.xn--bcher-kva.example/" << true;
        QTest::newRow("other international host") << "https://xn--bcher-kva.de" << "https://xn--bchen-kva.de/" << false;
    }
    void pageMatching()
    {
        QFETCH(QString, origin);
        QFETCH(QString, url);
        QFETCH(bool, matches);
        QCOMPARE(testLoginMatches(login({origin}), url), matches);
    }

    void pagesAreNamedWithoutQueryOrFragment()
    {
        QCOMPARE(pageOrigin(QStringLiteral("http://127.0.0.1:8080/a?b")), QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(pageOrigin(QStringLiteral("")), QStringLiteral(""));
        QCOMPARE(pageOriginAndPath(QStringLiteral("https://app.test/login?password=x#y")), QStringLiteral("https://app.test/login"));
    }

    void toolSpecAndNoteNameLoginsButNoSecrets()
    {
        const QList<TestLogin> logins{login({QStringLiteral("http://a.test")}, std::nullopt, QStringLiteral("first")),
                                      login({QStringLiteral("http://b.test"), QStringLiteral("http://c.test")}, rfcSecret, QStringLiteral("second"))};
        const AgentToolSpec spec = browserSignInToolSpec(logins);
        QCOMPARE(spec.name, QStringLiteral("browser_sign_in"));
        QVERIFY(spec.mutates);
        QCOMPARE(spec.description.count(QStringLiteral(" (and a one-time code when the account has one)")), 1);
        QVERIFY(spec.description.endsWith(QStringLiteral("Saved logins: first (qa@example.test on http://a.test); second "
                                                         "(qa@example.test on http://b.test, http://c.test, with a one-time code).")));
        QCOMPARE(spec.inputSchema.jsonText(),
                 QStringLiteral(R"j({"properties":{"login":{"enum":["first","second"],"type":"string"}},"required":["login"],"type":"object"})j"));
        const QString note = testLoginsPromptNote(logins);
        QCOMPARE(note, QStringLiteral("Saved test logins for the browser: first (qa@example.test), second (qa@example.test). "
                                      "Sign in with the browser_sign_in tool instead of typing credentials."));
        for (const QString &text : {spec.description, note}) {
            QVERIFY(!text.contains(logins.first().password));
            QVERIFY(!text.contains(rfcSecret));
        }
    }
};

PLINDOR_TEST_MAIN(TestLoginsTest)
#include "tst_testlogins.moc"
