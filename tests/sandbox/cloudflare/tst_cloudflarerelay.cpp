/*
 * Drives a hub end to end: a FakeBridge stands at the far end of the hub's socket, a
 * ScriptedHttpServer or a bare QTcpServer stands in as the upstream, and frames pushed through the
 * bridge come back as recorded replies. init() makes a new bridge and hub for a test and cleanup()
 * destroys them, so routes, counters and the socket do not carry over. Tests open the socket
 * first, by registering a route or a keeper, and only then push frames. Reconnect delays run on a
 * ManualClock that moves when a test advances it, while sockets need the real event loop, so clock
 * steps alternate with waitUntil().
 */
#include "platform/Clock.h"
#include "agent/ResolvedGateway.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "signals/SignalControl.h"
#include "signals/SignalHttp.h"
#include "workflow/AgentCredentials.h"
#include "workflow/AgentSettings.h"
#include "support/FakeBridge.h"
#include "support/ScriptedHttpServer.h"
#include "Awaited.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// What upstream must receive where the sandbox sent the placeholder; credentialSwap compares
// against it.
const QString secret = QStringLiteral("sk-real-secret");

// Headers travel as an array of [name, value] pairs, so order and repeated names survive, which a
// JSON object could not express. The default sandbox is the one most tests register. The method is
// fixed to POST, so scripted upstream paths have to be set up for POST.
QJsonObject requestFrame(const QString &id, const QString &url, const QJsonArray &headers = {}, const QString &sandbox = "s1")
{
    return QJsonObject{{"type", "request"}, {"id", id}, {"sandbox", sandbox}, {"url", url}, {"method", "POST"}, {"headers", headers}};
}

// Reduces frames to their sequence of types, such as head, body, end, so order can be compared
// without the payloads.
QStringList types(const QList<QJsonObject> &frames)
{
    QStringList seen;
    for (const QJsonObject &frame : frames)
        seen.append(frame.value("type").toString());
    return seen;
}

} // namespace

// QTest runs the private slots as tests, except init(), cleanup() and the slots ending in _data,
// which fill the table of rows for the slot they are named after.
class TestCloudflareRelay : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Not reset by init(): it serves the hubs of the whole run, so a test that counts
    // pendingTimers() depends on earlier hubs having left none behind. It is declared as a member
    // because the hubs hold its address.
    ManualClock m_clock;
    // Owned raw pointers, created in init() and deleted in cleanup().
    FakeBridge *m_fake = nullptr;
    CloudflareRelay *m_relay = nullptr;
    // Filled through logger() and cleared by init(), so an index such as m_log[1] counts from the
    // start of the current test.
    QStringList m_log;

    // Reads the token at the time of the call. Changing m_fake->token therefore makes the next
    // call describe a different bridge, which anotherBridgeReplacesTheSocket uses.
    CloudflareBridge bridge() const { return CloudflareBridge{m_fake->baseURL(), m_fake->token}; }
    CloudflareRelay::LogCallback logger()
    {
        return [this](LogLevel, const QString &line) { m_log.append(line); };
    }
    // Runs a registration to its end and returns the owner id that unregisterRoute() needs. A
    // failure gives a null id and a warning, because QVERIFY returns without a value and cannot be
    // used in a function that returns one.
    QUuid registered(const QString &sandbox, const RelayRoute &route)
    {
        auto result = awaited(m_relay->registerRoute(sandbox, route, bridge(), logger()));
        if (!result.ok())
            qWarning() << result.error().description();
        return result.ok() ? result.value() : QUuid();
    }
    // Pushes a frame and waits for the exchange's last frame.
    QList<QJsonObject> exchange(const QJsonObject &frame)
    {
        // Goes through QVariant because an id may be a number: 7 becomes "7", the form in which
        // replies carry it, whereas QJsonValue::toString() would give an empty string.
        const QString id = frame.value("id").toVariant().toString();
        m_fake->pushRelayFrame(frame);
        // An exchange closes with either "end" or "error"; a head or a body alone means that more
        // may follow.
        const bool done = waitUntil([&] {
            const QStringList seen = types(m_fake->relayReplies(id));
            return seen.contains("end") || seen.contains("error");
        });
        if (!done)
            qWarning() << "no reply for" << id;
        // After a timeout this is whatever has arrived, possibly nothing.
        return m_fake->relayReplies(id);
    }

