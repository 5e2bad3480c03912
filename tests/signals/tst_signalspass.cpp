/*
 * Drives the signals pass of an orchestrator against a fake board and a movable clock. A test
 * writes a small YAML config, starts the orchestrator through the fixture, and runs passes that
 * move time on. It then checks what came out: drafts filed on the board, the ledger's errors, open
 * tasks and last times, and the log lines. Many tests put names straight into `signalNudges`, so
 * the next pass takes them up without waiting for a due time. Order matters: a schedule's first
 * sight files nothing, and a task state changed on the board needs one pass before a nudge can see
 * it.
 */
#include "signals/SignalTasks.h"
#include "signals/SignalsPass.h"
#include "support/FakeExecutables.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "SignalFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace corvane;
using namespace corvane::test;

namespace {

// Builds one entry of the `schedules:` list. `extra` is pasted in unchanged after the title, so
// its lines must bring their own six-space indent and final newline, such as "      labels:
// [ops]\n". The title is "Run " plus the name, which lets a test tell from a draft which schedule
// filed it.
QString schedule(const QString &name, const QString &cron, const QString &extra = {})
{
    return QStringLiteral("    - name: ") + name + QStringLiteral("\n      cron: \"") + cron + QStringLiteral("\"\n      title: Run ")
           + name + QLatin1Char('\n') + extra;
}

// `settings` lands directly under `signals:`, ahead of the list, so its lines need a two-space
// indent and a final newline. `entries` is one or more results of `schedule()` joined together.
QString schedules(const QString &entries, const QString &settings = {})
{
    return QStringLiteral("signals:\n") + settings + QStringLiteral("  schedules:\n") + entries;
}

// The interval of 5m is the 300 s that the watch tests step by. The text ends inside the watch
// entry and with a newline, so a test can add another key by appending a line with a six-space
// indent.
const QString sentryWatch = QStringLiteral("signals:\n  watch:\n    - name: errors\n      kind: sentry\n      every: 5m\n"
                                           "      org: acme\n      project: web\n");

} // namespace

class TestSignalsPass : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scheduleFiresAtItsNextTimeOnce();
    void scheduleFiresAtLocalTimeAcrossTheClockChange();
    void missedTimesFireOnceAndNudgesFireAtOnce();
    void dailyCapLimitsAndLogsOncePerReason();
    void openTaskBlocksItsFingerprintUntilDone();
    void createFailureIsKeptAndLimitTextCleared();
    void githubTrackerAddsTriageUnlessOpen();
    void nudgeRefusals();
    void watchDueAndNudgeSpacing();
    void failingWatchLogsOncePerChange();
    void hungWatchHostHoldsNoTick();
    void sentryToken();
    void gitHubToken();
    // Qt Test pairs this with `repoFromOrigin` by the `_data` suffix and runs that test once for
    // each row added here.
    void repoFromOrigin_data();
    void repoFromOrigin();
    void passWaitsForTheBoard();
};

// Follows one schedule from first sight to its filed task, then checks that the same time doesn't
// file twice.
void TestSignalsPass::scheduleFiresAtItsNextTimeOnce()
{
    // The description has spaces around it on purpose: the draft checked below must hold it
    // trimmed.
    SignalFixture f(schedules(schedule(QStringLiteral("nightly"), QStringLiteral("0 13 * * *"),
                                       QStringLiteral("      description: \"  Check the build.  \"\n      labels: [ops]\n"))));
    f.start();
    f.pass(); // the first pass that sees the board: first sight only
    QVERIFY(f.ledger().lastFired.contains(QStringLiteral("nightly")));
    QVERIFY(f.filing->drafts.isEmpty());

    f.pass(3600 * 1000); // past 13:00
    QCOMPARE(f.filing->drafts.size(), 1);
    const IssueDraft &draft = f.filing->drafts.first();
    QCOMPARE(draft.title, QStringLiteral("Run nightly"));
    QCOMPARE(draft.state, QStringLiteral("Backlog"));
    QCOMPARE(draft.labels, QStringList{QStringLiteral("ops")});
    // Three paragraphs are expected: the trimmed description, a line with the schedule's name and
    // cron text, and the closing signature line.
    QCOMPARE(*draft.description, QStringLiteral("Check the build.\n\nCreated by the schedule `nightly` (`0 13 * * *`)."
                                                "\n\n_Created by Plindor signal `nightly`._"));
    // The ledger keys an open task by its fingerprint, here the kind and the name joined by a
    // colon. This entry is what blocks a second task while the first one is open.
    QCOMPARE(f.ledger().open.value(QStringLiteral("schedule:nightly")).identifier, QStringLiteral("CRV-1"));
    QCOMPARE(f.logs(QStringLiteral("action=signal outcome=task_created signal=nightly task=CRV-1 state=Backlog")).size(), 1);
    QCOMPARE(f.project.host.notifications, QStringList{QStringLiteral("Alpha: CRV-1 from nightly|Run nightly")});

    // The 13:00 time is used up and the next one is a day away, so the count has to stay at 1.
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 1);
}

