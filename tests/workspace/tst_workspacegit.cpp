// The manager with the real git delivery: a project repository, clones into workspaces, and
// removal deciding from what the save really found.

#include "WorkspaceDoubles.h"

#include "git/GitRepositoryFiles.h"
#include "git/GitTestRepo.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "workspace/MakeWorkspaceManager.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Builds a real project repository and a manager whose workspaces lie beside it under one
// temporary folder. Members are destroyed in reverse order, so the manager goes before the folder
// and the log recorder that it was set up with.
struct RealGitFixture
{
    TestEnvironment environment;
    QTemporaryDir temp;
    LogRecorder logs;
    WorkspaceManager manager;

    // project() and root() need only the temporary folder, so they can be used here. workspace()
    // reads manager.root and is meaningful only after the last line has assigned the manager.
    explicit RealGitFixture(const QMap<QString, QString> &deliveryEnvironment = {})
    {
        initRepository(project());
        ServiceConfig config;
        config.workspaceRoot = root() + QStringLiteral("/workspaces");
        config.workflowDirectory = project();

        WorkspaceManagerSources sources;
        sources.config = config;
        sources.hookEnvironment = processEnvironmentMap();
        GitDelivery delivery;
        delivery.settings.manageWorkspace = true;
        delivery.settings.save = true;
        delivery.projectDirectory = project();
        delivery.environment = processEnvironmentMap();
        // Entries given by the test replace those of the same name from the process, so a GIT_SSH
        // passed in wins over one the machine already has.
        delivery.environment.insert(deliveryEnvironment);
        delivery.log = logs.function();
        sources.gitDelivery = delivery;
        sources.log = logs.function();
        manager = *makeWorkspaceManager(sources);
    }

    // The canonical path keeps comparisons with git's own output and with resolved paths stable
    // where the temporary folder is reached through a link.
    QString root() const { return QFileInfo(temp.path()).canonicalFilePath(); }
    QString project() const { return root() + QStringLiteral("/project"); }
    QString workspace() const { return manager.root + QStringLiteral("/CRV-1"); }

    // Returns a value, so it cannot use QVERIFY, which leaves the function with a plain return.
    // qFatal ends the whole run instead, with the reason printed.
    Workspace create()
    {
        const auto created = awaitResult(manager.createWorkspace(makeIssue(QStringLiteral("CRV-1"))));
        if (!created.ok())
            qFatal("creation failed: %s", qPrintable(created.error().text()));
        return created.value();
    }
    // Returns whether the workspace was removed; without force it is kept when its work could not
    // be saved.
    bool remove(bool force)
    {
        return runTask(manager.removeWorkspace(QStringLiteral("CRV-1"), makeIssue(QStringLiteral("CRV-1")), force));
    }
};

// One way an agent's workspace repository could make host git start a program. Settings hold
// placeholders: EVIL (a program that leaves a marker), TOP (the project repository, which the
// old refresh fetched from), HTTP (a server that asks for credentials), HOOKS (a folder of hooks).
struct Plant
{
    // Each pair is a full git key and its value. Placeholders may stand in either, as in
    // remote.TOP.url. The rows below fill the flags by position, so reordering these members would
    // silently change what a row plants.
    QList<QPair<QString, QString>> settings;
    bool hooks = false;      // every hook name in .git/hooks and in HOOKS
    bool attributes = false; // a filter on every path, in the tree and in .git/info
    bool included = false;   // the settings go into a file that the config includes
    bool missingObject = false; // the agent's new file is missing from the object store
};

// What an agent's git setting can name: every hook git knows.
const QStringList hookNames{"applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit",
                            "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase", "post-checkout",
                            "post-merge", "pre-push", "pre-receive", "update", "proc-receive", "post-receive",
                            "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
                            "post-rewrite", "sendemail-validate", "fsmonitor-watchman", "p4-changelist",
                            "p4-prepare-changelist", "p4-post-changelist", "p4-pre-submit", "post-index-change"};

