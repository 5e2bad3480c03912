#include "clickup/FakeClickUp.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestClickUpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestLineAndHeaders()
    {
        FakeClickUp api;
        api.on("GET", "/list/L1/task", answer(json(R"({"tasks": []})")));
        const auto built = ClickUpTracker::fromProvider(
            api.provider(JSONValue{{"list_id", "L1"}, {"api_url", api.apiURL() + "//"}}), {}, api.clock);
        QVERIFY(built.ok());
        const ClickUpTracker &tracker = *built;

        const ClickUpTracker::Query query{{"statuses[]", "in progress"},
                                          {"statuses[]", "a&b=c/d"},
                                          {"q", QString::fromUtf8("caf\xc3\xa9 +1?")}};
        QVERIFY(await(tracker.request("GET", "/list/L1/task", query)).ok());

        const RecordedRequest sent = api.server.lastRequest();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.target, QByteArray("/api/v2/list/L1/task?statuses%5B%5D=in%20progress"
                                         "&statuses%5B%5D=a%26b%3Dc%2Fd&q=caf%C3%A9%20%2B1%3F"));
        // Each value stays one pair, repeats included.
        QStringList statuses;
        for (const QByteArray &pair : sent.target.mid(sent.target.indexOf('?') + 1).split('&')) {
            if (pair.startsWith("statuses%5B%5D="))
                statuses.append(QUrl::fromPercentEncoding(pair.mid(15)));
        }
        QCOMPARE(statuses, QStringList({"in progress", "a&b=c/d"}));
        QCOMPARE(sent.header("Authorization"), QByteArray(FakeClickUp::kToken)); // no scheme word
        QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
        QCOMPARE(sent.header("User-Agent"), QByteArray("Corvane-Roduvize/1.0"));
        QVERIFY(!sent.hasHeader("Content-Type"));
        QVERIFY(sent.body.isEmpty());
    }

    void bodyIsCompactJson()
    {
        FakeClickUp api;
        api.on("POST", "/task/T1/comment", ScriptedResponse::text("", 200));
        const ClickUpTracker tracker = api.tracker();
        const auto reply = await(tracker.request("POST", "/task/T1/comment", {},
                                                 json(R"({"comment_text": "a/b <c>", "notify_all": false})")));
        QCOMPARE(reply.value(), JSONValue()); // an empty body reads as null
        const RecordedRequest sent = api.server.lastRequest();
        QCOMPARE(sent.target, QByteArray("/api/v2/task/T1/comment"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.body, QByteArray(R"({"comment_text":"a/b <c>","notify_all":false})"));
    }

    void errors_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("notFound");

        const QString oauthBody = QString::fromUtf8(clickUpFixture("oauth_401.json"));
        const QString itemBody = QString::fromUtf8(clickUpFixture("item015_404.json"));
        QTest::newRow("token refused") << fixtureAnswer("oauth_401.json", 401)
                                       << "missing_tracker_secret: ClickUp rejected the API token: HTTP 401: " + oauthBody
                                       << false;
        QTest::newRow("refusal code on another status") << fixtureAnswer("oauth_401.json", 403)
                                                        << "missing_tracker_secret: ClickUp rejected the API token: "
                                                           "HTTP 403: " + oauthBody
                                                        << false;
        QTest::newRow("401 without the code") << ScriptedResponse::text("nope", 401) << "tracker_status: HTTP 401: nope"
                                              << false;
        QTest::newRow("task gone") << fixtureAnswer("item015_404.json", 404) << "tracker_status: HTTP 404: " + itemBody
                                   << true;
        QTest::newRow("not JSON") << ScriptedResponse::text("<html>", 200)
                                  << "tracker_response: invalid JSON payload" << false;
        QTest::newRow("rate limited") << ScriptedResponse::text("", 429)
                                      << "tracker_rate_limited: rate limited (retry-after: ?)" << false;
    }

    void errors()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, error);
        QFETCH(bool, notFound);
        FakeClickUp api;
        api.on("GET", "/task/T1", response);
        const ClickUpTracker tracker = api.tracker();
        const auto reply = await(tracker.request("GET", "/task/T1"));
        QVERIFY(!reply.ok());
        QCOMPARE(reply.error().description(), error);
        QCOMPARE(ClickUpTracker::isNotFound(reply.error()), notFound);
    }

    void badURLSendsNothing()
    {
        FakeClickUp api;
        const ClickUpTracker tracker = api.tracker();
        const auto reply = await(tracker.request("GET", "/task/a b"));
        QCOMPARE(reply.error().description(), QStringLiteral("invalid_tracker_config: bad URL /task/a b"));
        QCOMPARE(api.server.requestCount(), 0);
    }

    void transportFailure()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1", ScriptedResponse::cut(answer(json(R"({"id": "T1"})")), 10));
        const ClickUpTracker tracker = api.tracker();
        QCOMPARE(await(tracker.request("GET", "/task/T1")).error().category, TrackerError::Category::trackerRequest);
    }
};

PLINDOR_TEST_MAIN(TestClickUpClient)
#include "tst_clickupclient.moc"
