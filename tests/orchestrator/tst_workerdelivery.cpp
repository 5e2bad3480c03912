/*
 * Runs a worker from start to finish against a scripted agent and a real git repository, and
 * checks what becomes of the agent's commits. PublishDouble takes the place of the shared publish
 * service, records the calls and answers with a fixed outcome. Each test writes the project,
 * installs the agent, scripts turn 1, installs the double and then calls runOnce(); that order
 * matters because the run reads what was set up before it. Results are read back from the run
 * record, the board comments, the host's notifications and logs, and the repository's branches.
 */
#include "WorkerRunFixture.h"

#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// What a publish was asked to do, and what it answers.
struct PublishDouble
{
    struct Call
    {
        // The mode the delivery carried when publish was called, not the one written in the front
        // matter: a configured `ready` can arrive here as `draft`.
        GitSettings::PullRequest mode;
        std::optional<QString> note;
    };
    // Shared with the installed function, so both see the same list and it stays valid for
    // whichever of the two lives longer.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();

    void install(GitDelivery::PublishOutcome outcome) const
    {
        // Captures sit in the lambda object and not in the coroutine's frame. That is fine here
        // because the body runs to co_return without suspending, so they are read while the call
        // is still in progress.
        WorkerServices::shared().publish = [calls = calls, outcome](GitDelivery delivery, QString, Issue,
                                                                    std::optional<QString> note,
                                                                    std::optional<QString>)
            -> QCoro::Task<GitDelivery::PublishOutcome> {
            calls->append({delivery.settings.pullRequest, note});
            co_return outcome;
        };
    }
};

const QString prURL = QStringLiteral("https://forge.example/demo/pull/7");

} // namespace

// The publish service is one object for the whole process, so each test installs its own double
// before its run instead of relying on what an earlier one left there.
class TestWorkerDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handOffOutcomes_data();
    void handOffOutcomes();
    void checksThatBlockOnlySave();
    void workLeftUnhandedIsOnlySaved_data();
    void workLeftUnhandedIsOnlySaved();
};

// A hand-off with `push` on publishes; what the publish reports decides the comment, the
// notification and the entry's delivery text.
void TestWorkerDelivery::handOffOutcomes_data()
{
    // `outcome` is what the double answers; `mode`, `comments` and `notifications` are what the
    // worker should make of it. Comments are compared by their beginning, notifications as a
    // whole.
    QTest::addColumn<QString>("frontMatter");
    QTest::addColumn<GitDelivery::PublishOutcome>("outcome");
    QTest::addColumn<GitSettings::PullRequest>("mode");
    QTest::addColumn<QStringList>("comments");
    QTest::addColumn<QStringList>("notifications");

    const QString push = QStringLiteral("git:\n  push: true\n  pull_request: ready\n");
    QTest::newRow("pull request opened") << push << GitDelivery::PublishOutcome::pullRequest(prURL, true, "roduvize/crv-1")
                                         << GitSettings::PullRequest::ready
                                         << QStringList{"\U0001F916 Plindor opened a pull request for review: " + prURL}
                                         << QStringList{"CRV-1 is ready for review | " + prURL};
    // The front matter still asks for `ready`, but the failing check turns the request into a
    // draft. The failure is reported first, on the board and as a notification, and the pull
    // request after it.
    QTest::newRow("failing checks make it a draft")
        << push + "verify:\n  checks:\n    - name: lint\n      run: exit 1\n  fix_turns: 0\n"
        << GitDelivery::PublishOutcome::pullRequest(prURL, true, "roduvize/crv-1") << GitSettings::PullRequest::draft
        << QStringList{"\U0001F916 Plindor: \u274C Checks failing",
                       "\U0001F916 Plindor opened a draft pull request for review: " + prURL}
        << QStringList{"CRV-1: checks failing | lint", "CRV-1 is ready for review | " + prURL};
    // The second argument tells an opened pull request from an updated one. An update is silent:
    // no comment and no notification.
    QTest::newRow("pull request updated") << push << GitDelivery::PublishOutcome::pullRequest(prURL, false, "roduvize/crv-1")
                                          << GitSettings::PullRequest::ready << QStringList() << QStringList();
    // A failed publish reaches the user through a notification with the reason, while the board
    // gets no comment.
    QTest::newRow("publish failed") << push << GitDelivery::PublishOutcome::failed("push rejected")
                                    << GitSettings::PullRequest::ready << QStringList()
                                    << QStringList{"CRV-1: branch not published | push rejected"};
}

