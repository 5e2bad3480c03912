/*
 * Checks how commits made in a workspace are saved to a branch of the project, and above all when
 * that branch must not be moved. SaveSetup supplies the project, the workspace and the delivery; a
 * case arranges the project's branch, commits in the workspace, calls save() and compares the
 * outcome with the refs. Work that cannot go onto the branch is kept under refs/corvane/saved/,
 * followed by the branch and a stamp, and reported as diverged.
 */
#include "SaveSetup.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;
using Outcome = GitDelivery::SaveOutcome;

class TestGitRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkedOutBranchIsNeverMoved_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("current branch of the main checkout") << "main checkout";
        QTest::newRow("branch of a linked worktree") << "linked worktree";
        QTest::newRow("unborn branch of the main checkout") << "unborn";
        // If the worktrees cannot be listed, nobody knows whether the branch is checked out, and
        // the save then has to act as if it were.
        QTest::newRow("listing fails") << "listing fails";
    }

    void checkedOutBranchIsNeverMoved()
    {
        QFETCH(QString, situation);
        SaveSetup s;
        const QString before = revParse(s.f.project(), "main");
        if (situation == "main checkout") {
            git(s.f.project(), {"checkout", "--quiet", "-b", branch});
        } else if (situation == "linked worktree") {
            git(s.f.project(), {"branch", branch});
            git(s.f.project(), {"worktree", "add", "--quiet", s.f.root() + "/linked", branch});
        } else if (situation == "unborn") {
            // HEAD now names a branch that has no commit yet. No ref exists for it, so a plain ref
            // lookup would miss that it is checked out.
            git(s.f.project(), {"symbolic-ref", "HEAD", "refs/heads/" + branch});
        } else {
            s.wrapGit({{"worktree list", GitRule::Action::Fail, "fatal: cannot list"}});
        }
        const QString tip = commitFile(s.ws, "a.txt", "1"); // descends from the project's copy
        const QString kept = "refs/corvane/saved/" + branch + "/" + stamp;
        QCOMPARE(s.save(), Outcome::diverged(branch, kept));
        QCOMPARE(revParse(s.f.project(), kept), tip);
        // In the first two situations the branch was created at main and must still be there. In
        // the other two it never existed, and the save must not create it.
        const bool existed = situation == "main checkout" || situation == "linked worktree";
        QCOMPARE(s.saved(), existed ? before : QString());
    }

    void concurrentMoveIsRefused_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("created after the lookup") << false;
        QTest::newRow("moved after the lookup") << true;
    }

    void concurrentMoveIsRefused()
    {
        QFETCH(bool, existing);
        SaveSetup s;
        if (existing)
            git(s.f.project(), {"branch", branch});
        // A commit other than the workspace's tip, so the checks below can tell whose write
        // survived.
        const QString theirs = looseCommit(s.f.project(), "main", "someone else");
        // Someone writes the branch while the save imports, after its lookup.
        s.wrapGit({{"pack-objects", GitRule::Action::RunBefore,
                                        FakeExecutables::shellQuote(realGit()) + " -C " + FakeExecutables::shellQuote(s.top)
                                            + " update-ref refs/heads/" + branch + " " + theirs}});
        const QString tip = commitFile(s.ws, "a.txt", "1");
        // The ref may be written only if it still has the value seen by the lookup, or is still
        // absent. Otherwise the other writer's commit stays on the branch and the workspace's tip
        // goes to the saved ref, so neither is lost.
        QCOMPARE(s.save(), Outcome::diverged(branch, "refs/corvane/saved/" + branch + "/" + stamp));
        QCOMPARE(s.saved(), theirs);
        QCOMPARE(revParse(s.f.project(), "refs/corvane/saved/" + branch + "/" + stamp), tip);
    }

    // The commit does descend from the branch, so a finished test would allow the move. No answer
    // in time counts as no, and the branch stays at main.
    void slowAncestryTestCountsAsDiverged()
    {
        SaveSetup s;
        git(s.f.project(), {"branch", branch});
        s.wrapGit({{"merge-base --is-ancestor", GitRule::Action::Hang}});
        s.d.timeouts.ancestry = 300;
        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save().kind, Outcome::Kind::diverged);
        QCOMPARE(s.saved(), revParse(s.f.project(), "main"));
    }

    void divergedCopiesNeverOverwriteEachOther()
    {
        SaveSetup s;
        // The branch gets a commit the workspace does not have, so every save below diverges.
        git(s.f.project(), {"update-ref", "refs/heads/" + branch, looseCommit(s.f.project(), "main")});
        const QString kept = "refs/corvane/saved/" + branch + "/" + stamp;
        const QString c1 = commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save(), Outcome::diverged(branch, kept));
        const QString c2 = commitFile(s.ws, "a.txt", "2");
        QCOMPARE(s.save(), Outcome::diverged(branch, kept + "-2"));
        // Occupies the next free name by hand. The stamp is the same for all saves, so the names
        // collide: the first save takes the plain name, the second -2, and the third has to skip
        // the taken -3 and use -4.
        git(s.f.project(), {"update-ref", kept + "-3", c1});
        const QString c3 = commitFile(s.ws, "a.txt", "3");
        QCOMPARE(s.save(), Outcome::diverged(branch, kept + "-4"));
        QCOMPARE(revParse(s.f.project(), kept), c1);
        QCOMPARE(revParse(s.f.project(), kept + "-2"), c2);
        QCOMPARE(revParse(s.f.project(), kept + "-4"), c3);
    }

    void refusedSavedRefWrite()
    {
        SaveSetup s;
        git(s.f.project(), {"update-ref", "refs/heads/" + branch, looseCommit(s.f.project(), "main")});
        // Git cannot hold a ref and other refs beneath the same name, so the stamped ref cannot be
        // created under this one.
        git(s.f.project(), {"update-ref", "refs/corvane/saved/" + branch, "main"}); // where the folder must go
        commitFile(s.ws, "a.txt", "1");
        const Outcome outcome = s.save();
        QCOMPARE(outcome.kind, Outcome::Kind::failed);
        QVERIFY2(outcome.text.startsWith("could not record refs/corvane/saved/" + branch + "/" + stamp + ": "),
                 qPrintable(outcome.text));
        QVERIFY(outcome.text.contains("refs/corvane/saved/" + branch + "' exists"));
        // git's error is folded into a single line, and the temporary incoming ref is removed
        // although the save failed.
        QVERIFY(!outcome.text.contains('\n'));
        QVERIFY(s.incoming().isEmpty());
    }

    void missingIncomingRef()
    {
        SaveSetup s;
        // Calls the recording step directly with an incoming ref that does not exist. It has to
        // report a failure rather than touch the branch.
        QCOMPARE(runTask(s.d.recordSavedBranch("refs/corvane/incoming/none", "refs/heads/" + branch, branch, s.top)),
                 Outcome::failed("imported branch has no commit"));
    }
};

QTEST_GUILESS_MAIN(TestGitRecord)
#include "tst_gitrecord.moc"