// A daily 02:30 schedule must follow the local wall clock, skip the day on which 02:30 doesn't
// exist, and fire at 02:30 again the day after, although the UTC offset has changed.
void TestSignalsPass::scheduleFiresAtLocalTimeAcrossTheClockChange()
{
    TestEnvironment zone;
    // Setting the variable alone isn't enough, because the C library keeps the zone it has already
    // read; `tzset()` makes it read TZ again. Both must happen before the fixture works out any
    // local time.
    zone.setVariable("TZ", QStringLiteral("Europe/Berlin"));
    tzset();
    {
        SignalFixture f(schedules(schedule(QStringLiteral("early"), QStringLiteral("30 2 * * *"))));
        const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
        f.project.clock.setWallNow(QDateTime(QDate(2026, 3, 28), QTime(12, 0), berlin));
        f.start();
        f.pass(); // first sight on Saturday noon
        // Sunday: the clocks go from 02:00 to 03:00, so 02:30 never comes that day.
        f.project.clock.setWallNow(QDateTime(QDate(2026, 3, 29), QTime(3, 30), berlin));
        // A schedule that moved the lost 02:30 on by the missing hour would be due at 03:30 and
        // would file here.
        f.pass();
        QVERIFY(f.filing->drafts.isEmpty());
        f.project.clock.setWallNow(QDateTime(QDate(2026, 3, 30), QTime(2, 29), berlin));
        f.pass(); // 02:29:05
        QVERIFY(f.filing->drafts.isEmpty());
        // Saturday was UTC+1 and Monday is UTC+2, so 02:30 local is now 00:30 UTC. A schedule
        // stepping by whole days in UTC would wait until 01:30 UTC, which is 03:30 local, and file
        // nothing in this pass.
        f.pass(60 * 1000); // 02:30:05 local, 00:30:05 UTC
        QCOMPARE(f.filing->drafts.size(), 1);
        QCOMPARE(f.ledger().lastFired.value(QStringLiteral("early")).toTimeZone(berlin).time().hour(), 2);
    }
    // The inner block has ended, so the fixture is destroyed before the zone changes back. The
    // second `tzset()` keeps Berlin time from leaking into the tests that follow.
    zone.setVariable("TZ", std::nullopt);
    tzset();
}

void TestSignalsPass::missedTimesFireOnceAndNudgesFireAtOnce()
{
    // The cron text `0 0 30 2 *` asks for 30 February, a date that never comes. Other tests use it
    // too, so that nothing but a nudge can make their schedules file.
    SignalFixture f(schedules(schedule(QStringLiteral("hourly"), QStringLiteral("0 * * * *"))
                              + schedule(QStringLiteral("never"), QStringLiteral("0 0 30 2 *"))));
    f.start();
    f.pass();
    // An hourly schedule has 72 times in three days, yet they collapse into a single task.
    f.pass(3 * 86400 * 1000); // three days missed
    QCOMPARE(f.filing->drafts.size(), 1);
    // The ledger keeps the time of the pass that filed, not the cron time that was missed.
    const QDateTime firedAt = f.ledger().lastFired.value(QStringLiteral("hourly"));
    QCOMPARE(firedAt, f.project.clock.wallNow());

    // A schedule with no next time fires only when nudged, and on a nudge at once.
    QVERIFY(SignalTasks::nudgeSignal(*f.orchestrator, QStringLiteral("never")));
    // No time is added here: the nudge itself has to bring about the filing, without waiting for
    // the next regular pass.
    f.project.settle();
    QCOMPARE(f.filing->drafts.size(), 2);
    QCOMPARE(f.filing->drafts.last().title, QStringLiteral("Run never"));
    // A nudge that was acted on is taken out of the set; otherwise it would count again on the
    // next pass.
    QVERIFY(f.orchestrator->signalNudges.isEmpty());
}

