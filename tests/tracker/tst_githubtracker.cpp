/*
 * Checks the GitHub tracker against a local scripted HTTP server and a fake gh program. A test
 * builds a tracker from a provider object, registers canned responses, runs one asynchronous
 * operation to its end, then compares both the returned value and the requests that the server
 * recorded. Request counts matter as much as results, since several rules are about sending
 * nothing at all. The server is recreated around each test function and data row, so routes and
 * recorded requests do not leak between them.
 */
#include "support/FakeExecutables.h"
#include "support/LoginProfile.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "tracker/GitHubTracker.h"
#include "tracker/TrackerFactory.h"
#include "workflow/ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

using namespace corvane;
using namespace corvane::test;

namespace {

// Waits for a tracker operation; its results have no empty state for runTask to start from.
template<typename T>
T outcome(QCoro::Task<T> &&task)
{
    // The optional stands in for the missing empty state: it is filled by emplace once the awaited
    // task finishes, so T needs no default constructor. Dereferencing it below relies on runTask
    // not returning before the coroutine has completed.
    std::optional<T> result;
    // The lambda captures by reference, and those captures live in the temporary closure, not in
    // the coroutine frame. They stay valid because the closure lasts until the end of this full
    // expression, which includes the whole runTask call. Starting the coroutine in one statement
    // and waiting in another would leave it with dangling captures.
    runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

// Matches the repo "octo/repo" that the tracker() helper configures. Tests that build their own
// tracker for "o/r" ask for a different path, so a route registered here does not answer them.
const QByteArray issuesPath = "/repos/octo/repo/issues";

// Wraps provider settings in a service configuration whose tracker kind is "github". The kind is
// what makeTracker needs to choose an implementation, while GitHubTracker::create is called
// directly in most places.
ServiceConfig configWith(const JSONValue::Object &provider)
{
    ServiceConfig config;
    config.tracker.kind = QStringLiteral("github");
    config.tracker.provider = provider;
    return config;
}

// For settings that must be accepted. A rejected configuration ends the whole test program through
// qFatal, because a helper that returns a value cannot use QVERIFY; tests that expect a rejection
// therefore call GitHubTracker::create themselves. The environment is empty unless given, so
// variables of the real process are not passed in here.
std::shared_ptr<GitHubTracker> build(const JSONValue::Object &provider, const Environment &environment = {})
{
    auto tracker = GitHubTracker::create(configWith(provider), environment);
    if (!tracker)
        qFatal("tracker not built: %s", qPrintable(tracker.error().description()));
    return tracker.value();
}

// Builds the smallest issue object these tests need, with a title derived from the number and one
// fixed creation time. Tests that want a pull request insert a "pull_request" key into the result.
QJsonObject issueJson(int number, const QJsonArray &labels = {}, const QString &state = QStringLiteral("open"))
{
    return QJsonObject{{"number", number},
                       {"title", QStringLiteral("Issue %1").arg(number)},
                       {"state", state},
                       {"labels", labels},
                       {"created_at", "2024-05-01T09:30:00Z"}};
}

// Makes count consecutive issues starting at first: page(101, 100) holds numbers 101 to 200.
// Whether count reaches 100, the per_page value the tracker asks for, decides if the listing goes
// on to another page.
QJsonArray page(int first, int count)
{
    QJsonArray entries;
    for (int n = first; n < first + count; ++n)
        entries.append(issueJson(n));
    return entries;
}

// Makes the issue that a caller would already hold before commenting, transitioning or calling a
// tool. The labels and state given here are what transitionIssue decides from, as the scripted
// server is not asked for the current ones.
Issue issueWith(const QString &id, const QStringList &labels, const QString &state)
{
    Issue issue;
    issue.id = id;
    issue.identifier = QStringLiteral("GH-") + id;
    issue.title = QStringLiteral("t");
    issue.labels = labels;
    issue.state = state;
    return issue;
}

} // namespace

// The server pointer is valid only between init() and cleanup(), so helpers that read its base URL
// must be called from inside a test function. The data functions do not touch it.
class TestGitHubTracker : public QObject
{
    Q_OBJECT

    ScriptedHttpServer *m_server = nullptr;

    // A tracker talking to the scripted server with an inline token.
    std::shared_ptr<GitHubTracker> tracker(JSONValue::Object provider = {})
    {
        // The repo has to agree with issuesPath. The inline token is needed as well: the scripted
        // server is not the default API host, so without one a request would be refused before it
        // is sent.
        provider.emplace(QStringLiteral("repo"), JSONValue("octo/repo"));
        provider.emplace(QStringLiteral("token"), JSONValue("tok-1"));
        provider.emplace(QStringLiteral("api_url"), JSONValue(m_server->baseUrl().toString()));
        return build(provider);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and once more for each data row, so request
    // counts start from zero every time.
    void init()
    {
        m_server = new ScriptedHttpServer(ScriptedHttpServer::ThreadMode::CurrentThread, this);
        QVERIFY(m_server->isListening());
    }
    // Runs after failed tests too, so the lowered page limit from listingErrors cannot carry over
    // into listingFollowsEveryPage, which needs twelve pages. Passing 0 drops the override. The
    // server is deleted here although it has a parent, because the parent lives for the whole run.
    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
        GitHubTracker::setMaxListPagesForTesting(0);
    }

