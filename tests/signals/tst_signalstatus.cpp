/*
 * Exercises what users and bridges get from a project's signals: status rows, the answer to a
 * run-now request, the webhook relay kept open or let go, and webhooks judged and turned into
 * nudges. Most tests build a project from a YAML block with SignalFixture, then question its
 * orchestrator through SignalControl or SignalWebhooks. A nudge only marks the signal; the
 * schedule fires and files a draft once the fixture has settled. SignalRelay::shared() and the
 * installed webhook handler belong to the whole process, so a test that changes them puts them
 * back or clears them before it ends.
 */
#include "app/OrchestratorAPI.h"
#include "orchestrator/RemoteProjectLink.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "sandbox/cloudflare/CloudflareSignals.h"
#include "signals/SignalControl.h"
#include "support/FakeBridge.h"
#include "support/TestMain.h"
#include "SignalFixture.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace corvane;
using namespace corvane::test;

namespace {

// The tests index rows by this order: nightly is 0, weekly is 1 and the ci watch is 2. The names
// double as keys into the ledger's maps.
const QString threeSignals = QStringLiteral(
    "signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n"
    "    - name: weekly\n      cron: \"0 9 * * MON\"\n      title: Weekly\n"
    "  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/web\n      every: 5m\n");

// Plays the server's side for a mirrored project: it records the actions it is handed and replies
// with whatever the test has put in `answer`.
class FakeRemote final : public RemoteProjectLink
{
public:
    QList<RemoteProjectAction> actions;
    // Text here is a refusal, which runSignalNow hands on unchanged to its caller; unset, it means
    // there is nothing to complain about.
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> perform(RemoteProjectAction action) override
    {
        actions.append(action);
        co_return answer;
    }
    QCoro::Task<QList<BoardComment>> comments(QString) override { co_return QList<BoardComment>{}; }
    QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
    bool canOperate() const override { return true; }
};

} // namespace

class TestSignalStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsForSchedulesThenWatches();
    void stateDocumentCarriesTheRows();
    void mirroredProjectShowsTheServersRows();
    void runNowAnswers();
    void relayIsKeptOnlyWhileWebhooksCanArrive();
    void webhookURL();
    void bridgeWebhookReachesTheGate();
    void webhookFramesThroughTheRelayHub();
};

void TestSignalStatus::rowsForSchedulesThenWatches()
{
    // The orchestrator is made but not started, so the rows are worked out from the workflow and
    // from the ledger set by hand below.
    SignalFixture f(threeSignals);
    f.orchestrator = f.project.make();
    Orchestrator &orchestrator = *f.orchestrator;
    const QDateTime now(QDate(2026, 3, 10), QTime(10, 0), Qt::UTC);
    SignalLedger ledger;
    ledger.lastPolled.insert(QStringLiteral("ci"), now);
    // A watch's open task is filed under a longer key than the watch's name: here "ci", the
    // workflow path and the branch, joined by colons. The row for ci must still find CRV-4 through
    // it.
    ledger.open.insert(QStringLiteral("ci:.github/workflows/ci.yml:main"), {QStringLiteral("CRV-4"), now, std::nullopt});
    ledger.errors.insert(QStringLiteral("weekly"), QStringLiteral("couldn't create the task: down"));
    orchestrator.setSignalLedger(ledger);

    const QList<SignalStatus> rows = SignalControl::signalStatuses(orchestrator, now);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].name, QStringLiteral("nightly"));
    QCOMPARE(rows[0].detail, QStringLiteral("0 3 * * *"));
    QVERIFY(!rows[0].last);
    // Cron times are read in signalTimeZone(), so the expected time is computed the same way
    // instead of written out; a fixed UTC time would hold in one zone only.
    QCOMPARE(rows[0].next, *nextFireDate(*CronSchedule::parse(QStringLiteral("0 3 * * *")), now, signalTimeZone()));
    QCOMPARE(rows[1].error, QStringLiteral("couldn't create the task: down"));
    // The next poll is the last one plus the interval: polled at 10:00 with 300 seconds between
    // polls gives 10:05.
    QCOMPARE(rows[2], (SignalStatus{QStringLiteral("ci"), QStringLiteral("github_actions"), QStringLiteral("every 5 min"), now,
                                    now.addSecs(300), QStringLiteral("CRV-4"), std::nullopt}));

    // The interval is shown in whole minutes, rounded down: 90 seconds becomes "every 1 min". The
    // ledger has no poll time for this name, so the watch has no last time and is due at once.
    SignalSettings::Watch odd;
    odd.name = QStringLiteral("odd");
    odd.every = 90;
    const SignalStatus never = SignalControl::watchStatus(odd, ledger, now);
    QCOMPARE(never.detail, QStringLiteral("every 1 min"));
    QCOMPARE(never.next, now);
    QVERIFY(!never.last);
}

