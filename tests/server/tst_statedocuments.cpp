/*
 * Checks the JSON built from an OrchestratorSnapshot: the state document of a whole project, the
 * document of a single issue, and an encoder whose results must equal the state document's. The
 * tests fill a snapshot by hand, pass it to the function under test and compare the result with
 * literal JSON or, for the encoder, with the plainly built document. The state document also takes
 * the time to report for, so the tests give it a fixed instant instead of the clock. That constant
 * is all they share, so they can run in any order.
 */
#include "ServerFixtures.h"

#include "logging/LogFiles.h"
#include "server/OrchestratorSnapshot.h"
#include "support/TestMain.h"

#include <QTest>

#include <limits>

using namespace corvane;
using namespace corvane::test;

namespace {

// Run starts, due times and event times are offsets from this instant, so the expected texts can
// be written out: 60 seconds before it is 09:29:00Z. Changing it breaks the literal timestamps
// below.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1772357400, Qt::UTC); // 2026-03-01T09:30:00Z

// Queued retry due `dueInSeconds` after `now`. The issue id follows the same "id-" pattern as the
// ids expected for fixture runs, so a test that must tell the two sources apart has to overwrite
// it. Error and url stay unset.
OrchestratorSnapshot::Retry retry(const QString &identifier, qint64 dueInSeconds, qint64 attempt = 1)
{
    OrchestratorSnapshot::Retry entry;
    entry.issueId = QStringLiteral("id-") + identifier;
    entry.identifier = identifier;
    entry.attempt = attempt;
    entry.dueAt = now.addSecs(dueInSeconds);
    return entry;
}

// Keeps the order of the list, which is what the callers compare. An entry must have an
// issue_identifier, since the lookup result is dereferenced without a check.
QStringList identifiers(const JSONValue &list)
{
    QStringList result;
    for (const JSONValue &entry : list.toArray())
        result.append(entry.lookup(QStringLiteral("issue_identifier"))->toString());
    return result;
}

} // namespace

// QTest runs the private slots as tests, except that a slot ending in _data fills the rows for the
// slot of the same name without the suffix. The two names must be changed together, or the test
// loses its rows. The class has no fields; a test builds its own snapshot.
class StateDocumentsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stoppedProjectWithoutHistory();
    void statusTexts_data();
    void statusTexts();
    void runningEntries();
    void ordersTotalsAndRetries();
    void signalRows();
    void encodedOnceMatchesTheWholeDocument_data();
    void encodedOnceMatchesTheWholeDocument();
    void issueDocumentFromHistoryOnly();
    void issueDocumentOfALiveRunWithARetry();
    void recentEventsKeepTheLastTwenty_data();
    void recentEventsKeepTheLastTwenty();
    void unknownIdentifiers();
};

// The status is never set, so this also fixes "stopped" as the default. Comparing the whole
// document means that an added, missing or renamed key fails here, not just a wrong value.
void StateDocumentsTest::stoppedProjectWithoutHistory()
{
    OrchestratorSnapshot snapshot;
    snapshot.projectName = QStringLiteral("shop");
    // Seconds are reported to one decimal. 12.25 is exact in binary, so it is a true tie, and it
    // goes up to 12.3.
    snapshot.endedSeconds = 12.25;
    snapshot.totals = TokenUsage{100, 20, 120};
    snapshot.totalCostUSD = 0.5;
    // Out of alphabetical order on purpose: the document must keep the errors in the order given,
    // not sort them.
    snapshot.configErrors = {QStringLiteral("b error"), QStringLiteral("a error")};

    QCOMPARE(apiStateDocument(snapshot, now),
             (JSONValue{{"project", "shop"},
                        {"status", "stopped"},
                        {"generated_at", "2026-03-01T09:30:00Z"},
                        {"counts", JSONValue{{"running", 0}, {"retrying", 0}}},
                        {"running", JSONValue::Array{}},
                        {"retrying", JSONValue::Array{}},
                        {"codex_totals", JSONValue{{"input_tokens", 100}, {"output_tokens", 20}, {"total_tokens", 120},
                                                   {"seconds_running", 12.3}}},
                        {"cost_usd", 0.5},
                        {"rate_limits", JSONValue()},
                        {"config_errors", JSONValue::array({"b error", "a error"})},
                        {"signals", JSONValue::Array{}}}));
}