void TestWorkerDelivery::handOffOutcomes()
{
    QFETCH(QString, frontMatter);
    QFETCH(GitDelivery::PublishOutcome, outcome);
    QFETCH(GitSettings::PullRequest, mode);
    QFETCH(QStringList, comments);
    QFETCH(QStringList, notifications);

    WorkerRunFixture f;
    f.writeProject(frontMatter);
    f.installAgent(agentTurn(1, QStringLiteral("Fixed the login form.")));
    // The script commits a file and the issue moves to Human Review, which is what makes this run
    // a hand-off.
    f.writeTurn(1, WorkerRunFixture::commitScript("login.txt", "Fix login"), QStringLiteral("Human Review"));
    PublishDouble publish;
    publish.install(outcome);
    QVERIFY(f.runOnce());

    const RunRecord run = f.lastRun();
    // The run succeeds in every row, even when publishing failed: delivery is recorded separately
    // from the outcome.
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(publish.calls->size(), 1);
    QCOMPARE(publish.calls->first().mode, mode);
    // Without a comment of its own the agent's last message is the summary.
    QVERIFY(publish.calls->first().note);
    QVERIFY(publish.calls->first().note->startsWith("Fixed the login form."));
    QCOMPARE(run.delivery, outcome.summary());
    // Compared before the loop because a failed QCOMPARE leaves the test, which keeps the index
    // below inside both lists.
    QCOMPARE(f.boardComments().size(), comments.size());
    for (int i = 0; i < comments.size(); ++i)
        QVERIFY2(f.boardComments()[i].startsWith(comments[i]), qPrintable(f.boardComments()[i]));
    QCOMPARE(f.host.notifications, notifications);
    if (outcome.kind == GitDelivery::PublishOutcome::Kind::pullRequest) {
        QCOMPARE(run.pullRequestURL, prURL);
        // The orchestrator keeps the link by issue id, not by the CRV-1 identifier used in
        // messages.
        QCOMPARE(f.orchestrator->pullRequests().value("issue-1"), prURL);
    }
    const QString level = outcome.kind == GitDelivery::PublishOutcome::Kind::failed ? "warning" : "info";
    // The log line may arrive after the run has returned, so it is waited for; once exactly one is
    // there, first() below has something to read.
    QVERIFY(waitUntil([&] { return f.host.logsMatching("action=git_publish").size() == 1; }));
    QVERIFY(f.host.logsMatching("action=git_publish").first().startsWith(level));
}

// With `on_failure: block` a failing check stops the publish but not the saving: the commit still
// ends up on the issue's branch, and the delivery text says why nothing was published.
void TestWorkerDelivery::checksThatBlockOnlySave()
{
    WorkerRunFixture f;
    f.writeProject("git:\n  push: true\nverify:\n  on_failure: block\n  fix_turns: 0\n  checks:\n    - name: lint\n"
                   "      run: exit 1\n");
    f.installAgent(agentTurn(1));
    f.writeTurn(1, WorkerRunFixture::commitScript("login.txt", "Fix login"), QStringLiteral("Human Review"));
    PublishDouble publish;
    // The double would report success, so the empty call list below shows that the worker itself
    // held back.
    publish.install(GitDelivery::PublishOutcome::pullRequest(prURL, true, "x"));
    QVERIFY(f.runOnce());

    QVERIFY(publish.calls->isEmpty());
    const RunRecord run = f.lastRun();
    QVERIFY(run.delivery);
    QVERIFY2(run.delivery->startsWith("not published: checks failing (verify.on_failure: block); "),
             qPrintable(*run.delivery));
    QCOMPARE(f.host.notifications, QStringList{"CRV-1: checks failing | lint"});
    QCOMPARE(f.boardComments().size(), 1);
    // Reads the newest commit subject on the branch in the project's repository, which proves that
    // the work left the workspace.
    QCOMPARE(git(f.repo, {"log", "--format=%s", "-1", "roduvize/crv-1"}), QStringLiteral("Fix login"));
}

// Work that is not handed off is saved when `save` is on, and never published.
void TestWorkerDelivery::workLeftUnhandedIsOnlySaved_data()
{
    QTest::addColumn<QString>("frontMatter");
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::optional<QString>>("state");
    QTest::addColumn<bool>("saved");

    const QString commit = WorkerRunFixture::commitScript("login.txt", "Fix login");
    // The check would fail, yet the test expects no comment and no notification for an issue moved
    // straight to Done.
    QTest::newRow("moved to a terminal state") << "git:\n  push: true\nverify:\n  checks:\n    - run: exit 1\n" << commit
                                               << std::optional<QString>("Done") << true;
    // No state is given, so the issue stays active and the run ends on its turn limit.
    QTest::newRow("still active at max_turns") << "agent:\n  max_turns: 1\n" << commit << std::optional<QString>()
                                               << true;
    QTest::newRow("save off") << "agent:\n  max_turns: 1\ngit:\n  save: false\n" << commit << std::optional<QString>()
                              << false;
    // The script `true` succeeds without a commit, so there is nothing to put on a branch even
    // though saving is on.
    QTest::newRow("nothing committed") << "agent:\n  max_turns: 1\n" << QStringLiteral("true")
                                       << std::optional<QString>() << false;
}

void TestWorkerDelivery::workLeftUnhandedIsOnlySaved()
{
    QFETCH(QString, frontMatter);
    QFETCH(QString, script);
    QFETCH(std::optional<QString>, state);
    QFETCH(bool, saved);

    WorkerRunFixture f;
    f.writeProject(frontMatter);
    f.installAgent(agentTurn(1));
    f.writeTurn(1, script, state);
    PublishDouble publish;
    publish.install(GitDelivery::PublishOutcome::pullRequest(prURL, true, "x"));
    QVERIFY(f.runOnce());

    QVERIFY(publish.calls->isEmpty());
    QVERIFY(f.boardComments().isEmpty());
    QVERIFY(f.host.notifications.isEmpty());
    // The branch exists exactly when work was saved; an empty answer from revParse stands for a
    // missing ref.
    QCOMPARE(!revParse(f.repo, "refs/heads/roduvize/crv-1").isEmpty(), saved);
    // `saved` cannot serve here, because it is false in two rows that differ: with nothing
    // committed the run still gets a delivery text, with saving off it gets none.
    const bool saveOff = frontMatter.contains("save: false");
    QCOMPARE(f.lastRun().delivery.has_value(), !saveOff);
}

PLINDOR_TEST_MAIN(TestWorkerDelivery)
#include "tst_workerdelivery.moc"