void TestSignalStatus::stateDocumentCarriesTheRows()
{
    SignalFixture f(threeSignals);
    f.start();
    // The snapshot must keep the same order as the rows themselves, schedules before watches,
    // because its rows carry no other grouping than `kind`.
    const OrchestratorSnapshot snapshot = snapshotOf(*f.orchestrator);
    QCOMPARE(snapshot.signalRows.size(), 3);
    QCOMPARE(snapshot.signalRows[2].name, QStringLiteral("ci"));
    QCOMPARE(snapshot.signalRows[2].detail, QStringLiteral("every 5 min"));
    QCOMPARE(snapshot.signalRows[0].kind, QStringLiteral("schedule"));
}

void TestSignalStatus::mirroredProjectShowsTheServersRows()
{
    SignalFixture f({});
    auto orchestrator = std::make_unique<Orchestrator>(f.project.project, &f.project.host, false, f.project.clock);
    // With a remote link set, the rows are those the server sent, not ones computed from the local
    // workflow and ledger.
    orchestrator->remote = std::make_shared<FakeRemote>();
    const SignalStatus sent{QStringLiteral("deploy"), QStringLiteral("sentry"), QStringLiteral("every 10 min"),
                            QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC), std::nullopt, QStringLiteral("SRV-2"), std::nullopt};
    // The second entry is a bare string and can't be read as a row. It is dropped alone; the good
    // row beside it must survive.
    orchestrator->setMirrorSignals({sent.toJson(), JSONValue(QStringLiteral("not a row"))});
    QCOMPARE(SignalControl::signalStatuses(*orchestrator, f.project.clock.wallNow()), QList<SignalStatus>{sent});
}

void TestSignalStatus::runNowAnswers()
{
    SignalFixture f(threeSignals);
    f.orchestrator = f.project.make();
    // The name is a real one, so the refusal can come only from the project not having been
    // started.
    QCOMPARE(awaitResult(SignalControl::runSignalNow(*f.orchestrator, QStringLiteral("nightly"))),
             QStringLiteral("Start the project first."));
    f.project.startAndTick(*f.orchestrator);
    f.settle();
    // Names must match exactly: one missing letter is an unknown signal, and the text repeats the
    // name as it was asked for.
    QCOMPARE(awaitResult(SignalControl::runSignalNow(*f.orchestrator, QStringLiteral("nighty"))),
             QStringLiteral("No signal named nighty."));
    // No text means the request was taken. The signal's name then waits in signalNudges, a set, so
    // asking twice before it is used leaves one entry.
    QCOMPARE(awaitResult(SignalControl::runSignalNow(*f.orchestrator, QStringLiteral("nightly"))), std::nullopt);
    QCOMPARE(f.orchestrator->signalNudges, QSet<QString>{QStringLiteral("nightly")});
    f.orchestrator->setPaused(true);
    QCOMPARE(awaitResult(SignalControl::runSignalNow(*f.orchestrator, QStringLiteral("nightly"))),
             QStringLiteral("The project is paused."));

    // The mirror is never started and its workflow has no signal named deploy, yet neither local
    // refusal appears: with a remote set, the request goes to the server and the server's answer
    // counts.
    auto mirror = std::make_unique<Orchestrator>(f.project.project, &f.project.host, false, f.project.clock);
    auto remote = std::make_shared<FakeRemote>();
    remote->answer = QStringLiteral("Not connected to the server.");
    mirror->remote = remote;
    QCOMPARE(awaitResult(SignalControl::runSignalNow(*mirror, QStringLiteral("deploy"))),
             QStringLiteral("Not connected to the server."));
    QCOMPARE(remote->actions.size(), 1);
    QCOMPARE(remote->actions.first().kind, RemoteProjectAction::Kind::runSignal);
    QCOMPARE(remote->actions.first().signal, QStringLiteral("deploy"));
}

