/*
 * Sends tracker requests to scripted local HTTP servers and checks what comes back for replies,
 * oversized bodies, broken connections and redirects; the final test parses dates without any
 * network. The helper send waits for one request and returns either the decoded JSON body with its
 * response or a TrackerError. The servers record what they receive, so a test reads lastRequest
 * after send to see what really went out. The time and size limits are shared by all tests in the
 * process, which is why cleanup resets them.
 */
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "tracker/TrackerHttp.h"

#include <QTcpServer>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Leaves the method at the default of HttpRequest, which the scripts here expect to be GET; tests
// for other methods set it afterwards.
HttpRequest get(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

// Blocks until the request has finished. The coroutine refers to the parameter and to the local
// optional, so both must outlive runTask, and the optional must be filled when it returns.
Result<TrackerReply, TrackerError> send(HttpRequest request)
{
    std::optional<Result<TrackerReply, TrackerError>> result;
    runTask([&]() -> QCoro::Task<> { result.emplace(co_await sendTrackerRequest(request)); }());
    return std::move(*result);
}

} // namespace

class TestTrackerHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row, failed ones included, so a 300 ms
    // timeout or a 4096-byte limit can't carry over into the next.
    void cleanup()
    {
        setTrackerRequestTimeoutForTesting(std::chrono::milliseconds(0));
        setTrackerResponseLimitForTesting(0);
    }

    void successDecodesTheBodyAndKeepsTheResponse()
    {
        ScriptedHttpServer server;
        // Scripted by path alone: the request below adds ?x=1 and still matches, while the
        // recorded target keeps the query. The 201 shows that success isn't limited to status 200.
        server.on("POST", "/v2/task",
                  ScriptedResponse::jsonText(R"({"id":"abc","n":[1,2.5]})", 201).withHeader("X-Rate", "99"));

        HttpRequest request = get(server.url("/v2/task?x=1"));
        request.method = "POST";
        request.setHeader("Authorization", "pk_secret");
        request.setHeader("Content-Type", "application/json");
        request.body = R"({"name":"t"})";
        const auto result = send(request);

        QVERIFY(result.ok());
        QCOMPARE(result->body, *JSONValue::parse(QByteArrayView(R"({"id":"abc","n":[1,2.5]})")));
        QCOMPARE(result->response.statusCode, 201);
        // Set as X-Rate and read as x-rate, because header names are looked up without regard to
        // case.
        QCOMPARE(result->response.header("x-rate"), QByteArray("99"));

        const RecordedRequest recorded = server.lastRequest();
        QCOMPARE(recorded.method, QByteArray("POST"));
        QCOMPARE(recorded.target, QByteArray("/v2/task?x=1"));
        // The request set no User-Agent, so this one was filled in by the sender.
        QCOMPARE(recorded.header("User-Agent"), QByteArray("Corvane-Roduvize/1.0"));
        QCOMPARE(recorded.header("Authorization"), QByteArray("pk_secret"));
        QCOMPARE(recorded.body, QByteArray(R"({"name":"t"})"));
    }

    void aRequestsOwnUserAgentWins()
    {
        ScriptedHttpServer server;
        server.on("GET", "/", ScriptedResponse::jsonText("{}"));
        HttpRequest request = get(server.url("/"));
        request.setHeader("User-Agent", "Plindor-Signals/1.0");
        QVERIFY(send(request).ok());
        QCOMPARE(server.lastRequest().header("User-Agent"), QByteArray("Plindor-Signals/1.0"));
    }

    void statusesMapToFixedErrors_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("description"); // empty: success with a null body

        // The body has 1001 bytes, and the error quotes the first 400: 399 times "a" and the first
        // half of the two-byte é. That lone byte decodes to one U+FFFD, which the expected text
        // ends with.
        const QByteArray longBody = QByteArray(399, 'a') + "\xC3\xA9" + QByteArray(600, 'b'); // é cut at byte 400
        QTest::newRow("204 without body") << ScriptedResponse::text("", 204) << "";
        // A success status isn't enough: a body that isn't JSON is an error, whereas the empty 204
        // above gives a null value.
        QTest::newRow("200 not JSON") << ScriptedResponse::text("ok") << "tracker_response: invalid JSON payload";
        // Status 429 has a category of its own, and its text carries the Retry-After value instead
        // of the body; with no such header a question mark takes its place.
        QTest::newRow("429 with Retry-After")
            << ScriptedResponse::text("slow down", 429).withHeader("Retry-After", "30")
            << "tracker_rate_limited: rate limited (retry-after: 30)";
        QTest::newRow("429 without Retry-After") << ScriptedResponse::jsonText("{}", 429)
                                                 << "tracker_rate_limited: rate limited (retry-after: ?)";
        QTest::newRow("400 with body") << ScriptedResponse::text("bad query", 400)
                                       << "tracker_status: HTTP 400: bad query";
        QTest::newRow("404 empty") << ScriptedResponse::text("", 404) << "tracker_status: HTTP 404: ";
        QTest::newRow("401 with body") << ScriptedResponse::jsonText(R"({"err":"Token invalid"})", 401)
                                       << R"(tracker_status: HTTP 401: {"err":"Token invalid"})";
        QTest::newRow("500 long body") << ScriptedResponse::text(longBody, 500)
                                       << "tracker_status: HTTP 500: " + QString(399, u'a') + QChar(0xFFFD);
        // Spaces and the line break stay in the message, as the excerpt is quoted without
        // trimming.
        QTest::newRow("body excerpt untrimmed") << ScriptedResponse::text("  gone \n", 410)
                                                << "tracker_status: HTTP 410:   gone \n";
        // A 302 without a Location header leads nowhere, so it is reported like any other error
        // status.
        QTest::newRow("redirect that can't be followed") << ScriptedResponse::text("", 302)
                                                         << "tracker_status: HTTP 302: ";
    }
    void statusesMapToFixedErrors()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, description);

        ScriptedHttpServer server;
        server.on("GET", "/x", response);
        const auto result = send(get(server.url("/x")));
        if (description.isEmpty()) {
            QVERIFY(result.ok());
            QCOMPARE(result->body, JSONValue());
            // Compared with the scripted status, so the 204 row must come through as 204 and not
            // as a generic success.
            QCOMPARE(result->response.statusCode, response.status);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().description(), description);
        }
    }

    // A body is read up to the limit and no further, whether its length is announced or not.
    void oversizedBodiesAreRefused_data()
    {
        QTest::addColumn<qint64>("limit"); // 0: the application's own
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("description"); // empty: read

        // Makes a JSON string of exactly the given number of bytes, quotes included, so a size
        // must be at least 2.
        auto jsonOfSize = [](qint64 size) { return '"' + QByteArray(size - 2, 'x') + '"'; };
        // A body whose end is the end of the connection: the client knows its length only
        // when all of it has come.
        auto unannounced = [](const QByteArray &body) {
            // The unusable Content-Length hides the size, and closing the connection marks the end
            // of the body instead.
            const ScriptedResponse response = ScriptedResponse::text(body)
                                                  .withHeader("Content-Length", "unknown")
                                                  .withHeader("Connection", "close");
            // The cut position, 1 << 30, lies far beyond the largest body used here, 9000 bytes,
            // so the connection ends after the whole body; the row at the limit needs all 4096
            // bytes to arrive.
            return ScriptedResponse::cut(response, 1 << 30);
        };
        const QString refused = QStringLiteral("tracker_response: response body larger than 4096 bytes");
        QTest::newRow("at the limit") << qint64(4096) << ScriptedResponse::jsonText(jsonOfSize(4096)) << "";
        QTest::newRow("one byte over") << qint64(4096) << ScriptedResponse::jsonText(jsonOfSize(4097)) << refused;
        // Size wins over status: this would otherwise be a tracker_status error quoting the start
        // of the body.
        QTest::newRow("over, with an error status") << qint64(4096) << ScriptedResponse::text(QByteArray(5000, 'e'), 500)
                                                    << refused;
        QTest::newRow("unannounced, at the limit") << qint64(4096) << unannounced(jsonOfSize(4096)) << "";
        QTest::newRow("unannounced, over") << qint64(4096) << unannounced(jsonOfSize(9000)) << refused;
        // One byte above the built-in limit, tested with a limit of 0 so that the real constant
        // applies. The message gives this limit in MiB, unlike the 4096 bytes above.
        QTest::newRow("over the application's limit")
            << qint64(0) << ScriptedResponse::jsonText(jsonOfSize(kMaxTrackerResponseBytes + 1))
            << "tracker_response: response body larger than 32 MiB";
    }
    void oversizedBodiesAreRefused()
    {
        QFETCH(qint64, limit);
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, description);
        setTrackerResponseLimitForTesting(limit);
        ScriptedHttpServer server;
        server.on("GET", "/big", response);
        const auto result = send(get(server.url("/big")));
        if (description.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
            // The two quotes count towards the limit but not towards the decoded string: 4096
            // bytes give 4094 characters. Rows that succeed must therefore set a limit of their
            // own, not 0.
            QCOMPARE(result->body.toString().size(), limit - 2);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().description(), description);
        }
    }

    void transportFailuresAreRequestErrors()
    {
        // Nothing listens on a port that was just closed.
        QTcpServer probe;
        // With no port given, the system picks a free one. It has to be read before close, after
        // which serverPort returns 0.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        auto refused = send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().category, TrackerError::Category::trackerRequest);
        // The wording comes from the network layer and can differ between platforms, so it is only
        // required to be there.
        QVERIFY(!refused.error().message.isEmpty());

        ScriptedHttpServer server;
        // The connection ends in the middle of the body. The expected category is trackerRequest,
        // not trackerResponse, so the partial text must not be judged as bad JSON.
        server.on("GET", "/cut", ScriptedResponse::cut(ScriptedResponse::jsonText(R"({"long":"body body body"})")));
        auto cut = send(get(server.url("/cut")));
        QVERIFY(!cut.ok());
        QCOMPARE(cut.error().category, TrackerError::Category::trackerRequest);
    }

    void aStalledResponseTimesOut()
    {
        // Short enough to keep the test quick; it must be set before the request is sent.
        setTrackerRequestTimeoutForTesting(std::chrono::milliseconds(300));
        ScriptedHttpServer server;
        server.on("GET", "/stall", ScriptedResponse::stall());
        auto result = send(get(server.url("/stall")));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().category, TrackerError::Category::trackerRequest);
        QCOMPARE(result.error().message, QStringLiteral("The request timed out."));
        // A timeout also has to drop the connection. The server notices that a little later, hence
        // the wait instead of a direct comparison.
        QVERIFY(waitUntil([&] { return server.openConnectionCount() == 0; }));
    }

    void nonHttpAddressesAreNotSent()
    {
        // The scheme decides, not the content: the data URL holds valid JSON and is still refused
        // with the same error as the other two.
        for (const char *url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "data:application/json,{}"}) {
            auto result = send(get(QUrl(QString::fromLatin1(url))));
            QVERIFY(!result.ok());
            QCOMPARE(result.error().description(), QStringLiteral("tracker_response: non-HTTP response"));
        }
    }

    void redirectsKeepCredentialsWithinTheirOrigin()
    {
        // Two servers running at once differ in address or port, which makes them separate
        // origins.
        ScriptedHttpServer origin, other;
        origin.on("GET", "/old", ScriptedResponse::text("", 301).withHeader("Location", "/new"));
        // The chain runs from /old to /new on the first server and then to /far on the second, so
        // one request covers a redirect inside the origin and one that leaves it.
        origin.on("GET", "/new", ScriptedResponse::text("", 302).withHeader("Location", other.url("/far").toEncoded()));
        other.on("GET", "/far", ScriptedResponse::jsonText(R"({"ok":true})"));

        HttpRequest request = get(origin.url("/old"));
        request.setHeader("Authorization", "token ghp_secret");
        request.setHeader("X-Api-Key", "key_secret");
        request.setHeader("Accept", "application/vnd.github+json");
        const auto result = send(request);
        QVERIFY(result.ok());
        // The response reports the address that finally answered, not the one first asked for.
        QCOMPARE(result->response.url, other.url("/far"));

        // The last request the first server saw is the redirected one to /new, where both
        // credentials must still be present.
        const RecordedRequest same = origin.lastRequest();
        QCOMPARE(same.path, QByteArray("/new"));
        QCOMPARE(same.header("Authorization"), QByteArray("token ghp_secret"));
        QCOMPARE(same.header("X-Api-Key"), QByteArray("key_secret"));

        // Crossing to the other server drops X-Api-Key as well as Authorization, while headers
        // without credentials, such as Accept, go along.
        const RecordedRequest far = other.lastRequest();
        QVERIFY(!far.hasHeader("Authorization"));
        QVERIFY(!far.hasHeader("X-Api-Key"));
        QCOMPARE(far.header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(far.header("User-Agent"), QByteArray("Corvane-Roduvize/1.0"));
    }

    // A 303 turns the POST into a GET without a body, while a 307 repeats the PUT with its body.
    // The targets are scripted for GET and PUT respectively, so a request redirected with the
    // wrong method wouldn't match its script.
    void redirectMethods()
    {
        ScriptedHttpServer server;
        server.on("POST", "/see-other", ScriptedResponse::text("", 303).withHeader("Location", "/result"));
        server.on("GET", "/result", ScriptedResponse::jsonText("1"));
        server.on("PUT", "/temporary", ScriptedResponse::text("", 307).withHeader("Location", "/put-here"));
        server.on("PUT", "/put-here", ScriptedResponse::jsonText("2"));

        HttpRequest post = get(server.url("/see-other"));
        post.method = "POST";
        post.body = "a=1";
        QCOMPARE(send(post)->body, JSONValue(1));
        QCOMPARE(server.lastRequest().body, QByteArray());

        HttpRequest put = get(server.url("/temporary"));
        put.method = "PUT";
        put.body = "b=2";
        QCOMPARE(send(put)->body, JSONValue(2));
        QCOMPARE(server.lastRequest().body, QByteArray("b=2"));

        // The path redirects to itself, so send returns only because the number of redirects
        // followed is bounded; giving up counts as a request error.
        server.on("GET", "/loop", ScriptedResponse::text("", 302).withHeader("Location", "/loop"));
        auto loop = send(get(server.url("/loop")));
        QVERIFY(!loop.ok());
        QCOMPARE(loop.error().category, TrackerError::Category::trackerRequest);
    }

    void isoDates_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QDateTime>("date");

        // The accepted rows are this instant or a few milliseconds later. An invalid QDateTime in
        // the date column means that no date is expected.
        const QDateTime base(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
        QTest::newRow("fractional") << JSONValue("2024-05-01T09:30:00.250Z") << base.addMSecs(250);
        QTest::newRow("whole seconds") << JSONValue("2024-05-01T09:30:00Z") << base;
        // 11:30 at two hours ahead of UTC is 09:30 UTC. QDateTime compares instants, so the parsed
        // value may keep its offset and still be equal.
        QTest::newRow("offset") << JSONValue("2024-05-01T11:30:00+02:00") << base;
        // Digits past the milliseconds are cut off, not rounded: .1239 gives 123 ms, not 124.
        QTest::newRow("long fraction") << JSONValue("2024-05-01T09:30:00.1239Z") << base.addMSecs(123);
        // This number is the same instant in Unix seconds, yet it gives no date, because only
        // strings are parsed.
        QTest::newRow("integer timestamp") << JSONValue(qint64(1714555800)) << QDateTime();
        QTest::newRow("boolean") << JSONValue(true) << QDateTime();
        QTest::newRow("null") << JSONValue() << QDateTime();
        QTest::newRow("date only") << JSONValue("2024-05-01") << QDateTime();
        QTest::newRow("no zone") << JSONValue("2024-05-01T09:30:00") << QDateTime();
        // A day that doesn't exist is rejected and not carried over into March.
        QTest::newRow("bad day") << JSONValue("2024-02-30T09:30:00Z") << QDateTime();
        QTest::newRow("empty fraction") << JSONValue("2024-05-01T09:30:00.Z") << QDateTime();
        QTest::newRow("space separator") << JSONValue("2024-05-01 09:30:00Z") << QDateTime();
    }
    void isoDates()
    {
        QFETCH(JSONValue, value);
        QFETCH(QDateTime, date);
        const auto parsed = parseISO8601Date(value);
        QCOMPARE(parsed.has_value(), date.isValid());
        if (parsed)
            QCOMPARE(*parsed, date);
    }
};

PLINDOR_TEST_MAIN(TestTrackerHttp)
#include "tst_trackerhttp.moc"
