/*
 * Saves a task branch from a workspace into the project's repository and checks both the reported
 * outcome and the refs left behind. Commits arrive in one of two ways: on the host, by packing the
 * workspace's objects into the project, or through a bundle made in a docker container. A remote
 * sandbox is a further route, tested here for its early answers. Tests prepare a workspace, save,
 * then compare the outcome with the project's refs and, where it matters, the recorded git and
 * docker calls. Incoming refs and scratch files must be gone afterwards.
 */
#include "SaveSetup.h"

#include "model/SanitizedKey.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;
using Outcome = GitDelivery::SaveOutcome;
using Reason = Outcome::Reason;

namespace {

// A remote sandbox whose every command ends as `result` says.
struct AnsweringRunner : SandboxRunner
{
    // Set by the test before the save; run ignores its arguments and gives back a copy.
    SandboxRunResult result;
    QCoro::Task<SandboxRunResult> run(QStringList, QString, QMap<QString, QString>, std::optional<QByteArray>, int) const override
    {
        co_return result;
    }
};

// Hands out one shared runner whatever is asked for, so a result set on it after construction
// decides what the save sees.
struct AnsweringSandbox : SandboxTarget
{
    std::shared_ptr<AnsweringRunner> runner = std::make_shared<AnsweringRunner>();
    std::shared_ptr<const SandboxRunner> runnerFor(const QString &) const override { return runner; }
};

} // namespace

class TestGitSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Also called directly by other _data slots that need both routes, so their tests must fetch
    // the same column name, dockerized.
    void branchLife_data()
    {
        QTest::addColumn<bool>("dockerized");
        QTest::newRow("host") << false;
        QTest::newRow("docker") << true;
    }
    void branchLife()
    {
        QFETCH(bool, dockerized);
        SaveSetup s(dockerized);
        s.wrapGit();
        const QString base = revParse(s.f.project(), "main");
        QCOMPARE(s.save(), Outcome::nothingToSave(Reason::nothingBeyondBase, "no commits beyond main"));

        // Creation.
        commitFile(s.ws, "a.txt", "1");
        const QString c2 = commitFile(s.ws, "a.txt", "2");
        QCOMPARE(s.save(), Outcome::saved(branch, c2, true));
        QCOMPARE(s.saved(), c2);
        QCOMPARE(lastReflogMessage(s.f.project(), "refs/heads/" + branch), "corvane: save task branch");
        QVERIFY(s.incoming().isEmpty());
        QVERIFY(s.f.ioIsEmpty());
        if (dockerized) {
            // value(0) gives an empty entry when docker was not called, so the checks below fail
            // instead of reading out of range.
            const QStringList docker = s.f.fake().invocations("docker").value(0).args;
            QVERIFY(docker.contains(s.ws + ":/workspace:ro"));
            // indexOf matches whole arguments, so the mount string is passed over and the
            // comparison starts after the separate /workspace argument. The ^ entry leaves out
            // history that main already has.
            QCOMPARE(docker.mid(docker.indexOf("/workspace") + 1),
                     QStringList({"bundle", "create", "--quiet", "/io/save.bundle", "refs/heads/" + branch, "^" + base}));
        }

        // Already saved: no import at all.
        s.f.fake().clearInvocations("git");
        // Cleared so that the checks below see the repeated save alone. It makes no docker call,
        // so entry 0 further down belongs to the fast-forward save.
        s.f.fake().clearInvocations("docker");
        QCOMPARE(s.save(), Outcome::saved(branch, c2, false));
        QVERIFY(s.f.fake().invocations("docker").isEmpty());
        for (const QStringList &command : gitCommandsIn(s.f.fake(), s.top))
            QVERIFY(!command.contains("fetch"));

        // Fast-forward.
        const QString c3 = commitFile(s.ws, "a.txt", "3");
        QCOMPARE(s.save(), Outcome::saved(branch, c3, true));
        QCOMPARE(s.saved(), c3);
        if (dockerized) {
            const QStringList docker = s.f.fake().invocations("docker").value(0).args;
            // The project's branch now stands at c2, so c2 is excluded as well and the bundle
            // carries c3 alone.
            QCOMPARE(docker.mid(docker.size() - 2), QStringList({"^" + base, "^" + c2}));
        }

        // Divergence: the project's copy gained a commit the workspace lacks.
        const QString theirs = looseCommit(s.f.project(), c3);
        // This commit and c4 both build on c3, so neither contains the other and the branch cannot
        // simply be moved forward.
        git(s.f.project(), {"update-ref", "refs/heads/" + branch, theirs});
        const QString c4 = commitFile(s.ws, "a.txt", "4");
        const QString kept = "refs/corvane/saved/" + branch + "/" + stamp;
        QCOMPARE(s.save(), Outcome::diverged(branch, kept));
        // The project's branch stays where it was; the workspace's tip c4 is kept under a ref of
        // its own instead.
        QCOMPARE(s.saved(), theirs);
        QCOMPARE(revParse(s.f.project(), kept), c4);
        QCOMPARE(lastReflogMessage(s.f.project(), kept), "corvane: keep diverged task branch");
        QVERIFY(s.incoming().isEmpty());
        QVERIFY(s.f.ioIsEmpty());
    }

    void tipBehindTheSavedCopy_data()
    {
        branchLife_data();
    }
    void tipBehindTheSavedCopy()
    {
        QFETCH(bool, dockerized);
        SaveSetup s(dockerized);
        const QString c1 = commitFile(s.ws, "a.txt", "1");
        commitFile(s.ws, "a.txt", "2");
        QCOMPARE(s.save().kind, Outcome::Kind::saved);
        git(s.ws, {"reset", "--quiet", "--hard", c1});
        // The docker bundle excludes the saved tip, which already contains c1, so nothing is left
        // to pack. The host route reports the same tip as diverged, since moving to c1 would take
        // the branch backwards.
        if (dockerized)
            QCOMPARE(s.save(), Outcome::nothingToSave(Reason::nothingNew, "branch has nothing the project repo doesn't already have"));
        else
            QCOMPARE(s.save(), Outcome::diverged(branch, "refs/corvane/saved/" + branch + "/" + stamp));
        QVERIFY(s.f.ioIsEmpty());
    }

    void earlyOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<Outcome>("outcome");
        const QString unsafe = "workspace git directory failed safety checks: ";
        // A workspace without .git has nothing to save, while a file or link in its place is a
        // failure, though the safety check words its detail alike for all three.
        QTest::newRow("no .git") << "no .git" << Outcome::nothingToSave(Reason::noWorkspaceRepository, "workspace has no git repository");
        QTest::newRow(".git file") << ".git file" << Outcome::failed(unsafe + ".git is missing, a symlink, or a gitdir file");
        QTest::newRow(".git link") << ".git link" << Outcome::failed(unsafe + ".git is missing, a symlink, or a gitdir file");
        QTest::newRow("alternates") << "alternates"
                                    << Outcome::failed(unsafe + ".git/objects/info/alternates points outside the workspace");
        QTest::newRow("project not a repository") << "no project" << Outcome::nothingToSave(Reason::projectNotARepository, "project is not a git repository");
        QTest::newRow("protected branch") << "branch main"
                                          << Outcome::failed("refusing to use protected branch \"main\" as a task branch");
        // The base in this row is feature/base, so protected names are compared without regard to
        // case.
        QTest::newRow("the base in other case") << "branch Feature/Base"
                                                << Outcome::failed("refusing to use protected branch \"Feature/Base\" as a task branch");
        QTest::newRow("unsafe branch") << "branch a..b" << Outcome::failed("refusing unsafe branch name \"a..b\"");
        QTest::newRow("detached") << "detached" << Outcome::nothingToSave(Reason::taskBranchMissing, "no " + branch + " branch in the workspace");
        // HEAD names the task branch but no such ref exists; the answer is the same as for a
        // detached HEAD.
        QTest::newRow("unborn task branch") << "unborn" << Outcome::nothingToSave(Reason::taskBranchMissing, "no " + branch + " branch in the workspace");
        QTest::newRow("another branch") << "feature/y"
                                        << Outcome::nothingToSave(Reason::onAnotherBranch, "only " + branch + " is saved, and the workspace is on feature/y");
        QTest::newRow("remote sandbox") << "cloudflare"
                                        << Outcome::failed("Cloudflare sandbox unreachable: no sandbox for CRV-1");
        // What the sandbox's repository probe answers decides the early outcomes of its save.
        QTest::newRow("sandbox without a repository") << "sandbox 1"
                                                      << Outcome::nothingToSave(Reason::noWorkspaceRepository, "the sandbox has no repository");
        // Exit -1 with this text means there is no repository; the same exit without text, in the
        // next row, means the sandbox could not be reached.
        QTest::newRow("sandbox not running") << "sandbox -1 container is not running"
                                             << Outcome::nothingToSave(Reason::noWorkspaceRepository, "the sandbox has no repository");
        QTest::newRow("sandbox without a status")
            << "sandbox -1"
            << Outcome::failed("Cloudflare sandbox unreachable: no exit status from the sandbox (exit -1); the container may have restarted");
        QTest::newRow("sandbox channel lost") << "sandbox -2 bridge connection failed: reset"
                                              << Outcome::failed("Cloudflare sandbox unreachable: bridge connection failed: reset");
    }
    void earlyOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(Outcome, outcome);
        SaveSetup s;
        // Gives the workspace something to save, so that an early outcome is due to the situation
        // and not to a lack of commits.
        commitFile(s.ws, "a.txt", "1");
        std::optional<QString> issueBranch;
        const QString g = s.ws + "/.git";
        if (situation == "no .git") {
            QDir(g).removeRecursively();
        } else if (situation == ".git file" || situation == ".git link") {
            // The repository stays intact under another name, so the refusal is due to the form of
            // .git and not to damaged contents.
            QVERIFY(QFile::rename(g, s.f.root() + "/moved.git"));
            if (situation == ".git file")
                writeFile(g, "gitdir: " + s.f.root().toUtf8() + "/moved.git\n");
            else
                QVERIFY(QFile::link(s.f.root() + "/moved.git", g));
        } else if (situation == "alternates") {
            writeFile(g + "/objects/info/alternates", s.top.toUtf8() + "/.git/objects\n");
        } else if (situation == "no project") {
            s.d.projectDirectory = s.f.root();
        } else if (situation.startsWith("branch ")) {
            // Skips the seven characters of "branch ", so "branch a..b" asks for a..b. The base
            // set below is not main, which shows that main is protected in its own right.
            issueBranch = situation.mid(7);
            s.d.settings.base = "feature/base";
        } else if (situation == "detached") {
            // Git refuses to delete the branch that is checked out, so HEAD is detached first.
            git(s.ws, {"checkout", "--quiet", "--detach"});
            git(s.ws, {"branch", "-D", branch});
        } else if (situation == "unborn") {
            git(s.ws, {"checkout", "--quiet", "--detach"});
            git(s.ws, {"branch", "-D", branch});
            git(s.ws, {"symbolic-ref", "HEAD", "refs/heads/" + branch});
        } else if (situation == "feature/y") {
            git(s.ws, {"checkout", "--quiet", "-b", "feature/y"});
            git(s.ws, {"branch", "-D", branch});
        } else if (situation == "cloudflare") {
            s.d.cloudflare = std::make_shared<NoSandbox>();
            QDir(s.ws).removeRecursively(); // not looked at
        } else if (situation.startsWith("sandbox ")) {
            const QStringList words = situation.split(' ');
            auto sandbox = std::make_shared<AnsweringSandbox>();
            // Word 1 is the exit status and the rest is the text: "sandbox -2 bridge connection
            // failed: reset" gives -2 and "bridge connection failed: reset". With no further words
            // the text is empty.
            sandbox->runner->result = {words.at(1).toInt(), {}, words.mid(2).join(' ').toUtf8()};
            s.d.cloudflare = sandbox;
            QDir(s.ws).removeRecursively();
        }
        s.wrapGit();

        QCOMPARE(s.save(issueBranch), outcome);
        // None of these outcomes may run git in the workspace, fetch anything or add a branch to
        // the project.
        QVERIFY(gitCommandsIn(s.f.fake(), s.ws).isEmpty());
        for (const QStringList &command : gitCommandsIn(s.f.fake(), s.top))
            QVERIFY2(!command.contains("fetch"), qPrintable(command.join(' ')));
        QVERIFY(s.incoming().isEmpty());
        QCOMPARE(refsBelow(s.f.project(), "refs/heads"), QStringList({"refs/heads/main"}));
    }

    void hostImportArguments_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("plain key") << "CRV-12";
        QTest::newRow("key needing sanitising") << "CRV 12";
    }
    void hostImportArguments()
    {
        QFETCH(QString, key);
        DeliveryFixture f;
        initRepository(f.project());
        installGitWrapper(f.fake());
        const GitDelivery d = f.delivery();
        const QString ws = f.populated(d, key, "feature/x");
        const QString tip = commitFile(ws, "a.txt", "1");
        // A ref name cannot hold a space, so the key goes through sanitizedKey. The check below
        // pins that a plain key is left as it is.
        const QString incoming = "refs/corvane/incoming/" + sanitizedKey(key);
        if (key == "CRV-12")
            QCOMPARE(incoming, "refs/corvane/incoming/CRV-12");
        git(f.project(), {"update-ref", incoming, "main"}); // left behind by an earlier save
        // The list of commands is compared in full later, so those of the setup must not be in it.
        f.fake().clearInvocations("git");
        const auto outcome = runTask(d.saveTaskBranch(ws, DeliveryFixture::issue(key, "feature/x")));
        QCOMPARE(outcome, Outcome::saved("feature/x", tip, true));

        const QString top = QFileInfo(f.project()).canonicalFilePath();
        // Git runs in the project only; it sees the workspace's objects, not its settings.
        QVERIFY(gitCommandsIn(f.fake(), ws).isEmpty());
        const QList<QStringList> commands = gitCommandsIn(f.fake(), top);
        const auto packing = std::find_if(commands.begin(), commands.end(),
                                          [](const QStringList &c) { return c.contains("pack-objects"); });
        QVERIFY(packing != commands.end());
        // The workspace's objects directory is added as an alternate, and git would otherwise use
        // commit-graph and multi-pack-index files found there. The two -c pairs keep it from
        // relying on them.
        QCOMPARE(packing->mid(0, 7), QStringList({"-c", "core.commitGraph=false", "-c", "core.multiPackIndex=false",
                                                  "pack-objects", "--revs", "--quiet"}));
        for (const FakeInvocation &call : f.fake().invocations("git")) {
            // Git splits this variable at colons; an entry in double quotes stays whole even if
            // the path contains one.
            if (call.args.contains("pack-objects"))
                QCOMPARE(call.env.value("GIT_ALTERNATE_OBJECT_DIRECTORIES"), '"' + ws + "/.git/objects\"");
        }
        // With --strict, index-pack stops on broken objects, so they are refused on the way in.
        QVERIFY(commands.contains(QStringList({"index-pack", "--stdin", "--strict"})));
        // One lookup before the import, one transaction after it that also clears the leftover.
        QStringList subcommands;
        // Two -c pairs take up indexes 0 to 3, so the subcommand sits at 4; without them it is at
        // 0.
        for (const QStringList &command : commands)
            subcommands << command.value(command.first() == "-c" ? 4 : 0);
        QCOMPARE(subcommands, QStringList({"rev-parse", "for-each-ref", "pack-objects", "index-pack", "worktree",
                                           "update-ref"}));
        // With --stdin the ref changes form one transaction: the branch is written and the
        // leftover cleared together, or neither happens.
        QCOMPARE(commands.last(), QStringList({"update-ref", "-m", "corvane: save task branch", "--stdin"}));
        QVERIFY(refsBelow(f.project(), "refs/corvane/incoming").isEmpty());
    }

    void corruptObjectIsRefused_data()
    {
        branchLife_data();
    }
    void corruptObjectIsRefused()
    {
        QFETCH(bool, dockerized);
        SaveSetup s(dockerized);
        const QString tree = git(s.ws, {"rev-parse", "HEAD^{tree}"});
        // The author's address has no closing >, which git's object check reports as badEmail.
        // Tree and parent are real, so the address is what trips the check.
        const QByteArray bad = "tree " + tree.toUtf8() + "\nparent " + git(s.ws, {"rev-parse", "HEAD"}).toUtf8()
                               + "\nauthor Bad <bad 1700000000 +0000\ncommitter C <c@example.com> 1700000000 +0000\n\nbad\n";
        // The --literally option skips the format check with which hash-object would refuse this
        // commit.
        const QString id = git(s.ws, {"hash-object", "-t", "commit", "--literally", "-w", "--stdin"}, bad);
        git(s.ws, {"update-ref", "refs/heads/" + branch, id});

        const Outcome outcome = s.save();
        QCOMPARE(outcome.kind, Outcome::Kind::failed);
        QVERIFY2(outcome.text.startsWith(dockerized ? "import of the sandbox bundle failed: "
                                                    : "git fetch from the workspace failed: "),
                 qPrintable(outcome.text));
        QVERIFY2(outcome.text.contains("badEmail"), qPrintable(outcome.text));
        QVERIFY2(outcome.text.contains("\u23CE"), qPrintable(outcome.text)); // git's lines on one line
        QVERIFY(!outcome.text.contains('\n'));
        QCOMPARE(s.saved(), QString());
        QVERIFY(s.incoming().isEmpty());
        QVERIFY(s.f.ioIsEmpty());
    }

    void treeAsTipIsNeverRecorded()
    {
        SaveSetup s;
        commitFile(s.ws, "a.txt", "1");
        // git itself refuses to point a branch at anything but a commit; the agent writes the file.
        writeFile(s.ws + "/.git/refs/heads/" + branch, git(s.ws, {"rev-parse", "HEAD^{tree}"}).toUtf8() + "\n");

        // The id names an existing object of the wrong type, so finding the object is not enough
        // for the save to go through.
        const Outcome outcome = s.save();
        QCOMPARE(outcome.kind, Outcome::Kind::failed);
        QVERIFY2(outcome.text.startsWith("git fetch from the workspace failed: "), qPrintable(outcome.text));
        QCOMPARE(s.saved(), QString());
        // Looks below the whole refs/corvane prefix, so kept copies are covered along with
        // incoming refs.
        QVERIFY(refsBelow(s.f.project(), "refs/corvane").isEmpty());
    }

    void sha256Repository_data()
    {
        branchLife_data();
    }
    void sha256Repository()
    {
        QFETCH(bool, dockerized);
        SaveSetup s(dockerized, "sha256");
        const QString tip = commitFile(s.ws, "a.txt", "1");
        // SHA-256 ids have 64 hex digits instead of 40. The save below is followed by another, so
        // ids of this length are also handled when a saved copy already exists.
        QCOMPARE(tip.size(), 64);
        QCOMPARE(s.save(), Outcome::saved(branch, tip, true));
        QCOMPARE(s.saved(), tip);
        const QString next = commitFile(s.ws, "a.txt", "2");
        QCOMPARE(s.save(), Outcome::saved(branch, next, true));
    }

    void hostImportTimesOut()
    {
        SaveSetup s;
        s.wrapGit({{"pack-objects", GitRule::Action::Hang}});
        // Cuts the hanging pack-objects short. It has written no error text, so the message ends
        // right after its prefix.
        s.d.timeouts.transfer = 300;
        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save(), Outcome::failed("git fetch from the workspace failed: "));
        for (const QStringList &command : gitCommandsIn(s.f.fake(), s.top))
            QVERIFY(!command.contains("update-ref"));
        QCOMPARE(s.saved(), QString());
    }

    void dockerBundleRetriedWithoutExclusions()
    {
        SaveSetup s(true);
        commitFile(s.f.project(), "p.txt", "project moved on"); // a base commit the workspace lacks
        const QString tip = commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save(), Outcome::saved(branch, tip, true));
        const QList<FakeInvocation> calls = s.f.fake().invocations("docker");
        // The first call excludes the project's new main, an id git cannot resolve in the
        // workspace, and fails. The second names the branch alone, which gives a larger bundle
        // that depends on no earlier commit.
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls.at(0).args.last().startsWith("^"));
        QCOMPARE(calls.at(1).args.last(), "refs/heads/" + branch);
        QVERIFY(s.f.ioIsEmpty());
    }

    void dockerFailures_data()
    {
        QTest::addColumn<bool>("withDocker");
        QTest::addColumn<QList<GitRule>>("rules");
        QTest::addColumn<QString>("message");
        QTest::newRow("no docker") << false << QList<GitRule>{} << "sandboxed git bundle failed: docker CLI not found";
        // The rule hits the first try and the retry alike, so the failure reaches the outcome,
        // with its two lines joined by a return symbol.
        QTest::newRow("bundle and retry fail")
            << true << QList<GitRule>{{"bundle create", GitRule::Action::Fail, "fatal: one\nfatal: two"}}
            << "sandboxed git bundle failed: fatal: one \u23CE fatal: two";
        QTest::newRow("import fails")
            << true
            << QList<GitRule>{{"--no-write-fetch-head /", GitRule::Action::Fail, "fatal: bad\nbundle"}}
            << "import of the sandbox bundle failed: fatal: bad \u23CE bundle";
    }
    void dockerFailures()
    {
        QFETCH(bool, withDocker);
        QFETCH(QList<GitRule>, rules);
        QFETCH(QString, message);
        SaveSetup s(true);
        git(s.f.project(), {"branch", branch}); // two exclusions, so a failure is retried
        s.wrapGit(rules);
        if (!withDocker) {
            QFile::remove(s.f.fake().pathOf("docker"));
            s.d.environment.insert("PATH", s.f.pathWithoutGit()); // no docker of the machine either
        }
        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save(), Outcome::failed(message));
        QVERIFY(s.f.ioIsEmpty());
        QVERIFY(s.incoming().isEmpty());
        // The branch was created at main during the setup and must still be there, unmoved.
        QCOMPARE(s.saved(), revParse(s.f.project(), "main"));
    }

    void dockerWithoutScratchDirectory()
    {
        SaveSetup s(true);
        // A file in this place keeps a folder from being created there, and the save must then
        // stop before docker is started.
        writeFile(s.f.ioRoot(), "a file where the folder belongs");
        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save(), Outcome::failed("could not create a scratch directory"));
        QVERIFY(s.f.fake().invocations("docker").isEmpty());
        QCOMPARE(s.saved(), QString());
    }

    void concurrentSavesOfOneWorkspace()
    {
        SaveSetup s;
        const QString tip = commitFile(s.ws, "a.txt", "1");
        // QCoro tasks start running when called, so both saves are under way before the first one
        // is waited for.
        auto first = s.d.saveTaskBranch(s.ws, DeliveryFixture::issue());
        auto second = s.d.saveTaskBranch(s.ws, DeliveryFixture::issue());
        const Outcome a = runTask(std::move(first));
        const Outcome b = runTask(std::move(second));
        // A set drops duplicates, so two saves that both moved the branch would give {true} and
        // fail here. One save has to move it and the other to find it already at the tip.
        QCOMPARE(QSet<bool>({a.updated, b.updated}), QSet<bool>({true, false}));
        QCOMPARE(a.sha, tip);
        QCOMPARE(b.sha, tip);
        QVERIFY(s.incoming().isEmpty());
    }
};

PLINDOR_TEST_MAIN(TestGitSave)
#include "tst_gitsave.moc"
