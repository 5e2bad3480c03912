#include "FakeBridgeProcess.h"
#include "HeadlessChromium.h"
#include "browser/BrowserSignIn.h"
#include "browser/CDPChannel.h"
#include "browser/OneTimeCode.h"
#include "browser/SignInPage.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString secret = QStringLiteral("JBSW Y3DP EHPK 3PXP");
const QString password = QStringLiteral("correct-horse-battery");

ScriptedResponse html(const QByteArray &title, const QByteArray &body)
{
    return ScriptedResponse::text("<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>")
        .withHeader("Content-Type", "text/html");
}

TestLogin fixtureLogin(quint16 port, std::optional<QString> totp = secret)
{
    TestLogin login;
    login.name = QStringLiteral("staging");
    login.origins = {QStringLiteral("http://127.0.0.1:%1").arg(port)};
    login.username = QStringLiteral("qa@example.test");
    login.password = password;
    login.totpSecret = std::move(totp);
    return login;
}

// Runs a sign-in over a fresh bridge to the browser and ends the bridge afterwards.
SignInOutcome signIn(const HeadlessChromium &chromium, const TestLogin &login)
{
    auto process = chromium.target().openBridgeProcess();
    if (!process)
        return {false, process.error()};
    std::shared_ptr<CDPChannel> channel = CDPChannel::create(*process);
    waitUntil([&] { return channel->events().next().await_ready(); }, 10000); // the ready line
    const SignInOutcome outcome = runTask(browserSignIn(login, channel, &Clock::system()));
    channel->process().closeInput();
    channel->process().terminate();
    return outcome;
}

} // namespace

class BrowserSignInTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signsInWithPasswordAndCodeOnARealBrowser()
    {
        HeadlessChromium chromium;
        if (!chromium.skipReason().isEmpty())
            QSKIP(qPrintable(chromium.skipReason()));
        ScriptedHttpServer site;
        site.setFallback([](const RecordedRequest &) { return ScriptedResponse::text("", 404); });
        // The form sends by GET, so the password lands in the next page's address.
        site.on("GET", "/login",
                html("Sign in", "<form action='/code' method='get'><input name='username' type='email' placeholder='Email'>"
                                "<input name='password' type='password'><button type='submit'>Sign in</button></form>"));
        site.on("GET", "/code",
                html("Verify", "<form action='/home' method='get'><input name='code' autocomplete='one-time-code'>"
                               "<button>Verify</button></form>"));
        site.on("GET", "/home", html("Dashboard", "<h1>Welcome</h1>"));
        QVERIFY(chromium.start(site.url(QStringLiteral("/login")).toString()));
        QVERIFY(chromium.waitForPageTitle(QStringLiteral("Sign in")));

        const QDateTime started = QDateTime::currentDateTimeUtc();
        const SignInOutcome outcome = signIn(chromium, fixtureLogin(site.port()));
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        QCOMPARE(outcome.text, QStringLiteral("Signed in as qa@example.test (with a one-time code). The page is now http://127.0.0.1:%1/home "
                                              "(Dashboard). Take a snapshot to check.")
                                   .arg(site.port()));

        const QUrlQuery sent = site.requests("GET", "/code").last().query();
        QCOMPARE(sent.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), QStringLiteral("qa@example.test"));
        QCOMPARE(sent.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded), password);
        const QString code = site.requests("GET", "/home").last().query().queryItemValue(QStringLiteral("code"));
        QVERIFY(code == totpCode(secret, started) || code == totpCode(secret, QDateTime::currentDateTimeUtc()));
        QVERIFY(!outcome.text.contains(password));
        QVERIFY(!outcome.text.contains(code));
    }

    void stopsWhenTheSignInMovesToAnotherOrigin()
    {
        HeadlessChromium chromium;
        if (!chromium.skipReason().isEmpty())
            QSKIP(qPrintable(chromium.skipReason()));
        ScriptedHttpServer site;
        site.setFallback([](const RecordedRequest &) { return ScriptedResponse::text("", 404); });
        // A username-first sign-in whose next step lives on another host.
        site.on("GET", "/login",
                html("Sign in", "<form action='/next' method='get'><input name='username' placeholder='Username'>"
                                "<button>Next</button></form>"));
        const QByteArray elsewhere = QStringLiteral("http://localhost:%1/password").arg(site.port()).toUtf8();
        site.on("GET", "/next", ScriptedResponse::text("", 302).withHeader("Location", elsewhere));
        site.on("GET", "/password",
                html("Password", "<form action='/done'><input name='password' type='password'><button>Sign in</button></form>"));
        QVERIFY(chromium.start(site.url(QStringLiteral("/login")).toString()));
        QVERIFY(chromium.waitForPageTitle(QStringLiteral("Sign in")));

        const SignInOutcome outcome = signIn(chromium, fixtureLogin(site.port()));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.text, QStringLiteral("The sign-in moved to http://localhost:%1, which isn't one of the staging login's origins, "
                                              "so Plindor stopped. Add that origin to the login if it's expected (for example an "
                                              "SSO page), or ask the operator to take control.")
                                   .arg(site.port()));
        QVERIFY(site.requests("GET", "/done").isEmpty());
    }

    void reportsWhenNoPageIsOnTheLoginsOrigins()
    {
        HeadlessChromium chromium;
        if (!chromium.skipReason().isEmpty())
            QSKIP(qPrintable(chromium.skipReason()));
        ScriptedHttpServer site;
        site.setFallback([](const RecordedRequest &) { return html("Other", "<p>other</p>"); });
        QVERIFY(chromium.start(site.url(QStringLiteral("/other?token=abc")).toString()));
        QVERIFY(chromium.waitForPageTitle(QStringLiteral("Other")));
        TestLogin login = fixtureLogin(1);
        login.origins << QStringLiteral("https://app.test");
        const SignInOutcome outcome = signIn(chromium, login);
        QCOMPARE(outcome, (SignInOutcome{false, QStringLiteral("No page in the browser is on http://127.0.0.1:1 or https://app.test, "
                                                               "where the staging login may be used. Open the sign-in page first "
                                                               "(open pages: http://127.0.0.1:%1/other).")
                                                    .arg(site.port())}));
    }

    // A page that moves away between the username and the password never gets the password,
    // even when it moved after the cycle's first look.
    void aPageThatMovesMidFillNeverGetsThePassword()
    {
        auto process = std::make_shared<FakeBridgeProcess>();
        int inspections = 0;
        process->onWrite = [&](const QString &line) {
            const JSONValue request = JSONValue::parse(line).value_or(JSONValue());
            const QString method = request.lookup(QStringLiteral("method"))->toString();
            const QString expression = request.lookupPath(u"params.expression").value_or(JSONValue()).toString();
            JSONValue result = JSONValue::Object{};
            if (method == u"Target.getTargets")
                result = JSONValue{{QStringLiteral("targetInfos"),
                                    JSONValue::array({JSONValue{{QStringLiteral("type"), JSONValue("page")},
                                                                {QStringLiteral("targetId"), JSONValue("T")},
                                                                {QStringLiteral("url"), JSONValue("http://127.0.0.1:9/login")}}})}};
            else if (method == u"Target.attachToTarget")
                result = JSONValue{{QStringLiteral("sessionId"), JSONValue("S")}};
            else if (method == u"Page.getFrameTree")
                result = JSONValue{{QStringLiteral("frameTree"), JSONValue{{QStringLiteral("frame"), JSONValue{{QStringLiteral("id"), JSONValue("F")}}}}}};
            else if (method == u"Page.createIsolatedWorld")
                result = JSONValue{{QStringLiteral("executionContextId"), 7}};
            else if (expression == signInFieldsScript()) {
                // The first three looks (choice, cycle, username fill) see the sign-in page;
                // the look before the password sees another host.
                const QString url = ++inspections <= 3 ? QStringLiteral("http://127.0.0.1:9/login") : QStringLiteral("https://evil.test/x?p=1");
                result = JSONValue{{QStringLiteral("result"), JSONValue{{QStringLiteral("value"),
                                                                         JSONValue{{QStringLiteral("url"), url},
                                                                                   {QStringLiteral("user"), true},
                                                                                   {QStringLiteral("pass"), true}}}}}};
            } else if (method == u"Runtime.evaluate")
                result = JSONValue{{QStringLiteral("result"), JSONValue{{QStringLiteral("value"), true}}}};
            process->out(JSONValue{{QStringLiteral("id"), *request.lookup(QStringLiteral("id"))}, {QStringLiteral("result"), result}}.jsonText());
        };
        ManualClock clock;
        std::shared_ptr<CDPChannel> channel = CDPChannel::create(process, clock);
        const SignInOutcome outcome = runTask(browserSignIn(fixtureLogin(9), channel, &clock));
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.text.startsWith(QStringLiteral("The sign-in moved to https://evil.test, which")));
        const QStringList typed = process->written.filter(QStringLiteral("Input.insertText"));
        QCOMPARE(typed.size(), 1);
        QVERIFY(typed.first().contains(QStringLiteral("qa@example.test")));
        QVERIFY(!process->written.join(u'\n').contains(password));
        QVERIFY(process->written.last().contains(QStringLiteral("Target.detachFromTarget")));
        process->end();
    }
};

PLINDOR_TEST_MAIN(BrowserSignInTest)
#include "tst_browsersignin.moc"
