/*
 * Runs a signed-in connection against a fake daemon and checks that a server project's mirror
 * follows what the server sends. The mirror feed is a long poll: a test waits until the daemon
 * holds the feed's request, publishes an envelope to answer it, then inspects the mirrored
 * Orchestrator and the request that follows. Runs listed in an envelope start transcript feeds,
 * which work the same way but count items instead of versions. Retry pauses run on a manual clock,
 * so they end only when a test advances it. The fixture is rebuilt around each test, which lets
 * tests compare exact request counts.
 */
#include "RemoteTestSupport.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "platform/Clock.h"
#include "remote/MirrorApply.h"
#include "remote/ProjectMirror.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteProjectAdapter.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"

#include <QJsonObject>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Two runs of one issue differ only by their token, which is how the tests tell "the same run
// again" from "a new run".
const QString tokenA = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString tokenB = QStringLiteral("22222222-2222-4222-8222-222222222222");
// Requests are looked up by path without the query, so "?since=v1" requests count under this path
// too.
const QByteArray webMirror = "/api/v1/projects/web/mirror";

} // namespace

// The members are declared in order of dependence: the secrets vault uses the keychain, the token
// vault uses the secrets vault, and the connection uses the daemon, token vault, clock and host.
class MirrorFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void mirrorsAreReadWholeOrNotAtAll_data();
    void mirrorsAreReadWholeOrNotAtAll();
    void mirrorsWriteWhatTheyRead();
    void stateFollowsTheServersSnapshots();
    void anUnreadableSnapshotIsRetriedAfterAPause();
    void aBadSignalRowKeepsTheLastGoodSnapshot();
    void actionsReachTheServerAsRESTCalls();
    void aServerProjectsWorkspacesComeFromTheServer();
    void transcriptFeedsStreamRunningAgents();
    void aTranscriptLongerThanTheCapKeepsItsPlace();
    void failedTranscriptRequestsAreRetriedAfterAPause();
    void viewersGetNoTranscriptFeeds();
    void savingAMirroredWorkflow();
    void mirroredTranscriptsAreCapped();

private:
    RemoteConnection *signedIn(const QString &role = QStringLiteral("admin"));

    std::unique_ptr<FakeServerDaemon> m_daemon;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<SecretsVault> m_secrets;
    std::unique_ptr<RemoteTokenVault> m_vault;
    std::unique_ptr<ManualClock> m_clock;
    // Not rebuilt by init(): the one host serves all the tests and outlives each connection that
    // points to it.
    MirrorHost m_host;
    std::unique_ptr<RemoteConnection> m_connection;
};

// Qt Test calls this before each test function and each data row, so the daemon's request log
// starts empty every time.
void MirrorFeedTest::init()
{
    m_daemon = std::make_unique<FakeServerDaemon>();
    m_keychain = std::make_shared<MemoryKeychain>();
    m_secrets = std::make_unique<SecretsVault>(m_keychain);
    m_vault = std::make_unique<RemoteTokenVault>(*m_secrets);
    m_clock = std::make_unique<ManualClock>();
}

// The connection goes first because it was made from the objects below it, and the token vault
// goes before the secrets vault it refers to. The clock and keychain stay until the next init()
// replaces them, when no connection uses them any more.
void MirrorFeedTest::cleanup()
{
    m_connection.reset();
    m_daemon.reset();
    m_vault.reset();
    m_secrets.reset();
}

// The returned pointer is borrowed from m_connection, so it dies with m_connection.reset() or the
// next call. Callers check it for null before going on. The role decides what the connection may
// do: viewers, for instance, get no transcript feeds.
RemoteConnection *MirrorFeedTest::signedIn(const QString &role)
{
    m_connection = signedInConnection(*m_daemon, role, &m_host, *m_vault, *m_clock);
    return m_connection.get();
}