    // The rows fit a rule of exactly two non-empty pieces: "octo//repo" splits into octo, nothing
    // and repo, which leaves two, while "/repo" and "octo/" leave one and "a/b/c" leaves three.
    // The doubled slash is kept in the stored value, whereas surrounding white space is trimmed
    // away.
    void repoSetting_data()
    {
        QTest::addColumn<JSONValue>("repo");
        QTest::addColumn<QString>("expected"); // empty: rejected
        QTest::newRow("trimmed") << JSONValue("  octo/repo \n") << "octo/repo";
        QTest::newRow("doubled slash") << JSONValue("octo//repo") << "octo//repo";
        QTest::newRow("no slash") << JSONValue("octo") << "";
        QTest::newRow("empty owner") << JSONValue("/repo") << "";
        QTest::newRow("empty name") << JSONValue("octo/") << "";
        QTest::newRow("three pieces") << JSONValue("a/b/c") << "";
        QTest::newRow("list") << JSONValue::array({JSONValue("octo/repo")}) << "";
        QTest::newRow("missing") << JSONValue() << "";
    }
    void repoSetting()
    {
        QFETCH(JSONValue, repo);
        QFETCH(QString, expected);
        JSONValue::Object provider;
        // The "missing" row carries a null value, which is turned into an absent key here, so the
        // row covers a provider object with no repo entry rather than one with an explicit null.
        if (!repo.isNull())
            provider.emplace(QStringLiteral("repo"), repo);
        const auto built = GitHubTracker::create(configWith(provider), {});
        if (expected.isEmpty()) {
            QVERIFY(!built);
            // The full text is compared because all the rejected shapes, including a list and a
            // missing key, share this one message.
            QCOMPARE(built.error().description(),
                     QStringLiteral("invalid_tracker_config: tracker.provider.repo must be 'owner/name'"));
            return;
        }
        QVERIFY(built);
        QCOMPARE(built.value()->repo(), expected);
        QCOMPARE(built.value()->scopeLabel(), QStringLiteral("GitHub · ") + expected);
    }

    // Two kinds of bad input are told apart. Text that is no usable URL falls back to the public
    // API address, while a well-formed plain http address on a remote host is an error, since the
    // token would travel unencrypted. Plain http stays allowed for loopback hosts, which the
    // scripted server depends on.
    void apiURLSetting_data()
    {
        QTest::addColumn<QString>("apiURL");
        QTest::addColumn<QString>("expected"); // empty: rejected
        QTest::newRow("not a URL") << "::not a url" << "https://api.github.com";
        QTest::newRow("enterprise") << "https://git.example.com/api/v3" << "https://git.example.com/api/v3";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("localhost http") << "http://localhost:8080" << "http://localhost:8080";
        QTest::newRow("remote http") << "http://git.example.com" << "";
    }
    void apiURLSetting()
    {
        QFETCH(QString, apiURL);
        QFETCH(QString, expected);
        const auto built = GitHubTracker::create(
            configWith({{QStringLiteral("repo"), JSONValue("o/r")}, {QStringLiteral("api_url"), JSONValue(apiURL)}}), {});
        if (expected.isEmpty()) {
            QVERIFY(!built);
            QCOMPARE(built.error().category, TrackerError::Category::invalidTrackerConfig);
            return;
        }
        QVERIFY(built);
        QCOMPARE(built.value()->apiURL(), QUrl(expected));
    }

    // Covers where a token may come from and which variable names are reported as secret. A name
    // is listed only when the token was really read from that variable, so an inline token and a
    // blank variable both give an empty list.
    void tokenSetting()
    {
        const JSONValue::Object repo{{QStringLiteral("repo"), JSONValue("o/r")}};
        const auto fromVariable = build(repo, {{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("env-tok")}});
        QCOMPARE(fromVariable->explicitToken(), std::optional<QString>(QStringLiteral("env-tok")));
        QCOMPARE(fromVariable->secretVariableNames(), QStringList{QStringLiteral("GITHUB_TOKEN")});

        // A variable holding only spaces counts as unset, so neither a token nor a secret name
        // comes out of it.
        const auto unset = build(repo, {{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("  ")}});
        QVERIFY(!unset->explicitToken());
        QVERIFY(unset->secretVariableNames().isEmpty());

        // The "${NAME}" form redirects the lookup to another variable, and the reported secret
        // name follows it: MY_TOKEN is listed here, not GITHUB_TOKEN.
        JSONValue::Object braced = repo;
        braced.emplace(QStringLiteral("token"), JSONValue("${MY_TOKEN}"));
        const auto named = build(braced, {{QStringLiteral("MY_TOKEN"), QStringLiteral("mine")}});
        QCOMPARE(named->explicitToken(), std::optional<QString>(QStringLiteral("mine")));
        QCOMPARE(named->secretVariableNames(), QStringList{QStringLiteral("MY_TOKEN")});

        JSONValue::Object inlineToken = repo;
        inlineToken.emplace(QStringLiteral("token"), JSONValue("ghp_inline"));
        const auto inlined = build(inlineToken);
        QCOMPARE(inlined->explicitToken(), std::optional<QString>(QStringLiteral("ghp_inline")));
        QVERIFY(inlined->secretVariableNames().isEmpty());

        // A token setting of the wrong type does not fall back to GITHUB_TOKEN even though that
        // variable is set. Only an absent setting leads to the default variable.
        JSONValue::Object listToken = repo;
        listToken.emplace(QStringLiteral("token"), JSONValue::array({JSONValue("x")}));
        const auto none = build(listToken, {{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("env-tok")}});
        QVERIFY(!none->explicitToken());
        QVERIFY(none->secretVariableNames().isEmpty());
    }

    // Goes through the factory rather than the class, so it shows that the kind "github" selects
    // this tracker. No token is configured, which proves that building one does not require it.
    void factoryBuildsGitHub()
    {
        const auto built = makeTracker(configWith({{QStringLiteral("repo"), JSONValue("o/r")}}), {});
        QVERIFY(built);
        QCOMPARE(built.value()->kind(), QStringLiteral("github"));
        QVERIFY(!built.value()->canEdit());
    }