// Three schedules compete for a cap of two tasks a day. The test checks which one is turned away,
// and that repeating the same refusal adds no log line.
void TestSignalsPass::dailyCapLimitsAndLogsOncePerReason()
{
    SignalFixture f(schedules(schedule(QStringLiteral("a"), QStringLiteral("0 0 30 2 *"))
                                  + schedule(QStringLiteral("b"), QStringLiteral("0 0 30 2 *"))
                                  + schedule(QStringLiteral("c"), QStringLiteral("0 0 30 2 *")),
                              QStringLiteral("  max_tasks_per_day: 2\n")));
    f.start();
    // The nudges are a `QSet`, which has no order. That `c` is the one refused therefore rests on
    // the pass taking the schedules in config order.
    f.orchestrator->signalNudges = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 2);
    const QString reason = QStringLiteral("daily limit reached (signals.max_tasks_per_day: 2)");
    QCOMPARE(f.ledger().errors.value(QStringLiteral("c")), reason);
    QCOMPARE(f.logs(QStringLiteral("action=signal outcome=limited signal=c reason=") + reason).size(), 1);

    // The open tasks of a and b are done, so all three would file again: the cap still holds.
    f.filing->setState(QStringLiteral("CRV-1"), QStringLiteral("Done"));
    f.filing->setState(QStringLiteral("CRV-2"), QStringLiteral("Done"));
    // This pass lets the board learn that both tasks are done. Without it the nudges would be
    // skipped for an open task and never test the cap.
    f.pass();
    f.orchestrator->signalNudges = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 2);
    // By now `c` has been refused twice for the same reason but logged once. For `a` this was the
    // first refusal, so it gets its own single line.
    QCOMPARE(f.logs(QStringLiteral("outcome=limited signal=c")).size(), 1);
    QCOMPARE(f.logs(QStringLiteral("outcome=limited signal=a")).size(), 1);
}

// A signal files no new task while its earlier one is open. The block ends when that task is done
// or gone from the board, and in both cases a pass must run first so that the change is known.
void TestSignalsPass::openTaskBlocksItsFingerprintUntilDone()
{
    SignalFixture f(schedules(schedule(QStringLiteral("nightly"), QStringLiteral("0 0 30 2 *"))));
    f.start();
    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 1);

    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 1);
    // The skipped nudge names the blocking task in the log, and the number of drafts stays at 1.
    QCOMPARE(f.logs(QStringLiteral("action=signal outcome=skipped signal=nightly reason=open_task task=CRV-1")).size(), 1);

    f.filing->setState(QStringLiteral("CRV-1"), QStringLiteral("Done"));
    f.pass(); // the board learns the new state
    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 2);

    f.filing->issues.clear(); // a deleted task no longer blocks either
    f.pass();
    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 3);
}

