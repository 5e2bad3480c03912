/*
 * Asks the API routes over real connections to a server with two fake projects, alpha and beta,
 * and compares status codes and whole documents. Each test starts from a fresh host, clock and
 * server; it adjusts the fakes or the clock, sends through request(), which adds the access token,
 * and then checks the answer and what the fakes counted. Time stands still until a test advances
 * the manual clock, which is why exact timestamps can be expected.
 */
#include "ServerFixtures.h"

#include "platform/Clock.h"
#include "server/CorvaneServer.h"
#include "server/SnapshotAPIOrchestrator.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Makes a project's state document with `running` runs named "alpha-0", "alpha-1" and so on, and
// one retry, "alpha-r". The totals are JSONValue so that callers can mix forms: alpha passes its
// token total as the string "12", beta as the number 30, and the aggregate has to add both.
JSONValue projectDocument(const QString &name, JSONValue totalTokens, JSONValue seconds, JSONValue rateLimits,
                          int running)
{
    JSONValue::Array runs;
    for (int i = 0; i < running; ++i)
        runs.append(JSONValue{{"issue_identifier", name + QStringLiteral("-%1").arg(i)}});
    return JSONValue{{"project", name},
                     {"running", runs},
                     {"retrying", JSONValue::array({JSONValue{{"issue_identifier", name + QStringLiteral("-r")}}})},
                     {"codex_totals", JSONValue{{"input_tokens", 1}, {"output_tokens", 2.0}, {"total_tokens", totalTokens},
                                                {"seconds_running", seconds}}},
                     {"rate_limits", rateLimits}};
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function, and once more for each row
// of a _data function, so no row sees what another one changed.
class APIRoutesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void oneProjectGetsItsOwnDocument();
    void severalProjectsAreAggregated();
    void stateIsMadeAgainOnlyAfterAChange();
    void unknownProjectGivesEmptyAggregate();
    void refresh();
    void methodsAndPaths_data();
    void methodsAndPaths();
    void issueDetail_data();
    void issueDetail();
    void dashboardPage();

private:
    // Opens a new connection for each call. The token is read from the server each time, as every
    // init() makes a new server.
    RawReply request(const QByteArray &method, const QByteArray &target) const
    {
        return rawExchange(*m_server->port(),
                           {rawRequest(method, target, {"Authorization: Bearer " + m_server->localToken().toUtf8()})});
    }

    // The server is given the clock by reference and the host as a raw pointer, so both are
    // declared before it and are destroyed after it.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeAPIHost> m_host;
    std::unique_ptr<CorvaneServer> m_server;
    std::shared_ptr<FakeAPIOrchestrator> m_alpha;
    std::shared_ptr<FakeAPIOrchestrator> m_beta;
};

void APIRoutesTest::init()
{
    m_host = std::make_unique<FakeAPIHost>();
    m_alpha = std::make_shared<FakeAPIOrchestrator>(QStringLiteral("alpha"),
                                                    projectDocument("alpha", "12", 1.5, JSONValue(), 2));
    m_beta = std::make_shared<FakeAPIOrchestrator>(QStringLiteral("beta"),
                                                   projectDocument("beta", 30, 2, JSONValue{{"primary", 80}}, 1));
    m_host->projects = {m_alpha, m_beta};
    m_clock = std::make_unique<ManualClock>();
    m_server = std::make_unique<CorvaneServer>(*m_clock);
    m_server->setApp(m_host.get());
    // Port 0 takes whatever port is free, so test runs side by side do not collide.
    m_server->start(0);
    QVERIFY(m_server->port());
}

void APIRoutesTest::cleanup()
{
    // The server goes first because it refers to the host and the clock. The two projects may
    // stay: init() replaces them.
    m_server.reset();
    m_host.reset();
    m_clock.reset();
}

void APIRoutesTest::oneProjectGetsItsOwnDocument()
{
    // With just one project chosen, its document is passed on as it is, without the aggregate
    // around it. A filter that leaves one project has the same effect, as the beta request below
    // shows.
    m_host->projects = {m_alpha};
    RawReply reply = request("GET", "/api/v1/state");
    QCOMPARE(reply.status(), 200);
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(reply.body(), m_alpha->apiState().jsonData());
    // Indented only when asked for.
    QCOMPARE(request("GET", "/api/v1/state?pretty=1").body(), m_alpha->apiState().jsonData(true));
    QCOMPARE(request("GET", "/api/v1/state?pretty=0").body(), m_alpha->apiState().jsonData());

    m_host->projects = {m_alpha, m_beta};
    reply = request("GET", "/api/v1/state?project=beta");
    QCOMPARE(reply.body(), m_beta->apiState().jsonData());
    // Names match exactly.
    reply = request("GET", "/api/v1/state?project=Beta");
    // "Beta" matches no project, and no match gives the empty aggregate, which has a "projects"
    // list, not an error.
    QCOMPARE(reply.json().lookup(QStringLiteral("projects")), JSONValue(JSONValue::Array{}));
}