// Each row departs from a good envelope in one respect, and "readable" says whether the whole
// envelope must still be accepted. There is no partial reading: one bad value refuses everything.
void MirrorFeedTest::mirrorsAreReadWholeOrNotAtAll_data()
{
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<bool>("readable");
    const QByteArray run = mirrorRun(QStringLiteral("1"), tokenA);
    QTest::newRow("plain") << mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("stopped")) << true;
    // The helper's last argument is raw JSON spliced in after its own keys, hence the leading
    // comma. Null signals and unknown keys are both accepted.
    QTest::newRow("signals null, extra keys")
        << mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("x"), {}, QStringLiteral("w"), QStringLiteral(""),
                          R"(,"signals":null,"fromTheFuture":{"a":1})") << true;
    // Unlike an unknown event kind in the next row, an unknown phase does not refuse the envelope;
    // the run gets a fallback phase instead.
    QTest::newRow("unknown phase") << mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                                                     {mirrorRun(QStringLiteral("1"), tokenA, QStringLiteral("Dreaming"))}) << true;
    // QByteArray::replace edits in place, so the const run is copied first. The new key is slipped
    // in front of "runner".
    QTest::newRow("unknown event kind")
        << mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                          {QByteArray(run).replace(R"("runner")", R"("lastEvent":"dreamt","runner")")}) << false;
    // Dates are read to whole seconds only: 10:00:00Z passes, 10:00:00.5Z does not.
    QTest::newRow("fractional date")
        << mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                          {QByteArray(run).replace("10:00:00Z", "10:00:00.5Z")}) << false;
    QTest::newRow("status message null")
        << mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("failed"), {}, QStringLiteral("w"), QStringLiteral(""),
                          R"(,"statusMessage":null)") << true;
    // Wraps the given rows in a signals list, so the rows below differ only in what that list
    // holds.
    const auto withSignals = [](const QByteArray &rows) {
        return mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("x"), {}, QStringLiteral("w"), QStringLiteral(""),
                              ",\"signals\":[" + rows + "]");
    };
    // A good row, with null for "next". It leads several cases below to show that a good row does
    // not rescue a bad one behind it.
    const QByteArray nightly = R"({"name":"nightly","kind":"schedule","detail":"0 3 * * *","last":"2026-01-01T03:00:00Z","next":null})";
    // The second row has no "last" or "next" and adds "openTask": these keys are optional, while
    // "detail" is not, as the next case shows.
    QTest::newRow("signal rows") << withSignals(nightly + R"(,{"name":"ci","kind":"github_actions","detail":"every 5 min","openTask":"WEB-3"})")
                                 << true;
    QTest::newRow("signal row without detail") << withSignals(nightly + R"(,{"name":"ci","kind":"sentry"})") << false;
    QTest::newRow("signal row not an object") << withSignals(nightly + ",\"ci\"") << false;
    QTest::newRow("signal name a number") << withSignals(R"({"name":7,"kind":"schedule","detail":"x"})") << false;
    QTest::newRow("signal date with fraction") << withSignals(QByteArray(nightly).replace("03:00:00Z", "03:00:00.5Z")) << false;
    QTest::newRow("signal error not text") << withSignals(R"({"name":"n","kind":"schedule","detail":"x","error":{}})") << false;
    // An empty argument yields "signals":[], which the replacement turns into an object. Null is
    // accepted in place of a list, but an object is not.
    QTest::newRow("signals not a list") << withSignals("").replace("\"signals\":[]", "\"signals\":{}") << false;
    // Without a version the feed would have nothing to send as "since" in its next request.
    QTest::newRow("no version") << QByteArray(mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("x"))).replace(R"("version":"v1",)", "")
                                << false;
}

void MirrorFeedTest::mirrorsAreReadWholeOrNotAtAll()
{
    QFETCH(QByteArray, envelope);
    QFETCH(bool, readable);
    const auto json = JSONValue::parse(QByteArrayView(envelope));
    // Every row is valid JSON, so a refusal below comes from the envelope reader and not from the
    // parser.
    QVERIFY(json);
    const auto read = ProjectMirror::envelopeFromJson(*json);
    // The error is asked for only when reading failed, and names the cause if a row goes the wrong
    // way.
    QVERIFY2(read.ok() == readable, qPrintable(read.ok() ? QStringLiteral("read") : read.error()));
}