// Contrasts two kinds of error text in the ledger: a failed create stays readable after a later
// pass, while a daily limit text goes away once the signal files again.
void TestSignalsPass::createFailureIsKeptAndLimitTextCleared()
{
    SignalFixture f(schedules(schedule(QStringLiteral("nightly"), QStringLiteral("0 0 30 2 *"))
                                  + schedule(QStringLiteral("other"), QStringLiteral("0 0 30 2 *")),
                              QStringLiteral("  max_tasks_per_day: 1\n")));
    f.start();
    // The line break is there to show two treatments: the ledger keeps it as it is, while the log
    // turns it into " ⏎ " so that an entry stays on one line.
    f.filing->failCreate = QStringLiteral("board is locked\nby someone");
    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    QCOMPARE(f.ledger().errors.value(QStringLiteral("nightly")),
             QStringLiteral("couldn't create the task: tracker_status: board is locked\nby someone"));
    QCOMPARE(f.logs(QStringLiteral("outcome=create_failed signal=nightly reason=tracker_status: board is locked ⏎ by someone")).size(), 1);

    f.filing->failCreate.reset();
    // With a cap of 1, only one of the two gets through. `other` meets the limit, and the failure
    // text of `nightly` from the pass before is still there.
    f.orchestrator->signalNudges = {QStringLiteral("nightly"), QStringLiteral("other")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 1);
    QVERIFY(f.ledger().errors.value(QStringLiteral("nightly")).startsWith(QLatin1String("couldn't create the task")));
    QVERIFY(f.ledger().errors.value(QStringLiteral("other")).startsWith(QLatin1String("daily limit")));

    // Crossing into the next day frees the cap, so the nudge for `other` that follows can file and
    // its limit text is removed.
    f.pass(86400 * 1000); // a new day
    f.orchestrator->signalNudges = {QStringLiteral("other")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 2);
    QVERIFY(!f.ledger().errors.contains(QStringLiteral("other")));
}

// On a GitHub tracker a draft gets the extra label `triage` after its own labels, unless the
// signal's `state` asks for an open issue. The spaces in " Open " check that the value is trimmed
// before it is compared.
void TestSignalsPass::githubTrackerAddsTriageUnlessOpen()
{
    SignalFixture f(schedules(schedule(QStringLiteral("a"), QStringLiteral("0 0 30 2 *"), QStringLiteral("      labels: [ops]\n"))
                              + schedule(QStringLiteral("b"), QStringLiteral("0 0 30 2 *"), QStringLiteral("      state: \" Open \"\n"))));
    f.filing->trackerKind = QStringLiteral("github");
    f.start();
    f.orchestrator->signalNudges = {QStringLiteral("a"), QStringLiteral("b")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 2);
    QCOMPARE(f.filing->drafts[0].labels, (QStringList{QStringLiteral("ops"), QStringLiteral("triage")}));
    QCOMPARE(f.filing->drafts[1].labels, QStringList());
}

// A nudge is refused while the orchestrator is stopped or paused, and when the name differs, even
// only in case.
void TestSignalsPass::nudgeRefusals()
{
    SignalFixture f(schedules(schedule(QStringLiteral("nightly"), QStringLiteral("0 3 * * *"))));
    // Made by hand instead of through `f.start()`, because the first check needs an orchestrator
    // that isn't running yet.
    f.orchestrator = f.project.make();
    QVERIFY(!SignalTasks::nudgeSignal(*f.orchestrator, QStringLiteral("nightly"))); // stopped
    f.project.startAndTick(*f.orchestrator);
    QVERIFY(!SignalTasks::nudgeSignal(*f.orchestrator, QStringLiteral("Nightly")));
    f.orchestrator->setPaused(true);
    QVERIFY(!SignalTasks::nudgeSignal(*f.orchestrator, QStringLiteral("nightly")));
    // A refused nudge must leave nothing behind, or it would fire later, when the pause ends.
    QVERIFY(f.orchestrator->signalNudges.isEmpty());
}

