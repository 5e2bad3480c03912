/*
 * Checks how GitDelivery starts git, on the host and in a container, and how it resolves commits,
 * base branches and scratch folders. Tests that need a repository build their own DeliveryFixture,
 * create it with the real git, and then read answers through runTask. Where the commands
 * themselves matter, a fake or recording wrapper stands first on PATH and its invocations are
 * compared afterwards. Order counts there: delivery() copies the process environment, so the fake
 * must be installed before the delivery is made, or git would be found without it.
 */
#include "DeliveryFixture.h"

#include "git/DataDirectory.h"
#include "git/GitNames.h"
#include "support/TestMain.h"

#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Gives the permission bits with setuid, setgid and sticky, without the file type. A path that
// cannot be read gives 0, so a comparison with a real mode fails instead of passing by accident.
mode_t permissions(const QString &path)
{
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

class TestGitDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole map is compared, so a variable that is wrongly kept or added fails as well as one
    // that is lost. GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE would point every command at another
    // repository, while identity, askpass and ssh choices belong to the user and stay. The prompt
    // and system configuration values are overwritten even when the caller set them: 1 becomes 0
    // and 0 becomes 1.
    void gitEnvironmentDropsGitsOwnVariables()
    {
        GitDelivery d;
        d.environment = {{"PATH", "/bin"},
                         {"GIT_DIR", "/elsewhere"},
                         {"GIT_WORK_TREE", "/elsewhere"},
                         {"GIT_INDEX_FILE", "/elsewhere/index"},
                         {"GIT_CONFIG_PARAMETERS", "'core.hooksPath'='/evil'"},
                         {"GIT_AUTHOR_NAME", "A"},
                         {"GIT_COMMITTER_EMAIL", "c@example.com"},
                         {"GIT_ASKPASS", "/bin/askpass"},
                         {"GIT_SSH", "/bin/ssh"},
                         {"GIT_TERMINAL_PROMPT", "1"},
                         {"GIT_CONFIG_NOSYSTEM", "0"}};
        // GIT_SSH is set here, so no GIT_SSH_COMMAND is expected: git prefers the latter, and
        // adding it would override the user's program.
        const QMap<QString, QString> expected{{"PATH", "/bin"},
                                              {"GIT_AUTHOR_NAME", "A"},
                                              {"GIT_COMMITTER_EMAIL", "c@example.com"},
                                              {"GIT_ASKPASS", "/bin/askpass"},
                                              {"GIT_SSH", "/bin/ssh"},
                                              {"GIT_TERMINAL_PROMPT", "0"},
                                              {"GCM_INTERACTIVE", "never"},
                                              {"GIT_OPTIONAL_LOCKS", "0"},
                                              {"GIT_CONFIG_NOSYSTEM", "1"}};
        QCOMPARE(d.gitCommandEnvironment(), expected);

        // With neither ssh variable set, a default in batch mode is added, so that ssh fails
        // instead of waiting for a password nobody can type.
        d.environment = {{"PATH", "/bin"}};
        QCOMPARE(d.gitCommandEnvironment().value("GIT_SSH_COMMAND"), "ssh -o BatchMode=yes");
        d.environment = {{"GIT_SSH_COMMAND", "ssh -i key"}};
        QCOMPARE(d.gitCommandEnvironment().value("GIT_SSH_COMMAND"), "ssh -i key");
    }

    void runGitHardensEveryCommand()
    {
        DeliveryFixture f;
        f.fake().addScenario("git", FakeScenario{.stdoutLines = {"out"}, .stderrLines = {"err"}, .exitCode = 3});
        GitDelivery d = f.delivery();
        // Set after the copy of the process environment, so the check below shows that the child
        // process itself starts without it.
        d.environment.insert("GIT_DIR", "/elsewhere");
        const ShellResult result = runTask(d.runGit({"status", "--short"}, "/some dir", 20000));
        QCOMPARE(result, (ShellResult{3, "out\n", "err\n", false}));

        // value(0) gives an empty invocation if git was never started, which fails the comparison
        // instead of reading past the list.
        const FakeInvocation call = f.fake().invocations("git").value(0);
        // Options given with -c override the repository's own configuration, and they must stand
        // before the subcommand. gitCommandsIn relies on -C coming after them, as it keeps only
        // what follows the directory.
        QCOMPARE(call.args, QStringList({"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c",
                                         "protocol.ext.allow=never", "-c", "submodule.recurse=false", "-c",
                                         "advice.detachedHead=false", "-c", "gc.auto=0", "-C", "/some dir", "status",
                                         "--short"}));
        QVERIFY(!call.env.contains("GIT_DIR"));
        QCOMPARE(call.env.value("GIT_TERMINAL_PROMPT"), "0");
        QCOMPARE(call.stdinData, QByteArray());
    }

    // A git that cannot be started becomes an ordinary result with 127, the shell's code for a
    // command not found. The lookups built on it turn that into no value, so callers need no
    // separate case.
    void missingGit()
    {
        GitDelivery d;
        d.environment = {{"PATH", "/nonexistent"}};
        QCOMPARE(runTask(d.runGit({"status"}, "/", 20000)), (ShellResult{127, "", "git is not installed", false}));
        QCOMPARE(runTask(d.resolveCommit("HEAD", "/")), std::nullopt);
        QCOMPARE(runTask(d.repositoryTopLevel()), std::nullopt);
    }

    void resolveCommitAnswersOnlyCommits()
    {
        DeliveryFixture f;
        const QString first = initRepository(f.project());
        git(f.project(), {"tag", "-a", "-m", "tag", "v1"});
        const GitDelivery d = f.delivery();
        QCOMPARE(runTask(d.resolveCommit("main", f.project())), first);
        QCOMPARE(runTask(d.resolveCommit("refs/tags/v1", f.project())), first); // the tagged commit, not the tag
        // A tree and a file's blob exist as objects but are no commits, so they answer the same as
        // a missing ref.
        QCOMPARE(runTask(d.resolveCommit("HEAD^{tree}", f.project())), std::nullopt);
        QCOMPARE(runTask(d.resolveCommit("HEAD:README", f.project())), std::nullopt);
        QCOMPARE(runTask(d.resolveCommit("refs/heads/none", f.project())), std::nullopt);

        // Ids in a SHA-256 repository have 64 hex digits instead of 40, so nothing on the way may
        // assume the shorter length.
        const QString sha256 = initRepository(f.root() + "/sha256", "main", "sha256");
        QCOMPARE(sha256.size(), 64);
        QCOMPARE(runTask(d.resolveCommit("main", f.root() + "/sha256")), sha256);
    }

    void topLevelOfASubdirectory()
    {
        DeliveryFixture f;
        initRepository(f.project());
        QDir().mkpath(f.project() + "/sub/dir");
        GitDelivery d = f.delivery();
        d.projectDirectory = f.project() + "/sub/dir";
        QCOMPARE(runTask(d.repositoryTopLevel()), QFileInfo(f.project()).canonicalFilePath());
        // This folder contains the project but is no repository itself; git searches upwards only,
        // so there is no answer.
        d.projectDirectory = f.root();
        QCOMPARE(runTask(d.repositoryTopLevel()), std::nullopt);
    }

    // In the setup column the first word is the initial branch and each later one a step: detach,
    // remote-head:<remote/branch>, or a further branch to create. Together the rows fix the order
    // of choice: configured base, the remote's default, main, master, the current branch. With a
    // detached HEAD and none of these, the answer is main even though no such branch exists.
    void baseBranch_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("configured"); // base key; empty: none
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("base");
        QTest::newRow("configured, no such branch") << "main" << "develop" << "origin" << "develop";
        QTest::newRow("remote default wins over main") << "main,remote-head:origin/trunk" << "" << "origin" << "trunk";
        // Here origin's HEAD points at a ref below upstream. A target outside the remote's own
        // refs is not taken, so the choice falls to master.
        QTest::newRow("remote head of another remote") << "master,remote-head:upstream/trunk" << "" << "origin" << "master";
        QTest::newRow("main before master") << "master,main" << "" << "origin" << "main";
        QTest::newRow("only master") << "master" << "" << "origin" << "master";
        QTest::newRow("current branch") << "feature/x" << "" << "origin" << "feature/x";
        QTest::newRow("detached") << "feature/x,detach" << "" << "origin" << "main";
        // The remote head really exists for this row, so main can only come from refusing the
        // name.
        QTest::newRow("unsafe remote: leading hyphen") << "main,remote-head:-x/trunk" << "" << "-x" << "main";
        QTest::newRow("unsafe remote: long") << "main" << "" << QString(101, 'r') << "main";
        QTest::newRow("unsafe remote: slash") << "main" << "" << "a/b" << "main";
    }
    void baseBranch()
    {
        QFETCH(QString, setup);
        QFETCH(QString, configured);
        QFETCH(QString, remote);
        QFETCH(QString, base);
        DeliveryFixture f;
        const QStringList steps = setup.split(',');
        const QString first = initRepository(f.project(), steps.first());
        for (const QString &step : steps.mid(1)) {
            if (step == "detach") {
                git(f.project(), {"checkout", "--quiet", "--detach"});
            } else if (step.startsWith("remote-head:")) {
                // The prefix is 12 characters long, so "remote-head:origin/trunk" gives
                // refs/remotes/origin/trunk.
                const QString target = "refs/remotes/" + step.mid(12);
                git(f.project(), {"update-ref", target, first});
                // HEAD is made below the row's remote, not the one named in the step; the two
                // differ in the upstream row.
                git(f.project(), {"symbolic-ref", "refs/remotes/" + remote + "/HEAD", target});
            } else {
                git(f.project(), {"branch", step});
            }
        }
        installGitWrapper(f.fake());
        GitDelivery d = f.delivery();
        if (!configured.isEmpty())
            d.settings.base = configured;
        d.settings.remote = remote;
        QCOMPARE(runTask(d.resolveBaseBranch(f.project())), base);

        const QList<QStringList> commands = gitCommandsIn(f.fake(), f.project());
        // A configured base is taken as it is: no command checks whether the branch exists.
        if (!configured.isEmpty())
            QVERIFY(commands.isEmpty());
        // A refused remote name must not reach git inside a ref either.
        if (!isSafeRemoteName(remote)) {
            for (const QStringList &command : commands)
                QVERIFY(!command.join(' ').contains("refs/remotes/"));
        }

        // The same answer from one lookup; only the current branch still takes a command.
        f.fake().clearInvocations("git");
        const GitDelivery::RefStates known = runTask(d.lookUpRefs(d.baseBranchRefs(), f.project()));
        QCOMPARE(runTask(d.resolveBaseBranch(f.project(), known)), base);
        for (const QStringList &command : gitCommandsIn(f.fake(), f.project())) {
            QVERIFY2(command.first() == "for-each-ref" || command == QStringList({"symbolic-ref", "--quiet", "--short", "HEAD"}),
                     qPrintable(command.join(' ')));
        }
    }

    void lookUpRefsReadsOneListing()
    {
        DeliveryFixture f;
        const QString first = initRepository(f.project());
        git(f.project(), {"tag", "-a", "-m", "tag", "v1"});
        git(f.project(), {"branch", "feature/x"});
        git(f.project(), {"branch", "linked"});
        // A branch checked out in a linked worktree must count as checked out too, not just the
        // one in the main folder.
        git(f.project(), {"worktree", "add", "--quiet", f.root() + "/linked", "linked"});
        git(f.project(), {"update-ref", "refs/remotes/origin/main", first});
        git(f.project(), {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
        // The target is never created, so this ref dangles and must be absent from the answer.
        git(f.project(), {"symbolic-ref", "refs/remotes/up/HEAD", "refs/remotes/up/gone"});
        // A ref may point at a tree: it exists, so it must be listed, but without a commit.
        git(f.project(), {"update-ref", "refs/trees/t", git(f.project(), {"rev-parse", "HEAD^{tree}"})});
        installGitWrapper(f.fake());
        const GitDelivery d = f.delivery();

        // The last names test the filter. As a pattern, refs/heads/feature also matches
        // refs/heads/feature/x, so the listing has to be compared with the names asked for; the
        // wildcard and the short name must not reach git.
        const GitDelivery::RefStates refs = runTask(d.lookUpRefs(
            {"refs/heads/main", "refs/heads/linked", "refs/heads/feature/x", "refs/tags/v1", "refs/remotes/origin/HEAD",
             "refs/remotes/up/HEAD", "refs/trees/t", "refs/heads/none", "refs/heads/feature", "refs/heads/*", "main"},
            f.project()));
        QCOMPARE(refs.value("refs/heads/main").commit, first);
        QVERIFY(refs.value("refs/heads/main").checkedOut);
        QVERIFY(refs.value("refs/heads/linked").checkedOut);
        QVERIFY(!refs.value("refs/heads/feature/x").checkedOut);
        QCOMPARE(refs.value("refs/tags/v1").commit, first); // the tagged commit, not the tag
        QCOMPARE(refs.value("refs/remotes/origin/HEAD").symbolicTarget, "refs/remotes/origin/main");
        QVERIFY(refs.contains("refs/trees/t"));
        QCOMPARE(refs.value("refs/trees/t").commit, std::nullopt);
        // Missing, dangling, only a prefix of a ref, and names that are no plain full ref name.
        QCOMPARE(QSet<QString>(refs.keyBegin(), refs.keyEnd()),
                 QSet<QString>({"refs/heads/main", "refs/heads/linked", "refs/heads/feature/x", "refs/tags/v1",
                                "refs/remotes/origin/HEAD", "refs/trees/t"}));
        const QList<QStringList> commands = gitCommandsIn(f.fake(), f.project());
        QCOMPARE(commands.size(), 1);
        QVERIFY(!commands.first().contains("refs/heads/*"));
        QVERIFY(!commands.first().contains("main"));

        // Nothing to look up runs nothing: no pattern would list every ref.
        QVERIFY(runTask(d.lookUpRefs({"main"}, f.project())).isEmpty());
        // The recorded calls were not cleared, so a count still at 1 means that no second command
        // ran.
        QCOMPARE(gitCommandsIn(f.fake(), f.project()).size(), 1);
    }

    void hangingRemoteQueryTimesOut()
    {
        DeliveryFixture f;
        initRepository(f.project(), "master");
        // The pattern ends in refs/remotes/, so only the query for the remote's default hangs; the
        // one for the current branch ends in HEAD and still runs. After the time-out the remote
        // counts as having no default, and the choice goes on to master.
        installGitWrapper(f.fake(), {{"symbolic-ref --quiet --short refs/remotes/", GitRule::Action::Hang}});
        GitDelivery d = f.delivery();
        d.timeouts.lookup = 2000; // long enough for the other queries on a busy machine
        QCOMPARE(runTask(d.resolveBaseBranch(f.project())), "master");
    }

    void scratchDirectories()
    {
        DeliveryFixture f;
        QDir().mkpath(f.ioRoot());
        // The folder starts out open to others (0705), so the check below proves that an existing
        // one is tightened.
        QFile::setPermissions(f.ioRoot(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther);
        const auto scratch = GitDelivery::makeScratchDirectory();
        QVERIFY(scratch);
        QCOMPARE(permissions(f.ioRoot()), mode_t(0700)); // tightened although it existed
        // An exact 0777 cannot be left to mkdir, since a usual umask of 022 would make it 0755.
        // The 0700 parent keeps other host users from reaching it.
        QCOMPARE(permissions((*scratch)), mode_t(0777));
        const QString name = QFileInfo((*scratch)).fileName();
        QCOMPARE(name, name.toUpper());
        QVERIFY(!QUuid::fromString(name).isNull());
        QCOMPARE(QFileInfo((*scratch)).path(), f.ioRoot());
        QVERIFY(QDir((*scratch)).isEmpty());
        // A nested file makes sure that removal is recursive.
        writeFile((*scratch) + "/a/b", "x");
        GitDelivery::removeScratchDirectory((*scratch));
        QVERIFY(f.ioIsEmpty());

        // A file where the folder belongs.
        QDir(f.ioRoot()).removeRecursively();
        writeFile(f.ioRoot(), "not a folder");
        QVERIFY(!GitDelivery::makeScratchDirectory());
    }

    // The fake docker carries the git command out on the mounted folders, so the test can check
    // both the argument list and the effect on disk.
    void containerRunner()
    {
        DeliveryFixture f;
        initRepository(f.project());
        f.fake();
        GitDelivery d = f.delivery();
        d.environment.insert("DOCKER_HOST", "unix:///run/docker.sock");
        d.environment.insert("SECRET_TOKEN", "hidden");
        d.environment.insert("LANG", "C.UTF-8");
        const QString io = GitDelivery::makeScratchDirectory().value_or(QString());

        const ShellResult written = runTask(
            d.runGitInContainer({"bundle", "create", "--quiet", "/io/out.bundle", "HEAD"}, f.project(), io, false));
        QCOMPARE(written.exitCode, 0);
        QVERIFY(QFileInfo(io + "/out.bundle").size() > 0);

        const FakeInvocation call = f.fake().invocations("docker").value(0);
        // The container's root is read-only, hence HOME on the tmpfs at /tmp. Git refuses
        // repositories owned by another user, which can happen with a mounted workspace, hence
        // safe.directory.
        QCOMPARE(call.args, QStringList({"run", "--rm", "--pull", "never", "--network", "none", "--read-only", "--tmpfs",
                                         "/tmp:rw,nosuid,nodev,size=64m", "--cap-drop", "ALL", "--security-opt",
                                         "no-new-privileges", "--pids-limit", "128", "--memory", "1g", "--cpus", "1",
                                         "--label", "com.corvane.managed=true", "--label", "com.corvane.role=git",
                                         "--label", "com.corvane.instance=" + instanceID(), "-e", "HOME=/tmp", "-e",
                                         "GIT_CONFIG_NOSYSTEM=1", "-e", "GIT_TERMINAL_PROMPT=0", "-v",
                                         f.project() + ":/workspace:ro", "-v", io + ":/io", "--entrypoint", "git",
                                         "corvane/git:test", "-c", "safe.directory=*", "-c", "core.hooksPath=/dev/null",
                                         "-c", "core.fsmonitor=false", "-c", "gc.auto=0", "-C", "/workspace", "bundle",
                                         "create", "--quiet", "/io/out.bundle", "HEAD"}));
        // The docker client gets a short list of variables, not the whole environment: DOCKER_HOST
        // and LANG pass, SECRET_TOKEN must not.
        QStringList names = call.env.keys();
        names.removeAll("PWD"); // bash adds these for itself
        names.removeAll("SHLVL");
        names.removeAll("_");
        names.removeAll("OLDPWD");
        names.sort();
        QStringList expected{"DOCKER_HOST", "HOME", "LANG", "PATH"};
        // USER and TMPDIR depend on the machine that runs the test, so they are expected only
        // where they are set.
        if (d.environment.contains("USER"))
            expected << "USER";
        if (d.environment.contains("TMPDIR"))
            expected << "TMPDIR";
        expected.sort();
        QCOMPARE(names, expected);

        // Read-only: a write to the workspace does not reach it; writable: it does.
        const QString head = revParse(f.project(), "HEAD");
        // The exit code is left unchecked; what counts is that the ref is missing afterwards,
        // which revParse reports as an empty string.
        runTask(d.runGitInContainer({"update-ref", "refs/heads/from-container", "HEAD"}, f.project(), io, false));
        QCOMPARE(revParse(f.project(), "refs/heads/from-container"), QString());
        QVERIFY(f.fake().invocations("docker").last().args.contains(f.project() + ":/workspace:ro"));
        runTask(d.runGitInContainer({"update-ref", "refs/heads/from-container", "HEAD"}, f.project(), io, true));
        QCOMPARE(revParse(f.project(), "refs/heads/from-container"), head);
        // The list is searched for a whole argument, so the mount ending in :ro would not match
        // here.
        QVERIFY(f.fake().invocations("docker").last().args.contains(f.project() + ":/workspace"));

        // The docker program is looked up on the delivery's own PATH, not the one of this process.
        d.environment.insert("PATH", "/nonexistent");
        QCOMPARE(runTask(d.runGitInContainer({"status"}, f.project(), io, true)),
                 (ShellResult{127, "", "docker CLI not found", false}));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included at the
// end, after the definition.
PLINDOR_TEST_MAIN(TestGitDelivery)
#include "tst_gitdelivery.moc"
