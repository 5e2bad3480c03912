/*
 * Runs the GitHub Actions watch against a scripted HTTP server and checks what it files, comments
 * and remembers. A test sets the list of workflow runs, makes a pass, and then reads the drafts
 * and comments in the fixture's filing, the ledger and the requests the server recorded. Putting
 * newer runs in front of the list between passes plays out a workflow that fails, keeps failing
 * and recovers. The fake API has to exist before the first pass, since creating it points the
 * shared API base at the loopback server. Log trimming is tested on its own, without a server.
 */
#include "signals/GitHubActionsWatcher.h"
#include "support/FakeExecutables.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "SignalFixture.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace corvane;
using namespace corvane::test;

namespace {

// Planted in each run's commit message and, in the first test, also set as the gateway key, so
// that a task text still holding it shows that masking failed.
const QString secret = QStringLiteral("gw-secret-value-4711");

// The commit message carries a code fence besides the secret, and the 16-character commit id lets
// the tests see it cut to 10.
QJsonObject run(qint64 id, const QString &path, const QString &conclusion, const QString &name = QStringLiteral("CI"))
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("conclusion"), conclusion},
                       {QStringLiteral("html_url"), QStringLiteral("https://example.test/runs/") + QString::number(id)},
                       {QStringLiteral("head_sha"), QStringLiteral("0123456789abcdef")},
                       {QStringLiteral("head_commit"),
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("Fix ``` the parser with ") + secret}}}};
}

QJsonObject job(qint64 id, const QString &name, const QString &conclusion, const QJsonArray &steps = {})
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("conclusion"), conclusion},
                       {QStringLiteral("steps"), steps}};
}

// A GitHub API on the loopback interface whose run list the test changes between polls.
struct FakeGitHub
{
    // The handler registered below captures this, so the object must stay where it was built while
    // the server runs.
    ScriptedHttpServer server;
    QJsonArray runs;

    FakeGitHub()
    {
        // The list is read anew for each request, so a change to runs takes effect at the next
        // poll.
        server.on("GET", "/repos/acme/web/actions/runs", [this](const RecordedRequest &) {
            return ScriptedResponse::json(QJsonObject{{QStringLiteral("workflow_runs"), runs}});
        });
        server.setFallback([](const RecordedRequest &request) {
            // Whatever run is asked about, the same four jobs come back: a failure with a failed
            // step, a cancelled one, a timed-out one and a failure without steps. Between them
            // they show which conclusions count as failed.
            if (request.path.endsWith("/jobs")) {
                const QJsonArray failedStep{QJsonObject{{QStringLiteral("name"), QStringLiteral("Set up")}, {QStringLiteral("conclusion"), QStringLiteral("success")}},
                                            QJsonObject{{QStringLiteral("name"), QStringLiteral("Test")}, {QStringLiteral("conclusion"), QStringLiteral("failure")}}};
                return ScriptedResponse::json(QJsonObject{
                    {QStringLiteral("jobs"), QJsonArray{job(1, QStringLiteral("unit"), QStringLiteral("failure"), failedStep),
                                                        job(2, QStringLiteral("lint"), QStringLiteral("cancelled")),
                                                        job(3, QStringLiteral("e2e"), QStringLiteral("timed_out")),
                                                        job(4, QStringLiteral("docs"), QStringLiteral("failure"))}}});
            }
            // The path is echoed in the log line so a test can tell which job's log ended up in
            // the task. The time stamp in front is there to be stripped.
            if (request.path.endsWith("/logs"))
                return ScriptedResponse::text("2026-03-10T11:59:58.1234567Z ##[error] assertion failed in " + request.path + "\n");
            return ScriptedResponse::text("not found", 404);
        });
        // The base is shared by the whole process, so each new fake replaces the address the one
        // before it had set.
        SignalAPIBases::shared().gitHub = server.baseUrl();
    }
    // Matches on the end of the path, so "/logs" counts the log requests of all jobs together.
    qsizetype requestsFor(const QByteArray &suffix) const
    {
        qsizetype count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.path.endsWith(suffix) ? 1 : 0;
        return count;
    }
};