// A watch polls when its interval has passed or when it is nudged, but a nudge too soon after the
// last poll is dropped. The server's request count shows which passes really polled.
void TestSignalsPass::watchDueAndNudgeSpacing()
{
    ScriptedHttpServer server;
    server.on("GET", "/api/0/projects/acme/web/issues/", ScriptedResponse::jsonText("[]"));
    SignalFixture f(sentryWatch);
    // The base address has to point at the local server before the first pass that polls, or the
    // request would go elsewhere.
    SignalAPIBases::shared().sentry = server.baseUrl();
    f.project.environment.setVariable("SENTRY_AUTH_TOKEN", QStringLiteral("sntrys_token_value"));
    f.start();
    f.pass();
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sntrys_token_value"));
    QCOMPARE(server.lastRequest().query().queryItemValue(QStringLiteral("statsPeriod")), QStringLiteral("14d"));

    // One second short of the 300 s interval, so no request goes out.
    f.pass(294 * 1000); // polled 299 s ago
    QCOMPARE(server.requestCount(), 1);
    f.orchestrator->signalNudges = {QStringLiteral("errors")};
    f.pass();
    QCOMPARE(server.requestCount(), 2); // nudged, last poll long enough ago
    f.orchestrator->signalNudges = {QStringLiteral("errors")};
    f.pass(10 * 1000);
    QCOMPARE(server.requestCount(), 2); // a nudge within 15 s is dropped
    // This request comes from the interval, which has now run out since the nudged poll.
    f.pass(300 * 1000);
    QCOMPARE(server.requestCount(), 3);
}

void TestSignalsPass::failingWatchLogsOncePerChange()
{
    ScriptedHttpServer server;
    // The answers are served in order, one to a request: 500, 500, 502, then an empty list. The
    // second 500 repeats a known reason and logs nothing, the 502 is a change, and the list brings
    // the recovery line.
    server.on("GET", "/api/0/projects/acme/web/issues/",
              QList<ScriptedResponse>{ScriptedResponse::text("down", 500), ScriptedResponse::text("down", 500),
                                      ScriptedResponse::text("gone", 502), ScriptedResponse::jsonText("[]")});
    SignalFixture f(sentryWatch);
    SignalAPIBases::shared().sentry = server.baseUrl();
    f.project.environment.setVariable("SENTRY_AUTH_TOKEN", QStringLiteral("sntrys_token_value"));
    f.start();
    // Each step is a full interval, so each of the four passes polls once.
    for (int poll = 0; poll < 4; ++poll)
        f.pass(300 * 1000);
    QCOMPARE(server.requestCount(), 4);
    QCOMPARE(f.logs(QStringLiteral("action=signal_watch outcome=failed signal=errors reason=tracker_status: 127.0.0.1 HTTP 500")).size(), 1);
    QCOMPARE(f.logs(QStringLiteral("action=signal_watch outcome=failed signal=errors reason=tracker_status: 127.0.0.1 HTTP 502")).size(), 1);
    QCOMPARE(f.logs(QStringLiteral("action=signal_watch outcome=recovered signal=errors")).size(), 1);
    QVERIFY(!f.ledger().errors.contains(QStringLiteral("errors")));
    // The list was empty, yet the entry exists: a key in `seen` means that a poll has succeeded,
    // not that it found something.
    QVERIFY(f.ledger().seen.contains(QStringLiteral("errors"))); // the first poll that succeeded
}

// A watch host that takes the request and does not answer: the tick goes on after a short wait,
// no second request of the watch starts while the first is open, and the answer, once it comes,
// is read by a later tick.
void TestSignalsPass::hungWatchHostHoldsNoTick()
{
    QTcpServer host;
    QVERIFY(host.listen(QHostAddress::LocalHost));
    // Holds the accepted sockets, so the test can leave the first request unanswered for as long
    // as it likes and reply to it later.
    QList<QTcpSocket *> requests;
    connect(&host, &QTcpServer::newConnection, this, [&] { requests << host.nextPendingConnection(); });
    SignalFixture f(sentryWatch);
    SignalAPIBases::shared().sentry = QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(host.serverPort()));
    f.project.environment.setVariable("SENTRY_AUTH_TOKEN", QStringLiteral("sntrys_token_value"));
    f.start();
    const QDateTime started = f.orchestrator->lastTickAt().value();

    f.project.advance(5000); // the tick that polls the watch
    // The request travels over a real socket, so its arrival is awaited in real time and not by
    // moving the fake clock. Once it is there, the tick must still be waiting for the answer.
    QVERIFY(waitUntil([&] { return !requests.isEmpty() && requests.first()->bytesAvailable() > 0; }));
    QVERIFY(f.orchestrator->ticking());
    // Moving the clock by the whole answer wait ends the tick, although the host has said nothing.
    f.project.advance(SignalsPass::watchAnswerWaitMs);
    QVERIFY(!f.orchestrator->ticking());
    QVERIFY(f.orchestrator->lastTickAt().value() > started);

    f.pass(300 * 1000); // due again, but the first request is still open
    QCOMPARE(requests.size(), 1);
    QVERIFY(!f.ledger().seen.contains(QStringLiteral("errors")));

    const QByteArray body = "[{\"id\": \"41\"}]";
    requests.first()->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // The reply also arrives in real time and only a tick reads it, so passes are repeated until
    // the ledger shows the result.
    QVERIFY(waitUntil([&] {
        f.pass();
        return f.ledger().seen.contains(QStringLiteral("errors"));
    }));
    QCOMPARE(f.ledger().seen.value(QStringLiteral("errors")), QStringList{QStringLiteral("41")});
    QCOMPARE(requests.size(), 1);
    QVERIFY(!f.ledger().errors.contains(QStringLiteral("errors")));
}

