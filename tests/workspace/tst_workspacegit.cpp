// The manager with the real git delivery: a project repository, clones into workspaces, and
// removal deciding from what the save really found.

#include "WorkspaceDoubles.h"

#include "git/GitTestRepo.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "workspace/MakeWorkspaceManager.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

struct RealGitFixture
{
    TestEnvironment environment;
    QTemporaryDir temp;
    LogRecorder logs;
    WorkspaceManager manager;

    RealGitFixture()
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
        delivery.log = logs.function();
        sources.gitDelivery = delivery;
        sources.log = logs.function();
        manager = *makeWorkspaceManager(sources);
    }

    QString root() const { return QFileInfo(temp.path()).canonicalFilePath(); }
    QString project() const { return root() + QStringLiteral("/project"); }
    QString workspace() const { return manager.root + QStringLiteral("/CRV-1"); }

    Workspace create()
    {
        const auto created = awaitResult(manager.createWorkspace(makeIssue(QStringLiteral("CRV-1"))));
        if (!created.ok())
            qFatal("creation failed: %s", qPrintable(created.error().text()));
        return created.value();
    }
    bool remove(bool force)
    {
        return runTask(manager.removeWorkspace(QStringLiteral("CRV-1"), makeIssue(QStringLiteral("CRV-1")), force));
    }
};

} // namespace

class TestWorkspaceGit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cloneKeepsTheCorvaneFolder()
    {
        RealGitFixture fixture;
        QDir().mkpath(fixture.workspace() + QStringLiteral("/.corvane"));
        writeTextFile(fixture.workspace() + QStringLiteral("/.corvane/preview.log"), "preview");

        const Workspace workspace = fixture.create();
        QVERIFY(workspace.createdNow);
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
        QCOMPARE(revParse(fixture.project(), QStringLiteral("refs/heads/roduvize/crv-1")), commit);
    }

    void workOnAnotherBranchIsKeptUnlessForced()
    {
        RealGitFixture fixture;
        const Workspace workspace = fixture.create();
        git(workspace.path, {"checkout", "--quiet", "-b", "feature/y"});
        git(workspace.path, {"branch", "--quiet", "-D", "roduvize/crv-1"});
        commitFile(workspace.path, QStringLiteral("work.txt"), "elsewhere\n");

        QVERIFY(!fixture.remove(false));
        QVERIFY(QFileInfo::exists(workspace.path));
        QCOMPARE(fixture.logs.matching(QStringLiteral("outcome=kept")).size(), 1);
        QVERIFY(fixture.logs.matching(QStringLiteral("outcome=kept")).first().contains(
            QStringLiteral("reason=nothing to save (only roduvize/crv-1 is saved, and the workspace is on feature/y)")));

        QVERIFY(fixture.remove(true));
        QVERIFY(!QFileInfo::exists(workspace.path));
    }

    void hookBranchIsTheSavedBranch()
    {
        // A project's own clone hook creates the branch it is told; the save finds it.
        RealGitFixture fixture;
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