// The settings text lands between the signals and watch keys, so it must be indented by two spaces
// and end in a newline, as "  max_tasks_per_day: 1\n" does.
QString watchBlock(const QString &settings = {})
{
    return QStringLiteral("signals:\n") + settings
           + QStringLiteral("  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/web\n      every: 1m\n"
                            "      workflows: [ci.yml, Lint]\n      labels: [ci]\n");
}

} // namespace

class TestGitHubActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureFilesOneTaskThenCommentsAndRecovers();
    void commentThatFailsIsOfferedAgain();
    void dailyCapHoldsAndLimitedRunsComeBack();
    void logTail_data();
    void logTail();
};

void TestGitHubActions::failureFilesOneTaskThenCommentsAndRecovers()
{
    FakeExecutables fakes;
    // With the three token variables cleared below, the fake gh is left as the source of the
    // token, which the Authorization check further down confirms.
    fakes.addShared(QStringLiteral("gh"), {}, {{QStringLiteral("auth_token_output"), QStringLiteral("gho_cli_token")}});
    FakeGitHub github;
    SignalFixture f(watchBlock());
    for (const char *name : {"GITHUB_TOKEN", "CORVANE_GITHUB_TOKEN", "GH_TOKEN"})
        f.project.environment.setVariable(name, std::nullopt);
    // Set before the start and the first pass, so the key is known by the time the first task text
    // is written.
    f.project.host.gatewayKey = secret;
    // Newest first: ci.yml failed after two passes; lint.yml is another workflow and is not watched.
    github.runs = {run(101, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("failure"), QStringLiteral("CI\nnightly")),
                   run(100, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("success")),
                   run(99, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("success")),
                   run(98, QStringLiteral(".github/workflows/deploy.yml"), QStringLiteral("failure"), QStringLiteral("Deploy"))};
    f.start();
    f.pass();

    // One task for run 101 alone: the older passes file nothing, and the failed deploy run matches
    // neither entry of the workflows list.
    QCOMPARE(f.filing->drafts.size(), 1);
    const IssueDraft &task = f.filing->drafts.first();
    // The line break in the workflow name becomes a space in the title, while the description
    // keeps it.
    QCOMPARE(task.title, QStringLiteral("CI failing: CI nightly on main"));
    QCOMPARE(task.priority, 2);
    QCOMPARE(task.labels, QStringList{QStringLiteral("ci")});
    const QString text = *task.description;
    QVERIFY(text.startsWith(QStringLiteral("CI is failing on `main` in acme/web. Find the cause, fix it, and hand off.")));
    QVERIFY(text.contains(QStringLiteral("Workflow: CI\nnightly (`.github/workflows/ci.yml`)\nBranch: main\nCommit: 0123456789\n")));
    // Timed-out jobs count as failed and cancelled ones don't, so lint is missing. A step is named
    // only where one is known to have failed.
    QVERIFY(text.contains(QStringLiteral("Failed jobs: unit (step: Test); e2e; docs\n")));
    QVERIFY(text.contains(QStringLiteral("--- unit: last log lines ---\n##[error] assertion failed in /repos/acme/web/actions/jobs/1/logs")));
    QVERIFY(text.contains(QStringLiteral("--- e2e: last log lines ---")));
    // Three jobs failed but only the first two get a log tail, so docs is named in the list
    // without a section of its own.
    QVERIFY(!text.contains(QStringLiteral("--- docs:")));
    // A zero-width space after the first backtick breaks up the fence, so a commit message can't
    // close the block it is quoted in.
    QVERIFY(text.contains(QStringLiteral("Fix `\u200B`` the parser")));
    QVERIFY(!text.contains(secret));
    // Two log requests for three failed jobs: the third log is not even fetched, rather than
    // fetched and dropped.
    QCOMPARE(github.requestsFor("/logs"), 2);
    QCOMPARE(github.requestsFor("/jobs"), 1);
    // The run list is asked for first, limited to the branch and without pull request runs, so a
    // failing pull request files no task.
    const RecordedRequest first = github.server.requests().first();
    QCOMPARE(first.header("Authorization"), QByteArray("Bearer gho_cli_token"));
    QCOMPARE(first.query().queryItemValue(QStringLiteral("branch")), QStringLiteral("main"));
    QCOMPARE(first.query().queryItemValue(QStringLiteral("exclude_pull_requests")), QStringLiteral("true"));

    // The same run again: seen, nothing asked about it.
    f.pass(60 * 1000);
    // Still one request: run 101 is in the ledger's seen list, so its jobs are not looked up a
    // second time.
    QCOMPARE(github.requestsFor("/jobs"), 1);

    // A second failure of the same workflow while the task is open: a comment, not a task.
    github.runs.prepend(run(102, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("timed_out")));
    f.pass(60 * 1000);
    QCOMPARE(f.filing->drafts.size(), 1);
    // The comment goes to the task already open for this workflow and branch, and gives the run's
    // own conclusion, timed_out, instead of a general word for failure.
    QCOMPARE(f.filing->comments, QStringList{QStringLiteral("CRV-1|🤖 Plindor: still failing — CI run https://example.test/runs/102 "
                                                             "(timed_out, commit 0123456789).")});

    // Passing again: one recovery comment, and no second one for the next pass.
    github.runs.prepend(run(103, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("success")));
    f.pass(60 * 1000);
    github.runs.prepend(run(104, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("success")));
    f.pass(60 * 1000);
    QCOMPARE(f.filing->comments.size(), 2);
    QCOMPARE(f.filing->comments.last(), QStringLiteral("CRV-1|🤖 Plindor: CI passed again on main (https://example.test/runs/103)."));
    // The open entry is keyed by watch name, workflow path and branch. It stays after the recovery
    // with recovered set, which is what keeps run 104 from bringing a second comment.
    QCOMPARE(f.ledger().open.value(QStringLiteral("ci:.github/workflows/ci.yml:main")).recovered, true);
    // Runs are noted from the failure on, oldest first. The passes before it, 99 and 100, and the
    // unwatched run 98 are not in the list.
    QCOMPARE(f.ledger().seen.value(QStringLiteral("ci")),
             (QStringList{QStringLiteral("101"), QStringLiteral("102"), QStringLiteral("103"), QStringLiteral("104")}));
}