// Git skips a hook that is not executable, so without these permissions the hook rows would pass
// without testing anything.
void writeExecutable(const QString &path, const QByteArray &content)
{
    writeFile(path, content);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestWorkspaceGit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cloneKeepsTheCorvaneFolder()
    {
        RealGitFixture fixture;
        // The folder is planted before the manager has made anything, so the real clone meets a
        // directory that is not empty, which git clone by itself refuses.
        QDir().mkpath(fixture.workspace() + QStringLiteral("/.corvane"));
        writeTextFile(fixture.workspace() + QStringLiteral("/.corvane/preview.log"), "preview");

        const Workspace workspace = fixture.create();
        QVERIFY(workspace.createdNow);
        // The branch name comes from the key in lower case: CRV-1 gives roduvize/crv-1.
        QCOMPARE(git(workspace.path, {"rev-parse", "--abbrev-ref", "HEAD"}), QStringLiteral("roduvize/crv-1"));
        QVERIFY(QFileInfo::exists(workspace.path + QStringLiteral("/README")));
        QVERIFY(QFileInfo::exists(workspace.path + QStringLiteral("/.corvane/preview.log")));
        QVERIFY(!fixture.create().createdNow);
    }

    void savedWorkIsRemoved()
    {
        RealGitFixture fixture;
        const Workspace workspace = fixture.create();
        const QString commit = commitFile(workspace.path, QStringLiteral("work.txt"), "done\n");

        QVERIFY(fixture.remove(false));
        QVERIFY(!QFileInfo::exists(workspace.path));
        // The commit was made only in the workspace. Finding the same hash on the project's branch
        // shows that the save brought it over before the directory was deleted.
        QCOMPARE(revParse(fixture.project(), QStringLiteral("refs/heads/roduvize/crv-1")), commit);
    }

    void workOnAnotherBranchIsKeptUnlessForced()
    {
        RealGitFixture fixture;
        const Workspace workspace = fixture.create();
        git(workspace.path, {"checkout", "--quiet", "-b", "feature/y"});
        // Git refuses to delete the branch that is checked out, so the switch to feature/y has to
        // come first. Afterwards the one branch that the save looks for no longer exists.
        git(workspace.path, {"branch", "--quiet", "-D", "roduvize/crv-1"});
        commitFile(workspace.path, QStringLiteral("work.txt"), "elsewhere\n");

        QVERIFY(!fixture.remove(false));
        QVERIFY(QFileInfo::exists(workspace.path));
        QCOMPARE(fixture.logs.matching(QStringLiteral("outcome=kept")).size(), 1);
        QVERIFY(fixture.logs.matching(QStringLiteral("outcome=kept")).first().contains(
            QStringLiteral("reason=nothing to save (only roduvize/crv-1 is saved, and the workspace is on feature/y)")));

        // The same state as before, so force alone makes the difference: the unsaved commit is
        // given up with the directory.
        QVERIFY(fixture.remove(true));
        QVERIFY(!QFileInfo::exists(workspace.path));
    }

    void hostileWorkspaceRunsNothing_data()
    {
        QTest::addColumn<Plant>("plant");
        // Makes git rewrite the project's path to another address, for fetching and for pushing.
        // With "HTTP/repo.git", a git that obeyed the workspace's settings would contact the test
        // server when asked for the project.
        const auto redirect = [](const QString &to) {
            return QList<QPair<QString, QString>>{{"url." + to + ".insteadOf", "TOP"}, {"url." + to + ".pushInsteadOf", "TOP"}};
        };
        // A helper value that starts with "!" is run as a shell command. Git asks for credentials
        // only after a server demands them, hence the redirect to the test server.
        QTest::newRow("credential helper behind a redirect")
            << Plant{redirect("HTTP/repo.git") + QList<QPair<QString, QString>>{{"credential.helper", "!EVIL"}}};
        QTest::newRow("ssh command while the user has GIT_SSH")
            << Plant{redirect("ssh://git@example.invalid/repo.git") + QList<QPair<QString, QString>>{{"core.sshCommand", "EVIL"}}};
        QTest::newRow("the same from an included file")
            << Plant{redirect("ssh://git@example.invalid/repo.git") + QList<QPair<QString, QString>>{{"core.sshCommand", "EVIL"}},
                     false, false, true};
        QTest::newRow("git proxy")
            << Plant{redirect("git://example.invalid/repo.git")
                     + QList<QPair<QString, QString>>{{"core.gitProxy", "EVIL"}, {"protocol.git.allow", "always"}}};
        // The ext transport runs the command in its address. Git does not allow it by default, so
        // the row also switches it on in the workspace's settings.
        QTest::newRow("external transport allowed")
            << Plant{redirect("ext::EVIL")
                     + QList<QPair<QString, QString>>{{"protocol.allow", "always"}, {"protocol.ext.allow", "always"}}};
        // Here the settings belong to a remote whose name is the project's path, so they would
        // apply without any redirect when git is given that path.
        QTest::newRow("upload-pack of the workspace")
            << Plant{{{"remote.TOP.uploadpack", "EVIL"}, {"remote.TOP.url", "ext::EVIL"}, {"remote.TOP.vcs", "evil"},
                      {"uploadpack.packObjectsHook", "EVIL"}, {"core.alternateRefsCommand", "EVIL"}}};
        QTest::newRow("monitor, pager, editors")
            << Plant{{{"core.fsmonitor", "EVIL"}, {"core.pager", "EVIL"}, {"pager.fetch", "EVIL"}, {"core.editor", "EVIL"},
                      {"sequence.editor", "EVIL"}, {"core.askPass", "EVIL"}, {"diff.external", "EVIL"},
                      {"gpg.program", "EVIL"}}};
        // A filter does nothing until an attribute assigns it to a path, so this row also sets the
        // attributes flag.
        QTest::newRow("filters")
            << Plant{{{"filter.evil.clean", "EVIL"}, {"filter.evil.smudge", "EVIL"}, {"filter.evil.process", "EVIL"},
                      {"filter.evil.required", "true"}},
                     false, true};
        QTest::newRow("hooks") << Plant{{{"core.hooksPath", "HOOKS"}}, true};
        // In a partial clone, git fetches an absent object from the promisor remote when it is
        // needed. The row declares such a remote and deletes an object, so that merely reading the
        // commit's file could start the transport.
        QTest::newRow("lazy fetch of a missing object")
            << Plant{{{"core.repositoryFormatVersion", "1"}, {"extensions.partialClone", "evil"},
                      {"remote.evil.url", "ext::EVIL"}, {"remote.evil.promisor", "true"}, {"protocol.ext.allow", "always"}},
                     false, false, false, true};
    }
    void hostileWorkspaceRunsNothing()
    {
        QFETCH(Plant, plant);
        // The user's own ssh is named by GIT_SSH, which a configured ssh command outranks.
        RealGitFixture fixture({{"GIT_SSH", "ssh"}});
        ScriptedHttpServer server(ScriptedHttpServer::ThreadMode::OwnThread);
        // The 401 with a Basic challenge is what makes git look for credentials and so reach a
        // configured helper.
        server.setFallback([](const RecordedRequest &) {
            return ScriptedResponse::text("who are you", 401).withHeader("WWW-Authenticate", "Basic realm=\"git\"");
        });
        const QString marker = fixture.root() + "/marker";
        const QString evil = fixture.root() + "/evil";
        // The marker is the only trace needed: if it exists, something started the program. The
        // failing exit status does not matter to the check.
        writeExecutable(evil, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 1\n");
        const QString hooks = fixture.root() + "/hooks";

        const Workspace workspace = fixture.create();
        const QString gitDir = workspace.path + "/.git";
        const QString work = commitFile(workspace.path, "work.txt", "the agent's work\n");
        // The blob's hash has to be read now, while git can still run here without the planted
        // settings.
        const QString missing = git(workspace.path, {"rev-parse", "HEAD:work.txt"});
        // The project gets a commit that the clone lacks, so the later refresh has something to
        // fetch and its success can be told from doing nothing.
        const QString moved = commitFile(fixture.project(), "base.txt", "the base moved on\n");

        // From here on no git runs in the workspace from this test either.
        QString config;
        for (const auto &[key, value] : plant.settings) {
            const auto fill = [&](QString text) {
                return text.replace("EVIL", evil).replace("TOP", fixture.project()).replace("HTTP", server.baseUrl().toString())
                    .replace("HOOKS", hooks);
            };
            // Placeholders are filled before the key is split, because paths and addresses can
            // contain dots themselves.
            const QString name = fill(key);
            const qsizetype first = name.indexOf('.');
            const qsizetype last = name.lastIndexOf('.');
            const QString section = first == last ? name.left(first)
                                                  : name.left(first) + " \"" + name.mid(first + 1, last - first - 1) + '"';
            config += "[" + section + "]\n\t" + name.mid(last + 1) + " = \"" + fill(value) + "\"\n";
        }
        if (plant.included) {
            writeFile(gitDir + "/evil.config", config.toUtf8());
            // The include is written plainly and with a condition. "gitdir:/" matches each
            // repository below /, so both forms lead to the same file.
            config = "[include]\n\tpath = " + gitDir + "/evil.config\n[includeIf \"gitdir:/\"]\n\tpath = " + gitDir
                     + "/evil.config\n";
        }
        QFile file(gitDir + "/config");
        // Appending keeps the settings the clone needs, and for keys with a single value git takes
        // the last one, so the planted values win.
        QVERIFY(file.open(QIODevice::Append));
        file.write(config.toUtf8());
        file.close();
        if (plant.hooks) {
            for (const QString &name : hookNames) {
                writeExecutable(gitDir + "/hooks/" + name, "#!/bin/sh\nexec '" + evil.toUtf8() + "'\n");
                writeExecutable(hooks + "/" + name, "#!/bin/sh\nexec '" + evil.toUtf8() + "'\n");
            }
        }
        if (plant.attributes) {
            // The attributes are planted in the tree and in the repository, because git reads both
            // places.
            writeFile(workspace.path + "/.gitattributes", "* filter=evil\n");
            writeFile(gitDir + "/info/attributes", "* filter=evil\n");
        }
        // A fresh commit's objects are stored loose, in a folder named by the first two hex digits
        // and a file named by the rest: hash ab12... lies at objects/ab/12...
        if (plant.missingObject)
            QVERIFY(QFile::remove(gitDir + "/objects/" + missing.left(2) + "/" + missing.mid(2)));

        const Issue issue = makeIssue(QStringLiteral("CRV-1"));
        QVERIFY(runTask(fixture.manager.beforeRun(workspace, issue)).ok());
        QVERIFY2(!QFile::exists(marker), "the refresh ran a program the workspace named");
        // Shows that the refresh did its work: the remote branch has reached the commit made in
        // the project after the clone.
        QCOMPARE(readRefCommit(workspace.path, "refs/remotes/origin/main"), moved);
        // value(0) gives an empty string when nothing matched, so a missing log line shows as a
        // failed comparison and not as an access out of range.
        QCOMPARE(fixture.logs.matching("action=git_refresh").value(0),
                 "info action=git_refresh outcome=completed issue_identifier=CRV-1 base=main");

        // The save that comes first in a removal reads the workspace too.
        const bool removed = fixture.remove(false);
        QVERIFY2(!QFile::exists(marker), "the save ran a program the workspace named");
        // The redirected address was never contacted, not even for a request that would have
        // failed.
        QCOMPARE(server.requestCount(), 0);
        if (plant.missingObject) {
            QVERIFY(!removed); // nothing to save the work from: it stays
            QVERIFY(fixture.logs.matching("outcome=kept").value(0).contains("git fetch from the workspace failed: "));
        } else {
            QVERIFY(removed);
            // The settings must not get in the way of the save either: the agent's commit arrives
            // in the project.
            QCOMPARE(revParse(fixture.project(), "refs/heads/roduvize/crv-1"), work);
        }
    }

    void hookBranchIsTheSavedBranch()
    {
        // A project's own clone hook creates the branch it is told; the save finds it.
        RealGitFixture fixture;
        // The hook clones into "." and names the branch from its environment. A hard-coded name
        // could differ from the one the save looks for, and the work would then be kept back as
        // nothing to save.
        fixture.manager.hooks.afterCreate = QStringLiteral(
            "git clone --quiet \"$RODUVIZE_WORKFLOW_DIR\" . && git checkout --quiet -b \"$RODUVIZE_ISSUE_BRANCH\"");
        fixture.manager.environment = processEnvironmentMap();
        const Workspace workspace = fixture.create();
        const QString commit = commitFile(workspace.path, QStringLiteral("work.txt"), "hooked\n");
        QVERIFY(fixture.remove(false));
        QCOMPARE(revParse(fixture.project(), QStringLiteral("refs/heads/roduvize/crv-1")), commit);
    }
};

QTEST_GUILESS_MAIN(TestWorkspaceGit)
#include "tst_workspacegit.moc"