// Reads an envelope, writes it and reads it again. The parsed mirrors are compared instead of the
// JSON text, because writing normalises values such as dates.
void MirrorFeedTest::mirrorsWriteWhatTheyRead()
{
    QByteArray run = mirrorRun(QStringLiteral("1"), tokenA);
    // The event time carries a +02:00 offset to exercise the conversion to UTC: 10:00:05+02:00
    // must come back as 08:00:05Z.
    run.replace(R"("runner")", R"("lastEvent":"session_started","lastEventAt":"2026-01-01T10:00:05+02:00","retryAttempt":2,"runner")");
    const QByteArray extra = R"(,"lastTickAt":"2026-01-01T10:00:00Z","signals":[{"name":"nightly","kind":"schedule","detail":"0 3 * * *"}],
        "retrying":[{"issueId":"2","identifier":"WEB-2","attempt":3,"dueAt":"2026-01-01T11:00:00Z","isContinuation":false}],
        "linkedWaits":{"1":[{"id":"33333333-3333-4333-8333-333333333333","fromProject":"web","fromIssueId":"1",
          "fromIdentifier":"WEB-1","toProject":"api","toIdentifier":"API-9","title":"t","wait":true,
          "createdAt":"2026-01-01T09:00:00Z"}]})";
    // The later "retrying" and "linkedWaits" keys win over the helper's empty ones.
    const auto read = ProjectMirror::envelopeFromJson(*JSONValue::parse(QByteArrayView(
        mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"), {run}, QStringLiteral("w"), QString(), extra))));
    QVERIFY2(read.ok(), qPrintable(read.ok() ? QString() : read.error()));
    // Refers into the result, so "read" has to stay alive for the comparison with the second
    // reading.
    const ProjectMirror &mirror = *read.value().mirror;
    QCOMPARE(mirror.retrying.size(), 1);
    QCOMPARE(mirror.linkedWaits.value(QStringLiteral("1")).size(), 1);
    QCOMPARE(mirror.running.first().lastEvent, AgentEventKind::SessionStarted);

    const JSONValue written = read.value().toJson();
    const auto again = ProjectMirror::envelopeFromJson(written);
    QVERIFY(again.ok());
    QCOMPARE(*again.value().mirror, mirror);
    // Walks from the envelope to its mirror, then to the first entry of the running list, to look
    // at the written keys themselves.
    const JSONValue runJson = written.lookupPath(u"mirror").value().lookup(QStringLiteral("running"))->toArray().first();
    QVERIFY(!runJson.lookup(QStringLiteral("browser")));
    QCOMPARE(runJson.lookup(QStringLiteral("runToken"))->toString(), tokenA.toUpper());
    QCOMPARE(runJson.lookup(QStringLiteral("lastEventAt"))->toString(), QStringLiteral("2026-01-01T08:00:05Z"));
    QVERIFY(!written.lookupPath(u"mirror.statusMessage"));
}

// Takes one mirror through three snapshots. Each has a different status (running, failed, paused),
// so waiting for that status tells which snapshot has been applied.
void MirrorFeedTest::stateFollowsTheServersSnapshots()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    Orchestrator *web = connection->mirror(QStringLiteral("web"));
    QVERIFY(web);
    // A held request means the feed has started by itself after sign-in and the server is keeping
    // its answer back. No version is known yet, so the query is empty.
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    QVERIFY(m_daemon->requests("GET", webMirror).first().query().isEmpty());

    m_daemon->publishMirror(QStringLiteral("web"),
                            mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"), {mirrorRun(QStringLiteral("1"), tokenA)}));
    QVERIFY(waitUntil([&] { return web->status().kind == ServiceStatus::Kind::running; }));
    QCOMPARE(web->running().size(), 1);
    // Kept across the next snapshots to compare identity: an updated entry is the same object, a
    // new run's entry is not.
    const auto entry = web->runningEntry(QStringLiteral("1"));
    QCOMPARE(entry->provider(), SandboxProvider::docker);
    QVERIFY(web->config());
    QCOMPARE(web->mirrorColumns(), (QStringList{QStringLiteral("Todo"), QStringLiteral("Done")}));

    // Once v1 is applied the feed asks again at once and names it, so the server can wait for
    // something newer.
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", webMirror).size() == 2; }));
    QCOMPARE(m_daemon->requests("GET", webMirror).last().target, webMirror + "?since=v1");

    // The same run keeps its entry; a new run token under the issue makes a new one.
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v2"), QStringLiteral("failed"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA, QStringLiteral("Verifying"))}));
    QVERIFY(waitUntil([&] { return web->status().kind == ServiceStatus::Kind::failed; }));
    QCOMPARE(web->status().message, QStringLiteral("error"));
    QCOMPARE(web->runningEntry(QStringLiteral("1")), entry);
    QCOMPARE(entry->phase(), RunPhase::verifying);
    // Three things change for issue 1: the token, and a phase and provider that are unknown names.
    // The snapshot is still applied, with preparingWorkspace and host as the fallbacks.
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v3"), QStringLiteral("paused"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenB, QStringLiteral("Nope"), QStringLiteral("moon"))}));
    QVERIFY(waitUntil([&] { return web->status().kind == ServiceStatus::Kind::paused; }));
    const auto replaced = web->runningEntry(QStringLiteral("1"));
    QVERIFY(replaced != entry);
    QCOMPARE(replaced->phase(), RunPhase::preparingWorkspace);
    QCOMPARE(replaced->provider(), SandboxProvider::host);
    // Pause states that come from the server are not sent back to it.
    QVERIFY(m_daemon->requests("POST", "/api/v1/projects/web/pause").isEmpty());
}

// An unreadable answer sets the feed error, leaves the connection connected and is retried after
// retryPauseMs with the same "since" as before.
void MirrorFeedTest::anUnreadableSnapshotIsRetriedAfterAPause()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    // The answer has a version but no mirror. "v9" must not be adopted, or the retry would ask for
    // changes since a snapshot that was never applied.
    m_daemon->answerHeld(webMirror, ScriptedResponse::jsonText(R"({"version":"v9"})"));
    QVERIFY(waitUntil([&] { return connection->feedError().has_value(); }));
    QCOMPARE(*connection->feedError(), QStringLiteral("The server's answer couldn't be read."));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::connected);
    // Real time passes while the manual clock stands still, so a second request here would mean
    // that the retry ignored the pause.
    QTest::qWait(20);
    QCOMPARE(m_daemon->requests("GET", webMirror).size(), 1); // waits for the pause
    m_clock->advance(RemoteConnection::retryPauseMs);
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", webMirror).size() == 2; }));
    QVERIFY(m_daemon->requests("GET", webMirror).last().query().isEmpty()); // the previous `since`
    // The retry must be waiting at the server before a readable snapshot is published to answer
    // it.
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running")));
    // The next snapshot that can be read clears the error.
    QVERIFY(waitUntil([&] { return !connection->feedError().has_value(); }));
}