void APIRoutesTest::severalProjectsAreAggregated()
{
    // A document that is not an object adds nothing but still counts as a project.
    m_host->projects.append(std::make_shared<FakeAPIOrchestrator>(QStringLiteral("odd"), JSONValue("not an object")));
    const RawReply reply = request("GET", "/api/v1/state");
    QCOMPARE(reply.status(), 200);
    const JSONValue alpha = m_alpha->apiState();
    const JSONValue beta = m_beta->apiState();
    // Dereferences the lookup unchecked, which holds because both documents come from
    // projectDocument() and have these keys.
    const auto element = [](const JSONValue &document, const char *key, int i) {
        return document.lookup(QString::fromLatin1(key))->toArray().at(i);
    };
    // The sums over alpha and beta: 2 + 1 runs, 1 + 1 retries, input 1 + 1 = 2, output 2.0 + 2.0 =
    // 4, total "12" + 30 = 42, seconds 1.5 + 2 = 3.5. The rate limits are beta's, since alpha has
    // null there. Elements keep the order of the projects.
    const JSONValue expected{
        {"generated_at", "2026-01-01T00:00:00Z"},
        {"counts", JSONValue{{"running", 3}, {"retrying", 2}}},
        {"running", JSONValue::array({element(alpha, "running", 0), element(alpha, "running", 1), element(beta, "running", 0)})},
        {"retrying", JSONValue::array({element(alpha, "retrying", 0), element(beta, "retrying", 0)})},
        {"codex_totals", JSONValue{{"input_tokens", 2}, {"output_tokens", 4}, {"total_tokens", 42}, {"seconds_running", 3.5}}},
        {"rate_limits", JSONValue{{"primary", 80}}},
        {"projects", JSONValue::array({alpha, beta, JSONValue("not an object")})}};
    QCOMPARE(reply.body(), expected.jsonData());
    // A bare "pretty" without a value also asks for indentation; only "pretty=0" was seen to
    // refuse it above.
    QCOMPARE(request("GET", "/api/v1/state?pretty").body(), expected.jsonData(true));
}

void APIRoutesTest::stateIsMadeAgainOnlyAfterAChange()
{
    // Projects read as the application reads its orchestrators: through a copy of their state.
    OrchestratorSnapshot first{QStringLiteral("alpha")};
    first.endedSeconds = 10;
    OrchestratorSnapshot second{QStringLiteral("beta")};
    int copies = 0;
    // Captures the pointer, not the snapshot, so a later change to `first` or `second` is what the
    // next copy picks up. `copies` counts how often the server really reads a project's state.
    const auto view = [&](const OrchestratorSnapshot *snapshot) {
        return std::make_shared<SnapshotAPIOrchestrator>(
            snapshot->projectName,
            [&copies, snapshot] {
                ++copies;
                return *snapshot;
            },
            [] { return false; }, *m_clock);
    };
    const auto alpha = view(&first);
    const auto beta = view(&second);
    m_host->projects = {alpha, beta};
    // An answer other than 200 becomes an empty document, for which totalSeconds() gives -1, so
    // the comparisons fail on it.
    const auto state = [&](const QByteArray &target = "/api/v1/state") {
        const RawReply reply = request("GET", target);
        return reply.status() == 200 ? reply.json() : JSONValue();
    };
    const auto totalSeconds = [](const JSONValue &document) {
        return document.lookupPath(u"codex_totals.seconds_running").value_or(JSONValue()).doubleValue().value_or(-1);
    };

    const QByteArray before = request("GET", "/api/v1/state").body();
    // The first request copies each project once; the second is answered without a further copy.
    QCOMPARE(copies, 2);
    QCOMPARE(request("GET", "/api/v1/state").body(), before);
    QCOMPARE(copies, 2);

    // A change the owner reports is served from then on; the other project is not copied again.
    first.endedSeconds = 12;
    // Still 10 although the snapshot already says 12: a change is not seen until invalidate() is
    // called.
    QCOMPARE(totalSeconds(state()), 10.0);
    alpha->invalidate();
    QCOMPARE(totalSeconds(state()), 12.0);
    // Only alpha was copied again: 2 + 1 = 3.
    QCOMPARE(copies, 3);
    QCOMPARE(totalSeconds(state("/api/v1/state?project=alpha")), 12.0);

    // The time shown moves on without a change: the aggregate's second, and the seconds of a
    // live run by the tenth.
    m_clock->advance(1000);
    QCOMPARE(state().lookup(QStringLiteral("generated_at"))->toString(), QStringLiteral("2026-01-01T00:00:01Z"));
    // The run starts at the clock's present time and so adds nothing yet: the total stays 12.0 and
    // becomes 12.1 after 100 ms.
    first.running.append(test::fixtureRun(QStringLiteral("CRV-1"), m_clock->wallNow()));
    alpha->invalidate();
    QCOMPARE(totalSeconds(state()), 12.0);
    m_clock->advance(100);
    QCOMPARE(totalSeconds(state()), 12.1);
    QCOMPARE(totalSeconds(state("/api/v1/state?project=alpha")), 12.1);
    // One more copy, for the second invalidate(). Advancing the clock caused none, so the running
    // seconds are worked out from the copy already held.
    QCOMPARE(copies, 4);

    // The project filter is the client's text: answers for many of them are not all kept, and
    // each is still right.
    for (int i = 0; i < 40; ++i)
        QCOMPARE(state("/api/v1/state?project=nobody-" + QByteArray::number(i)).lookup(QStringLiteral("projects")),
                 JSONValue(JSONValue::Array{}));
    QCOMPARE(totalSeconds(state()), 12.1);
}

