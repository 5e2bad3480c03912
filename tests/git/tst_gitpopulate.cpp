/*
 * Runs createTaskWorkspace against real git repositories and checks where the new workspace
 * starts, what it logs and which git commands it takes. A case builds a DeliveryFixture, prepares
 * the project repository, runs the task to its end through runTask, then reads back the result,
 * the collected log records and the refs. Where a git wrapper is installed, it records the
 * commands per folder or makes chosen ones fail. Setup has to come before the task, since the
 * workspace is cut from the project's refs as they stand at that moment.
 */
#include "DeliveryFixture.h"

#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Returns full ref names, so origin/HEAD shows up next to real branches. Empty parts are dropped
// so that a repository without such refs gives an empty list and not a list holding one empty
// string.
QStringList remoteBranches(const QString &repository)
{
    return git(repository, {"for-each-ref", "--format=%(refname)", "refs/remotes/origin"}).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestGitPopulate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The project folder exists but was never initialised. That counts as a skip, not an error:
    // the result is ok, one warning is logged and the workspace stays empty, hidden entries such
    // as .git included.
    void notARepository()
    {
        DeliveryFixture f;
        QDir().mkpath(f.project());
        QDir().mkpath(f.workspace());
        const auto result = runTask(f.delivery().createTaskWorkspace(f.workspace(), DeliveryFixture::issue()));
        QVERIFY(result.ok());
        QCOMPARE(*f.logs, QStringList({"warning action=git_workspace outcome=skipped "
                                       "reason=project_not_a_git_repository issue_identifier=CRV-1"}));
        QVERIFY(QDir(f.workspace()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void singleBranchCloneOfTheLocalBase()
    {
        DeliveryFixture f;
        const QString first = initRepository(f.project());
        // A second branch makes the kind of clone visible: a full clone would add
        // refs/remotes/origin/other to the list checked below. It is created before the next
        // commit, so it also points at a different commit than main.
        git(f.project(), {"branch", "other"});
        const QString tip = commitFile(f.project(), "a.txt", "a");
        installGitWrapper(f.fake());
        const QString ws = f.workspace();
        QDir().mkpath(ws);
        const QString refsBefore = git(f.project(), {"for-each-ref"});

        const auto result = runTask(f.delivery().createTaskWorkspace(ws, DeliveryFixture::issue()));
        QVERIFY2(result.ok(), qPrintable(result.error().description()));
        QCOMPARE(*f.logs, QStringList({"info action=git_workspace outcome=created issue_identifier=CRV-1 "
                                       "branch=roduvize/crv-1 start=origin/main"}));
        QCOMPARE(git(ws, {"symbolic-ref", "HEAD"}), "refs/heads/roduvize/crv-1");
        QCOMPARE(revParse(ws, "HEAD"), tip);
        QCOMPARE(remoteBranches(ws), QStringList({"refs/remotes/origin/HEAD", "refs/remotes/origin/main"}));
        // git config exits with 1 when the key is not set, so the exact code tells a missing
        // upstream from other failures.
        QCOMPARE(gitRun(ws, {"config", "branch.roduvize/crv-1.remote"}).exitCode, 1); // no upstream
        QCOMPARE(git(f.project(), {"for-each-ref"}), refsBefore); // nothing written there

        const QString top = f.project();
        // The list is compared whole, so order and repeats count. The project has no origin/HEAD
        // to name a default branch, and main is then looked up twice before the clone. Any added,
        // dropped or reordered git call in the project has to be reflected here.
        QCOMPARE(gitCommandsIn(f.fake(), top),
                 QList<QStringList>({{"rev-parse", "--show-toplevel"},
                                     {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"},
                                     {"rev-parse", "--verify", "--quiet", "refs/heads/main^{commit}"},
                                     {"rev-parse", "--verify", "--quiet", "refs/heads/main^{commit}"},
                                     {"clone", "--no-local", "--quiet", "--single-branch", "--branch", "main", "--", top, ws},
                                     {"rev-parse", "--verify", "--quiet", "refs/heads/roduvize/crv-1^{commit}"}}));
        // Inside the clone the task branch is looked for first and the base second; the first one
        // found becomes the start. Here the project has no roduvize/crv-1, so origin/main wins.
        // The --no-track option is what keeps the upstream unset.
        QCOMPARE(gitCommandsIn(f.fake(), ws),
                 QList<QStringList>({{"rev-parse", "--verify", "--quiet", "refs/remotes/origin/roduvize/crv-1^{commit}"},
                                     {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/main^{commit}"},
                                     {"checkout", "--quiet", "--no-track", "-b", "roduvize/crv-1", "origin/main"}}));
        Q_UNUSED(first);
    }

    void savedTaskBranchIsTheStart_data()
    {
        // With localBase the base is main, and a single-branch clone of main does not contain
        // feature/x, so it has to be fetched separately. Without it the base is a develop that
        // does not exist, the clone is full and feature/x arrives with it. Both routes must end at
        // the same start.
        QTest::addColumn<bool>("localBase");
        QTest::newRow("single-branch clone, fetched") << true;
        QTest::newRow("full clone, already there") << false;
    }
    void savedTaskBranchIsTheStart()
    {
        QFETCH(bool, localBase);
        DeliveryFixture f;
        initRepository(f.project());
        git(f.project(), {"checkout", "--quiet", "-b", "feature/x"});
        const QString saved = commitFile(f.project(), "b.txt", "b");
        // Going back to main leaves it one commit behind feature/x. HEAD of the workspace can then
        // equal the saved commit only if the saved branch was used, not the base or the project's
        // current branch.
        git(f.project(), {"checkout", "--quiet", "main"});
        GitDelivery d = f.delivery();
        if (!localBase)
            d.settings.base = "develop";
        QDir().mkpath(f.workspace());

        const auto result = runTask(d.createTaskWorkspace(f.workspace(), DeliveryFixture::issue("CRV-1", "feature/x")));
        QVERIFY2(result.ok(), qPrintable(result.error().description()));
        // value(0) gives an empty string when nothing was logged, so a missing record fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(f.logs->value(0), "info action=git_workspace outcome=created issue_identifier=CRV-1 branch=feature/x "
                                   "start=origin/feature/x");
        QCOMPARE(revParse(f.workspace(), "HEAD"), saved);
        QCOMPARE(gitRun(f.workspace(), {"config", "branch.feature/x.remote"}).exitCode, 1);
    }

    void baseWithoutLocalBranch_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("start");
        // When the project has no local branch for the base, the start is looked up in the full
        // clone: develop is found there as origin/develop. A trunk that exists nowhere falls back
        // to the clone's HEAD.
        QTest::newRow("in the clone") << "develop" << "origin/develop";
        QTest::newRow("nowhere") << "trunk" << "HEAD";
    }
    void baseWithoutLocalBranch()
    {
        QFETCH(QString, base);
        QFETCH(QString, start);
        DeliveryFixture f;
        initRepository(f.project());
        git(f.project(), {"branch", "other"});
        // The clone gets origin/develop, while the project's own refs/heads/develop is hidden from
        // the local-base question by a wrapper that answers it with "no".
        git(f.project(), {"branch", "develop"});
        // The rule matches only the lookup of develop, so it has no effect in the trunk row.
        installGitWrapper(f.fake(), {{"refs/heads/develop^{commit}", GitRule::Action::Fail, ""}});
        GitDelivery d = f.delivery();
        d.settings.base = base;
        QDir().mkpath(f.workspace());

        const auto result = runTask(d.createTaskWorkspace(f.workspace(), DeliveryFixture::issue()));
        QVERIFY2(result.ok(), qPrintable(result.error().description()));
        QCOMPARE(f.logs->value(0), "info action=git_workspace outcome=created issue_identifier=CRV-1 "
                                   "branch=roduvize/crv-1 start=" + start);
        QVERIFY(remoteBranches(f.workspace()).contains("refs/remotes/origin/other")); // a full clone
        // develop was branched from main without a further commit, so both rows expect main's
        // commit whichever start was taken.
        QCOMPARE(revParse(f.workspace(), "HEAD"), revParse(f.project(), "main"));
    }

    void refusedBranches_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("base");
        QTest::addColumn<GitDeliveryError>("error");
        // An empty base column leaves the setting untouched. The base is protected whatever its
        // letter case: Feature/Base is refused for the base feature/base, and the error keeps the
        // spelling that was asked for. The last two names are refused for their form: one holds a
        // space, the other would read as an option on a git command line.
        QTest::newRow("main") << "main" << "" << GitDeliveryError::protectedBranch("main");
        QTest::newRow("the base in other case") << "Feature/Base" << "feature/base"
                                                << GitDeliveryError::protectedBranch("Feature/Base");
        QTest::newRow("hotfix") << "hotfix/x" << "" << GitDeliveryError::protectedBranch("hotfix/x");
        QTest::newRow("unsafe") << "a b" << "" << GitDeliveryError::unsafeBranch("a b");
        QTest::newRow("option-like") << "-x" << "" << GitDeliveryError::unsafeBranch("-x");
    }
    void refusedBranches()
    {
        QFETCH(QString, branch);
        QFETCH(QString, base);
        QFETCH(GitDeliveryError, error);
        DeliveryFixture f;
        initRepository(f.project());
        GitDelivery d = f.delivery();
        if (!base.isEmpty())
            d.settings.base = base;
        QDir().mkpath(f.workspace());
        const auto result = runTask(d.createTaskWorkspace(f.workspace(), DeliveryFixture::issue("CRV-1", branch)));
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), error);
        // Nothing may be left behind, so the refusal has to come before the clone.
        QVERIFY(QDir(f.workspace()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void failures_data()
    {
        QTest::addColumn<QList<GitRule>>("rules");
        QTest::addColumn<bool>("savedBranch");
        QTest::addColumn<QString>("message");
        // A command that hangs until its time-out leaves no output, so the message ends right
        // after the colon.
        QTest::newRow("clone times out")
            << QList<GitRule>{{"clone --no-local", GitRule::Action::Hang, ""}} << false << "git clone failed: ";
        QTest::newRow("git vanishes before the clone")
            << QList<GitRule>{{"refs/heads/main^{commit}", GitRule::Action::VanishAfter, ""}} << false
            << "git clone failed: git is not installed";
        // This row needs roduvize/crv-1 in the project, because only an existing task branch is
        // fetched after the single-branch clone. The description keeps git's text with its line
        // break.
        QTest::newRow("fetch of the saved branch")
            << QList<GitRule>{{"fetch --quiet --no-tags origin", GitRule::Action::Fail, "fatal: no\nsecond line"}} << true
            << "git fetch of roduvize/crv-1 failed: fatal: no\nsecond line";
        QTest::newRow("checkout") << QList<GitRule>{{"checkout --quiet", GitRule::Action::Fail, "boom"}} << false
                                  << "git checkout failed: boom";
    }
    void failures()
    {
        QFETCH(QList<GitRule>, rules);
        QFETCH(bool, savedBranch);
        QFETCH(QString, message);
        DeliveryFixture f;
        initRepository(f.project());
        if (savedBranch)
            git(f.project(), {"branch", "roduvize/crv-1"});
        installGitWrapper(f.fake(), rules);
        GitDelivery d = f.delivery();
        d.environment.insert("PATH", f.pathWithoutGit()); // the wrapper is the only git
        // Only the hanging row waits for the limit, so only that one gets a short limit.
        // Shortening it for all rows could make a slow machine fail the clone for the wrong
        // reason.
        if (rules.first().action == GitRule::Action::Hang)
            d.timeouts.clone = 500;
        QDir().mkpath(f.workspace());
        const auto result = runTask(d.createTaskWorkspace(f.workspace(), DeliveryFixture::issue()));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().description(), message);
        QCOMPARE(result.error().kind, GitDeliveryError::Kind::command);
        // A failure is handed back in the result alone; a log record as well would report it
        // twice.
        QVERIFY(f.logs->isEmpty());
    }

    // git itself refuses to clone into a folder that is not empty. Only the start of its message
    // is compared, because the path follows.
    void cloneIntoAFilledFolderFails()
    {
        DeliveryFixture f;
        initRepository(f.project());
        writeFile(f.workspace() + "/left-over", "x");
        const auto result = runTask(f.delivery().createTaskWorkspace(f.workspace(), DeliveryFixture::issue()));
        QVERIFY(!result.ok());
        QVERIFY(result.error().description().startsWith("git clone failed: fatal: destination path"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it;
// without that include the test does not link.
PLINDOR_TEST_MAIN(TestGitPopulate)
#include "tst_gitpopulate.moc"