void TestSignalsPass::sentryToken()
{
    const QString noToken = QStringLiteral("missing_tracker_secret: no Sentry token (set SENTRY_AUTH_TOKEN or token: $NAME)");
    // The first round has no `token` line and the second names a variable that isn't set. Both
    // must end in the same error and without a successful poll.
    for (const QString &tokenLine : {QString(), QStringLiteral("      token: $PLINDOR_TEST_NO_SUCH_TOKEN\n")}) {
        SignalFixture f(sentryWatch + tokenLine);
        f.project.environment.setVariable("SENTRY_AUTH_TOKEN", std::nullopt);
        f.start();
        f.pass();
        QCOMPARE(f.ledger().errors.value(QStringLiteral("errors")), noToken);
        QVERIFY(!f.ledger().seen.contains(QStringLiteral("errors")));
    }
}

// Walks through the sources of a GitHub token: a `token` named in the watch, then the environment
// variables, then the `gh` command. The fake `gh` counts its calls, which proves when it was not
// asked.
void TestSignalsPass::gitHubToken()
{
    FakeExecutables fakes;
    fakes.addShared(QStringLiteral("gh"), {}, {{QStringLiteral("auth_token_output"), QStringLiteral("gho_from_the_cli")}});
    SignalFixture f(QStringLiteral("signals:\n  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/web\n"));
    // Clears what the machine running the test may have set; a real token there would be found
    // before `gh` is asked.
    f.project.environment.setVariable("GITHUB_TOKEN", std::nullopt);
    f.project.environment.setVariable("CORVANE_GITHUB_TOKEN", std::nullopt);
    f.project.environment.setVariable("GH_TOKEN", std::nullopt);
    f.start();
    // This is a copy, so changing its `token` below leaves the orchestrator's config alone.
    SignalSettings::Watch watch = f.orchestrator->config()->signals.watches.first();

    QCOMPARE(awaitResult(SignalsPass::gitHubToken(*f.orchestrator, watch)).value(), QStringLiteral("gho_from_the_cli"));
    QCOMPARE(fakes.invocations(QStringLiteral("gh")).size(), 1);
    QCOMPARE(fakes.invocations(QStringLiteral("gh")).first().args, (QStringList{QStringLiteral("auth"), QStringLiteral("token")}));

    // A variable holding only white space counts as unset, so the lookup moves on to the next one,
    // whose value is returned trimmed.
    f.project.environment.setVariable("GITHUB_TOKEN", QStringLiteral("  \n"));
    f.project.environment.setVariable("CORVANE_GITHUB_TOKEN", QStringLiteral(" ghp_second \n"));
    QCOMPARE(awaitResult(SignalsPass::gitHubToken(*f.orchestrator, watch)).value(), QStringLiteral("ghp_second"));

    // A token named in the watch is binding: if its variable isn't set, the result is an error,
    // even though `CORVANE_GITHUB_TOKEN` still has a value.
    watch.token = JSONValue(QStringLiteral("$PLINDOR_TEST_NO_SUCH_TOKEN"));
    QCOMPARE(awaitResult(SignalsPass::gitHubToken(*f.orchestrator, watch)).error().description(),
             QStringLiteral("missing_tracker_secret: token $PLINDOR_TEST_NO_SUCH_TOKEN is not set"));
    // Still the one call from the first lookup; neither of the two later ones ran `gh`.
    QCOMPARE(fakes.invocations(QStringLiteral("gh")).size(), 1);

    // `GITHUB_TOKEN` still holds only white space and `gh` now fails, so no source is left and the
    // error lists the ways to supply a token.
    f.project.environment.setVariable("CORVANE_GITHUB_TOKEN", std::nullopt);
    fakes.addShared(QStringLiteral("gh"), {}, {{QStringLiteral("auth_token_status"), QStringLiteral("1")}});
    watch.token.reset();
    QCOMPARE(awaitResult(SignalsPass::gitHubToken(*f.orchestrator, watch)).error().description(),
             QStringLiteral("missing_tracker_secret: no GitHub token (set GITHUB_TOKEN, or token: $NAME, or run gh auth login)"));
}

