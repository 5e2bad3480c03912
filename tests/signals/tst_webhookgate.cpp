/*
 * Tests the gate that decides on a signal webhook, the signature check beneath it, and the HTTP
 * helpers that fetch signal data. The gate takes an orchestrator, a signal name, the raw body, the
 * headers and the time, and returns a status and reply for the sender along with an outcome and
 * reason. Requests let through leave their time in SignalWebhookGate::lastAccepted(), a map shared
 * by all projects, from which the ten-second window is measured. Time is passed in as an argument,
 * so the tests move it without waiting.
 */
#include "orchestrator/OrchestratorFixture.h"
#include "signals/SignalHttp.h"
#include "signals/SignalWebhookGate.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Sixteen characters is the shortest secret the gate takes; the denials below include one of
// fifteen.
const QString secret16 = QStringLiteral("0123456789abcdef");

// secretLine is appended inside the signals block, so it has to bring its own two-space indent and
// line break. An empty one gives a workflow without a secret.
QString signalsBlock(const QString &secretLine)
{
    return QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n")
           + secretLine;
}

// Signs with whatever secret it is given, right or wrong, so the same helper makes both valid
// requests and ones that must be refused.
SignalHeaders signedWith(const QByteArray &body, const QString &secret, const QString &header = QStringLiteral("X-Hub-Signature-256"))
{
    return {{header, QStringLiteral("sha256=") + signalSignature(body, secret)}};
}

} // namespace

class TestWebhookGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before each test function and each data row. Without the clearing, a
    // request accepted in one test could put the next one inside its window.
    void init() { SignalWebhookGate::lastAccepted().clear(); }
    void signatures_data();
    void signatures();
    void fetchChecksStatusAndJSON();
    void denials_data();
    void denials();
    void goodSignatureNudgesTheSignal();
    void windowOfTenSecondsPerProjectAndSignal();
    void pausedProjectIsIgnoredButStartsTheWindow();
    void manyEntriesArePrunedBeforeRecording();
};

void TestWebhookGate::signatures_data()
{
    const QByteArray body = R"({"action":"completed"})";
    const QString good = signalSignature(body, secret16);
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<SignalHeaders>("headers");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("valid");
    QTest::newRow("prefixed") << body << SignalHeaders{{QStringLiteral("x-hub-signature-256"), QStringLiteral("sha256=") + good}} << secret16 << true;
    // Case doesn't matter in the header's name, in the sha256 prefix or in the digits, and white
    // space around the value is ignored.
    QTest::newRow("capitals, spaces, line break")
        << body << SignalHeaders{{QStringLiteral("X-HUB-Signature-256"), QStringLiteral("  SHA256=") + good.toUpper() + QStringLiteral("\n")}}
        << secret16 << true;
    // The prefix is optional: the bare digits are enough.
    QTest::newRow("bare hexadecimal") << body << SignalHeaders{{QStringLiteral("Sentry-Hook-Signature"), good}} << secret16 << true;
    // An empty body has a signature like any other and isn't taken for a missing one.
    QTest::newRow("empty body") << QByteArray() << signedWith(QByteArray(), secret16) << secret16 << true;
    // A SHA-256 digest is 64 hexadecimal digits. With 63 that all agree the check must still fail,
    // so comparing only the shared length would be wrong.
    QTest::newRow("one character short") << body << SignalHeaders{{QStringLiteral("x-signature-256"), good.chopped(1)}} << secret16 << false;
    QTest::newRow("other secret") << body << signedWith(body, secret16 + QLatin1Char('x')) << secret16 << false;
    // The value is right, but x-signature isn't among the header names that are looked at.
    QTest::newRow("no header") << body << SignalHeaders{{QStringLiteral("x-signature"), good}} << secret16 << false;
    // The signature does match the empty secret and is refused all the same, because a secret that
    // was never set must not work as a key.
    QTest::newRow("empty secret") << body << signedWith(body, QString()) << QString() << false;
    // The first header in order of preference decides alone, wherever it stands in the list.
    // x-signature-256 outranks the Sentry header, so its wrong value fails the request even though
    // the other one matches.
    QTest::newRow("x-signature-256 before sentry")
        << body << SignalHeaders{{QStringLiteral("sentry-hook-signature"), good}, {QStringLiteral("x-signature-256"), QStringLiteral("00")}}
        << secret16 << false;
    QTest::newRow("x-hub before sentry, even when sentry matches")
        << body << SignalHeaders{{QStringLiteral("x-hub-signature-256"), QStringLiteral("sha256=00")}, {QStringLiteral("sentry-hook-signature"), good}}
        << secret16 << false;
}

void TestWebhookGate::signatures()
{
    QFETCH(QByteArray, body);
    QFETCH(SignalHeaders, headers);
    QFETCH(QString, secret);
    QFETCH(bool, valid);
    QCOMPARE(verifySignalSignature(body, headers, secret), valid);
}