// A refused envelope leaves all of the mirror as it was, not just the part that could not be read.
void MirrorFeedTest::aBadSignalRowKeepsTheLastGoodSnapshot()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    Orchestrator *web = connection->mirror(QStringLiteral("web"));
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    const QByteArray good = R"(,"signals":[{"name":"nightly","kind":"schedule","detail":"0 3 * * *"}])";
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"), {},
                                                                  QStringLiteral("w1"), QStringLiteral(""), good));
    QVERIFY(waitUntil([&] { return web->mirrorSignals().size() == 1; }));

    // Wait for the follow-up request, so that v2 answers that one.
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    // The first row is fine and the second lacks kind and detail. The envelope around it also says
    // "paused", which lets the status check below show that nothing of v2 was taken.
    const QByteArray bad = R"(,"signals":[{"name":"nightly","kind":"schedule","detail":"0 3 * * *"},{"name":"ci"}])";
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v2"), QStringLiteral("paused"), {},
                                                                  QStringLiteral("w1"), QStringLiteral(""), bad));
    QVERIFY(waitUntil([&] { return connection->feedError().has_value(); }));
    QCOMPARE(web->status().kind, ServiceStatus::Kind::running);
    QCOMPARE(web->mirrorSignals().size(), 1);
}

// Checks which call each action becomes, first through the adapter itself, then through the
// orchestrator, then with a rejected session and with no connection at all.
void MirrorFeedTest::actionsReachTheServerAsRESTCalls()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    Orchestrator *web = connection->mirror(QStringLiteral("web"));
    // The orchestrator knows only the link interface; the cast reaches the adapter's perform().
    // Holding the shared pointer keeps the adapter alive after the connection is destroyed below.
    auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(web->remote);
    QVERIFY(adapter);
    // Calls without a scripted answer now succeed, so only the requests themselves need checking.
    m_daemon->setFallbackOK();

    // The slash in the id must be percent-encoded: "i/1" becomes "i%2F1", or it would split the
    // path into one more segment.
    RemoteProjectAction move = RemoteProjectAction::forIssue(RemoteProjectAction::Kind::move, QStringLiteral("i/1"));
    move.state = QStringLiteral("Done");
    // perform() yields an optional error text, so an empty optional means success.
    QCOMPARE(settle(adapter->perform(move)), std::optional<QString>());
    QCOMPARE(m_daemon->lastRequest().target, QByteArray("/api/v1/projects/web/issues/i%2F1/state"));
    QCOMPARE(m_daemon->lastRequest().body, QByteArray(R"({"state":"Done"})"));
    settle(adapter->perform(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::dispatch, QStringLiteral("7"))));
    QCOMPARE(m_daemon->lastRequest().target, QByteArray("/api/v1/projects/web/issues/7/dispatch"));
    // Stopping a run is addressed by issue id outside the project's path, and refresh names its
    // project in the query.
    settle(adapter->perform(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::stopRun, QStringLiteral("7"))));
    QCOMPARE(m_daemon->lastRequest().target, QByteArray("/api/v1/runs/7/stop"));
    settle(adapter->perform(RemoteProjectAction::simple(RemoteProjectAction::Kind::refresh)));
    QCOMPARE(m_daemon->lastRequest().target, QByteArray("/api/v1/refresh?project=web"));

    // The orchestrator's own operations forward the same way.
    const auto before = m_daemon->requests().size();
    // start() gives no task to wait for, so the test counts the requests beforehand and waits for
    // one more.
    web->start();
    QVERIFY(m_daemon->waitForRequests(before + 1));
    QCOMPARE(m_daemon->lastRequest().target, QByteArray("/api/v1/projects/web/start"));

    // A rejected session reported by an action signs the connection out.
    m_daemon->expireSession();
    m_daemon->on("POST", "/api/v1/projects/web/issues/7/dispatch",
                 ScriptedResponse::jsonText(R"({"error":{"code":"unauthenticated","message":"sign in again"}})", 401));
    // The caller gets the message from the server's error body, and the 401 also moves the
    // connection to signedOut.
    const auto failed = settle(adapter->perform(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::dispatch, QStringLiteral("7"))));
    QCOMPARE(failed, std::optional<QString>(QStringLiteral("sign in again")));
    QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::signedOut);

    // Once the connection is gone, nothing is sent.
    m_connection.reset();
    // Counted after the connection is gone. The adapter must then answer by itself, with an error
    // for an action and an empty list for comments, and the count must not move.
    const auto count = m_daemon->requests().size();
    QCOMPARE(settle(adapter->perform(RemoteProjectAction::simple(RemoteProjectAction::Kind::stop))), std::optional(notConnectedText));
    QVERIFY(settle(adapter->comments(QStringLiteral("7"))).isEmpty());
    QCOMPARE(m_daemon->requests().size(), count);
}