void TestSignalStatus::relayIsKeptOnlyWhileWebhooksCanArrive()
{
    // There is no webhook_secret here, so no webhook could be accepted and there is no reason to
    // hold a relay open.
    const QString schedulesOnly = QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n");
    SignalFixture f(schedulesOnly);
    QStringList kept;
    QStringList released;
    const SignalRelay savedRelay = SignalRelay::shared();
    // Records who asked for which bridge and connects nothing. It captures a local list by
    // reference, so the saved hooks must be restored before the test returns.
    SignalRelay::shared().keep = [&kept](QString keeper, QString bridge, QString, SignalRelay::Log) -> QCoro::Task<> {
        kept.append(keeper + QLatin1Char(' ') + bridge);
        co_return;
    };
    OrchestratorSubsystems::shared().releaseRelayKeeper = [&released](QString keeper) { released.append(keeper); };
    // Reports no error for the Cloudflare target, which leaves the secret and the pause as the
    // things that change between the passes below.
    OrchestratorSubsystems::shared().cloudflareTargetError = [](Orchestrator &, const ServiceConfig &) -> std::optional<QString> {
        return std::nullopt;
    };
    f.start();
    const QString key = SignalControl::keeperKey(*f.orchestrator);
    QVERIFY(key.startsWith(QLatin1String("webhooks:")));
    // The prefix "webhooks:" is 9 characters long, so mid(9) is the project id, in upper case and
    // without braces.
    QCOMPARE(key.mid(9), f.project.project.id.toString(QUuid::WithoutBraces).toUpper());
    QVERIFY(kept.isEmpty());
    // The keeper is released even though nothing was ever kept under its key, so a release hook
    // has to accept keys it doesn't know.
    QVERIFY(released.contains(key));

    // The added line is indented by two spaces to land inside the signals block that schedulesOnly
    // ends with.
    f.project.writeWorkflow(ProjectFixture::workflowText(schedulesOnly + QStringLiteral("  webhook_secret: $HOOK_SECRET\n")));
    // Emptied so that the check after the pass sees only releases made by that pass.
    released.clear();
    f.pass();
    QCOMPARE(kept.size(), 1);
    QVERIFY(kept.first().startsWith(key));
    QVERIFY(released.isEmpty());

    // Pausing lets go of the relay although the secret is still set; `kept` stays at 1 because the
    // pass doesn't ask for it again.
    f.orchestrator->setPaused(true);
    f.pass();
    QCOMPARE(kept.size(), 1);
    QVERIFY(released.contains(key));
    SignalRelay::shared() = savedRelay;
}

void TestSignalStatus::webhookURL()
{
    // Trailing slashes of the base are removed, both of them here. The slash inside "deploy/prod"
    // becomes %2F, since left bare it would split the name into two path segments.
    QCOMPARE(SignalControl::signalWebhookURL(QStringLiteral("https://bridge.example.test//"), QStringLiteral("HUB1"),
                                             QStringLiteral("Web App"), QStringLiteral("deploy/prod")),
             QStringLiteral("https://bridge.example.test/hooks/HUB1/Web%20App/deploy%2Fprod"));
    // A colon and an at sign are legal in a path segment and stay as they are; a question mark or
    // hash would start the query or fragment. Other characters are encoded byte by byte from
    // UTF-8, so é gives %C3%A9.
    QCOMPARE(SignalControl::percentEncodedPathSegment(QStringLiteral("a?b#c:d@é")), QStringLiteral("a%3Fb%23c:d@%C3%A9"));
}

namespace {

// As the application takes webhooks: the gate for the local project of the name, its line in that
// project's log (the application's own log, for no project, is the app model's to test).
void installWebhooksFor(Orchestrator *local)
{
    // The handler holds a bare pointer to the orchestrator, so it must be replaced by an empty one
    // before the fixture that owns the orchestrator goes away. A name other than Alpha is judged
    // with a null project.
    SignalWebhooks::install([local](const QString &name, const QString &signal, const QByteArray &body, const SignalHeaders &headers) {
        return SignalWebhooks::judge(name == QLatin1String("Alpha") ? local : nullptr, signal, body, headers, {});
    });
}

} // namespace

void TestSignalStatus::bridgeWebhookReachesTheGate()
{
    // The cron line asks for 30 February, a day that never comes, so a draft can be filed only
    // because of the webhook's nudge.
    SignalFixture f(QStringLiteral("signals:\n  webhook_secret: 0123456789abcdef\n  schedules:\n    - name: nightly\n"
                                   "      cron: \"0 0 30 2 *\"\n      title: Nightly\n"));
    f.start();
    Orchestrator *local = f.orchestrator.get();
    installWebhooksFor(local);
    const QByteArray body = R"({"zen":"hi"})";
    const SignalHeaders headers{{QStringLiteral("X-Hub-Signature-256"),
                                 QStringLiteral("sha256=") + signalSignature(body, QStringLiteral("0123456789abcdef"))}};

    // Properly signed, but for a project that doesn't exist: the status is the same 401 as for a
    // bad signature.
    const auto unknown = SignalWebhooks::handle(QStringLiteral("Beta"), QStringLiteral("nightly"), body, headers);
    QCOMPARE(unknown.status, 401);

    const auto accepted = SignalWebhooks::handle(QStringLiteral("Alpha"), QStringLiteral("nightly"), body, headers);
    QCOMPARE(accepted.status, 202);
    QCOMPARE(accepted.body, QByteArray(R"({"queued":true})"));
    QCOMPARE(f.logs(QStringLiteral("action=signal_webhook via=bridge outcome=completed signal=nightly")).size(), 1);
    f.settle(); // the nudge asked for a tick at once: the schedule fires
    QCOMPARE(f.filing->drafts.size(), 1);

    // The signature covers the exact bytes of the body, so one added space is enough to spoil it.
    const auto bad = SignalWebhooks::handle(QStringLiteral("Alpha"), QStringLiteral("nightly"), body + " ", headers);
    QCOMPARE(bad.status, 401);
    QCOMPARE(f.logs(QStringLiteral("action=signal_webhook via=bridge outcome=denied signal=nightly reason=bad_signature")).size(), 1);
    SignalWebhooks::install({});
}