void TestGitHubActions::commentThatFailsIsOfferedAgain()
{
    FakeGitHub github;
    SignalFixture f(watchBlock());
    // Here the token comes from the environment, so this test needs no fake gh.
    f.project.environment.setVariable("GITHUB_TOKEN", QStringLiteral("ghs_env_token"));
    github.runs = {run(101, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("failure"))};
    f.start();
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 1);

    github.runs.prepend(run(102, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("success")));
    // Makes the tracker refuse the recovery comment, while the poll itself goes on working.
    f.filing->failComment = QStringLiteral("tracker is down");
    f.pass(60 * 1000);
    QVERIFY(f.filing->comments.isEmpty());
    // Neither the recovered mark nor the seen entry may be written before the comment gets
    // through. If either were, the next poll would pass over run 102 and the task would never hear
    // of the recovery.
    QVERIFY(!f.ledger().open.value(QStringLiteral("ci:.github/workflows/ci.yml:main")).recovered.has_value());
    QVERIFY(!f.ledger().seen.value(QStringLiteral("ci")).contains(QStringLiteral("102")));
    QCOMPARE(f.logs(QStringLiteral("action=signal outcome=comment_failed signal=ci task=CRV-1 reason=tracker_request: tracker is down")).size(), 1);

    // The run list is unchanged, so the comment that now arrives can only come from run 102 being
    // offered again.
    f.filing->failComment.reset();
    f.pass(60 * 1000);
    QCOMPARE(f.filing->comments, QStringList{QStringLiteral("CRV-1|🤖 Plindor: CI passed again on main (https://example.test/runs/102).")});
    QCOMPARE(f.ledger().open.value(QStringLiteral("ci:.github/workflows/ci.yml:main")).recovered, true);
}