void MirrorFeedTest::aServerProjectsWorkspacesComeFromTheServer()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    // A QPointer turns null when the orchestrator is deleted, so code that holds it across a wait
    // can notice.
    QPointer<Orchestrator> web = connection->mirror(QStringLiteral("web"));
    // WEB-2 comes first on purpose, since sorting by key would swap the two. It also leaves out
    // branch, saved and modified, which are optional.
    m_daemon->on("GET", "/api/v1/projects/web/workspaces",
                 ScriptedResponse::jsonText(R"([{"key":"WEB-2","in_use":false},
                                                {"key":"WEB-1","in_use":true,"branch":"task/web-1","saved":false,"modified":"2026-01-01T10:00:00Z"}])"));
    const QList<WorkspaceSummary> listed = runTask(workspaceSummaries(web));
    QCOMPARE(listed.size(), 2); // as the server orders them
    QCOMPARE(listed[0].key, QStringLiteral("WEB-2"));
    QCOMPARE(listed[1].key, QStringLiteral("WEB-1"));
    QVERIFY(listed[1].inUse);
    QCOMPARE(listed[1].branch, QStringLiteral("task/web-1"));
    // The value is optional, so an explicit false is told apart from a row that does not say.
    QCOMPARE(listed[1].saved, std::optional<bool>(false));
    QCOMPARE(listed[1].modified, QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));

    // An answer that can't be read, and a server that is gone, list nothing.
    m_daemon->on("GET", "/api/v1/projects/web/workspaces", ScriptedResponse::jsonText(R"([{"key":"WEB-1"}])"));
    // The row lacks "in_use", which both rows above carry, and the whole answer is dropped for it.
    QVERIFY(runTask(workspaceSummaries(web)).isEmpty());
    // Taken before the reset, so the link can still be asked once its connection no longer exists.
    const std::shared_ptr<RemoteProjectLink> link = web->remote;
    m_connection.reset();
    QVERIFY(runTask(link->workspaces()).isEmpty());
}