// The status travels as an int and is cast back in statusTexts(). The stopped status has no row
// because stoppedProjectWithoutHistory() covers it.
void StateDocumentsTest::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("starting") << int(OrchestratorSnapshot::Status::starting) << QStringLiteral("starting");
    QTest::newRow("running") << int(OrchestratorSnapshot::Status::running) << QStringLiteral("running");
    QTest::newRow("paused") << int(OrchestratorSnapshot::Status::paused) << QStringLiteral("paused");
    // The one row whose text differs from the enumerator's name, so the text can't be derived from
    // the name alone.
    QTest::newRow("failed") << int(OrchestratorSnapshot::Status::failed) << QStringLiteral("error");
}

void StateDocumentsTest::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    OrchestratorSnapshot snapshot;
    snapshot.status = OrchestratorSnapshot::Status(status);
    QCOMPARE(apiStateDocument(snapshot, now).lookup(QStringLiteral("status")), JSONValue(text));
}

void StateDocumentsTest::runningEntries()
{
    OrchestratorSnapshot snapshot;
    // Not in session yet, on the host.
    auto fresh = fixtureRun(QStringLiteral("CRV-1"), now.addSecs(-60));
    fresh.provider = SandboxProvider::host;
    // A session without a turn id yet, in a Cloudflare sandbox.
    auto starting = fixtureRun(QStringLiteral("CRV-2"), now.addSecs(-50));
    // With a thread but no turn id, the session id is made from the turn count, here still 0:
    // "t1-turn-0".
    starting.threadId = QStringLiteral("t1");
    starting.provider = SandboxProvider::cloudflare;
    starting.runner = RunnerKind::codex;
    // Everything set.
    auto busy = fixtureRun(QStringLiteral("CRV-3"), now.addSecs(-40));
    busy.issue.url = QStringLiteral("https://tracker.example/CRV-3");
    busy.threadId = QStringLiteral("t9");
    busy.turnId = QStringLiteral("u4");
    busy.turnCount = 4;
    busy.lastEvent = AgentEventKind::TurnInputRequired;
    busy.lastEventAt = now.addSecs(-3);
    busy.lastMessage = QStringLiteral("Waiting");
    busy.tokens = TokenUsage{10, 5, 15};
    busy.costUSD = 0.25;
    busy.phase = QStringLiteral("StreamingTurn");
    // Listed out of order. The starts are 40, 60 and 50 seconds before `now`, and the document
    // puts the oldest first, so indexes 0, 1 and 2 below are CRV-1, CRV-2 and CRV-3.
    snapshot.running = {busy, fresh, starting};

    const JSONValue::Array running = apiStateDocument(snapshot, now).lookup(QStringLiteral("running"))->toArray();
    // QCOMPARE leaves the test on a mismatch, so the indexing below can't run past the end of a
    // shorter list.
    QCOMPARE(running.size(), 3);
    const JSONValue noTokens{{"input_tokens", 0}, {"output_tokens", 0}, {"total_tokens", 0}};
    // Without a thread the session id is null. The empty values differ in kind: a missing last
    // event or url is null, a missing message is "", and unused tokens are zeros.
    QCOMPARE(running[0],
             (JSONValue{{"issue_id", "id-CRV-1"}, {"issue_identifier", "CRV-1"}, {"issue_url", JSONValue()},
                        {"state", "In Progress"}, {"session_id", JSONValue()}, {"turn_count", 0},
                        {"last_event", JSONValue()}, {"last_message", ""}, {"started_at", "2026-03-01T09:29:00Z"},
                        {"last_event_at", JSONValue()}, {"tokens", noTokens}, {"cost_usd", 0.0},
                        {"phase", "PreparingWorkspace"}, {"runner", "claude_code"}, {"docker", false}, {"sandbox", "host"}}));
    QCOMPARE(running[1].lookup(QStringLiteral("session_id")), JSONValue("t1-turn-0"));
    // The docker flag is true for the docker provider, not for sandboxes in general: a Cloudflare
    // run reports false here, just like the host run above.
    QCOMPARE(running[1].lookup(QStringLiteral("docker")), JSONValue(false));
    QCOMPARE(running[1].lookup(QStringLiteral("sandbox")), JSONValue("cloudflare"));
    QCOMPARE(running[1].lookup(QStringLiteral("runner")), JSONValue("codex"));
    // Once a turn id is known it replaces the count in the session id: "t9-u4", although
    // turn_count is 4 as well. The start is 09:30:00 less 40 seconds, the last event 09:30:00 less
    // 3.
    QCOMPARE(running[2],
             (JSONValue{{"issue_id", "id-CRV-3"}, {"issue_identifier", "CRV-3"},
                        {"issue_url", "https://tracker.example/CRV-3"}, {"state", "In Progress"},
                        {"session_id", "t9-u4"}, {"turn_count", 4}, {"last_event", "turn_input_required"},
                        {"last_message", "Waiting"}, {"started_at", "2026-03-01T09:29:20Z"},
                        {"last_event_at", "2026-03-01T09:29:57Z"},
                        {"tokens", JSONValue{{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}},
                        {"cost_usd", 0.25}, {"phase", "StreamingTurn"}, {"runner", "claude_code"}, {"docker", true},
                        {"sandbox", "docker"}}));
}

// Both lists are given in reverse: runs must come out by start, earliest first, and retries by due
// time, soonest first. The totals must combine what ended runs left in the snapshot with the share
// of the live runs.
void StateDocumentsTest::ordersTotalsAndRetries()
{
    OrchestratorSnapshot snapshot;
    auto late = fixtureRun(QStringLiteral("CRV-2"), now.addMSecs(-1250));
    late.costUSD = 1.5;
    auto early = fixtureRun(QStringLiteral("CRV-1"), now.addSecs(-10));
    early.costUSD = 0.25;
    snapshot.running = {late, early};
    snapshot.endedSeconds = 100;
    snapshot.totalCostUSD = 2;
    auto failing = retry(QStringLiteral("CRV-5"), 30, 3);
    failing.error = QStringLiteral("turn_failed: stalled");
    failing.url = QStringLiteral("https://tracker.example/CRV-5");
    snapshot.retrying = {failing, retry(QStringLiteral("CRV-4"), 5)};
    snapshot.rateLimits = JSONValue{{"primary", JSONValue{{"used_percent", 40}}}};

    const JSONValue document = apiStateDocument(snapshot, now);
    QCOMPARE(identifiers(*document.lookup(QStringLiteral("running"))), (QStringList{"CRV-1", "CRV-2"}));
    QCOMPARE(identifiers(*document.lookup(QStringLiteral("retrying"))), (QStringList{"CRV-4", "CRV-5"}));
    QCOMPARE(document.lookup(QStringLiteral("counts")), (JSONValue{{"running", 2}, {"retrying", 2}}));
    // 100 + 10 + 1.25 = 111.25, rounded half away from zero.
    QCOMPARE(document.lookupPath(QStringLiteral("codex_totals.seconds_running")), JSONValue(111.3));
    // 2 from the snapshot plus 1.5 and 0.25 from the live runs. These values are exact in binary,
    // so comparing doubles for equality works.
    QCOMPARE(document.lookup(QStringLiteral("cost_usd")), JSONValue(3.75));
    // The limits are passed through as they came, with no reshaping of the nested object.
    QCOMPARE(document.lookup(QStringLiteral("rate_limits")), snapshot.rateLimits);
    const JSONValue::Array retries = document.lookup(QStringLiteral("retrying"))->toArray();
    QCOMPARE(retries[0], (JSONValue{{"issue_id", "id-CRV-4"}, {"issue_identifier", "CRV-4"}, {"issue_url", JSONValue()},
                                    {"attempt", 1}, {"due_at", "2026-03-01T09:30:05Z"}, {"error", JSONValue()}}));
    QCOMPARE(retries[1], (JSONValue{{"issue_id", "id-CRV-5"}, {"issue_identifier", "CRV-5"},
                                    {"issue_url", "https://tracker.example/CRV-5"}, {"attempt", 3},
                                    {"due_at", "2026-03-01T09:30:30Z"}, {"error", "turn_failed: stalled"}}));
}

void StateDocumentsTest::encodedOnceMatchesTheWholeDocument_data()
{
    QTest::addColumn<OrchestratorSnapshot>("snapshot");

    OrchestratorSnapshot full;
    // The quotes need escaping in JSON, so an encoder that pastes the name in raw would differ
    // from the document writer.
    full.projectName = QStringLiteral("Demo \"quoted\"");
    full.status = OrchestratorSnapshot::Status::running;
    auto late = fixtureRun(QStringLiteral("CRV-2"), now.addMSecs(-1250));
    late.costUSD = 1.5;
    // Two runs started at the same moment keep their order.
    auto tieA = fixtureRun(QStringLiteral("CRV-7"), now.addSecs(-10));
    auto tieB = fixtureRun(QStringLiteral("CRV-3"), now.addSecs(-10));
    full.running = {late, tieA, tieB};
    full.retrying = {retry(QStringLiteral("CRV-5"), 30, 3), retry(QStringLiteral("CRV-4"), 5)};
    full.totals = TokenUsage{1200, 300, 1500};
    // Picked up by the 1950 ms step of the test: the runs have then lasted 11.95, 11.95 and 3.2
    // seconds, and 100.05 + 27.1 = 127.15. That sits on a rounding tie but is not exact in binary,
    // so adding in another order could give another tenth.
    full.endedSeconds = 100.05;
    full.totalCostUSD = 2;
    full.rateLimits = JSONValue{{"primary", JSONValue{{"used_percent", 40}}}};
    full.configErrors = {QStringLiteral("missing_tracker_kind: tracker.kind is required")};
    full.signalRows = {{QStringLiteral("nightly"), QStringLiteral("schedule"), QStringLiteral("0 3 * * *"), now, {}, {}, {}}};
    QTest::newRow("runs, retries, limits, errors and signals") << full;

    QTest::newRow("stopped and empty") << OrchestratorSnapshot{QStringLiteral("Idle")};

    // A copy of `full`, so only the start of the second run listed, CRV-7, and the limits differ.
    // Both paths must place and count a run with an invalid start alike.
    OrchestratorSnapshot undated = full;
    undated.running[1].startedAt = QDateTime();
    undated.rateLimits = JSONValue();
    QTest::newRow("a run without a start, null limits") << undated;

    // The writer cannot write such a cost: the whole document is null, as before.
    OrchestratorSnapshot unwritable = full;
    // NaN equals nothing, itself included, but the costs are not among the values compared one by
    // one; they matter only through the encoded document.
    unwritable.running[0].costUSD = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("a cost that is not a number") << unwritable;
}

// The expected side is rebuilt from apiStateDocument() for each time, while the encoder is built
// once from the snapshot. A key, order or rounding changed in one path and not in the other fails
// here.
void StateDocumentsTest::encodedOnceMatchesTheWholeDocument()
{
    QFETCH(OrchestratorSnapshot, snapshot);
    // Built outside the loop so that anything left over from one encode() would show in the next.
    // The times go forward and then back an hour, before the dated runs began, where both paths
    // must treat a negative duration alike.
    const StateDocumentEncoder encoder(snapshot);
    // One encoder serves later times too.
    for (const QDateTime &at : {now, now.addMSecs(1950), now.addSecs(-3600)}) {
        const EncodedState expected = EncodedState::fromDocument(apiStateDocument(snapshot, at));
        const EncodedState encoded = encoder.encode(at);
        QCOMPARE(encoded.document, expected.document);
        QCOMPARE(encoded.running, expected.running);
        QCOMPARE(encoded.retrying, expected.retrying);
        QCOMPARE(encoded.inputTokens, expected.inputTokens);
        QCOMPARE(encoded.outputTokens, expected.outputTokens);
        QCOMPARE(encoded.totalTokens, expected.totalTokens);
        QCOMPARE(encoded.secondsRunning, expected.secondsRunning);
        QCOMPARE(encoded.rateLimits, expected.rateLimits);
        // The seconds can also be asked for without encoding a document; both shortcuts must agree
        // with each other.
        QCOMPARE(encoder.secondsRunning(at), stateSecondsRunning(snapshot, at));
    }
}

// Rows keep the order given. Unset times, task and error become null, but the detail is a plain
// string, so the webhook's null QString comes out as "".
void StateDocumentsTest::signalRows()
{
    OrchestratorSnapshot snapshot;
    OrchestratorSnapshot::Signal nightly{QStringLiteral("nightly"), QStringLiteral("schedule"), QStringLiteral("0 3 * * *"),
                                         now.addSecs(-3600), now.addSecs(3600), QStringLiteral("CRV-9"), std::nullopt};
    OrchestratorSnapshot::Signal hook{QStringLiteral("deploys"), QStringLiteral("webhook"), QString(), std::nullopt,
                                      std::nullopt, std::nullopt, QStringLiteral("bad secret")};
    snapshot.signalRows = {nightly, hook};
    QCOMPARE(apiStateDocument(snapshot, now).lookup(QStringLiteral("signals")),
             JSONValue::array({JSONValue{{"name", "nightly"}, {"kind", "schedule"}, {"detail", "0 3 * * *"},
                                         {"last", "2026-03-01T08:30:00Z"}, {"next", "2026-03-01T10:30:00Z"},
                                         {"open_task", "CRV-9"}, {"error", JSONValue()}},
                               JSONValue{{"name", "deploys"}, {"kind", "webhook"}, {"detail", ""}, {"last", JSONValue()},
                                         {"next", JSONValue()}, {"open_task", JSONValue()}, {"error", "bad secret"}}}));
}

void StateDocumentsTest::issueDocumentFromHistoryOnly()
{
    OrchestratorSnapshot snapshot;
    snapshot.projectName = QStringLiteral("shop");
    // Two entries share an identifier, and the first one listed supplies the issue id. The restart
    // count and last error are stored under "new-id", so choosing the second entry would lose them
    // as well.
    snapshot.history = {{QStringLiteral("new-id"), QStringLiteral("CRV-8")}, {QStringLiteral("old-id"), QStringLiteral("CRV-8")}};
    snapshot.restartCounts.insert(QStringLiteral("new-id"), 2);
    snapshot.lastErrors.insert(QStringLiteral("new-id"), QStringLiteral("hook failed"));
    // The "./" and the trailing slash must be cleaned away when the identifier is appended, giving
    // /data/workspaces/shop/CRV-8.
    snapshot.workspaceRoot = QStringLiteral("/data/workspaces/./shop/");

    const JSONValue log{{"label", "latest"}, {"path", agentLogURL(QStringLiteral("shop"), QStringLiteral("CRV-8"))}, {"url", JSONValue()}};
    QCOMPARE(apiIssueDocument(snapshot, QStringLiteral("CRV-8")),
             (JSONValue{{"issue_identifier", "CRV-8"},
                        {"issue_id", "new-id"},
                        {"status", "idle"},
                        {"workspace", JSONValue{{"path", "/data/workspaces/shop/CRV-8"}}},
                        {"attempts", JSONValue{{"restart_count", 2}, {"current_retry_attempt", JSONValue()}}},
                        {"logs", JSONValue{{"codex_session_logs", JSONValue::array({log})}}},
                        {"last_error", "hook failed"},
                        {"tracked", JSONValue::Object{}},
                        {"running", JSONValue()},
                        {"recent_events", JSONValue::Array{}},
                        {"retry", JSONValue()}}));

    // Without a configuration (or for a remote project) there is no workspace root.
    snapshot.workspaceRoot.reset();
    // The document is still produced without a root; its path is then an empty string rather than
    // null.
    QCOMPARE(apiIssueDocument(snapshot, QStringLiteral("CRV-8"))->lookupPath(QStringLiteral("workspace.path")), JSONValue(""));
}

// Takes one issue through three situations: running with a retry queued, running only, and queued
// only. They show which source wins for each value when the run and the retry disagree.
void StateDocumentsTest::issueDocumentOfALiveRunWithARetry()
{
    OrchestratorSnapshot snapshot;
    auto run = fixtureRun(QStringLiteral("CRV-3"), now.addSecs(-30));
    run.retryAttempt = 1;
    run.threadId = QStringLiteral("t1");
    run.turnCount = 2;
    snapshot.running = {run};
    auto pending = retry(QStringLiteral("CRV-3"), 60, 2);
    // Overrides the id from retry(), which would equal the run's, so that issue_id shows where it
    // was taken from.
    pending.issueId = QStringLiteral("retry-id");
    snapshot.retrying = {pending};

    const auto document = apiIssueDocument(snapshot, QStringLiteral("CRV-3"));
    QVERIFY(document);
    QCOMPARE(document->lookup(QStringLiteral("status")), JSONValue("running"));
    QCOMPARE(document->lookup(QStringLiteral("issue_id")), JSONValue("id-CRV-3"));
    // The live run decides status and id, but the queued retry decides the attempt: 2 from the
    // retry, not 1 from the run.
    QCOMPARE(document->lookupPath(QStringLiteral("attempts.current_retry_attempt")), JSONValue(2));
    QCOMPARE(document->lookup(QStringLiteral("last_error")), JSONValue());
    // A shorter object than a running entry of the state document: cost, phase, runner and sandbox
    // are absent, and so are the issue's id and url.
    QCOMPARE(document->lookup(QStringLiteral("running")),
             (JSONValue{{"session_id", "t1-turn-2"}, {"turn_count", 2}, {"state", "In Progress"},
                        {"started_at", "2026-03-01T09:29:30Z"}, {"last_event", JSONValue()}, {"last_message", ""},
                        {"last_event_at", JSONValue()},
                        {"tokens", JSONValue{{"input_tokens", 0}, {"output_tokens", 0}, {"total_tokens", 0}}}}));
    QCOMPARE(document->lookup(QStringLiteral("retry")),
             (JSONValue{{"attempt", 2}, {"due_at", "2026-03-01T09:31:00Z"}, {"error", JSONValue()}}));

    // Live without a pending retry: the run's own retry attempt.
    snapshot.retrying.clear();
    QCOMPARE(apiIssueDocument(snapshot, QStringLiteral("CRV-3"))->lookupPath(QStringLiteral("attempts.current_retry_attempt")),
             JSONValue(1));
    // Only queued.
    snapshot.running.clear();
    // `pending` is a separate copy, so it survived the clear() above. With no run left, status and
    // id now come from the retry.
    snapshot.retrying = {pending};
    const auto queued = apiIssueDocument(snapshot, QStringLiteral("CRV-3"));
    QCOMPARE(queued->lookup(QStringLiteral("status")), JSONValue("retrying"));
    QCOMPARE(queued->lookup(QStringLiteral("issue_id")), JSONValue("retry-id"));
}

void StateDocumentsTest::recentEventsKeepTheLastTwenty_data()
{
    QTest::addColumn<int>("recorded");
    QTest::addColumn<int>("first"); // index of the first event shown
    // At most 20 events are shown, so the first index is the number recorded less 20, but not
    // below 0: 25 - 20 = 5, while 3 events start at 0.
    QTest::newRow("25 events") << 25 << 5;
    QTest::newRow("3 events") << 3 << 0;
}

// Event i is stamped i seconds after `now` and carries i in its message, so both ends can be
// identified. For 25 events the document must hold 20, from "event 5" to "event 24": the oldest
// are dropped and the order stays.
void StateDocumentsTest::recentEventsKeepTheLastTwenty()
{
    QFETCH(int, recorded);
    QFETCH(int, first);
    OrchestratorSnapshot snapshot;
    auto run = fixtureRun(QStringLiteral("CRV-1"), now);
    for (int i = 0; i < recorded; ++i)
        run.recentEvents.append({now.addSecs(i), AgentEventKind::ToolCall, QStringLiteral("event %1").arg(i)});
    snapshot.running = {run};

    const JSONValue::Array events = apiIssueDocument(snapshot, QStringLiteral("CRV-1"))->lookup(QStringLiteral("recent_events"))->toArray();
    QCOMPARE(events.size(), recorded - first);
    QCOMPARE(events.first(), (JSONValue{{"at", iso8601WholeSeconds(now.addSecs(first))}, {"event", "tool_call"},
                                        {"message", QStringLiteral("event %1").arg(first)}}));
    QCOMPARE(events.last().lookup(QStringLiteral("message")), JSONValue(QStringLiteral("event %1").arg(recorded - 1)));
}

// The snapshot holds a run and a history entry, so an empty result means that nothing matched, not
// that there was nothing to search. Matching is case-sensitive, and an empty identifier finds
// nothing.
void StateDocumentsTest::unknownIdentifiers()
{
    OrchestratorSnapshot snapshot;
    snapshot.running = {fixtureRun(QStringLiteral("CRV-1"), now)};
    snapshot.history = {{QStringLiteral("id-2"), QStringLiteral("CRV-2")}};
    QVERIFY(!apiIssueDocument(snapshot, QStringLiteral("CRV-9")));
    QVERIFY(!apiIssueDocument(snapshot, QStringLiteral("crv-1")));
    QVERIFY(!apiIssueDocument(snapshot, QString()));
}

// The moc include below must stay: the Q_OBJECT class is defined in a .cpp file, so its
// meta-object code has to be compiled into this same unit.
PLINDOR_TEST_MAIN(StateDocumentsTest)
#include "tst_statedocuments.moc"