void TestSignalsPass::repoFromOrigin_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("repo"); // empty: none
    // Placed ahead of `origin` in the first row, so taking the first remote found would give
    // `other/fork`. Used alone further down, it must give no repo.
    const QString upstream = QStringLiteral("[remote \"upstream\"]\n\turl = https://github.com/other/fork.git\n");
    QTest::newRow("scp-like with .git") << upstream + QStringLiteral("[remote \"origin\"]\n\turl = git@github.com:acme/web.git\n") << "acme/web";
    QTest::newRow("https without .git") << QStringLiteral("[core]\n  bare = false\n[remote \"origin\"]\n  url = https://github.com/acme/web\n") << "acme/web";
    QTest::newRow("ssh form") << QStringLiteral("[remote \"origin\"]\nurl=ssh://git@github.com/acme/web.git\n") << "acme/web";
    QTest::newRow("another host") << QStringLiteral("[remote \"origin\"]\n\turl = https://gitlab.com/acme/web.git\n") << "";
    QTest::newRow("only another remote") << upstream << "";
    // Three path parts are not owner and name, so the address is refused instead of being cut down
    // to `acme/web`.
    QTest::newRow("not a slug") << QStringLiteral("[remote \"origin\"]\n\turl = https://github.com/acme/web/extra\n") << "";
}

void TestSignalsPass::repoFromOrigin()
{
    QFETCH(QString, config);
    QFETCH(QString, repo);
    QCOMPARE(SignalsPass::gitHubRepoFromOrigin(config).value_or(QString()), repo);
}

// While the tracker reports an error, a pass must change nothing: the ledger stays equal and the
// nudge stays queued for a later pass.
void TestSignalsPass::passWaitsForTheBoard()
{
    // The watch names no `repo`, so the pass has to look for it in the project's `origin` remote.
    SignalFixture f(QStringLiteral("signals:\n  watch:\n    - name: ci\n      kind: github_actions\n"));
    f.start();
    f.pass(); // the project folder has no GitHub remote
    QCOMPARE(f.ledger().errors.value(QStringLiteral("ci")),
             QStringLiteral("invalid_tracker_config: set repo: owner/name (no GitHub remote found)"));

    f.orchestrator->setTrackerError(QStringLiteral("tracker_request: down"));
    f.orchestrator->signalNudges = {QStringLiteral("ci")};
    // A copy taken before the run, to compare the whole ledger and not just single fields.
    const SignalLedger before = f.ledger();
    f.project.clock.setWallNow(f.project.clock.wallNow().addSecs(600));
    // Calls the pass directly, without a tick around it, so the result shows what the pass itself
    // does under a tracker error.
    runTask(SignalsPass::run(*f.orchestrator, *f.orchestrator->config()));
    QCOMPARE(f.ledger(), before);
    QCOMPARE(f.orchestrator->signalNudges, QSet<QString>{QStringLiteral("ci")});
}

PLINDOR_TEST_MAIN(TestSignalsPass)
#include "tst_signalspass.moc"