void TestWebhookGate::fetchChecksStatusAndJSON()
{
    ScriptedHttpServer server;
    server.on("GET", "/missing", ScriptedResponse::text("nope", 404));
    // An empty reply with a 2xx status is good data for fetchSignalData but not valid JSON, so the
    // two helpers treat this path differently.
    server.on("GET", "/empty", ScriptedResponse::text("", 204));
    server.on("GET", "/runs", ScriptedResponse::jsonText(R"({"total_count":0})"));
    // The caller's Authorization must get through, while its User-Agent must be replaced by the
    // program's own.
    const QMap<QString, QString> headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer t")},
                                         {QStringLiteral("User-Agent"), QStringLiteral("other")}};

    const auto missing = awaitResult(fetchSignalData(server.url(QStringLiteral("/missing")), headers));
    // The message names the host without the port or path.
    QCOMPARE(missing.error(), (TrackerError{TrackerError::Category::trackerStatus, QStringLiteral("127.0.0.1 HTTP 404")}));
    QCOMPARE(awaitResult(fetchSignalData(server.url(QStringLiteral("/empty")), headers)).value(), QByteArray());
    QCOMPARE(awaitResult(fetchSignalJSON(server.url(QStringLiteral("/empty")), headers)).error(),
             (TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("invalid JSON from 127.0.0.1")}));
    const auto runs = awaitResult(fetchSignalJSON(server.url(QStringLiteral("/runs")), headers));
    QCOMPARE(runs.value().lookup(QStringLiteral("total_count"))->toInt(), 0);
    QCOMPARE(server.lastRequest().header("User-Agent"), QByteArray("Plindor-Signals/1.0"));
    QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer t"));
}

void TestWebhookGate::denials_data()
{
    QTest::addColumn<QString>("workflow"); // empty: no such project
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("reason");
    const QString unknown = QStringLiteral("unknown project or signal");
    const QString noSecret = QStringLiteral("signals.webhook_secret is not set (or shorter than 16 characters)");
    const QString good = signalsBlock(QStringLiteral("  webhook_secret: ") + secret16 + QLatin1Char('\n'));
    QTest::newRow("no project") << QString() << "nightly" << secret16 << unknown;
    // Only a marker: denials() knows this text by its start and writes the broken file itself.
    QTest::newRow("broken workflow") << QStringLiteral("tracker: [") << "nightly" << secret16 << unknown;
    QTest::newRow("signal differs in case") << good << "Nightly" << secret16 << unknown;
    // The sender signs with the very same fifteen characters, so the signature would match; the
    // length alone causes the denial.
    QTest::newRow("secret of 15 characters")
        << signalsBlock(QStringLiteral("  webhook_secret: 0123456789abcde\n")) << "nightly" << QStringLiteral("0123456789abcde") << noSecret;
    // The variable isn't set, so the workflow yields no secret and the sender's signature has
    // nothing to be compared with.
    QTest::newRow("secret naming an unset variable")
        << signalsBlock(QStringLiteral("  webhook_secret: $PLINDOR_TEST_UNSET_HOOK\n")) << "nightly" << secret16 << noSecret;
    QTest::newRow("no secret") << signalsBlock({}) << "nightly" << secret16 << noSecret;
    // The signing secret is long enough too, which leaves the mismatch as the cause.
    QTest::newRow("bad signature") << good << "nightly" << QStringLiteral("fedcba9876543210") << QStringLiteral("bad signature");
}

void TestWebhookGate::denials()
{
    QFETCH(QString, workflow);
    QFETCH(QString, signal);
    QFETCH(QString, secret);
    QFETCH(QString, reason);
    ProjectFixture fixture(workflow);
    // Written before the orchestrator is made, so that the broken text, a bracket that is never
    // closed, is what it loads.
    if (workflow.startsWith(QLatin1String("tracker: [")))
        fixture.writeWorkflow(QStringLiteral("---\ntracker: [\n---\n"));
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const QByteArray body = "{}";
    // A null orchestrator is how a project that can't be found reaches the gate.
    const auto outcome = SignalWebhookGate::handle(workflow.isEmpty() ? nullptr : orchestrator.get(), signal, body,
                                                   signedWith(body, secret), fixture.clock.wallNow());
    QCOMPARE(outcome.status, 401);
    // The reply is the same for every row, so the sender can't tell an unknown project from a
    // wrong secret. Only `reason`, which isn't in the reply, tells them apart.
    QCOMPARE(outcome.body.jsonText(), QStringLiteral(R"({"error":{"code":"invalid_signature","message":"signature missing or invalid"}})"));
    QCOMPARE(outcome.outcome, QStringLiteral("denied"));
    QCOMPARE(outcome.reason, reason);
    // A denial leaves nothing behind. If it started the window, badly signed requests could hold
    // up a genuine one.
    QVERIFY(orchestrator->signalNudges.isEmpty());
    QVERIFY(SignalWebhookGate::lastAccepted().isEmpty());
}