// An operator's connection follows the transcript of each run the mirror lists. "after" is the
// number of items received so far, and the feed ends when the server says the run is over.
void MirrorFeedTest::transcriptFeedsStreamRunningAgents()
{
    RemoteConnection *connection = signedIn(QStringLiteral("operator"));
    QVERIFY(connection);
    Orchestrator *web = connection->mirror(QStringLiteral("web"));
    const QByteArray transcript = "/api/v1/projects/web/running/1/transcript";
    // Published before the mirror names the run, so the feed's first request is answered at once.
    m_daemon->publishTranscript(QStringLiteral("web"), QStringLiteral("1"),
                                R"({"items":[{"kind":"assistant","title":"a","body":"hello","at":"2026-01-01T10:00:01Z"},
                                             {"kind":"nonsense"}],"running":true})");
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA)}));
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(transcript) == 1; }));
    const auto asked = m_daemon->requests("GET", transcript);
    // The first request, after=0, brought two items; the second, after=2, is the one being held.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[0].target, transcript + "?after=0");
    QCOMPARE(asked[1].target, transcript + "?after=2"); // at once, with the new count
    const auto entry = web->runningEntry(QStringLiteral("1"));
    QCOMPARE(entry->transcript().size(), 2);
    QCOMPARE(entry->transcript()[0].kind, TranscriptItem::Kind::assistant);
    QCOMPARE(entry->transcript()[0].body, QStringLiteral("hello"));
    // An unknown kind is kept as a system item. Dropping it would make the count 1 and fetch the
    // same item again.
    QCOMPARE(entry->transcript()[1].kind, TranscriptItem::Kind::system);

    m_daemon->publishTranscript(QStringLiteral("web"), QStringLiteral("1"), R"({"items":[{"kind":"user"}],"running":false})");
    QVERIFY(waitUntil([&] { return entry->transcript().size() == 3; }));
    // Leaves time for a wrong third request to show up; "running":false must have stopped the
    // feed.
    QTest::qWait(20);
    QCOMPARE(m_daemon->requests("GET", transcript).size(), 2); // the feed ended with the run
    // The next mirror listing the same run starts no second feed.
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v2"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA)}));
    // The first request and the ones after v1 and v2 make three. The third shows that v2 has been
    // taken in, so a second transcript feed would have been started by now.
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", webMirror).size() == 3; }));
    QCOMPARE(m_daemon->requests("GET", transcript).size(), 2);
}