void TestGitHubActions::dailyCapHoldsAndLimitedRunsComeBack()
{
    FakeGitHub github;
    SignalFixture f(watchBlock(QStringLiteral("  max_tasks_per_day: 1\n")));
    f.project.environment.setVariable("GITHUB_TOKEN", QStringLiteral("ghs_env_token"));
    // Lint has the newer run and comes first in the list, yet the one task the cap allows goes to
    // ci.yml, so the filing order does not follow the API's order.
    github.runs = {run(201, QStringLiteral(".github/workflows/lint.yml"), QStringLiteral("failure"), QStringLiteral("Lint")),
                   run(101, QStringLiteral(".github/workflows/ci.yml"), QStringLiteral("failure"))};
    f.start();
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 1);
    QCOMPARE(f.filing->drafts.first().title, QStringLiteral("CI failing: CI on main")); // ci.yml sorts first
    QCOMPARE(f.ledger().errors.value(QStringLiteral("ci")), QStringLiteral("daily limit reached (signals.max_tasks_per_day: 1)"));
    // A run turned away by the cap stays out of the seen list, or it would be lost instead of
    // filed the next day.
    QVERIFY(!f.ledger().seen.value(QStringLiteral("ci")).contains(QStringLiteral("201")));

    // Still the same day: reported again and limited again. The successful poll cleared the
    // stored limit first, so the limit is logged once per poll.
    f.pass(60 * 1000);
    QCOMPARE(f.filing->drafts.size(), 1);
    QCOMPARE(f.logs(QStringLiteral("action=signal_watch outcome=recovered signal=ci")).size(), 1);
    QCOMPARE(f.logs(QStringLiteral("action=signal outcome=limited signal=ci")).size(), 2);

    // The cap counts by day, so a pass 24 hours later has a fresh allowance and files the Lint
    // failure that was held back.
    f.pass(86400 * 1000);
    QCOMPARE(f.filing->drafts.size(), 2);
    QCOMPARE(f.filing->drafts.last().title, QStringLiteral("CI failing: Lint on main"));
}

void TestGitHubActions::logTail_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("tail");
    QByteArray many;
    // The last line gets no newline, so the log has exactly 200 lines, and keeping 60 starts at
    // 200 - 60 + 1 = 141.
    for (int i = 1; i <= 200; ++i)
        many += "line " + QByteArray::number(i) + (i < 200 ? "\n" : "");
    QStringList last60;
    for (int i = 141; i <= 200; ++i)
        last60.append(QStringLiteral("line ") + QString::number(i));
    QTest::newRow("200 lines keep the last 60") << many << last60.join(QLatin1Char('\n'));
    // Only a leading time stamp is dropped. A line without one stays whole, as does the final
    // newline.
    QTest::newRow("time stamps dropped") << QByteArray("2026-03-10T11:59:58.1234567Z npm test\nshort-line kept whole\n")
                                         << QStringLiteral("npm test\nshort-line kept whole\n");
    // A time stamp such as 2026-03-10 has a hyphen in fifth place. This line starts with a long
    // word too, but has a 5 there, so nothing is cut.
    QTest::newRow("fifth character not a hyphen") << QByteArray("12345678901234567890123456789 0 stays")
                                                  << QStringLiteral("12345678901234567890123456789 0 stays");
    // The log is 70005 bytes long, of which the last 64000 are kept, so "head" and the first 6000
    // x go.
    QByteArray huge(70000, 'x');
    huge.prepend("head\n");
    QTest::newRow("cut at the front") << huge << QString(64000, QLatin1Char('x'));
}

void TestGitHubActions::logTail()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, tail);
    QCOMPARE(GitHubActionsWatcher::tailOfLog(log), tail);
}

PLINDOR_TEST_MAIN(TestGitHubActions)
#include "tst_githubactions.moc"
