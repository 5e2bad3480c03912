#include "FakeBridgeProcess.h"
#include "HeadlessChromium.h"
#include "browser/BrowserSignIn.h"
#include "browser/CDPChannel.h"
#include "browser/OneTimeCode.h"
#include "browser/SignInPage.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QScopeGuard>
#include <QTest>

#include <tuple>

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

// A channel over a fresh bridge to the browser, once the bridge said it is ready.
std::shared_ptr<CDPChannel> openChannel(const HeadlessChromium &chromium)
{
    auto process = chromium.target().openBridgeProcess();
    if (!process)
        return nullptr;
    std::shared_ptr<CDPChannel> channel = CDPChannel::create(*process);
    waitUntil([&] { return channel->events().next().await_ready(); }, 10000); // the ready line
    return channel;
}

// Runs a sign-in over a fresh bridge to the browser and ends the bridge afterwards.
SignInOutcome signIn(const HeadlessChromium &chromium, const TestLogin &login)
{
    std::shared_ptr<CDPChannel> channel = openChannel(chromium);
    if (!channel)
        return {false, QStringLiteral("no bridge")};
    const SignInOutcome outcome = runTask(browserSignIn(login, channel, &Clock::system()));
    channel->process().closeInput();
    channel->process().terminate();
    return outcome;
}

JSONValue pageState(const QString &url, bool user, bool pass, bool otp = false)
{
    return JSONValue{{QStringLiteral("url"), url},
                     {QStringLiteral("user"), user},
                     {QStringLiteral("pass"), pass},
                     {QStringLiteral("otp"), otp}};
}

const QString loginPage = QStringLiteral("http://127.0.0.1:9/login");

// "<path>|<fields>" as a page state on the login's origin: fields "u", "p" and "o" for the
// username, password and one-time-code fields; "!" for a page that cannot be read.
JSONValue lookAt(const QString &code)
{
    if (code == u"!")
        return JSONValue();
    const QString fields = code.section(u'|', 1);
    return pageState(QStringLiteral("http://127.0.0.1:9") + code.section(u'|', 0, 0), fields.contains(u'u'), fields.contains(u'p'),
                     fields.contains(u'o'));
}

// A browser behind a fake bridge for the sign-in driver: pages "A", "B"... on the login's origin,
// each attached as session "S-<id>"; `look` gives what the n-th inspection of a session sees
// (null: the page cannot be read). Every other script succeeds and every command is answered.
struct FakeSignInBrowser
{
    std::shared_ptr<FakeBridgeProcess> process = std::make_shared<FakeBridgeProcess>();
    QList<JSONValue> targets;
    std::function<JSONValue(const QString &targetId)> attach = [](const QString &id) {
        return JSONValue{{QStringLiteral("sessionId"), QStringLiteral("S-") + id}};
    };
    std::function<JSONValue(const QString &session, int inspection)> look;
    QString title = QStringLiteral("Dashboard");
    QMap<QString, int> inspections;
    ManualClock clock;

    FakeSignInBrowser(QStringList pageIds = {QStringLiteral("A")})
    {
        for (const QString &id : pageIds)
            targets << JSONValue{{QStringLiteral("type"), JSONValue("page")}, {QStringLiteral("targetId"), id}, {QStringLiteral("url"), loginPage}};
        process->onWrite = [this](const QString &line) { answer(JSONValue::parse(line).value_or(JSONValue())); };
    }
    ~FakeSignInBrowser() { process->end(); }

    void answer(const JSONValue &request)
    {
        const QString method = request.lookup(QStringLiteral("method")).value_or(JSONValue()).toString();
        const QString session = request.lookup(QStringLiteral("sessionId")).value_or(JSONValue()).toString();
        const QString expression = request.lookupPath(u"params.expression").value_or(JSONValue()).toString();
        JSONValue result = JSONValue::Object{};
        if (method == u"Target.getTargets")
            result = JSONValue{{QStringLiteral("targetInfos"), JSONValue(targets)}};
        else if (method == u"Target.attachToTarget")
            result = attach(request.lookupPath(u"params.targetId").value_or(JSONValue()).toString());
        else if (method == u"Page.getFrameTree")
            result = JSONValue{{QStringLiteral("frameTree"), JSONValue{{QStringLiteral("frame"), JSONValue{{QStringLiteral("id"), JSONValue("F")}}}}}};
        else if (method == u"Page.createIsolatedWorld")
            result = JSONValue{{QStringLiteral("executionContextId"), 7}};
        else if (expression == signInFieldsScript())
            result = scriptResult(look(session, inspections[session]++));
        else if (expression == u"document.title")
            result = scriptResult(JSONValue(title));
        else if (method == u"Runtime.evaluate")
            result = scriptResult(JSONValue(true));
        const std::optional<JSONValue> id = request.lookup(QStringLiteral("id"));
        if (!id)
            return;
        if (result.isNull()) // an error reply
            process->out(JSONValue{{QStringLiteral("id"), *id}, {QStringLiteral("error"), JSONValue{{QStringLiteral("message"), JSONValue("no")}}}}.jsonText());
        else
            process->out(JSONValue{{QStringLiteral("id"), *id}, {QStringLiteral("result"), result}}.jsonText());
    }