    // With no token configured, the tracker runs "gh auth token" and uses its trimmed output. The
    // three scenarios are consumed in order, one per run: a padded token, a failure with exit code
    // 1, and a blank line with exit code 0.
    void ghTokenFallback()
    {
        TestEnvironment environment;
        // Read before the fake executables are set up, so that the qputenv below puts back a PATH
        // without their folder. Taken afterwards, the fake could be found directly and the login
        // profile would go untested.
        const QByteArray applicationPath = qgetenv("PATH");
        FakeExecutables fakes;
        // Only the user's profile puts the fake's folder on PATH, as it does for a gh installed
        // where the application itself would not look.
        qputenv("PATH", applicationPath);
        const LoginProfile profile(environment.home(), "export PATH="
                                                           + FakeExecutables::shellQuote(fakes.binDirectory()).toUtf8()
                                                           + ":\"$PATH\"\n");
        fakes.addScenarios(QStringLiteral("gh"), {FakeScenario{{QStringLiteral("  gho_abc  "), QString()}, {}, 0, 0},
                                                  FakeScenario{{}, {QStringLiteral("not logged in")}, 0, 1},
                                                  FakeScenario{{QStringLiteral("   ")}, {}, 0, 0}});

        const auto viaGh = build({{QStringLiteral("repo"), JSONValue("o/r")}});
        const auto token = outcome(viaGh->resolveToken());
        // The conditional keeps error() from being called on a result that holds a value.
        QVERIFY2(token, qPrintable(token ? QString() : token.error().description()));
        QCOMPARE(token.value(), QStringLiteral("gho_abc"));
        QCOMPARE(fakes.invocations(QStringLiteral("gh")).value(0).args,
                 (QStringList{QStringLiteral("auth"), QStringLiteral("token")}));

        const QString missing = QStringLiteral(
            "missing_tracker_secret: No GitHub token (set GITHUB_TOKEN in Settings → Environment, or run `gh auth login`)");
        // The same tracker object is asked again after a success, and it runs gh again each time:
        // one success and two failures make the three invocations checked below. An earlier token
        // is therefore not reused, and both kinds of failure end in the same message.
        for (int failing = 0; failing < 2; ++failing) { // non-zero exit, then blank output
            const auto failed = outcome(viaGh->resolveToken());
            QVERIFY(!failed);
            QCOMPARE(failed.error().description(), missing);
        }
        QCOMPARE(fakes.invocations(QStringLiteral("gh")).size(), 3);

        // The user's login token never goes to a host a repository names.
        const auto elsewhere = build({{QStringLiteral("repo"), JSONValue("o/r")},
                                      {QStringLiteral("api_url"), JSONValue(m_server->baseUrl().toString())}});
        // The refusal must happen before anything leaves the process, so both counters are
        // checked: gh stays at three runs and the server has seen no request.
        const auto refused = outcome(elsewhere->fetchIssuesInStates({QStringLiteral("open")}));
        QVERIFY(!refused);
        QCOMPARE(refused.error().category, TrackerError::Category::missingTrackerSecret);
        QCOMPARE(fakes.invocations(QStringLiteral("gh")).size(), 3);
        QCOMPARE(m_server->requestCount(), 0);
    }

    void listingRequestAndHeaders()
    {
        m_server->on("GET", issuesPath, ScriptedResponse::json(QJsonArray{issueJson(1)}));
        auto withPath = tracker();
        // The requested state is trimmed and lower-cased before use, so "Open " becomes state=open
        // in the query. A single entry is fewer than the 100 asked for, which ends the listing
        // after one request.
        const auto issues = outcome(withPath->fetchIssuesInStates({QStringLiteral("Open ")}));
        QVERIFY(issues);
        QCOMPARE(issues->size(), 1);
        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, issuesPath + "?state=open&per_page=100&page=1&sort=created&direction=asc");
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(request.header("X-GitHub-Api-Version"), QByteArray("2022-11-28"));
        QVERIFY(!request.hasHeader("Content-Type"));

        // A path in the base URL is replaced by the request's absolute path.
        const auto based = build({{QStringLiteral("repo"), JSONValue("octo/repo")},
                                  {QStringLiteral("token"), JSONValue("t")},
                                  {QStringLiteral("api_url"), JSONValue(m_server->url(QStringLiteral("/api/v3")).toString())}});
        // Asking for open and closed together gives one request with state=all instead of one
        // request per state.
        QVERIFY(outcome(based->fetchIssuesInStates({QStringLiteral("open"), QStringLiteral("closed")})));
        QCOMPARE(m_server->lastRequest().path, issuesPath);
        QCOMPARE(m_server->lastRequest().query().queryItemValue(QStringLiteral("state")), QStringLiteral("all"));

        m_server->clearRequests();
        // An empty list of states and a list naming only states unknown to GitHub both succeed
        // with an empty result and send nothing. Passing an unknown state on, or treating an empty
        // list as "all", would show up in the request count.
        for (const QStringList &states : {QStringList{}, QStringList{QStringLiteral("in progress")}}) {
            const auto none = outcome(withPath->fetchIssuesInStates(states));
            QVERIFY(none && none->isEmpty());
        }
        QCOMPARE(m_server->requestCount(), 0);
    }