// The feed's place must count every item received, including those trimmed from the entry. If it
// used the entry's size, it would stick at the cap and fetch the last items over and over.
void MirrorFeedTest::aTranscriptLongerThanTheCapKeepsItsPlace()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    Orchestrator *web = connection->mirror(QStringLiteral("web"));
    const QByteArray transcript = "/api/v1/projects/web/running/1/transcript";
    // A server that answers "after" from the run's whole transcript and holds the request
    // while it has nothing new.
    int written = RunningEntry::maxTranscriptItems + 5;
    // Builds the items from "after" up to "written", each titled with its own index, so that gaps,
    // repeats and wrong order show in the titles. "written" is captured by reference because it
    // grows later.
    const auto itemsAfter = [&written](int after) {
        QByteArray items;
        for (int i = after; i < written; ++i)
            items += (items.isEmpty() ? "" : ",") + QStringLiteral(R"({"kind":"assistant","title":"%1"})").arg(i).toUtf8();
        return ScriptedResponse::jsonText(R"({"items":[)" + items + R"(],"running":true})");
    };
    m_daemon->on("GET", transcript, [&](const RecordedRequest &request) {
        const int after = request.query().queryItemValue(QStringLiteral("after")).toInt();
        // With nothing new the request is held open, as a long poll would be.
        return after < written ? itemsAfter(after) : ScriptedResponse::stall();
    });
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA)}));
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(transcript) == 1; }));
    const auto afters = [&] {
        QStringList out;
        for (const RecordedRequest &request : m_daemon->requests("GET", transcript))
            out << request.query().queryItemValue(QStringLiteral("after"));
        return out;
    };
    // The first answer carries cap + 5 items, of which the entry keeps only the cap. The second
    // request must still ask from cap + 5.
    QCOMPARE(afters(), (QStringList{QStringLiteral("0"), QString::number(written)}));

    written += 3;
    // Answers the held request with the three new items, starting where that request had asked
    // from. The next one must ask from cap + 8.
    m_daemon->answerHeld(transcript, itemsAfter(RunningEntry::maxTranscriptItems + 5));
    // Both conditions are needed: a held request alone could still be the old one, and the third
    // request alone might not be held yet.
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(transcript) == 1 && afters().size() == 3; }));
    QTest::qWait(20);
    QCOMPARE(afters().last(), QString::number(written));
    QCOMPARE(afters().size(), 3); // held at the end, not asking again and again

    // The newest items, each once, in order.
    const auto held = web->runningEntry(QStringLiteral("1"))->transcript();
    QCOMPARE(held.size(), RunningEntry::maxTranscriptItems);
    // With cap + 8 written, the entry starts at title 8 and ends at cap + 7.
    for (int i = 0; i < held.size(); ++i)
        QCOMPARE(held[i].title, QString::number(written - RunningEntry::maxTranscriptItems + i));
}

// A transcript feed that fails waits retryPauseMs and asks from the same place. If a new run
// replaces its own during that pause, it must not ask again when the pause ends.
void MirrorFeedTest::failedTranscriptRequestsAreRetriedAfterAPause()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    const QByteArray transcript = "/api/v1/projects/web/running/1/transcript";
    m_daemon->on("GET", transcript, ScriptedResponse::text("down", 503));
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    // The clock may already have timers of its own, so the pause is recognised by the number
    // growing, not by its value.
    const int timersBefore = m_clock->pendingTimers();
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA)}));
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", transcript).size() == 1; }));
    // The pause begins once the failed answer has come back: only then may the clock move.
    QVERIFY(waitUntil([&] { return m_clock->pendingTimers() > timersBefore; }));
    QTest::qWait(20);
    QCOMPARE(m_daemon->requests("GET", transcript).size(), 1);
    QVERIFY(!connection->feedError()); // a transcript failure leaves no trace
    // Nothing was received, so the retry asks from 0 again.
    m_clock->advance(RemoteConnection::retryPauseMs);
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", transcript).size() == 2; }));
    QCOMPARE(m_daemon->requests("GET", transcript).last().target, transcript + "?after=0");

    // A new run of the issue: the old feed asks no more, the new one starts from the beginning.
    m_daemon->on("GET", transcript, ScriptedResponse::stall());
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v2"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenB)}));
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", transcript).size() == 3; }));
    // Ends the old feed's pause, if it is still in one. The count must stay at three: two from the
    // old run and one from the new.
    m_clock->advance(RemoteConnection::retryPauseMs);
    QTest::qWait(20);
    QCOMPARE(m_daemon->requests("GET", transcript).size(), 3);
    QCOMPARE(m_daemon->requests("GET", transcript).last().target, transcript + "?after=0");
}

// A viewer's connection still mirrors the project but neither opens transcripts nor offers an exec
// opener.
void MirrorFeedTest::viewersGetNoTranscriptFeeds()
{
    RemoteConnection *connection = signedIn(QStringLiteral("viewer"));
    QVERIFY(connection);
    auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(connection->mirror(QStringLiteral("web"))->remote);
    QVERIFY(!adapter->canOperate());
    QVERIFY(!adapter->execOpener(QStringLiteral("1")));
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA)}));
    // The second mirror request shows that v1, with its running agent, has been taken in. Only
    // then does the absence of transcript requests mean anything.
    QVERIFY(waitUntil([&] { return m_daemon->requests("GET", webMirror).size() == 2; }));
    QVERIFY(m_daemon->requests("GET", "/api/v1/projects/web/running/1/transcript").isEmpty());
}