// The hub as start-up installs it: the project's keeper connects it to the bridge, and the
// bridge's webhook frames are judged by the gate and answered with its status and body.
void TestSignalStatus::webhookFramesThroughTheRelayHub()
{
    const QString secret = QStringLiteral("0123456789abcdef");
    SignalFixture f(QStringLiteral("signals:\n  webhook_secret: ") + secret
                    + QStringLiteral("\n  schedules:\n    - name: nightly\n      cron: \"0 0 30 2 *\"\n      title: Nightly\n"));
    f.start();
    Orchestrator *local = f.orchestrator.get();
    installWebhooksFor(local);
    const SignalRelay savedRelay = SignalRelay::shared();
    // Comes after the copy is taken, since it fills the shared hooks that the copy has to bring
    // back.
    installCloudflareSignals();
    FakeBridge bridge;
    const QString keeper = SignalControl::keeperKey(*local);
    runTask(SignalRelay::shared().keep(keeper, bridge.baseURL().toString(), bridge.token, {}));
    QVERIFY(bridge.relayConnected());
    // The bridge, the signal hooks and the Cloudflare relay must agree on one hub id, because
    // webhook URLs carry it to reach this hub.
    QCOMPARE(bridge.relayHub, SignalRelay::shared().hubID());
    QCOMPARE(SignalRelay::shared().hubID(), CloudflareRelay::shared().hubID());

    const QByteArray body = R"({"zen":"hi"})";
    // Sends one webhook through the bridge and waits for the frame of type "end". The status is
    // read from the first reply frame. If no end arrives in time the result is 0, which matches
    // neither 202 nor 401, so a timeout fails the comparison.
    auto exchange = [&bridge](const QString &id, const QByteArray &sent, const QString &signature) {
        QJsonArray headers;
        headers.append(QJsonArray{QStringLiteral("X-Hub-Signature-256"), signature});
        // The body travels as base64 because a JSON string can't hold arbitrary bytes, and the
        // signature is checked against the decoded bytes.
        bridge.pushRelayFrame(QJsonObject{{"type", "webhook"}, {"id", id}, {"project", "Alpha"}, {"signal", "nightly"},
                                          {"body", QString::fromLatin1(sent.toBase64())}, {"headers", headers}});
        const bool ended = waitUntil([&] {
            const QList<QJsonObject> replies = bridge.relayReplies(id);
            return !replies.isEmpty() && replies.last().value("type").toString() == QLatin1String("end");
        });
        return ended ? bridge.relayReplies(id).first().value("status").toInt() : 0;
    };
    QCOMPARE(exchange(QStringLiteral("w1"), body, QStringLiteral("sha256=") + signalSignature(body, secret)), 202);
    QCOMPARE(bridge.relayReplyBody(QStringLiteral("w1")), QByteArray(R"({"queued":true})"));
    f.settle(); // the nudge asked for a tick at once: the schedule fires
    QCOMPARE(f.filing->drafts.size(), 1);

    // A new id keeps these replies apart from those of w1, whose end frame is already there and
    // would stop the wait at once.
    QCOMPARE(exchange(QStringLiteral("w2"), body + " ", QStringLiteral("sha256=") + signalSignature(body, secret)), 401);
    QCOMPARE(f.logs(QStringLiteral("action=signal_webhook via=bridge outcome=denied signal=nightly reason=bad_signature")).size(), 1);
    f.settle();
    // Still one draft, the one from w1: the denied webhook caused no firing.
    QCOMPARE(f.filing->drafts.size(), 1);

    // The keeper and the handlers go while the bridge and the fixture are still alive; both are
    // locals that are destroyed when the test returns.
    CloudflareRelay::shared().release(keeper);
    CloudflareRelay::shared().setWebhookHandler({});
    SignalRelay::shared() = savedRelay;
    SignalWebhooks::install({});
}

PLINDOR_TEST_MAIN(TestSignalStatus)
#include "tst_signalstatus.moc"