    void listingFollowsEveryPage()
    {
        // Eleven full pages (pull requests among them) and a short one: 1,105 entries.
        m_server->on("GET", issuesPath, [](const RecordedRequest &request) {
            // Page n starts at number (n - 1) * 100 + 1, so page 2 starts at 101 and page 12 holds
            // 1101 to 1105. The short twelfth page is what tells the tracker to stop.
            const int number = request.query().queryItemValue(QStringLiteral("page")).toInt();
            QJsonArray entries = page((number - 1) * 100 + 1, number <= 11 ? 100 : 5);
            // The first entry of page 2, number 101, becomes a pull request. That page then yields
            // only 99 issues although the server sent 100 entries, so the decision to continue has
            // to use the raw entry count; counting mapped issues would end the listing here.
            if (number == 2) {
                QJsonObject pull = entries[0].toObject();
                pull.insert("pull_request", QJsonObject{{"url", "x"}});
                entries[0] = pull;
            }
            return ScriptedResponse::json(entries);
        });
        const auto issues = outcome(tracker()->fetchIssuesInStates({QStringLiteral("closed")}));
        QVERIFY(issues);
        QCOMPARE(m_server->requestCount(), 12);
        // The 1,105 entries less the one pull request. The entries say "open" although "closed"
        // was requested, and they are still returned, so the tracker relies on the server's filter
        // and does not check the states again.
        QCOMPARE(issues->size(), 1104);
        QCOMPARE(issues->first().id, QStringLiteral("1"));
        QCOMPARE(issues->value(100).id, QStringLiteral("102")); // #101 was a pull request
        QCOMPARE(issues->last().id, QStringLiteral("1105"));
    }

    void listingErrors()
    {
        // Lowers the page limit to three while the route returns a full page every time. The third
        // page is still full, so the listing fails with a pagination error instead of returning
        // the 300 entries read so far as if they were complete.
        GitHubTracker::setMaxListPagesForTesting(3);
        m_server->on("GET", issuesPath, ScriptedResponse::json(page(1, 100)));
        const auto endless = outcome(tracker()->fetchIssuesInStates({QStringLiteral("open")}));
        QVERIFY(!endless);
        QCOMPARE(endless.error().category, TrackerError::Category::trackerPagination);
        QCOMPARE(m_server->requestCount(), 3);

        m_server->clearRoutes();
        // Valid JSON with status 200 but of the wrong shape is an error for a listing. Comments
        // differ: fetchComments returns an empty list for the same kind of answer.
        m_server->on("GET", issuesPath, ScriptedResponse::json(QJsonObject{{"message", "hi"}}));
        const auto object = outcome(tracker()->fetchIssuesInStates({QStringLiteral("open")}));
        QVERIFY(!object);
        QCOMPARE(object.error().description(), QStringLiteral("tracker_response: expected array"));

        m_server->clearRoutes();
        // The description carries both the status and the response body, which is why the body
        // "down" appears in the expected text.
        m_server->on("GET", issuesPath, ScriptedResponse::text("down", 502));
        const auto status = outcome(tracker()->fetchIssuesInStates({QStringLiteral("open")}));
        QVERIFY(!status);
        QCOMPARE(status.error().description(), QStringLiteral("tracker_status: HTTP 502: down"));
    }