void TestWebhookGate::goodSignatureNudgesTheSignal()
{
    ProjectFixture fixture(signalsBlock(QStringLiteral("  webhook_secret: $HOOK_SECRET\n")));
    // The workflow holds only the variable's name; the gate must look up its value in the
    // fixture's environment and verify with that.
    fixture.environment.setVariable("HOOK_SECRET", secret16);
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const QByteArray body = R"({"ref":"main"})";
    const auto outcome = SignalWebhookGate::handle(orchestrator.get(), QStringLiteral("nightly"), body,
                                                   signedWith(body, secret16), fixture.clock.wallNow());
    // An accepted request has no reason, as reasons go with refusals.
    QCOMPARE(outcome, (SignalWebhookGate::Outcome{202, JSONValue{{QStringLiteral("queued"), JSONValue(true)}},
                                                  QStringLiteral("completed"), std::nullopt}));
    QCOMPARE(orchestrator->signalNudges, QSet<QString>{QStringLiteral("nightly")});
    // Besides marking the signal, the gate asks for a refresh, so the nudge need not wait for the
    // next regular tick.
    QVERIFY(orchestrator->refreshRequested());
}

void TestWebhookGate::windowOfTenSecondsPerProjectAndSignal()
{
    const QString block = signalsBlock(QStringLiteral("  webhook_secret: ") + secret16 + QLatin1Char('\n'));
    // Both projects share the signal's name and the secret, so the project's name is all that can
    // keep their windows apart.
    ProjectFixture shop(block, QStringLiteral("shop"));
    ProjectFixture web(block, QStringLiteral("web"));
    auto first = shop.make();
    auto second = web.make();
    shop.startAndTick(*first);
    web.startAndTick(*second);
    const QByteArray body = "{}";
    const QDateTime t0 = shop.clock.wallNow();
    // Times count from t0, where the window opens: 9900 ms is still inside it, while exactly 10000
    // ms is outside, so the bound itself is accepted.
    const auto send = [&](Orchestrator &to, qint64 afterMs) {
        return SignalWebhookGate::handle(&to, QStringLiteral("nightly"), body, signedWith(body, secret16), t0.addMSecs(afterMs));
    };
    QCOMPARE(send(*first, 0).status, 202);
    const auto early = send(*first, 9900);
    QCOMPARE(early.status, 429);
    QCOMPARE(early.outcome, QStringLiteral("rate_limited"));
    QCOMPARE(early.body.jsonText(), QStringLiteral(R"({"error":{"code":"too_many_requests","message":"this signal was triggered moments ago"}})"));
    QCOMPARE(send(*second, 9900).status, 202); // the same signal of another project
    QCOMPARE(send(*first, 10000).status, 202);  // the refused request did not move the window
}

void TestWebhookGate::pausedProjectIsIgnoredButStartsTheWindow()
{
    ProjectFixture fixture(signalsBlock(QStringLiteral("  webhook_secret: ") + secret16 + QLatin1Char('\n')));
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    orchestrator->setPaused(true);
    const QByteArray body = "{}";
    const auto outcome = SignalWebhookGate::handle(orchestrator.get(), QStringLiteral("nightly"), body,
                                                   signedWith(body, secret16), fixture.clock.wallNow());
    // Still a 202, because the request was valid; "queued":false tells the sender that nothing
    // will run.
    QCOMPARE(outcome.status, 202);
    QCOMPARE(outcome.body.jsonText(), QStringLiteral(R"({"queued":false})"));
    QCOMPARE(outcome.outcome, QStringLiteral("ignored"));
    QVERIFY(orchestrator->signalNudges.isEmpty());
    // Keys are the project's name, a slash and the signal's name. The time is recorded even though
    // no nudge was made.
    QVERIFY(SignalWebhookGate::lastAccepted().contains(QStringLiteral("Alpha/nightly")));
}

void TestWebhookGate::manyEntriesArePrunedBeforeRecording()
{
    ProjectFixture fixture(signalsBlock(QStringLiteral("  webhook_secret: ") + secret16 + QLatin1Char('\n')));
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const QDateTime now = fixture.clock.wallNow();
    // A reference to the live map, so the size checked after the call shows what the gate removed.
    auto &accepted = SignalWebhookGate::lastAccepted();
    // These are exactly ten seconds old, so their windows are over and they can go. The entry at
    // 9999 ms has one millisecond left and must stay, or its signal could be triggered again too
    // early.
    for (int i = 0; i < 1000; ++i)
        accepted.insert(QStringLiteral("old/") + QString::number(i), now.addSecs(-10));
    accepted.insert(QStringLiteral("young/one"), now.addMSecs(-9999));
    const QByteArray body = "{}";
    QCOMPARE(SignalWebhookGate::handle(orchestrator.get(), QStringLiteral("nightly"), body, signedWith(body, secret16), now).status, 202);
    // Of 1001 entries the 1000 old ones are dropped; the young one and the new one remain.
    QCOMPARE(accepted.size(), 2);
    QVERIFY(accepted.contains(QStringLiteral("young/one")));
    // The recorded time is the one passed in, not the system clock's.
    QCOMPARE(accepted.value(QStringLiteral("Alpha/nightly")), now);
}

PLINDOR_TEST_MAIN(TestWebhookGate)
#include "tst_webhookgate.moc"