// A save sends the text together with the version the mirror last received, and takes over the
// version in the answer. Without a base version or a session it fails before anything is sent.
void MirrorFeedTest::savingAMirroredWorkflow()
{
    RemoteConnection *connection = signedIn();
    QVERIFY(connection);
    QPointer<Orchestrator> web = connection->mirror(QStringLiteral("web"));
    // Before the server's workflow arrived there is no base to save against.
    const auto early = settle(saveMirroredWorkflow(web, QStringLiteral("text"), std::nullopt));
    QCOMPARE(early.error(), RemoteError::network(workflowNotArrivedText));

    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running")));
    // The workflow arrives with the first snapshot; its version, "w1", becomes the base of the
    // save below.
    QVERIFY(waitUntil([&] { return web->mirrorWorkflow().has_value(); }));
    m_daemon->on("PUT", "/api/v1/projects/web/workflow", ScriptedResponse::jsonText(R"({"version":"w2"})"));
    const QString edited = QStringLiteral("---\ntracker:\n  kind: local\n---\nDo it better.");
    QVERIFY(settle(saveMirroredWorkflow(web, edited, QString())).ok());
    QCOMPARE(m_daemon->lastRequest().json().object().value("text").toString(), edited);
    QCOMPARE(m_daemon->lastRequest().json().object().value("base_version").toString(), QStringLiteral("w1"));
    // The third argument was an empty string and not std::nullopt, and the key is in the body.
    QVERIFY(m_daemon->lastRequest().json().object().contains("totp"));
    // The new version is stored straight from the answer, without waiting for the next snapshot.
    QCOMPARE(web->mirrorWorkflow()->version, QStringLiteral("w2"));

    // Signed out: a clear error, nothing sent, nothing changed.
    runTask(connection->signOut());
    // Taken after signing out, so requests made by the sign-out itself do not count.
    const auto count = m_daemon->requests().size();
    const auto late = settle(saveMirroredWorkflow(web, edited, std::nullopt));
    QCOMPARE(late.error(), RemoteError::network(notConnectedText));
    QCOMPARE(m_daemon->requests().size(), count);
}

// Appends directly instead of through a feed. The viewer role keeps feeds away, so the entry holds
// just the items added here.
void MirrorFeedTest::mirroredTranscriptsAreCapped()
{
    RemoteConnection *connection = signedIn(QStringLiteral("viewer"));
    QVERIFY(connection);
    Orchestrator *web = connection->mirror(QStringLiteral("web"));
    QVERIFY(waitUntil([&] { return m_daemon->heldCount(webMirror) == 1; }));
    m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"),
                                                                  {mirrorRun(QStringLiteral("1"), tokenA)}));
    // Items are appended only to a live run, so the snapshot has to be applied first.
    QVERIFY(waitUntil([&] { return web->runningEntry(QStringLiteral("1")) != nullptr; }));
    QList<TranscriptItem> items(RunningEntry::maxTranscriptItems + 5);
    for (int i = 0; i < items.size(); ++i)
        items[i].title = QString::number(i);
    // Returns how many items were trimmed: cap + 5 were added to an empty transcript, so the
    // oldest five, titled 0 to 4, go and the first one left is "5".
    QCOMPARE(appendMirroredTranscript(*web, QStringLiteral("1"), items), 5);
    const auto &transcript = web->runningEntry(QStringLiteral("1"))->transcript();
    QCOMPARE(transcript.size(), RunningEntry::maxTranscriptItems);
    QCOMPARE(transcript.last().title, QString::number(items.size() - 1));
    QCOMPARE(transcript.first().title, QStringLiteral("5"));
    QCOMPARE(appendMirroredTranscript(*web, QStringLiteral("gone"), items), 0); // no live run: dropped, not trimmed
}

PLINDOR_TEST_MAIN(MirrorFeedTest)
#include "tst_mirrorfeed.moc"