    void mapping()
    {
        // Excluded labels are trimmed and lower-cased, and entries that are not text, such as the
        // nested list, are skipped without rejecting the whole configuration.
        auto mapper = tracker({{QStringLiteral("exclude_labels"),
                                JSONValue::array({JSONValue(" Blocked "), JSONValue::array({}), JSONValue("triage")})}});
        QCOMPARE(mapper->excludeLabels(), (QSet<QString>{QStringLiteral("blocked"), QStringLiteral("triage")}));

        // The labels mix the accepted forms, an object with a name and a plain string, with two
        // unusable ones, a null name and a list. The unusable ones are dropped and the issue is
        // kept.
        const auto full = mapper->mapIssue(*JSONValue::parse(QByteArrayView("{\n"
            "            \"number\": 7, \"title\": \" Fix it \", \"state\": \"open\", \"body\": \"text\",\n"
            "            \"html_url\": \"https://example.com/7\", \"assignee\": {\"login\": \"mona\"},\n"
            "            \"labels\": [{\"name\": \"P2\"}, \"docs\", {\"name\": \"p1\"}, {\"name\": null}, [\"x\"]],\n"
            "            \"created_at\": \"2024-05-01T09:30:00.250Z\", \"updated_at\": \"2024-05-02T10:00:00Z\"}")));
        QVERIFY(full);
        QCOMPARE(full->id, QStringLiteral("7"));
        QCOMPARE(full->identifier, QStringLiteral("GH-7"));
        QCOMPARE(full->nativeRef, std::optional<JSONValue>(JSONValue{{QStringLiteral("repo"), JSONValue("octo/repo")},
                                                                    {QStringLiteral("number"), JSONValue(7)}}));
        // The title keeps its surrounding spaces. Trimming serves only to detect a blank title,
        // which makes an issue unusable further down.
        QCOMPARE(full->title, QStringLiteral(" Fix it "));
        QCOMPARE(full->description, std::optional<QString>(QStringLiteral("text")));
        QCOMPARE(full->url, std::optional<QString>(QStringLiteral("https://example.com/7")));
        QCOMPARE(full->assigneeId, std::optional<QString>(QStringLiteral("mona")));
        QCOMPARE(full->labels, (QStringList{QStringLiteral("p2"), QStringLiteral("docs"), QStringLiteral("p1")}));
        // The first label that gives a priority wins, not the most urgent one: "P2" comes before
        // "p1", so the result is 2 rather than 1.
        QCOMPARE(full->priority, std::optional<qint64>(2));
        QVERIFY(full->dispatchable);
        QCOMPARE(full->createdAt, std::optional<QDateTime>(QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 250), QTimeZone::utc())));
        QCOMPARE(full->updatedAt, std::optional<QDateTime>(QDateTime(QDate(2024, 5, 2), QTime(10, 0), QTimeZone::utc())));
        QVERIFY(!full->branchName);

        // Absent or null optional fields leave empty optionals and do not reject the issue. It is
        // not dispatchable: it is closed, and its label "Blocked" matches the configured " Blocked
        // " once both are normalised.
        const auto bare = mapper->mapIssue(*JSONValue::parse(QByteArrayView(
            "{\"number\": 8, \"title\": \"t\", \"state\": \"closed\", \"assignee\": null, \"labels\": [{\"name\": \"Blocked\"}]}")));
        QVERIFY(bare);
        QVERIFY(!bare->description && !bare->assigneeId && !bare->priority && !bare->createdAt);
        QVERIFY(!bare->dispatchable);

        // Number, title and state are the fields an issue cannot do without. The number must be a
        // JSON number, and title and state must not be blank. A "pull_request" key is enough to
        // reject an entry, even when its object is empty. Inputs that are not objects are refused
        // in the same way instead of crashing.
        for (const char *unusable : {"{\"number\": 9, \"title\": \"t\", \"state\": \"open\", \"pull_request\": {}}",
                                     "{\"number\": 9, \"title\": \"  \", \"state\": \"open\"}",
                                     "{\"number\": \"nine\", \"title\": \"t\", \"state\": \"open\"}",
                                     "{\"number\": 9, \"title\": \"t\", \"state\": \" \"}", "{}", "[1]"}) {
            QVERIFY2(!mapper->mapIssue(*JSONValue::parse(QByteArrayView(unusable))), unusable);
        }
    }

    // Priorities run from 1 to 4. "p0" is raised to 1, and "p04" is read as the number 4. Above 4
    // there is no clamping: "p5" and "p10" give no priority at all, just like labels whose rest is
    // not a plain number.
    void labelPriority_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<qint64>("priority"); // 0: none
        QTest::newRow("p0") << "p0" << qint64(1);
        QTest::newRow("p1") << "p1" << qint64(1);
        QTest::newRow("p4") << "p4" << qint64(4);
        QTest::newRow("p04") << "p04" << qint64(4);
        QTest::newRow("p5") << "p5" << qint64(0);
        QTest::newRow("p7") << "p7" << qint64(0);
        QTest::newRow("p10") << "p10" << qint64(0);
        QTest::newRow("p") << "p" << qint64(0);
        QTest::newRow("p-1") << "p-1" << qint64(0);
        QTest::newRow("priority") << "priority" << qint64(0);
    }
    void labelPriority()
    {
        QFETCH(QString, label);
        QFETCH(qint64, priority);
        // Turns the 0 used in the table into an empty optional; 0 can serve as the marker because
        // it is not a valid priority.
        QCOMPARE(GitHubTracker::labelPriority(label), priority ? std::optional<qint64>(priority) : std::nullopt);
    }

    // Reads issues one request per id, unlike the paged listing. Failures are treated differently
    // by kind: a 404 only leaves that issue out, while other error statuses and unusable bodies
    // fail the whole call.
    void fetchById()
    {
        m_server->on("GET", issuesPath + "/1", ScriptedResponse::json(issueJson(1)));
        m_server->on("GET", issuesPath + "/2", ScriptedResponse::text("{\"message\":\"Not Found\"}", 404));
        m_server->on("GET", issuesPath + "/3", ScriptedResponse::json(issueJson(3)));
        auto reader = tracker();
        // Four ids lead to three requests because the repeated "1" is asked for once. Number 2 is
        // answered with 404 and is missing from the result without an error.
        const auto found = outcome(reader->fetchIssues({"1", "2", "3", "1"}));
        QVERIFY(found);
        QStringList ids;
        for (const Issue &issue : found.value())
            ids.append(issue.id);
        // Sorted so that the test does not depend on the order in which the issues are returned.
        ids.sort();
        QCOMPARE(ids, (QStringList{"1", "3"}));
        QCOMPARE(m_server->requestCount(), 3);

        // A pull request is skipped silently in a listing but is an error when asked for by its
        // number, and the message names that number.
        QJsonObject pull = issueJson(4);
        pull.insert("pull_request", QJsonObject{});
        m_server->on("GET", issuesPath + "/4", ScriptedResponse::json(pull));
        const auto malformed = outcome(reader->fetchIssues({"4"}));
        QVERIFY(!malformed);
        QCOMPARE(malformed.error().description(), QStringLiteral("tracker_response: malformed issue #4"));

        m_server->on("GET", issuesPath + "/5", ScriptedResponse::text("boom", 500));
        const auto failed = outcome(reader->fetchIssues({"5"}));
        QVERIFY(!failed);
        QCOMPARE(failed.error().description(), QStringLiteral("tracker_status: HTTP 500: boom"));

        QVERIFY(outcome(reader->fetchIssues({}))->isEmpty());
    }

    // Covers reading and writing comments. Of the six entries, three survive: an entry needs a
    // usable body and a readable date, while a missing author is tolerated.
    void comments()
    {
        const QByteArray path = issuesPath + "/7/comments";
        m_server->on("GET", path, ScriptedResponse::jsonText("[\n"
            "            {\"body\": \"first\", \"created_at\": \"2024-05-01T09:30:00.5Z\", \"user\": {\"login\": \"mona\"}},\n"
            "            {\"body\": 42, \"created_at\": \"2024-05-01T09:31:00Z\", \"user\": null},\n"
            "            {\"body\": \"no date\", \"user\": {\"login\": \"x\"}},\n"
            "            {\"body\": \"bad date\", \"created_at\": \"yesterday\"},\n"
            "            {\"body\": null, \"created_at\": \"2024-05-01T09:31:00Z\"},\n"
            "            {\"body\": \"no login\", \"created_at\": \"2024-05-01T09:32:00Z\", \"user\": {}}]"));
        auto commenter = tracker();
        const Issue issue = issueWith("7", {}, "open");
        const auto comments = outcome(commenter->fetchComments(issue));
        QVERIFY(comments);
        QCOMPARE(m_server->lastRequest().target, path + "?per_page=100");
        // The three entries left out are the one without a date, the one dated "yesterday" and the
        // one with a null body.
        QCOMPARE(comments->size(), 3);
        QCOMPARE(comments->at(0).author, QStringLiteral("mona"));
        QCOMPARE(comments->at(0).at, QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 500), QTimeZone::utc()));
        // A numeric body is turned into text instead of being dropped. A null user, and a user
        // object without a login, both give the author "github".
        QCOMPARE(comments->at(1).body, QStringLiteral("42"));
        QCOMPARE(comments->at(1).author, QStringLiteral("github"));
        QCOMPARE(comments->at(2).author, QStringLiteral("github"));
        // The scripted entries carry no id, so the tracker has to produce distinct ones itself.
        QVERIFY(comments->at(0).id != comments->at(1).id);

        m_server->clearRoutes();
        m_server->on("GET", path, ScriptedResponse::json(QJsonObject{}));
        QVERIFY(outcome(commenter->fetchComments(issue))->isEmpty());

        m_server->on("POST", path, ScriptedResponse::json(QJsonObject{{"id", 1}}, 201));
        QVERIFY(outcome(commenter->addComment(QStringLiteral("  hello\n"), issue)));
        QCOMPARE(m_server->lastRequest().method, QByteArray("POST"));
        QCOMPARE(m_server->lastRequest().header("Content-Type"), QByteArray("application/json"));
        // The body goes out exactly as given, with its leading spaces and final newline, so no
        // trimming takes place on the way.
        QCOMPARE(m_server->lastRequest().json().object(), (QJsonObject{{"body", "  hello\n"}}));
    }

    // The sent column is the complete JSON body. Priority 3 is appended as the label "p3" after
    // the caller's own labels, and 9 is out of range and adds nothing. A missing description is
    // sent as an empty body, but an empty label list leaves the "labels" key out entirely.
    void createIssue_data()
    {
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<std::optional<qint64>>("priority");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QJsonObject>("sent");
        QTest::newRow("priority label added") << std::optional<QString>("d") << std::optional<qint64>(3)
                                              << QStringList{"docs"}
                                              << QJsonObject{{"title", "T"}, {"body", "d"}, {"labels", QJsonArray{"docs", "p3"}}};
        QTest::newRow("priority out of range") << std::optional<QString>() << std::optional<qint64>(9)
                                               << QStringList{"docs"}
                                               << QJsonObject{{"title", "T"}, {"body", ""}, {"labels", QJsonArray{"docs"}}};
        QTest::newRow("no labels") << std::optional<QString>() << std::optional<qint64>()
                                   << QStringList{} << QJsonObject{{"title", "T"}, {"body", ""}};
    }
    void createIssue()
    {
        QFETCH(std::optional<QString>, description);
        QFETCH(std::optional<qint64>, priority);
        QFETCH(QStringList, labels);
        QFETCH(QJsonObject, sent);
        m_server->on("POST", issuesPath, ScriptedResponse::json(QJsonObject{{"number", 31}}, 201));
        IssueDraft draft;
        draft.title = QStringLiteral("T");
        draft.description = description;
        draft.priority = priority;
        // The state and the blocking issue are filled in although no row expects them in the
        // request. Since the whole body is compared, sending either one would fail the test.
        draft.state = QStringLiteral("todo");
        draft.labels = labels;
        draft.blockedBy = {QStringLiteral("GH-1")};
        const auto created = outcome(tracker()->createIssue(draft));
        QVERIFY(created);
        QCOMPARE(created->identifier, QStringLiteral("GH-31"));
        QCOMPARE(created->id, QStringLiteral("31"));
        QCOMPARE(m_server->lastRequest().method, QByteArray("POST"));
        QCOMPARE(m_server->lastRequest().json().object(), sent);
    }

    // A 201 status alone is not enough: without a numeric "number" there is no identifier to
    // return, so the call reports an error even though the server accepted the request.
    void createIssueWithoutNumber()
    {
        m_server->on("POST", issuesPath, ScriptedResponse::json(QJsonObject{{"number", "x"}}, 201));
        const auto created = outcome(tracker()->createIssue(IssueDraft{QStringLiteral("T")}));
        QVERIFY(!created);
        QCOMPARE(created.error().description(), QStringLiteral("tracker_response: no issue number in response"));
    }

    // Reopening has two steps in a fixed order: excluded labels are removed first, then the state
    // is patched to "open". The other order would leave an open issue that still carries a label
    // meant to hold it back, and a failure in between would make that lasting.
    void transition()
    {
        auto reopener = tracker({{QStringLiteral("exclude_labels"),
                                  JSONValue::array({JSONValue("human-review"), JSONValue("triage"), JSONValue("..")})}});
        m_server->setFallback([](const RecordedRequest &) { return ScriptedResponse::json(QJsonObject{}); });

        // Of the three labels only "human-review" is deleted. "blocked" is not in the exclude
        // list, and ".." is in it but is left alone because it cannot form a valid path segment.
        // "triage" is configured but not on this issue, so no request is made for it. The state "
        // Closed" is recognised despite its space and capital letter.
        QVERIFY(outcome(reopener->transitionIssue(issueWith("5", {"human-review", "blocked", ".."}, " Closed"), "todo")));
        const QList<RecordedRequest> sent = m_server->requests();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].method + ' ' + sent[0].path, QByteArray("DELETE " + issuesPath + "/5/labels/human-review"));
        QCOMPARE(sent[1].method + ' ' + sent[1].path, QByteArray("PATCH " + issuesPath + "/5"));
        QCOMPARE(sent[1].json().object(), (QJsonObject{{"state", "open"}}));

        m_server->clearRequests();
        // Moving an open issue without excluded labels to "closed" succeeds without a request, so
        // transitionIssue does not close issues; the github_close tool does that.
        QVERIFY(outcome(reopener->transitionIssue(issueWith("5", {"docs"}, "open"), "closed")));
        QCOMPARE(m_server->requestCount(), 0);
    }

    // The labels are removed one at a time in the order the issue lists them, and the first
    // failure ends the transition with that error. Label a is already gone by then, as nothing is
    // rolled back.
    void transitionStopsAtFailedRemoval()
    {
        auto reopener = tracker({{QStringLiteral("exclude_labels"),
                                  JSONValue::array({JSONValue("a"), JSONValue("b"), JSONValue("c")})}});
        m_server->on("DELETE", issuesPath + "/6/labels/a", ScriptedResponse::json(QJsonArray{}));
        m_server->on("DELETE", issuesPath + "/6/labels/b", ScriptedResponse::text("gone", 500));
        // Answers with success for everything else, so a deletion of c or a patch would go through
        // and be counted. Two requests therefore prove that the tracker itself stopped.
        m_server->setFallback([](const RecordedRequest &) { return ScriptedResponse::json(QJsonObject{}); });
        const auto result = outcome(reopener->transitionIssue(issueWith("6", {"a", "b", "c"}, "closed"), "open"));
        QVERIFY(!result);
        QCOMPARE(result.error().description(), QStringLiteral("tracker_status: HTTP 500: gone"));
        const QList<RecordedRequest> sent = m_server->requests();
        QCOMPARE(sent.size(), 2); // c is not removed and the issue is not reopened
        QCOMPARE(sent[1].path, issuesPath + "/6/labels/b");
    }

    void toolSpecs()
    {
        const QList<AgentToolSpec> specs = tracker()->agentToolSpecs();
        QStringList names;
        for (const AgentToolSpec &spec : specs) {
            names.append(spec.name);
            QVERIFY(spec.mutates);
            QCOMPARE(spec.inputSchema.lookup(QStringLiteral("type")), std::optional<JSONValue>(JSONValue("object")));
        }
        // This check stands before the lookups by index on purpose: a failed QCOMPARE leaves the
        // function, so specs[1] to specs[3] are reached only when all four tools are present and
        // in this order.
        QCOMPARE(names, (QStringList{"github_comment", "github_add_labels", "github_remove_label", "github_close"}));
        QCOMPARE(specs[1].inputSchema.lookupPath(u"properties.labels.items.type"), std::optional<JSONValue>(JSONValue("string")));
        QCOMPARE(specs[2].inputSchema.lookup(QStringLiteral("required")),
                 std::optional<JSONValue>(JSONValue::array({JSONValue("label")})));
        // The close tool has no required arguments, which fits the tools() row where an empty
        // object closes the issue as "completed".
        QVERIFY(!specs[3].inputSchema.lookup(QStringLiteral("required")));
        QCOMPARE(specs[3].inputSchema.lookupPath(u"properties.reason.enum"),
                 std::optional<JSONValue>(JSONValue::array({JSONValue("completed"), JSONValue("not_planned")})));
        QCOMPARE(specs[3].description, QStringLiteral("Close the current issue. reason: completed | not_planned."));
    }

    // Each row gives the exact request and output for one call. Arguments are checked before
    // anything is sent, so rows with a "missing" error have an empty request column.
    void tools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QByteArray>("request"); // method and path sent, empty when nothing is sent
        QTest::addColumn<QByteArray>("body");    // JSON body sent
        QTest::addColumn<QByteArray>("output");  // the tool's output as JSON

        const QByteArray issue = "/repos/octo/repo/issues/9";
        QTest::newRow("comment") << "github_comment" << QByteArray("{\"body\": \" hi \"}") << "POST " + issue + "/comments"
                                 << QByteArray("{\"body\":\" hi \"}") << QByteArray("{\"ok\":true,\"url\":\"https://c/1\"}");
        QTest::newRow("comment number") << "github_comment" << QByteArray("{\"body\": 12}")
                                        << "POST " + issue + "/comments" << QByteArray("{\"body\":\"12\"}")
                                        << QByteArray("{\"ok\":true,\"url\":\"https://c/1\"}");
        QTest::newRow("comment blank") << "github_comment" << QByteArray("{\"body\": \"  \\n\"}") << QByteArray()
                                       << QByteArray() << QByteArray("{\"error\":\"missing 'body'\"}");
        QTest::newRow("comment object") << "github_comment" << QByteArray("{\"body\": {}}") << QByteArray()
                                        << QByteArray() << QByteArray("{\"error\":\"missing 'body'\"}");
        // Label texts are sent without trimming or lower-casing, the number 3 becomes "3", and the
        // object is dropped. The call fails only when nothing usable is left, as in the "labels
        // objects" row.
        QTest::newRow("add labels") << "github_add_labels" << QByteArray("{\"labels\": [\" Human-Review\", 3, {}]}")
                                    << "POST " + issue + "/labels" << QByteArray("{\"labels\":[\" Human-Review\",\"3\"]}")
                                    << QByteArray("{\"ok\":true}");
        QTest::newRow("labels string") << "github_add_labels" << QByteArray("{\"labels\": \"x\"}") << QByteArray()
                                       << QByteArray() << QByteArray("{\"error\":\"missing 'labels'\"}");
        QTest::newRow("labels empty") << "github_add_labels" << QByteArray("{\"labels\": []}") << QByteArray()
                                      << QByteArray() << QByteArray("{\"error\":\"missing 'labels'\"}");
        QTest::newRow("labels objects") << "github_add_labels" << QByteArray("{\"labels\": [{\"name\": \"x\"}]}")
                                        << QByteArray() << QByteArray() << QByteArray("{\"error\":\"missing 'labels'\"}");
        QTest::newRow("remove label") << "github_remove_label" << QByteArray("{\"label\": \"needs review\"}")
                                      << "DELETE " + issue + "/labels/needs%20review" << QByteArray()
                                      << QByteArray("{\"ok\":true}");
        // The label is encoded as a single path segment: "/" becomes %2F and "?" becomes %3F, so
        // the text cannot reach another path or start a query. The dots stay as they are.
        QTest::newRow("remove label with slash") << "github_remove_label" << QByteArray("{\"label\": \"../../x/y?z\"}")
                                                 << "DELETE " + issue + "/labels/..%2F..%2Fx%2Fy%3Fz" << QByteArray()
                                                 << QByteArray("{\"ok\":true}");
        // Percent-encoding leaves dots unchanged, so ".." would remain a parent-folder segment in
        // the path. It is therefore refused like a missing label, with no request sent.
        QTest::newRow("remove dot-dot") << "github_remove_label" << QByteArray("{\"label\": \"..\"}") << QByteArray()
                                        << QByteArray() << QByteArray("{\"error\":\"missing 'label'\"}");
        QTest::newRow("remove blank") << "github_remove_label" << QByteArray("{\"label\": \" \"}") << QByteArray()
                                      << QByteArray() << QByteArray("{\"error\":\"missing 'label'\"}");
        QTest::newRow("remove missing") << "github_remove_label" << QByteArray("{}") << QByteArray() << QByteArray()
                                        << QByteArray("{\"error\":\"missing 'label'\"}");
        QTest::newRow("close") << "github_close" << QByteArray("{}") << "PATCH " + issue
                               << QByteArray("{\"state\":\"closed\",\"state_reason\":\"completed\"}") << QByteArray("{\"ok\":true}");
        QTest::newRow("close not planned") << "github_close" << QByteArray("{\"reason\": \"not_planned\"}") << "PATCH " + issue
                                           << QByteArray("{\"state\":\"closed\",\"state_reason\":\"not_planned\"}")
                                           << QByteArray("{\"ok\":true}");
        // The reason is not checked against the enum in the tool's schema; a number is passed
        // through as it stands and left for the server to judge.
        QTest::newRow("close odd reason") << "github_close" << QByteArray("{\"reason\": 5}") << "PATCH " + issue
                                          << QByteArray("{\"state\":\"closed\",\"state_reason\":5}") << QByteArray("{\"ok\":true}");
        QTest::newRow("case differs") << "GitHub_Comment" << QByteArray("{\"body\": \"x\"}") << QByteArray() << QByteArray()
                                      << QByteArray("{\"error\":\"unsupported tool 'GitHub_Comment'\"}");
    }
    void tools()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, output);
        // One answer serves all rows. Only the comment tool reads "html_url" from it and returns
        // it as "url"; the outputs of the other tools hold just "ok".
        m_server->setFallback([](const RecordedRequest &) {
            return ScriptedResponse::json(QJsonObject{{"html_url", "https://c/1"}});
        });
        const ToolResult result =
            outcome(tracker()->callTool(tool, *JSONValue::parse(QByteArrayView(arguments)), issueWith("9", {}, "open")));
        QCOMPARE(result.output, *JSONValue::parse(QByteArrayView(output)));
        // The success flag and the "error" key must agree in every row, whichever output is
        // expected.
        QCOMPARE(result.success, !result.output.lookup(QStringLiteral("error")));
        if (request.isEmpty()) {
            QCOMPARE(m_server->requestCount(), 0);
            return;
        }
        QCOMPARE(m_server->requestCount(), 1);
        const RecordedRequest sent = m_server->lastRequest();
        QCOMPARE(sent.method + ' ' + sent.path, request);
        // The remove-label rows expect no JSON body and skip this check. Where there is one, both
        // sides are parsed first, so key order and spacing do not matter.
        if (!body.isEmpty())
            QCOMPARE(JSONValue::parse(QByteArrayView(sent.body)), JSONValue::parse(QByteArrayView(body)));
    }

    // A failing request does not escape from callTool as an error of its own. It becomes a
    // ToolResult with success false and the tracker's error description as output, and this holds
    // for each of the four tools.
    void toolRequestFailures()
    {
        m_server->setFallback([](const RecordedRequest &) { return ScriptedResponse::text("nope", 403); });
        auto agent = tracker();
        const Issue issue = issueWith("9", {}, "open");
        const QList<QPair<QString, QByteArray>> calls{{"github_comment", "{\"body\": \"x\"}"},
                                                      {"github_add_labels", "{\"labels\": [\"x\"]}"},
                                                      {"github_remove_label", "{\"label\": \"x\"}"},
                                                      {"github_close", "{}"}};
        for (const auto &[tool, arguments] : calls) {
            const ToolResult result = outcome(agent->callTool(tool, *JSONValue::parse(QByteArrayView(arguments)), issue));
            QVERIFY(!result.success);
            QCOMPARE(result.output, ToolResult::failure(QStringLiteral("tracker_status: HTTP 403: nope")).output);
        }
        // Without any token the message says so rather than failing the call with an exception.
        const auto tokenless = build({{QStringLiteral("repo"), JSONValue("o/r")},
                                      {QStringLiteral("api_url"), JSONValue(m_server->baseUrl().toString())}});
        // The address is not the default API host, so gh is not asked for a token and the call
        // stops at the missing secret. Only the start of the message is compared, which leaves the
        // hint after the category free to change.
        const ToolResult noToken = outcome(tokenless->callTool(QStringLiteral("github_close"), JSONValue::Object{}, issue));
        QVERIFY(!noToken.success);
        QVERIFY(noToken.output.lookup(QStringLiteral("error"))->toString().startsWith(QLatin1String("missing_tracker_secret: ")));
    }
};

// The .moc include after this line is required because the Q_OBJECT class is defined in a source
// file; without it the class's meta-object code would be missing at link time.
PLINDOR_TEST_MAIN(TestGitHubTracker)
#include "tst_githubtracker.moc"