    static JSONValue scriptResult(const JSONValue &value)
    {
        if (value.isNull())
            return JSONValue::Object{};
        return JSONValue{{QStringLiteral("result"), JSONValue{{QStringLiteral("value"), value}}}};
    }

    // The requests sent, as method names, with the target or session they were about.
    QStringList sent(const QString &method) const
    {
        QStringList found;
        for (const QString &line : process->written) {
            const JSONValue request = JSONValue::parse(line).value_or(JSONValue());
            if (request.lookup(QStringLiteral("method")).value_or(JSONValue()).toString() != method)
                continue;
            const std::optional<JSONValue> target = request.lookupPath(u"params.targetId");
            const std::optional<JSONValue> detached = request.lookupPath(u"params.sessionId");
            const std::optional<JSONValue> text = request.lookupPath(u"params.text");
            found << (target ? target->toString() : detached ? detached->toString() : text ? text->toString() : QString());
        }
        return found;
    }
    int evaluations(const QString &expression) const
    {
        return process->written.filter(JSONValue(expression).jsonText().mid(1).chopped(1)).size();
    }
    int clicks() const
    {
        return evaluations(submitButtonScript(QStringLiteral("user"))) + evaluations(submitButtonScript(QStringLiteral("pass")))
            + evaluations(submitButtonScript(QStringLiteral("otp")));
    }