void APIRoutesTest::unknownProjectGivesEmptyAggregate()
{
    const RawReply reply = request("GET", "/api/v1/state?project=gamma");
    QCOMPARE(reply.status(), 200);
    // With nothing to add up, the counts and totals are zero, the lists empty and the rate limits
    // null; the shape of the document stays the same.
    QCOMPARE(reply.body(),
             (JSONValue{{"generated_at", "2026-01-01T00:00:00Z"},
                        {"counts", JSONValue{{"running", 0}, {"retrying", 0}}},
                        {"running", JSONValue::Array{}},
                        {"retrying", JSONValue::Array{}},
                        {"codex_totals", JSONValue{{"input_tokens", 0}, {"output_tokens", 0}, {"total_tokens", 0},
                                                   {"seconds_running", 0.0}}},
                        {"rate_limits", JSONValue()},
                        {"projects", JSONValue::Array{}}}
                  .jsonData()));
    // The issue route has no empty form to fall back on: with no project chosen it answers 404.
    QCOMPARE(request("GET", "/api/v1/alpha-0?project=gamma").status(), 404);
}

void APIRoutesTest::refresh()
{
    // Alpha answers true and beta false; one true is enough for "coalesced" in the combined
    // answer.
    m_alpha->refreshCoalesces = true;
    RawReply reply = request("POST", "/api/v1/refresh");
    QCOMPARE(reply.status(), 202);
    QCOMPARE(reply.json(), (JSONValue{{"queued", true}, {"coalesced", true}, {"requested_at", "2026-01-01T00:00:00Z"},
                                      {"operations", JSONValue::array({"poll", "reconcile"})}}));
    // Every chosen project is asked, even after one answered true.
    QCOMPARE(m_alpha->refreshRequests, 1);
    QCOMPARE(m_beta->refreshRequests, 1);

    reply = request("POST", "/api/v1/refresh?project=beta");
    QCOMPARE(reply.json().lookup(QStringLiteral("coalesced")), JSONValue(false));
    // Still 1 from the first request: the filter kept the second one away from alpha.
    QCOMPARE(m_alpha->refreshRequests, 1);
    reply = request("POST", "/api/v1/refresh?project=nobody");
    // A filter that matches nobody is accepted all the same, with nothing coalesced.
    QCOMPARE(reply.status(), 202);
    QCOMPARE(reply.json().lookup(QStringLiteral("coalesced")), JSONValue(false));
}

