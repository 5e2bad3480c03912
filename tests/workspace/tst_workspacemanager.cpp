/*
 * Checks the decisions around a workspace: which paths lie inside the root, which directories
 * count as unpopulated, what removal leaves alone, and which parts a configuration gives the
 * manager. The file system tests build a small tree of folders and links in a temporary folder and
 * compare what the code reports with the real layout. The configuration tests go through
 * managerFor(), which supplies a delivery and a way to get a sandbox target. The probe test uses a
 * fake target with a fixed answer that records the call, so no sandbox is contacted.
 */
#include "WorkspaceDoubles.h"

#include "support/TestMain.h"
#include "workspace/ConfinedFiles.h"
#include "workspace/GitWorkspaceDelivery.h"
#include "workspace/MakeWorkspaceManager.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Resolves the links in the path, which must exist: canonicalFilePath gives an empty string
// otherwise.
QString realPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Builds a manager from the configuration with a default GitDelivery. A non-empty targetError
// makes the target lookup fail, even when a target is passed as well.
std::optional<WorkspaceManager> managerFor(const ServiceConfig &config,
                                           const std::shared_ptr<const WorkspaceSandboxTarget> &target = nullptr,
                                           const QString &targetError = {})
{
    WorkspaceManagerSources sources;
    sources.config = config;
    sources.gitDelivery = GitDelivery{};
    // Captures by copy, so the function stays valid wherever the sources or the manager keep it.
    // The plain returns pick the side of the Result by type: a string is the error, a pointer the
    // value.
    sources.cloudflareTarget = [=]() -> Result<std::shared_ptr<const WorkspaceSandboxTarget>, QString> {
        if (!targetError.isEmpty())
            return targetError;
        return target;
    };
    return makeWorkspaceManager(sources);
}

} // namespace

class TestWorkspaceManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void containment_data()
    {
        QTest::addColumn<QString>("root");      // below the temporary folder
        QTest::addColumn<QString>("candidate"); // below the temporary folder, or absolute
        QTest::addColumn<QString>("outsideAs"); // the canonical path named by the refusal; empty when inside

        // Neither the candidate nor its text under the real root exists yet, so the check has to
        // resolve the existing part and add the rest. The link ws leads to data/ws, and CRV-7 is
        // placed below that.
        QTest::newRow("not yet created, inside") << "ws" << "ws/CRV-7" << "";
        QTest::newRow("root reached through a link") << "work/ws" << "work/ws/CRV-7" << "";
        QTest::newRow("dot-dot folded before the test") << "ws" << "ws/a/../CRV-7" << "";
        // The root is refused as a workspace of its own, and the error names it by its real path,
        // data/ws.
        QTest::newRow("the root itself") << "ws" << "ws" << "data/ws";
        QTest::newRow("the root with a trailing slash") << "ws" << "ws/" << "data/ws";
        // "ws-old" begins with the characters of "ws", so comparing bare prefixes would let it in.
        // The separator has to be part of the comparison.
        QTest::newRow("a sibling sharing the root's name") << "ws" << "ws-old/CRV-1" << "ws-old/CRV-1";
        // Dot-dot is folded in the text before links are followed. The other order would go
        // through ws into data/ws and up to data/elsewhere, while the expected path is elsewhere
        // directly under the base.
        QTest::newRow("dot-dot out of the root") << "ws" << "ws/../elsewhere" << "elsewhere";
        QTest::newRow("a link to outside") << "ws" << "ws/CRV-1" << "outside/target";
        // The last part does not exist. It is carried over to the link's target, so a path below
        // an outside link is refused just like the link.
        QTest::newRow("below a link to outside") << "ws" << "ws/CRV-1/deeper" << "outside/target/deeper";
        // A root of / already ends in a separator. Adding another would give "//", which no path
        // starts with, so this case checks that the root is handled apart.
        QTest::newRow("root /: any other path") << "/" << "/tmp/anything" << "";
        QTest::newRow("root /: itself") << "/" << "/" << "/";
    }

    void containment()
    {
        QFETCH(QString, root);
        QFETCH(QString, candidate);
        QFETCH(QString, outsideAs);
        QTemporaryDir temp;
        // The expected paths are canonical, so the base has to be as well; a temporary folder
        // reached through a link would otherwise fail the comparisons.
        const QString base = realPath(temp.path());
        // data/ws is the real root; ws and work/ws are links to it; ws/CRV-1 leads outside.
        QDir().mkpath(base + QStringLiteral("/data/ws"));
        QDir().mkpath(base + QStringLiteral("/outside/target"));
        QDir().mkpath(base + QStringLiteral("/work"));
        QFile::link(base + QStringLiteral("/data/ws"), base + QStringLiteral("/ws"));
        QFile::link(base + QStringLiteral("/data/ws"), base + QStringLiteral("/work/ws"));
        QFile::link(base + QStringLiteral("/outside/target"), base + QStringLiteral("/data/ws/CRV-1"));

        const auto below = [&](const QString &path) { return path.startsWith('/') ? path : base + '/' + path; };
        WorkspaceManager manager;
        // The root is given as the link, not as data/ws, so both sides of the check have to be
        // resolved before they can be compared.
        manager.root = below(root);
        const auto inside = manager.ensureInsideRoot(below(candidate));
        QCOMPARE(inside.ok(), outsideAs.isEmpty());
        if (!inside.ok()) {
            const QString canonical = outsideAs == QLatin1String("/") ? outsideAs : below(outsideAs);
            QCOMPARE(inside.error().kind(), WorkspaceError::Kind::outsideRoot);
            QCOMPARE(inside.error().text(),
                     QStringLiteral("invalid_workspace_cwd: ") + canonical + QStringLiteral(" escapes the workspace root"));
        }
    }

    void unpopulated_data()
    {
        QTest::addColumn<QStringList>("files");    // made empty files in the directory
        QTest::addColumn<QString>("special");      // "missing", "file", "git-link" or ""
        QTest::addColumn<bool>("unpopulated");

        QTest::newRow("empty") << QStringList{} << "" << true;
        // Both names may appear together, and .corvane may have content, without making the
        // directory count as populated.
        QTest::newRow("only the system's own entries") << QStringList{".DS_Store", ".corvane/preview.log"} << "" << true;
        QTest::newRow("anything else") << QStringList{".corvane/x", "README"} << "" << false;
        // In a worktree .git is a file, not a folder. It still marks a repository that must not be
        // cloned over.
        QTest::newRow("a .git file (worktree pointer)") << QStringList{".git"} << "" << false;
        // A check that follows links would say this .git does not exist. The entry itself has to
        // count, so the directory is not unpopulated.
        QTest::newRow("a .git link to nothing") << QStringList{} << "git-link" << false;
        // A missing directory is not an unpopulated one, so callers have to handle its absence
        // separately.
        QTest::newRow("missing directory") << QStringList{} << "missing" << false;
        QTest::newRow("a file, not a directory") << QStringList{} << "file" << false;
    }

    void unpopulated()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, special);
        QFETCH(bool, unpopulated);
        QTemporaryDir temp;
        const QString directory = temp.filePath(QStringLiteral("CRV-1"));
        if (special == QLatin1String("file"))
            writeTextFile(directory, "x");
        else if (special != QLatin1String("missing"))
            QDir().mkpath(directory);
        for (const QString &file : files) {
            // Nested names such as .corvane/preview.log need their parent folder first; for a
            // plain name this is the directory itself.
            QDir().mkpath(QFileInfo(directory + '/' + file).path());
            writeTextFile(directory + '/' + file, "");
        }
        if (special == QLatin1String("git-link"))
            QFile::link(temp.filePath(QStringLiteral("nowhere")), directory + QStringLiteral("/.git"));
        QCOMPARE(isUnpopulatedWorkspace(directory), unpopulated);
    }

    void workspaceDirectoriesListsVisibleFolders()
    {
        QTemporaryDir temp;
        WorkspaceManager manager;
        // A root that was never made is an ordinary state and gives an empty list.
        manager.root = temp.filePath(QStringLiteral("missing"));
        QVERIFY(manager.workspaceDirectories().isEmpty());

        manager.root = temp.filePath(QStringLiteral("root"));
        // The third name has the form of a stash beside its workspace. The leading dot keeps it
        // out of the listing, so it is never taken for a workspace.
        for (const char *folder : {"CRV-1", "CRV-2", ".CRV-1-corvane-0A1B2C3D"})
            QDir().mkpath(manager.root + '/' + folder);
        writeTextFile(manager.root + QStringLiteral("/notes.txt"), "x");
        // The link leads to a real folder under the same root, yet it is left out; otherwise one
        // workspace would be listed under two names.
        QFile::link(manager.root + QStringLiteral("/CRV-1"), manager.root + QStringLiteral("/CRV-3"));
        QStringList names;
        for (const QFileInfo &info : manager.workspaceDirectories())
            names.append(info.fileName());
        names.sort();
        QCOMPARE(names, (QStringList{"CRV-1", "CRV-2"}));
    }

    void removeTreeNeverFollowsLinks()
    {
        QTemporaryDir temp;
        const QString outside = temp.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside + QStringLiteral("/keep"));
        writeTextFile(outside + QStringLiteral("/keep/file"), "precious");
        const QString tree = temp.filePath(QStringLiteral("tree"));
        QDir().mkpath(tree + QStringLiteral("/a/b"));
        writeTextFile(tree + QStringLiteral("/a/b/file"), "x");
        // One link leads to a folder and one to a file, both outside the tree. Removal has to
        // delete the links themselves, or it would reach the file in keep.
        QFile::link(outside, tree + QStringLiteral("/a/dirlink"));
        QFile::link(outside + QStringLiteral("/keep/file"), tree + QStringLiteral("/filelink"));
        ::mkfifo(QFile::encodeName(tree + QStringLiteral("/a/fifo")).constData(), 0600);

        QVERIFY(removeTree(tree).ok());
        QVERIFY(!QFileInfo::exists(tree));
        // The size is that of "precious", so the outside file still has its content and was not
        // just left as an empty name.
        QCOMPARE(QFileInfo(outside + QStringLiteral("/keep/file")).size(), 8);

        // The entry itself as a link: only the link goes.
        const QString link = temp.filePath(QStringLiteral("link"));
        QFile::link(outside, link);
        QVERIFY(removeTree(link).ok());
        // exists() follows links and would describe the target, so the link is checked by
        // isSymLink().
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep/file")));
        // Removing something that is not there succeeds, so a removal can be repeated.
        QVERIFY(removeTree(temp.filePath(QStringLiteral("never-there"))).ok());
    }

    void managerFromConfiguration_data()
    {
        // An empty optional means that no provider is configured; docker.enabled then decides, as
        // the first and third rows show.
        QTest::addColumn<std::optional<SandboxProvider>>("provider");
        QTest::addColumn<bool>("dockerEnabled");
        QTest::addColumn<SandboxSettings::HookPlacement>("hooks");
        QTest::addColumn<bool>("hooksInContainer");

        using P = SandboxProvider;
        const auto sandbox = SandboxSettings::HookPlacement::sandbox;
        const auto host = SandboxSettings::HookPlacement::host;
        QTest::newRow("docker by docker.enabled") << std::optional<P>() << true << sandbox << true;
        QTest::newRow("docker by docker.enabled, hooks on host") << std::optional<P>() << true << host << false;
        QTest::newRow("no provider, docker off") << std::optional<P>() << false << sandbox << false;
        QTest::newRow("provider docker") << std::optional(P::docker) << false << sandbox << true;
        // A named provider outranks docker.enabled: hooks stay out of the container although
        // Docker is switched on. The row before shows the reverse, with Docker chosen while the
        // switch is off.
        QTest::newRow("provider host") << std::optional(P::host) << true << sandbox << false;
        QTest::newRow("provider cloudflare") << std::optional(P::cloudflare) << true << sandbox << false;
    }

    void managerFromConfiguration()
    {
        QFETCH(std::optional<SandboxProvider>, provider);
        QFETCH(bool, dockerEnabled);
        QFETCH(SandboxSettings::HookPlacement, hooks);
        QFETCH(bool, hooksInContainer);

        ServiceConfig config;
        config.workspaceRoot = QStringLiteral("/tmp/ws");
        config.workflowDirectory = QStringLiteral("/tmp/project");
        config.hooks.beforeRun = QStringLiteral("make deps");
        config.sandbox.provider = provider;
        config.sandbox.hooks = hooks;
        config.docker.enabled = dockerEnabled;
        const auto manager = managerFor(config);
        QVERIFY(manager);
        // hookSandbox is set only when Docker is in effect and the hooks are placed in the
        // sandbox; either condition alone is not enough.
        QCOMPARE(manager->hookSandbox.has_value(), hooksInContainer);
        QCOMPARE(manager->root, config.workspaceRoot);
        QCOMPARE(manager->workflowDirectory, config.workflowDirectory);
        QCOMPARE(manager->hooks, config.hooks);
        QVERIFY(manager->git);
        QVERIFY(!manager->sandbox);
    }

    void managerRemoteTarget()
    {
        ServiceConfig config;
        config.sandbox.provider = SandboxProvider::cloudflare;
        config.sandbox.hooks = SandboxSettings::HookPlacement::host;
        const auto target = std::make_shared<FakeSandboxTarget>();

        auto manager = managerFor(config, target);
        QVERIFY(manager);
        // The manager and its delivery must hold the very same target, so that hooks and git
        // commands reach one sandbox. Comparing addresses shows this, where comparing contents
        // would not.
        QCOMPARE(manager->cloudflare.get(), target.get());
        auto delivery = std::dynamic_pointer_cast<const GitWorkspaceDelivery>(manager->git);
        QVERIFY(delivery);
        QCOMPARE(delivery->delivery().cloudflare.get(), static_cast<const SandboxTarget *>(target.get()));

        // A target that cannot be built leaves both without one.
        manager = managerFor(config, target, QStringLiteral("bridge URL missing"));
        QVERIFY(manager);
        QVERIFY(!manager->cloudflare);
        delivery = std::dynamic_pointer_cast<const GitWorkspaceDelivery>(manager->git);
        QVERIFY(!delivery->delivery().cloudflare);

        // Other providers never ask for a target.
        config.sandbox.provider = SandboxProvider::docker;
        QVERIFY(!managerFor(config, target)->cloudflare);
    }

    void sandboxRepositoryProbe_data()
    {
        using Answer = WorkspaceDelivery::SandboxProbe::Answer;
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stderr");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");

        QTest::newRow("repository there") << 0 << QByteArray() << int(Answer::present) << "";
        QTest::newRow("no repository") << 1 << QByteArray() << int(Answer::absent) << "";
        // The status is negative as in the rows below, but this message means that there is no
        // running sandbox and so no repository. It counts as absent, which allows populating, and
        // not as unreachable.
        QTest::newRow("sandbox not running") << -1 << QByteArray("container is not running\n") << int(Answer::absent)
                                             << "";
        // Error text from the bridge is passed on with the surrounding blanks and the newline
        // trimmed.
        QTest::newRow("bridge error") << -1 << QByteArray(" bridge returned 502: bad gateway \n")
                                      << int(Answer::unreachable) << "bridge returned 502: bad gateway";
        // With no text to pass on, the message is built from the status, so the user still gets a
        // reason.
        QTest::newRow("no status, no output")
            << -1 << QByteArray() << int(Answer::unreachable)
            << "no exit status from the sandbox (exit -1); the container may have restarted";
        QTest::newRow("another negative status") << -2 << QByteArray() << int(Answer::unreachable)
                                                 << "no exit status from the sandbox (exit -2); the container may have restarted";
    }

    void sandboxRepositoryProbe()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stderr);
        QFETCH(int, answer);
        QFETCH(QString, message);
        auto target = std::make_shared<FakeSandboxTarget>();
        // The middle field, standard output, stays empty: the answer depends on the exit status
        // and the error text alone.
        target->result = {exitCode, {}, stderr};
        GitDelivery delivery;
        delivery.cloudflare = target;
        const GitWorkspaceDelivery workspaceDelivery(delivery);

        const auto probe = awaitResult(workspaceDelivery.probeSandboxRepository(QStringLiteral("CRV-1")));
        QCOMPARE(probe, (WorkspaceDelivery::SandboxProbe{WorkspaceDelivery::SandboxProbe::Answer(answer), message}));
        QCOMPARE(target->runs.size(), 1);
        const SandboxCall &call = target->runs.first();
        QCOMPARE(call.sandbox, QStringLiteral("CRV-1"));
        // test -d exits with 0 when the folder exists and 1 when it does not, which are the two
        // clear answers. Other results in the table come from the way to the sandbox.
        QCOMPARE(call.argv, (QStringList{"test", "-d", "/workspace/.git"}));
        QCOMPARE(call.cwd, QStringLiteral("/workspace"));
        QVERIFY(call.env.isEmpty());
        QVERIFY(!call.hadInput);
        QCOMPARE(call.timeoutSeconds, 60);
    }

    void noManagerWithoutLocalConfiguration()
    {
        WorkspaceManagerSources sources;
        // Without a configuration there is nothing to build from, and the result is an empty
        // optional.
        QVERIFY(!makeWorkspaceManager(sources));
        sources.config = ServiceConfig{};
        // A configuration is now present, so mirrored alone is the reason that no manager is made.
        sources.mirrored = true;
        QVERIFY(!makeWorkspaceManager(sources));
    }
};

PLINDOR_TEST_MAIN(TestWorkspaceManager)
#include "tst_workspacemanager.moc"