    // Runs the sign-in on the fake clock; gives its outcome and how long it took.
    std::pair<SignInOutcome, qint64> signIn(const TestLogin &login)
    {
        std::shared_ptr<CDPChannel> channel = CDPChannel::create(process, clock);
        std::optional<SignInOutcome> outcome;
        const qint64 started = clock.steadyNowMs();
        auto driving = [](std::shared_ptr<CDPChannel> channel, TestLogin login, Clock *clock,
                          std::optional<SignInOutcome> *outcome) -> QCoro::Task<> {
            *outcome = co_await browserSignIn(login, channel, clock);
        };
        driving(channel, login, &clock, &outcome);
        // Replies come through the event loop; time moves only while the driver pauses (a call's
        // own 30 s limit is never reached), straight to the pause's end.
        const auto pausing = [&] { return clock.pendingTimers() > 0 && clock.nextTimerInMs() <= 1200; };
        while (waitUntil([&] { return outcome || pausing(); }, 5000) && !outcome)
            clock.advance(clock.nextTimerInMs());
        return {outcome.value_or(SignInOutcome{false, QStringLiteral("(never finished)")}), clock.steadyNowMs() - started};
    }
};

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

    // The page steps' rules that need a real document: which inputs count as the fields, what
    // a fill leaves in a field, and when the submit button is clicked after Enter.
    void pageStepsOnARealPage()
    {
        HeadlessChromium chromium;
        if (!chromium.skipReason().isEmpty())
            QSKIP(qPrintable(chromium.skipReason()));
        ScriptedHttpServer site;
        site.setFallback([](const RecordedRequest &) { return html("Steps", "<p>steps</p>"); });
        QVERIFY(chromium.start(site.url(QStringLiteral("/steps")).toString()));
        QVERIFY(chromium.waitForPageTitle(QStringLiteral("Steps")));
        std::shared_ptr<CDPChannel> channel = openChannel(chromium);
        QVERIFY(channel);
        const auto cleanup = qScopeGuard([&] { channel->process().terminate(); });
        const std::optional<JSONValue> targets = runTask(channel->call(QStringLiteral("Target.getTargets")));
        QVERIFY(targets);
        QString pageId;
        for (const JSONValue &info : targets->lookup(QStringLiteral("targetInfos")).value_or(JSONValue()).toArray()) {
            if (info.lookup(QStringLiteral("type")).value_or(JSONValue()).toString() == u"page")
                pageId = info.lookup(QStringLiteral("targetId")).value_or(JSONValue()).toString();
        }
        const std::optional<JSONValue> attached = runTask(channel->call(
            QStringLiteral("Target.attachToTarget"), {{QStringLiteral("targetId"), pageId}, {QStringLiteral("flatten"), true}}));
        const QString session = attached ? attached->lookup(QStringLiteral("sessionId")).value_or(JSONValue()).toString() : QString();
        QVERIFY(!session.isEmpty());

        // Evaluates in the page's own world, or in the sign-in world `context`.
        const auto evaluate = [&](const QString &expression, std::optional<qint64> context = std::nullopt) {
            JSONValue::Object params{{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}};
            if (context)
                params[QStringLiteral("contextId")] = *context;
            const std::optional<JSONValue> reply = runTask(channel->call(QStringLiteral("Runtime.evaluate"), std::move(params), session));
            return reply ? reply->lookupPath(u"result.value").value_or(JSONValue()) : JSONValue();
        };
        const auto show = [&](const QString &body) {
            evaluate(QStringLiteral("history.replaceState(null, '', location.pathname); window.clicks = 0; document.body.innerHTML = ")
                     + JSONValue(body).jsonText() + QStringLiteral("; true"));
        };
        const auto inspect = [&] { return runTask(inspectSignInPage(channel, session)); };
        const auto idOf = [&](const SignInPageState &state, const QString &field) {
            return evaluate(QStringLiteral("((window.__corvane || {})[%1] || {}).id || ''").arg(JSONValue(field).jsonText()), state.contextId).toString();
        };

        struct Case
        {
            const char *body;
            const char *user, *pass, *otp; // the ids found, "" for none
        };
        const Case cases[] = {
            {"<input id=u name=username><input id=p type=password style='display:none'>", "u", "", ""},
            {"<input id=u name=username><input id=p type=password style='width:0;height:0;padding:0;border:0'>", "u", "", ""},
            {"<form><input id=e type=email><input id=p1 type=password><input id=p2 type=password></form>", "e", "p1", ""},
            {"<form><input id=t><input id=p type=password></form>", "t", "p", ""},
            {"<form><input id=p type=password><input id=after name=username></form>", "", "p", ""},
            {"<form><input id=c name=username autocomplete=one-time-code><input id=p type=password></form>", "", "p", "c"},
            {"<input id=v name=verify><input id=c autocomplete=one-time-code>", "", "", "v"},
            {"<input id=t placeholder=Search>", "", "", ""},
            {"<iframe srcdoc='<input type=password>'></iframe>", "", "", ""},
        };
        for (const Case &c : cases) {
            show(QString::fromUtf8(c.body));
            const std::optional<SignInPageState> state = inspect();
            QVERIFY2(state, c.body);
            QCOMPARE(idOf(*state, QStringLiteral("user")), QString::fromUtf8(c.user));
            QCOMPARE(idOf(*state, QStringLiteral("pass")), QString::fromUtf8(c.pass));
            QCOMPARE(idOf(*state, QStringLiteral("otp")), QString::fromUtf8(c.otp));
            QCOMPARE((std::tuple{state->user, state->pass, state->otp}), (std::tuple{*c.user != 0, *c.pass != 0, *c.otp != 0}));
        }

        // A fill replaces what the field held.
        const auto anywhere = [](const QString &) { return true; };
        show(QStringLiteral("<input id=u name=username value='old text'><input id=p type=password>"));
        QCOMPARE(runTask(fillSignInField(channel, session, QStringLiteral("user"), QStringLiteral("qa@example.test"), anywhere)).outcome,
                 FillOutcome::Filled);
        QCOMPARE(evaluate(QStringLiteral("document.getElementById('u').value")).toString(), QStringLiteral("qa@example.test"));

        // Enter, then the button: clicked once when Enter changed nothing (no form: the first
        // matching button of the document), not when the page changed, never when disabled.
        const auto submitted = [&](const QString &body) {
            show(body);
            runTask(fillSignInField(channel, session, QStringLiteral("pass"), QStringLiteral("pw"), anywhere));
            runTask(submitSignInForm(channel, session, QStringLiteral("pass"), *inspect(), &Clock::system()));
            return evaluate(QStringLiteral("window.clicks")).intValue().value_or(-1);
        };
        const QString counted = QStringLiteral(" onclick='window.clicks++'");
        QCOMPARE(submitted("<button>Help</button><input id=u name=username><input id=p type=password><button id=b" + counted + ">Sign in</button>"), 1);
        QCOMPARE(submitted("<form onsubmit=\"event.preventDefault(); location.hash = 'sent'\"><input id=u name=username>"
                           "<input id=p type=password><button type=submit" + counted + ">Sign in</button></form>"),
                 1); // the click Enter itself makes
        QCOMPARE(evaluate(QStringLiteral("location.hash")).toString(), QStringLiteral("#sent"));
        const QString disabled = "<input id=u name=username><input id=p type=password><button disabled" + counted + ">Sign in</button>";
        QCOMPARE(submitted(disabled), 0);
        QCOMPARE(evaluate(submitButtonScript(QStringLiteral("pass")), inspect()->contextId), JSONValue(false));
    }

    void signInEndings_data()
    {
        QTest::addColumn<QStringList>("looks"); // what the n-th inspection sees; the last one stays
        QTest::addColumn<QString>("secret");    // "-": the login has none
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("enters");
        QTest::addColumn<int>("clicks");

        const QStringList signInThenHome{"/login|up", "/login|up", "/login|up", "/login|up", "/home|"};
        QTest::newRow("username and password, then a page without fields")
            << signInThenHome << "-" << "Dashboard" << true
            << "Signed in as qa@example.test. The page is now http://127.0.0.1:9/home (Dashboard). Take a snapshot to check." << 1 << 0;
        QTest::newRow("a final page without a title")
            << signInThenHome << "-" << "" << true
            << "Signed in as qa@example.test. The page is now http://127.0.0.1:9/home. Take a snapshot to check." << 1 << 0;
        QTest::newRow("the page stays the same for 8 s")
            << QStringList{"/login|up"} << "-" << "Sign in" << true
            << "Submitted the sign-in form for qa@example.test, but the page (http://127.0.0.1:9/login) still shows a password "
               "field. The sign-in may have failed (wrong password, captcha or lockout): take a snapshot to see what it says."
            << 1 << 1;
        QTest::newRow("no field at all")
            << QStringList{"/start|"} << secret << "" << false
            << "Plindor couldn't find a password field on http://127.0.0.1:9. Open the sign-in page and try again." << 0 << 0;
        const QString noSecret = "The site asks for a one-time code, and the staging login has no TOTP secret. Ask the operator to "
                                 "take control of the browser for this step, or mention it in your hand-off.";
        const QStringList thenCode{"/login|up", "/login|up", "/login|up", "/login|up", "/code|o"};
        QTest::newRow("a code and no secret") << thenCode << "-" << "" << false << noSecret << 1 << 0;
        QTest::newRow("a code and a blank secret") << thenCode << " \t " << "" << false << noSecret << 1 << 0;
        // Each submit needs a field typed for the first time, so a site that keeps changing gets
        // three at most: username, password, code; the fourth cycle has nothing left to type.
        QTest::newRow("a site that changes after every submit")
            << QStringList{"/1|u", "/1|u", "/1|u", "/2|p", "/2|p", "/2|p", "/2|p", "/3|o", "/3|o", "/3|o", "/3|o", "/4|u"} << secret
            << "Home" << true
            << "Signed in as qa@example.test (with a one-time code). The page is now http://127.0.0.1:9/4 (Home). Take a snapshot to check."
            << 3 << 0;
    }

    void signInEndings()
    {
        QFETCH(QStringList, looks);
        QFETCH(QString, secret);
        QFETCH(QString, title);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(int, enters);
        QFETCH(int, clicks);
        FakeSignInBrowser browser;
        browser.title = title;
        browser.look = [&](const QString &, int inspection) { return lookAt(looks.value(std::min<int>(inspection, looks.size() - 1))); };

        const auto [outcome, tookMs] = browser.signIn(fixtureLogin(9, secret == u"-" ? std::nullopt : std::optional<QString>(secret)));
        QCOMPARE(outcome.text, text);
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(browser.sent(QStringLiteral("Input.dispatchKeyEvent")).count(QStringLiteral("\r")), enters);
        QCOMPARE(browser.clicks(), clicks);
        QCOMPARE(browser.sent(QStringLiteral("Target.detachFromTarget")), QStringList{QStringLiteral("S-A")});
        QVERIFY(browser.sent(QStringLiteral("Input.insertText")).count(password) <= 1);
        if (clicks == 1) // Enter, 1.2 s, then 8 s without a change and 0.7 s before the last look
            QVERIFY2(tookMs >= 1200 + 8000 + 700 && tookMs < 1200 + 8000 + 700 + 1000, qPrintable(QString::number(tookMs)));
    }

    // Browsers report an internationalised host in its ASCII (punycode) form; a login written in
    // either form signs in on it.
    void internationalHostsMatchInEitherForm_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("ASCII form") << QStringLiteral("http://xn--bcher-kva.de:9");
        QTest::newRow("Unicode form") << QStringLiteral("http://b\u00FCcher.de:9");
        QTest::newRow("wildcard") << QStringLiteral("http://*.xn--bcher-kva.de:9");
    }
    void internationalHostsMatchInEitherForm()
    {
        QFETCH(QString, origin);
        const QString site = origin.contains(u'*') ? QStringLiteral("http://shop.xn--bcher-kva.de:9") : QStringLiteral("http://xn--bcher-kva.de:9");
        FakeSignInBrowser browser;
        browser.targets = {JSONValue{{QStringLiteral("type"), JSONValue("page")}, {QStringLiteral("targetId"), JSONValue("A")},
                                     {QStringLiteral("url"), site + QStringLiteral("/login")}}};
        browser.look = [&](const QString &, int inspection) {
            return inspection < 4 ? pageState(site + QStringLiteral("/login"), true, true) : pageState(site + QStringLiteral("/home"), false, false);
        };
        TestLogin login = fixtureLogin(9, std::nullopt);
        login.origins = {origin};
        const auto [outcome, tookMs] = browser.signIn(login);
        QVERIFY2(outcome.ok, qPrintable(outcome.text));
        QVERIFY(outcome.text.startsWith(QStringLiteral("Signed in as qa@example.test.")));
    }

    // The driver attaches the last matching page first and keeps the first page that shows a
    // field, else the first one listed.
    void attachWalk()
    {
        const auto fieldsOn = [](const QString &withFields) {
            return [withFields](const QString &session, int) { return lookAt(session == withFields ? QStringLiteral("/login|up") : QStringLiteral("/login|")); };
        };
        {
            FakeSignInBrowser browser({QStringLiteral("A"), QStringLiteral("B")});
            browser.look = fieldsOn(QStringLiteral("S-B"));
            browser.signIn(fixtureLogin(9));
            QCOMPARE(browser.sent(QStringLiteral("Target.attachToTarget")), QStringList{QStringLiteral("B")});
            QCOMPARE(browser.sent(QStringLiteral("Input.insertText")), (QStringList{QStringLiteral("qa@example.test"), password}));
            QCOMPARE(browser.sent(QStringLiteral("Target.detachFromTarget")), QStringList{QStringLiteral("S-B")});
        }
        {
            FakeSignInBrowser browser({QStringLiteral("A"), QStringLiteral("B")});
            browser.look = fieldsOn(QStringLiteral("none"));
            const auto [outcome, tookMs] = browser.signIn(fixtureLogin(9));
            QCOMPARE(browser.sent(QStringLiteral("Target.attachToTarget")), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
            QCOMPARE(browser.inspections.value(QStringLiteral("S-B")), 1);
            QCOMPARE(browser.sent(QStringLiteral("Target.detachFromTarget")), (QStringList{QStringLiteral("S-B"), QStringLiteral("S-A")}));
            QVERIFY(outcome.text.startsWith(QStringLiteral("Plindor couldn't find a password field")));
        }
        {
            // One reply without a session id, one error reply: nothing to detach.
            FakeSignInBrowser browser({QStringLiteral("A"), QStringLiteral("B")});
            browser.attach = [](const QString &id) { return id == u"A" ? JSONValue() : JSONValue{{QStringLiteral("other"), JSONValue("x")}}; };
            browser.look = fieldsOn(QStringLiteral("S-A"));
            const auto [outcome, tookMs] = browser.signIn(fixtureLogin(9));
            QCOMPARE(outcome, (SignInOutcome{false, QStringLiteral("couldn't attach to the sign-in page")}));
            QCOMPARE(browser.sent(QStringLiteral("Target.attachToTarget")), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
            QVERIFY(browser.sent(QStringLiteral("Target.detachFromTarget")).isEmpty());
            QVERIFY(browser.inspections.isEmpty());
        }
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