void APIRoutesTest::methodsAndPaths_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    const QString notAllowed = QStringLiteral("method_not_allowed");
    const QString notAllowedText = QStringLiteral("method not allowed");
    QTest::newRow("GET refresh") << QByteArray("GET") << QByteArray("/api/v1/refresh") << 405 << notAllowed << notAllowedText;
    QTest::newRow("DELETE state") << QByteArray("DELETE") << QByteArray("/api/v1/state") << 405 << notAllowed << notAllowedText;
    QTest::newRow("POST page") << QByteArray("POST") << QByteArray("/") << 405 << notAllowed << notAllowedText;
    // Any name directly below /api/v1/ is taken as an issue identifier, so this is a known route
    // with the wrong method: 405, not 404.
    QTest::newRow("PUT issue") << QByteArray("PUT") << QByteArray("/api/v1/CRV-1") << 405 << notAllowed << notAllowedText;
    // Unlike "/", which refuses POST with 405, this path counts as unknown for anything but
    // reading, although GET serves the page there.
    QTest::newRow("POST index.html") << QByteArray("POST") << QByteArray("/index.html") << 404 << QStringLiteral("not_found")
                                     << QStringLiteral("no route for /index.html");
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/api/v2/state") << 404 << QStringLiteral("not_found")
                                  << QStringLiteral("no route for /api/v2/state");
}

void APIRoutesTest::methodsAndPaths()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    const RawReply reply = request(method, target);
    QCOMPARE(reply.status(), status);
    // The 405 answers carry no Allow header; the test holds the server to that.
    QVERIFY(!reply.hasHeader("Allow"));
    QCOMPARE(reply.json(), (JSONValue{{"error", JSONValue{{"code", code}, {"message", message}}}}));
}

void APIRoutesTest::issueDetail_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("identifier"); // asked for, as the projects see it
    QTest::addColumn<bool>("found");

    QTest::newRow("known to the second project") << QByteArray("/api/v1/CRV-7") << QStringLiteral("CRV-7") << true;
    QTest::newRow("case-sensitive") << QByteArray("/api/v1/crv-7") << QStringLiteral("crv-7") << false;
    QTest::newRow("empty identifier") << QByteArray("/api/v1/") << QString() << false;
    // The slash keeps this from being the state route, so the rest of the path, slash included, is
    // looked up as an identifier.
    QTest::newRow("trailing slash after state") << QByteArray("/api/v1/state/") << QStringLiteral("state/") << false;
    // "%252D" becomes "%2D" when the target is decoded and "-" when the identifier is decoded
    // again, which gives CRV-7.
    QTest::newRow("decoded twice") << QByteArray("/api/v1/CRV%252D7") << QStringLiteral("CRV-7") << true;
    // The first decoding leaves "%zz", which is no valid escape; the identifier is then reported
    // as empty.
    QTest::newRow("second decoding fails") << QByteArray("/api/v1/CRV%25zz") << QString() << false;
}

void APIRoutesTest::issueDetail()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, identifier);
    QFETCH(bool, found);
    const JSONValue document{{"issue_identifier", "CRV-7"}};
    // Only beta, the second project, knows the issue, so the lookup has to go on after alpha has
    // found nothing.
    m_beta->issues.insert(QStringLiteral("CRV-7"), document);

    const RawReply reply = request("GET", target);
    if (found) {
        QCOMPARE(reply.status(), 200);
        QCOMPARE(reply.json(), document);
        return;
    }
    QCOMPARE(reply.status(), 404);
    QCOMPARE(reply.json(), (JSONValue{{"error", JSONValue{{"code", "issue_not_found"},
                                                          {"message", QStringLiteral("issue '") + identifier
                                                                          + QStringLiteral("' is not in the current runtime state")}}}}));
}

void APIRoutesTest::dashboardPage()
{
    for (const QByteArray target : {"/", "/index.html"}) {
        // Sent without a token on purpose: the browser must get the page before its script can
        // read the token from the fragment.
        const RawReply reply = rawExchange(*m_server->port(), {rawRequest("GET", target)});
        QCOMPARE(reply.status(), 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
        const QString page = QString::fromUtf8(reply.body());
        QVERIFY(page.contains(QStringLiteral("<title>Plindor \u00b7 Roduvize</title>")));
        // The token comes from the fragment and goes out in the header, never in a query.
        QVERIFY(page.contains(QStringLiteral("location.hash")));
        QVERIFY(!page.contains(QStringLiteral("location.search")));
        QVERIFY(page.contains(QStringLiteral("\"Authorization\": \"Bearer \" + token")));
    }
}

// Provides a QCoreApplication, which is enough for sockets and timers and needs no display. The
// generated moc code is included after it because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(APIRoutesTest)
#include "tst_apiroutes.moc"