private Q_SLOTS:
    void init()
    {
        m_fake = new FakeBridge(QStringLiteral("/bridge"));
        m_relay = new CloudflareRelay(m_data.path(), &m_clock);
        m_log.clear();
    }

    // The hub goes before the bridge it is connected to. m_data lasts for the whole run, so the id
    // file is removed to make the next hub start without a stored id. QTest calls this after a
    // failed test too.
    void cleanup()
    {
        delete m_relay;
        delete m_fake;
        QFile::remove(m_data.filePath("relay-hub-id"));
    }

    // An id is kept when exactly twelve characters remain after trimming: the first row stores 16
    // bytes and keeps 12 of them, while 11 and 13 are replaced. The last row would trim to twelve
    // as well, but its 12 + 1100 = 1112 bytes exceed the limit of 1024.
    void hubID_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("warning"); // the start of what is said, with the file set aside
        QTest::newRow("twelve with spaces") << QByteArray("  abcdefghijkl \n") << true << QString();
        QTest::newRow("eleven") << QByteArray("abcdefghijk") << false << QString();
        QTest::newRow("thirteen") << QByteArray("abcdefghijklm") << false << QString();
        // Read the way every store's file is: no more than its limit, whatever it would trim to.
        QTest::newRow("twelve past the limit")
            << QByteArray("abcdefghijkl") + QByteArray(1100, ' ') << false
            << QStringLiteral("action=cloudflare_relay outcome=hub_id_unreadable error=the relay-hub-id file is larger than 1 KiB backup=");
    }

    // Works in a directory of its own, so the file of the hub made by init() plays no part. The
    // file has to be complete before the constructor runs, since that is when it is read.
    void hubID()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, kept);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QFile file(dir.filePath("relay-hub-id"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        // Must come before the hub is constructed, as the warning is given there. QTest fails a
        // test whose ignored message never arrives, so this also asserts the warning. Only the
        // start is matched because the name of the backup varies.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(warning)));
        const CloudflareRelay relay(dir.path(), &m_clock);
        // The oversized file is moved aside, not deleted: one backup must hold the original bytes
        // unchanged.
        if (!warning.isEmpty()) {
            const QStringList aside = QDir(dir.path()).entryList({"relay-hub-id.unreadable-*"});
            QCOMPARE(aside.size(), 1);
            QFile setAside(dir.filePath(aside.first()));
            QVERIFY(setAside.open(QIODevice::ReadOnly));
            QCOMPARE(setAside.readAll(), stored);
        }
        if (kept) {
            QCOMPARE(relay.hubID(), QStringLiteral("abcdefghijkl"));
            return;
        }
        // A new id is "h" and eleven hex digits, twelve characters in all, so it meets the length
        // rule when it is read back.
        QVERIFY(QRegularExpression("^h[0-9a-f]{11}$").match(relay.hubID()).hasMatch());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), relay.hubID());
        // A second hub on the same directory must take up the stored id instead of making another;
        // the bridge is told this id when the hub connects.
        QCOMPARE(CloudflareRelay(dir.path(), &m_clock).hubID(), relay.hubID());
    }

    // https turns into wss and http into ws, and a path in the bridge's address, here /team, stays
    // in front of /v1/relay.
    void socketAddress()
    {
        const CloudflareBridge secure{QUrl("https://b.example/team"), QString(32, u't')};
        QCOMPARE(CloudflareRelay::relayURL(secure, "h12345678901"), QUrl("wss://b.example/team/v1/relay?hub=h12345678901"));
        const CloudflareBridge local{QUrl("http://127.0.0.1:8787"), QString(32, u't')};
        QCOMPARE(CloudflareRelay::relayURL(local, "h1").scheme(), QStringLiteral("ws"));
    }

    // Two things hold the socket open: registered routes and named keepers. It closes when the
    // last of both is gone, and these steps remove them one at a time to show that neither kind
    // closes it while the other remains.
    void routesOwnersAndKeepers()
    {
        const QUuid first = registered("s1", {});
        QVERIFY(!first.isNull());
        QVERIFY(m_relay->connected());
        QCOMPARE(m_fake->relayHub, m_relay->hubID());
        QCOMPARE(m_log, QStringList({"action=cloudflare_relay outcome=connected hub=" + m_relay->hubID()}));
        // Registering the same sandbox again replaces its route and changes the owner, so the
        // count stays at 1.
        const QUuid second = registered("s1", {});
        QVERIFY(second != first);
        QCOMPARE(m_relay->activeRoutes(), 1);
        // The first owner no longer holds the route, so its late unregistering must not take away
        // the one that replaced it.
        m_relay->unregisterRoute("s1", first);
        QVERIFY(m_relay->route("s1"));
        // Added while the route still exists, so there is no moment without a need in which the
        // socket would close.
        runTask(m_relay->keep("webhooks:p", bridge(), logger()));
        m_relay->unregisterRoute("s1", second);
        QVERIFY(!m_relay->route("s1"));
        QVERIFY(m_relay->connected()); // the keeper holds it
        // Releasing a name that was never kept must not affect the other keepers.
        m_relay->release("never-kept");
        QVERIFY(m_relay->connected());
        m_relay->release("webhooks:p");
        QVERIFY(!m_relay->connected());
        // The hub reports itself disconnected at once, but the bridge learns of the closing only
        // through the event loop.
        QVERIFY(waitUntil([&] { return !m_fake->relayConnected(); }));
        // The second registration and the keeper shared the first socket.
        QCOMPARE(m_fake->relayConnections, 1);
    }

    // Only the token changes while the address stays the same, and that is enough to count as
    // another bridge. The route of s1 survives the change of socket, so two routes are active at
    // the end.
    void anotherBridgeReplacesTheSocket()
    {
        registered("s1", {});
        m_fake->token = QStringLiteral("rotated-token-rotated-token-rotated-token");
        registered("s2", {});
        QCOMPARE(m_fake->relayConnections, 2);
        QVERIFY(m_relay->connected());
        QCOMPARE(m_relay->activeRoutes(), 2);
    }

    // A failed registration is returned to the caller and undone, whereas a failed keep() is
    // observed through the one line it logs.
    void connectionFailures()
    {
        m_fake->refuseRelay = true;
        auto refused = awaited(m_relay->registerRoute("s1", {}, bridge(), logger()));
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error().description().startsWith("bridge connection failed: relay: "), qPrintable(refused.error().description()));
        QVERIFY(!m_relay->route("s1")); // a failed registration leaves nothing that keeps the hub trying
        QCOMPARE(m_relay->activeRoutes(), 0);

        QStringList keepLog;
        runTask(m_relay->keep("webhooks:p", bridge(), [&](LogLevel, const QString &line) { keepLog.append(line); }));
        QCOMPARE(keepLog.size(), 1);
        QVERIFY(keepLog[0].startsWith("action=cloudflare_relay outcome=failed reason=bridge connection failed: relay: "));
        QVERIFY(!m_relay->connected());
    }

    // A run registers with a new bridge while the hub's socket to the old one is opening: the
    // late socket is dropped and the hub connects to the new bridge before either run goes on.
    void bridgeChangeWhileConnecting()
    {
        FakeBridge other;
        const CloudflareBridge newer{other.baseURL(), other.token};
        std::optional<Result<QUuid, CloudflareError>> first, second;
        // The parameters are taken by value so that they live in the coroutine's frame across the
        // co_await. The captured this lives in the lambda object, which therefore has to outlast
        // both tasks.
        auto registering = [this](QString sandbox, CloudflareBridge bridge,
                                  std::optional<Result<QUuid, CloudflareError>> *slot) -> QCoro::Task<> {
            *slot = co_await m_relay->registerRoute(sandbox, {}, bridge, logger());
        };
        // A QCoro task starts running when it is called, so the first registration is already
        // waiting for its socket when the second one begins. Awaiting the first here would remove
        // the overlap under test.
        auto firstTask = registering("s1", bridge(), &first);
        auto secondTask = registering("s2", newer, &second);
        QVERIFY(waitUntil([&] { return first && second; }));
        QVERIFY2(second->ok(), qPrintable(second->ok() ? QString() : second->error().description()));
        // The first run succeeds too, although its bridge was replaced: one socket, now to the
        // newer bridge, serves both routes.
        QVERIFY(first->ok());
        QVERIFY(m_relay->connected());
        QVERIFY(waitUntil([&] { return other.relayConnected(); }));
        QCOMPARE(other.relayHub, m_relay->hubID());
        QVERIFY(waitUntil([&] { return !m_fake->relayConnected(); }));
    }

    // The reconnect timer fires while another attempt is in flight: it waits for that attempt
    // and, when it fails, tries again later.
    void reconnectTimerMeetsAnAttemptInFlight()
    {
        registered("s1", {});
        // The bridge stops listening before the socket is dropped, so the attempts that follow
        // cannot succeed until restart().
        m_fake->stop();
        m_fake->dropRelay();
        QVERIFY(waitUntil([&] { return !m_relay->connected(); }));
        // The route of s1 still needs the socket, so losing it sets one reconnect timer.
        QCOMPARE(m_clock.pendingTimers(), 1);
        QStringList keepLog;
        // Started but not yet awaited, which leaves its connection attempt open while the clock
        // moves on the next line.
        auto keeping = m_relay->keep("webhooks:p", bridge(), [&](LogLevel, const QString &line) { keepLog.append(line); });
        m_clock.advance(CloudflareRelay::reconnectDelayMs(0)); // the timer, while keep's attempt is open
        runTask(std::move(keeping));
        QCOMPARE(keepLog.size(), 1);
        // The next timer is set only once the failed attempt has ended. Advancing the clock
        // earlier would pass over a timer that does not exist yet.
        QVERIFY(waitUntil([&] { return m_clock.pendingTimers() > 0; }));
        // The bridge has to be back before the clock moves, or this attempt would fail as well.
        QVERIFY(m_fake->restart());
        m_clock.advance(CloudflareRelay::reconnectDelayMs(1));
        QVERIFY(waitUntil([&] { return m_relay->connected(); }));
        // The first connection and the successful reconnect; attempts made while the bridge was
        // stopped never reached it.
        QCOMPARE(m_fake->relayConnections, 2);
    }

    void reconnectsWithBackoffWhileNeeded()
    {
        registered("s1", {});
        m_fake->stop();
        m_fake->dropRelay();
        QVERIFY(waitUntil([&] { return !m_relay->connected(); }));
        // One line for connecting and one for the loss.
        QCOMPARE(m_log.size(), 2);
        QVERIFY(m_log[1].startsWith("action=cloudflare_relay outcome=disconnected reason="));
        // The bridge is away for the first two attempts; the hub does not give up.
        m_clock.advance(CloudflareRelay::reconnectDelayMs(0));
        // Lets the failed attempt finish and set its next timer, so that the following advance has
        // something to fire.
        QVERIFY(waitUntil([&] { return m_clock.pendingTimers() > 0; }));
        m_clock.advance(CloudflareRelay::reconnectDelayMs(1));
        QVERIFY(waitUntil([&] { return m_clock.pendingTimers() > 0; }));
        QVERIFY(!m_relay->connected());
        QVERIFY(m_fake->restart());
        m_clock.advance(CloudflareRelay::reconnectDelayMs(2));
        QVERIFY(waitUntil([&] { return m_relay->connected(); }));
        QCOMPARE(m_fake->relayConnections, 2);
        QCOMPARE(m_log.size(), 3); // failed attempts are not logged
        // The first wait is 2 seconds and the wait at attempt 20 is held at 60 seconds. Doubling
        // 2000 ms twenty times would come to about 24 days.
        QCOMPARE(CloudflareRelay::reconnectDelayMs(0), 2000);
        QCOMPARE(CloudflareRelay::reconnectDelayMs(20), 60000);
    }

    // The keeper is released after the socket is lost, so a reconnect may already be scheduled
    // when the need for it ends. The bridge keeps listening here, so a stray attempt would connect
    // and be counted.
    void noReconnectWithoutNeed()
    {
        runTask(m_relay->keep("k", bridge(), logger()));
        m_fake->dropRelay();
        QVERIFY(waitUntil([&] { return !m_relay->connected(); }));
        m_relay->release("k");
        // The longest delay that reconnectsWithBackoffWhileNeeded checks, so a timer left over
        // would be due by now.
        m_clock.advance(60000);
        // There is no condition to wait for when nothing should happen; this gives an unwanted
        // attempt real time to reach the bridge.
        QTest::qWait(50);
        QCOMPARE(m_fake->relayConnections, 1);
    }

    // Without a handler a webhook gets the same 401 as one with a bad signature. The numeric id 7
    // comes back as the text "7".
    void webhooks()
    {
        runTask(m_relay->keep("webhooks:p", bridge(), logger()));
        QList<QJsonObject> replies = exchange(QJsonObject{{"type", "webhook"}, {"id", 7}});
        QCOMPARE(types(replies), QStringList({"head", "body", "end"}));
        QCOMPARE(replies[0].value("id").toString(), QStringLiteral("7"));
        QCOMPARE(replies[0].value("status").toInt(), 401);
        QCOMPARE(m_fake->relayReplyBody("7"), QByteArray(R"({"error":{"code":"invalid_signature","message":"signature missing or invalid"}})"));

        QMap<QString, QString> seenHeaders;
        QByteArray seenBody;
        // The handler's status goes into the head frame and its JSON into the body frame. What it
        // saw is kept in locals, so the test can check both directions.
        m_relay->setWebhookHandler([&](const QString &project, const QString &signal, const QByteArray &body,
                                       const QMap<QString, QString> &headers) {
            seenHeaders = headers;
            seenBody = body;
            return CloudflareRelay::WebhookAnswer{202, JSONValue{{"project", project}, {"signal", signal}}};
        });
        // Neither this type nor a webhook without an id gets an answer; the list of all frames
        // compared further down would show one.
        m_fake->pushRelayFrame(QJsonObject{{"type", "other"}, {"id", "x"}});
        m_fake->pushRelayFrame(QJsonObject{{"type", "webhook"}}); // no id: no answer
        replies = exchange(QJsonObject{{"type", "webhook"}, {"id", "w2"}, {"project", "web"}, {"signal", "deploy"},
                                       {"headers", QJsonArray{QJsonArray{"X-Sig", "a"}, QJsonArray{"x-sig", "b"}, QJsonArray{"N", 2.5}, QJsonArray{"Solo"}, "bad", QJsonArray{}}},
                                       {"body", QString::fromLatin1(QByteArray("{\"a\":1}").toBase64())}});
        QCOMPARE(replies[0].value("status").toInt(), 202);
        QCOMPARE(replies[0].value("headers").toArray(), QJsonArray({QJsonArray{"content-type", "application/json"}}));
        QCOMPARE(m_fake->relayReplyBody("w2"), QByteArray(R"({"project":"web","signal":"deploy"})"));
        // Names are lowercased and a later pair wins, so "a" gives way to "b". The number 2.5
        // becomes text, a pair with one element uses it as both name and value, and the plain
        // string and the empty array are skipped.
        QCOMPARE(seenHeaders, (QMap<QString, QString>{{"x-sig", "b"}, {"n", "2.5"}, {"solo", "Solo"}}));
        QCOMPARE(seenBody, QByteArray("{\"a\":1}"));
        // Two answered webhooks of three frames each, and nothing for the two frames pushed
        // between them.
        QCOMPARE(types(m_fake->relayFrames), QStringList({"head", "body", "end", "head", "body", "end"}));
        // A body that is not Base64 is no empty body, and one too large is not decoded: both are
        // refused before the handler, like a bad signature.
        const QString signature = signalSignature(QByteArray(), QStringLiteral("0123456789abcdef"));
        // Three bytes over the limit add four Base64 characters, so the excess shows in the
        // encoded length too. A single extra byte could vanish in the padding.
        const QByteArray tooLarge(SignalWebhooks::maxBodyBytes + 3, 'x');
        int answered = 0;
        // Both carry the signature of an empty body, so a body that cannot be used must not be
        // turned into an empty one and passed on.
        for (const auto &[id, body] : {std::pair{"bad", QStringLiteral("not base64!")},
                                       std::pair{"large", QString::fromLatin1(tooLarge.toBase64())}}) {
            // A marker the handler would overwrite; an empty value could not tell a call with an
            // empty body from no call.
            seenBody = "untouched";
            replies = exchange(QJsonObject{{"type", "webhook"}, {"id", id}, {"project", "web"}, {"signal", "deploy"},
                                           {"headers", QJsonArray{QJsonArray{"x-hub-signature-256", signature}}},
                                           {"body", body}});
            QCOMPARE(replies[0].value("status").toInt(), 401);
            QCOMPARE(m_fake->relayReplyBody(id), QByteArray(R"({"error":{"code":"invalid_signature","message":"signature missing or invalid"}})"));
            QCOMPARE(seenBody, QByteArray("untouched"));
            ++answered;
        }
        QCOMPARE(answered, 2);

        // A frame far larger than any webhook is known as one by its head and refused before it
        // is decoded: even one cut off after its body is answered, which a whole decoding could
        // not do. A request frame of that size is still decoded and served.
        const QByteArray hugeBody = QByteArray(SignalWebhooks::maxBodyBytes * 3 / 2, 'x').toBase64();
        for (const bool asData : {false, true}) {
            const QByteArray id = asData ? "huge-data" : "huge-text";
            seenBody = "untouched";
            // The body's quote and the closing brace are left out, so the text is not valid JSON
            // as a whole. The uneven spaces around the colons require the head to be recognised
            // without relying on compact output.
            m_fake->pushRelayText("{\"id\": \"" + id + "\", \"type\" : \"webhook\", \"project\": \"web\", \"body\": \"" + hugeBody, asData);
            QVERIFY(waitUntil([&] { return types(m_fake->relayReplies(id)).contains("end"); }));
            QCOMPARE(m_fake->relayReplies(id).first().value("status").toInt(), 401);
            QCOMPARE(seenBody, QByteArray("untouched"));
        }
        // The body first, as a JSON writer that sorts its keys puts it.
        replies = exchange(QJsonObject{{"type", "webhook"}, {"id", "huge-sorted"}, {"body", QString::fromLatin1(hugeBody)}});
        // QJsonObject writes its keys in sorted order, so "type" comes after a body text of about
        // twice maxBodyBytes: 3/2 for the size times 4/3 for Base64.
        QCOMPARE(replies.first().value("status").toInt(), 401);
        QCOMPARE(seenBody, QByteArray("untouched"));
        QJsonObject request = requestFrame("huge-request", "http://198.18.0.1/elsewhere");
        request.insert("body", QString::fromLatin1(hugeBody));
        // Only a keeper is registered in this test, so sandbox s1 has no route.
        m_fake->pushRelayFrame(request); // for a sandbox this hub does not serve
        QVERIFY(waitUntil([&] { return types(m_fake->relayReplies("huge-request")).contains("end"); }, 60000));
        // The status for an unknown sandbox, not the webhook's 401, shows that the frame was
        // handled as a request in spite of its size.
        QCOMPARE(m_fake->relayReplies("huge-request").first().value("status").toInt(), 403);
    }

    void forwardingRoutes_data()
    {
        QTest::addColumn<QJsonObject>("frame");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("upstreamTarget"); // empty: no upstream request

        // "/model" is taken off and the rest is joined to the upstream's path: "/api///" loses its
        // trailing slashes, giving "/api" + "/v1/messages", with the query unchanged.
        QTest::newRow("model path and query") << requestFrame("a", "http://198.18.0.1/model/v1/messages?beta=true") << 200 << QByteArray("/api/v1/messages?beta=true");
        // With nothing after "/model" the upstream's own path is requested, without a slash being
        // added before the query.
        QTest::newRow("model alone") << requestFrame("b", "http://198.18.0.1/model?q=1") << 200 << QByteArray("/api?q=1");
        QTest::newRow("tools") << requestFrame("c", "http://198.18.0.1/tools/mcp/abc?x=1") << 200 << QByteArray("/mcp/abc?x=1");
        // Unlike "/model", the bare "/tools" is no route.
        QTest::newRow("tools alone") << requestFrame("d", "http://198.18.0.1/tools") << 404 << QByteArray();
        QTest::newRow("other path") << requestFrame("e", "http://198.18.0.1/elsewhere") << 404 << QByteArray();
        // The path would be valid for s1; an unknown sandbox is refused with 403 whatever it asks
        // for.
        QTest::newRow("unknown sandbox") << requestFrame("f", "http://198.18.0.1/model/v1", {}, "nobody") << 403 << QByteArray();
        QJsonObject objectURL = requestFrame("g", "");
        objectURL.insert("url", QJsonObject{});
        QTest::newRow("url object") << objectURL << 403 << QByteArray();
        QJsonObject numberURL = requestFrame("h", "");
        numberURL.insert("url", 5);
        // Unlike the object, a number is not refused with 403; it ends as a path that matches no
        // route.
        QTest::newRow("url number") << numberURL << 404 << QByteArray();
        // Dot segments are refused, not resolved, and upstream must not see them. The rows below
        // repeat this for encoded forms, including a double one: %252e decodes to %2e, and that to
        // a dot.
        QTest::newRow("dot segments") << requestFrame("i", "http://198.18.0.1/model/../v1") << 400 << QByteArray();
        QTest::newRow("encoded dots") << requestFrame("j", "http://198.18.0.1/model/%2e%2E/admin") << 400 << QByteArray();
        QTest::newRow("double encoded dots") << requestFrame("k", "http://198.18.0.1/model/%252e%252e/admin") << 400 << QByteArray();
        QTest::newRow("encoded slash") << requestFrame("l", "http://198.18.0.1/model/v1%2F..%2Fadmin") << 400 << QByteArray();
        QTest::newRow("single dot") << requestFrame("m", "http://198.18.0.1/model/./v1") << 400 << QByteArray();
    }

    void forwardingRoutes()
    {
        QFETCH(QJsonObject, frame);
        QFETCH(int, status);
        QFETCH(QByteArray, upstreamTarget);
        ScriptedHttpServer upstream;
        // Answers whatever target it gets, so a status other than 200 in these rows comes from the
        // hub itself.
        upstream.setFallback([](const RecordedRequest &) { return ScriptedResponse::text("ok"); });
        RelayRoute route;
        route.model = QUrl(upstream.baseUrl().toString() + "/api///");
        route.tools = upstream.baseUrl();
        registered("s1", route);
        const QList<QJsonObject> replies = exchange(frame);
        QVERIFY(!replies.isEmpty());
        QCOMPARE(replies[0].value("status").toInt(), status);
        // A refused request must not reach the upstream at all, not even to be turned down there.
        QCOMPARE(upstream.requestCount(), upstreamTarget.isEmpty() ? 0 : 1);
        if (!upstreamTarget.isEmpty()) {
            QCOMPARE(upstream.lastRequest().target, upstreamTarget);
            // Counts forwarded requests only. The hub is new for each row, so the number starts
            // from 0.
            QCOMPARE(m_relay->relayedRequests(), 1);
        } else {
            QCOMPARE(m_relay->relayedRequests(), 0);
            QCOMPARE(replies[0].value("headers").toArray(), QJsonArray({QJsonArray{"content-type", "text/plain"}}));
        }
        if (status == 404)
            QVERIFY(m_fake->relayReplyBody(replies[0].value("id").toString()).startsWith("no relay route for "));
    }

    // The sandbox is known but its route has neither upstream, so the answer is 404 and not the
    // 403 of an unknown sandbox.
    void missingUpstreams()
    {
        registered("s1", RelayRoute{});
        QCOMPARE(exchange(requestFrame("a", "http://198.18.0.1/model/v1"))[0].value("status").toInt(), 404);
        QCOMPARE(exchange(requestFrame("b", "http://198.18.0.1/tools/mcp"))[0].value("status").toInt(), 404);
        // The text names the path without the host and ends with a newline.
        QCOMPARE(m_fake->relayReplyBody("b"), QByteArray("no relay route for /tools/mcp\n"));
    }

    void credentialSwap_data()
    {
        QTest::addColumn<bool>("withCredential");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("sent"); // "-" when the header must not be sent
        const QString placeholder = relayPlaceholderCredential();
        // Only the placeholder inside the value is replaced and the word Bearer stays, even though
        // the credential's kind is apiKey.
        QTest::newRow("bearer swapped") << true << "Authorization" << "Bearer " + placeholder << "Bearer " + secret;
        // A value without the placeholder passes unchanged, although a credential is set.
        QTest::newRow("no placeholder") << true << "Authorization" << "Bearer other" << "Bearer other";
        QTest::newRow("x-api-key") << true << "X-Api-Key" << placeholder << secret;
        // Outside the credential headers a value holding the placeholder is not swapped: the whole
        // header is dropped, so the secret cannot leave through a header the sandbox picks.
        QTest::newRow("other name") << true << "X-Other" << "k=" + placeholder << "-";
        // With nothing to swap in, the header is left out rather than sent with the placeholder.
        QTest::newRow("no credential") << false << "Authorization" << "Bearer " + placeholder << "-";
        QTest::newRow("host dropped") << true << "HOST" << "sandbox" << "127.0.0.1";
        QTest::newRow("accept-encoding dropped") << true << "Accept-Encoding" << "br" << "gzip, deflate";
    }

    void credentialSwap()
    {
        QFETCH(bool, withCredential);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, sent);
        ScriptedHttpServer upstream;
        upstream.setFallback([](const RecordedRequest &) { return ScriptedResponse::text("ok"); });
        RelayRoute route;
        route.model = upstream.baseUrl();
        if (withCredential)
            route.modelCredential = RelayRoute::Credential{RelayRoute::Credential::Kind::apiKey, secret};
        registered("s1", route);
        exchange(requestFrame("a", "http://198.18.0.1/model/v1", QJsonArray{QJsonArray{name, value}}));
        // Dropping a header must not drop the request.
        QCOMPARE(upstream.requestCount(), 1);
        const RecordedRequest request = upstream.lastRequest();
        // Host is compared by its start because the port differs from run to run. For
        // Accept-Encoding it is enough that the sandbox's own value is gone, since the HTTP client
        // may set one itself.
        if (sent == "-")
            QVERIFY(!request.hasHeader(name.toUtf8()));
        else if (name == "HOST")
            QVERIFY(request.header("host").startsWith("127.0.0.1"));
        else if (name == "Accept-Encoding")
            QVERIFY(request.header(name.toUtf8()) != "br");
        else
            QCOMPARE(QString::fromUtf8(request.header(name.toUtf8())), sent);
    }

    void streamingReplies()
    {
        ScriptedHttpServer upstream;
        upstream.on("POST", "/v1/big",
                    ScriptedResponse::text(QByteArray(100000, 'b'))
                        .withHeader("X-Kept", "yes").withHeader("Connection", "keep-alive").withHeader("Content-Encoding", "identity"));
        upstream.on("POST", "/v1/cut", ScriptedResponse::cut(ScriptedResponse::text(QByteArray(5000, 'c'))));
        RelayRoute route;
        route.model = upstream.baseUrl();
        registered("s1", route);

        QList<QJsonObject> replies = exchange(requestFrame("big", "http://198.18.0.1/model/v1/big"));
        // The body goes on as it arrives, in frames of at most 49,152 bytes; how it is cut depends
        // on how the upstream's bytes reach us.
        const QStringList kinds = types(replies);
        // 100,000 bytes in pieces of at most 49,152 need three body frames, as two hold only
        // 98,304. With head and end that makes at least five; smaller pieces give more.
        QVERIFY(kinds.size() >= 5);
        QCOMPARE(kinds.first(), QStringLiteral("head"));
        QCOMPARE(kinds.last(), QStringLiteral("end"));
        qsizetype total = 0;
        // Leaves out the first and last frame, head and end; what lies between has to be body
        // frames only.
        for (const QJsonObject &frame : replies.mid(1, replies.size() - 2)) {
            QCOMPARE(frame.value("type").toString(), QStringLiteral("body"));
            const qsizetype size = QByteArray::fromBase64(frame.value("data").toString().toLatin1()).size();
            QVERIFY(size > 0 && size <= 49152);
            total += size;
        }
        QCOMPARE(total, qsizetype(100000));
        QStringList names;
        for (const QJsonValue &pair : replies[0].value("headers").toArray())
            names.append(pair.toArray().at(0).toString().toLower());
        QVERIFY(names.contains("x-kept"));
        // These headers describe how the body came over the upstream connection. They no longer
        // fit once it has been decoded and cut into frames.
        for (const char *dropped : {"content-length", "content-encoding", "transfer-encoding", "connection"})
            QVERIFY2(!names.contains(dropped), dropped);

        // Cut off after the head: the bridge is told the reply failed, and the run's log hears of it.
        replies = exchange(requestFrame("cut", "http://198.18.0.1/model/v1/cut"));
        QCOMPARE(types(replies).first(), QStringLiteral("head"));
        QCOMPARE(types(replies).last(), QStringLiteral("error"));
        // An "end" would make the truncated body look complete.
        QVERIFY(!types(replies).contains("end"));
        QVERIFY(m_log.last().startsWith("action=cloudflare_relay outcome=upstream_failed id=cut"));

        // No upstream at all: one error frame, nothing else.
        quint16 closedPort = 0;
        {
            // Takes a free port and gives it up again at the end of the block, so that a
            // connection to it is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        route.model = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        // Replaces the route registered above for the same sandbox.
        registered("s1", route);
        replies = exchange(requestFrame("refused", "http://198.18.0.1/model/v1/x"));
        // No status was ever received, so there is no head to send before the error.
        QCOMPARE(types(replies), QStringList({"error"}));
    }

    void streamsBeforeTheUpstreamEnds()
    {
        // An upstream that sends its head and a first event, then waits: the first event must
        // reach the bridge while the reply is still open.
        QTcpServer upstream;
        QVERIFY(upstream.listen(QHostAddress::LocalHost));
        // Becomes null if the socket is deleted; the server owns the sockets it hands out.
        QPointer<QTcpSocket> client;
        connect(&upstream, &QTcpServer::newConnection, this, [&] {
            client = upstream.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [&] {
                client->readAll();
                // The chunk length is hexadecimal: 10 means 16 bytes, made up of "data: first"
                // (11), two newlines and three dots. The closing zero chunk is held back, so the
                // reply stays open.
                client->write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n"
                              "10\r\ndata: first\n\n...\r\n");
            });
        });
        RelayRoute route;
        route.model = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));
        registered("s1", route);
        m_fake->pushRelayFrame(requestFrame("sse", "http://198.18.0.1/model/v1/messages"));
        QVERIFY(waitUntil([&] { return types(m_fake->relayReplies("sse")).contains("body"); }));
        QCOMPARE(m_fake->relayReplyBody("sse"), QByteArray("data: first\n\n..."));
        QVERIFY(!types(m_fake->relayReplies("sse")).contains("end"));
        // The zero-length chunk ends the upstream's reply, and only now may "end" follow.
        client->write("0\r\n\r\n");
        QVERIFY(waitUntil([&] { return types(m_fake->relayReplies("sse")).contains("end"); }));
    }

    // For claudeCode an API key takes precedence over the OAuth token, which is sent as a bearer
    // credential once the key is reset. Codex uses its own key from the same set.
    void routesFromCredentials()
    {
        AgentCredentials credentials{QStringLiteral("ak"), QStringLiteral("oauth"), QStringLiteral("ok")};
        RelayRoute claude = RelayRoute::make(RunnerKind::claudeCode, {}, credentials, QStringLiteral("http://127.0.0.1:4000/mcp/x?t=1"));
        QCOMPARE(claude.modelCredential, (RelayRoute::Credential{RelayRoute::Credential::Kind::apiKey, "ak"}));
        QCOMPARE(claude.model, anthropicAPIBase());
        // Only the origin is kept, because the sandbox's request supplies the path: /tools/mcp/abc
        // is forwarded as /mcp/abc.
        QCOMPARE(claude.tools, QUrl("http://127.0.0.1:4000"));
        credentials.anthropicAPIKey.reset();
        QCOMPARE(RelayRoute::make(RunnerKind::claudeCode, {}, credentials, {}).modelCredential->kind, RelayRoute::Credential::Kind::bearer);
        QCOMPARE(RelayRoute::make(RunnerKind::codex, {}, credentials, {}).modelCredential->secret, QStringLiteral("ok"));

        ResolvedGateway gateway;
        gateway.baseURL = QStringLiteral("https://gw.example/llm");
        gateway.apiKey = QStringLiteral("gk");
        gateway.authHeader = QStringLiteral("x-api-key");
        // With a gateway its own key and header decide the credential. The same x-api-key setting
        // gives claudeCode the apiKey kind, but codex still gets a bearer.
        QCOMPARE(RelayRoute::make(RunnerKind::claudeCode, gateway, credentials, {}).modelCredential->kind, RelayRoute::Credential::Kind::apiKey);
        QCOMPARE(RelayRoute::make(RunnerKind::codex, gateway, credentials, {}).modelCredential->kind, RelayRoute::Credential::Kind::bearer);
        gateway.apiKey = QString();
        // A gateway without a key yields no credential at all. The run's own OAuth token is still
        // in the argument but is not used instead, so it does not go to the gateway.
        QVERIFY(!RelayRoute::make(RunnerKind::claudeCode, gateway, credentials, {}).modelCredential);
        gateway.baseURL = QStringLiteral("not a url");
        // An address that cannot be used leaves the model upstream unset, and requests for it then
        // get the 404 seen in missingUpstreams.
        QVERIFY(!RelayRoute::make(RunnerKind::claudeCode, gateway, credentials, {}).model);
    }
};

#include "support/TestMain.h"
// The moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file, so
// its generated code has to be compiled here.
PLINDOR_TEST_MAIN(TestCloudflareRelay)
#include "tst_cloudflarerelay.moc"
