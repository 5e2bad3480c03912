/*
 * Runs workspace creation in temporary folders and checks each outcome by the returned result, the
 * calls the delivery double recorded and what is left on disk. In all but the built-in root test,
 * a CreationFixture is built, its manager, hooks or delivery are adjusted, and only then does
 * create() start the task and wait for its result. Recorded calls pile up in the fixture, so a
 * test that counts them after a second create() has to clear them first or expect both. The
 * built-in root test makes its manager from a configuration instead, because the outcome depends
 * on a configuration flag.
 */
#include "WorkspaceDoubles.h"

#include "model/SanitizedKey.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "workflow/WorkspaceRoot.h"
#include "workspace/MakeWorkspaceManager.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// lstat looks at the entry itself, so a link would not report the mode of its target. The mask
// keeps the nine permission bits: a directory mode of 040700 gives 0700. If lstat fails, the
// zeroed struct gives 0, which cannot match the 0700 the caller expects.
mode_t permissions(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

// Hidden and System entries are listed too, so a leftover stash with a leading dot or a dangling
// link shows up in a comparison. Sorting makes the order independent of the file system. A
// directory that does not exist also gives an empty list.
QStringList entriesOf(const QString &directory)
{
    QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The root does not exist yet, nor its parents.
struct CreationFixture : ManagerFixture
{
    CreationFixture() : ManagerFixture(QStringLiteral("deep/er/root")) {}

    // Joins the key unchanged, so it names the created directory only for identifiers that are
    // their own key, such as CRV-1.
    QString path(const QString &key = QStringLiteral("CRV-1")) const { return manager.root + '/' + key; }

    Result<Workspace, WorkspaceError> create(const QString &identifier = QStringLiteral("CRV-1"))
    {
        return awaitResult(manager.createWorkspace(makeIssue(identifier)));
    }

    // An unpopulated directory from an earlier attempt: only the system's own entries.
    void plantUnpopulated()
    {
        // mkpath also makes the root and its parents, so a test that plants this no longer starts
        // from a missing root.
        QDir().mkpath(path() + QStringLiteral("/.corvane"));
        writeTextFile(path() + QStringLiteral("/.corvane/preview.log"), "preview");
        writeTextFile(path() + QStringLiteral("/.DS_Store"), "");
    }
};

} // namespace

// QTest runs the private slots in order of declaration. A slot ending in _data is not a test: it
// fills the table whose rows are fed, one run each, to the slot of the same name without the
// suffix.
class TestWorkspaceCreation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshWorkspaceIsCloned()
    {
        CreationFixture fixture;
        const auto workspace = fixture.create();
        QVERIFY(workspace.ok());
        // Compares path, key and createdNow in one go; the last is true because this call made the
        // directory.
        QCOMPARE(workspace.value(), (Workspace{fixture.path(), QStringLiteral("CRV-1"), true}));
        QCOMPARE(fixture.delivery->calls, QStringList{QStringLiteral("populate ") + fixture.path()});
        QVERIFY(QFileInfo(fixture.path() + QStringLiteral("/.git")).isDir());
        // The manager itself logs nothing; hooks and delivery do.
        QVERIFY(fixture.logs.lines->isEmpty());

        // The next attempt reuses it untouched.
        fixture.delivery->calls.clear();
        // The directory now holds .git, so it no longer counts as unpopulated. The call record was
        // cleared just before, which makes an empty list proof that nothing was populated a second
        // time.
        const auto again = fixture.create();
        QVERIFY(again.ok());
        QVERIFY(!again->createdNow);
        QVERIFY(fixture.delivery->calls.isEmpty());
    }

    void directoryIsNamedByTheKey()
    {
        CreationFixture fixture;
        // Joined to the root as it is, this text would fold to a folder named x: "CRV 1/.."
        // cancels out. The key has to turn it into a single path component.
        const QString identifier = QStringLiteral("CRV 1/../x");
        const auto workspace = fixture.create(identifier);
        QVERIFY(workspace.ok());
        QCOMPARE(workspace->key, sanitizedKey(identifier));
        QVERIFY(workspace->key.contains(QLatin1Char('-')));
        // Exactly one entry under the root shows that the slashes in the identifier made no nested
        // or extra folders.
        QCOMPARE(entriesOf(fixture.manager.root), QStringList{workspace->key});
    }

    void withoutHookOrDeliveryTheDirectoryStaysEmpty()
    {
        CreationFixture fixture;
        // The delivery is still there but declines to manage workspaces, so creation ends with a
        // bare directory.
        fixture.delivery->manage = false;
        auto workspace = fixture.create();
        QVERIFY(workspace.ok() && workspace->createdNow);
        QVERIFY(fixture.delivery->calls.isEmpty());
        QVERIFY(entriesOf(fixture.path()).isEmpty());

        fixture.manager.git.reset();
        // The second half has no delivery object at all, so creation must cope with a null
        // pointer. A new key keeps it apart from the empty CRV-1 directory left by the first half.
        workspace = fixture.create(QStringLiteral("CRV-2"));
        QVERIFY(workspace.ok() && workspace->createdNow);
    }

    void corvaneFolderSurvivesTheClone()
    {
        CreationFixture fixture;
        fixture.plantUnpopulated();
        const auto workspace = fixture.create();
        QVERIFY(workspace.ok());
        // The directory was there before, yet it counts as created now, because it held nothing
        // but .corvane and .DS_Store. Reporting it as reused would leave the workspace without a
        // repository.
        QVERIFY(workspace->createdNow);
        QCOMPARE(fixture.delivery->calls.size(), 1);
        QCOMPARE(entriesOf(fixture.path() + QStringLiteral("/.corvane")), QStringList{"preview.log"});
        // No stash is left under the root.
        QCOMPARE(entriesOf(fixture.manager.root), QStringList{"CRV-1"});
    }

    void repositoryKeepsItsOwnCorvaneFolder()
    {
        CreationFixture fixture;
        fixture.plantUnpopulated();
        // This stands in for a clone whose repository has a .corvane folder of its own, so the
        // planted folder cannot simply be put back in its old place.
        fixture.delivery->populate = [](const QString &workspace) {
            QDir().mkpath(workspace + QStringLiteral("/.git"));
            QDir().mkpath(workspace + QStringLiteral("/.corvane"));
            writeTextFile(workspace + QStringLiteral("/.corvane/committed.txt"), "from the repository");
        };
        QVERIFY(fixture.create().ok());
        // The repository's folder wins as a whole: the planted preview.log is dropped and not
        // merged in. The next check shows that its stash is gone as well.
        QCOMPARE(entriesOf(fixture.path() + QStringLiteral("/.corvane")), QStringList{"committed.txt"});
        QCOMPARE(entriesOf(fixture.manager.root), QStringList{"CRV-1"});
    }

    void failedCloneRemovesTheWorkspace()
    {
        CreationFixture fixture;
        fixture.plantUnpopulated();
        // The double writes a file and then reports an error, like a clone that breaks off half
        // way. Removal therefore has to deal with a directory that is no longer unpopulated.
        fixture.delivery->populate = [](const QString &workspace) { writeTextFile(workspace + "/half-cloned", ""); };
        fixture.delivery->populateError = QStringLiteral("git clone failed: remote hung up");
        const auto failed = fixture.create();
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().text(), QStringLiteral("workspace creation failed: git clone failed: remote hung up"));
        // Neither the workspace nor the stash of its .corvane folder remains.
        QVERIFY(entriesOf(fixture.manager.root).isEmpty());

        fixture.delivery->populateError.reset();
        // Only the error was reset. If the half-filled directory had stayed, this attempt would
        // find README-like content and report a reuse; createdNow shows that it started afresh.
        // The count is 2 because the record still holds the failed call.
        const auto retried = fixture.create();
        QVERIFY(retried.ok() && retried->createdNow);
        QCOMPARE(fixture.delivery->calls.size(), 2);
    }

    void afterCreateReplacesTheClone()
    {
        CreationFixture fixture;
        // The relative file name shows that the hook runs with the workspace as its current
        // directory, and the variable shows that it is told which hook it is. echo adds the
        // newline that the comparison below expects.
        fixture.manager.hooks.afterCreate = QStringLiteral("echo \"$RODUVIZE_HOOK\" > marker");
        const auto workspace = fixture.create();
        QVERIFY(workspace.ok() && workspace->createdNow);
        QVERIFY(fixture.delivery->calls.isEmpty());
        QFile marker(fixture.path() + QStringLiteral("/marker"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("after_create\n"));
        QCOMPARE(fixture.logs.matching(QStringLiteral("action=hook outcome=completed hook=after_create")).size(), 1);
    }

    void failedAfterCreateRemovesTheWorkspace_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("timeoutMs");

        // A login shell can take a while to start on a busy machine; only the time-out row
        // needs a short limit.
        QTest::newRow("exit 1, reason from stdout")
            << "echo installing; echo 'npm ERR! missing'; exit 1"
            << "after_create hook failed: installing\nnpm ERR! missing" << 20000;
        // The script would sleep for 30 seconds, so a limit of 300 ms ends it long before it could
        // exit by itself. The error then gives the time-out as the reason, with no script output.
        QTest::newRow("time-out") << "sleep 30" << "after_create hook failed: timed out" << 300;
    }

    void failedAfterCreateRemovesTheWorkspace()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        QFETCH(int, timeoutMs);
        CreationFixture fixture;
        // With entries planted beforehand, the test shows that a failed hook removes even a
        // directory that existed before the attempt.
        fixture.plantUnpopulated();
        fixture.manager.hooks.afterCreate = script;
        fixture.manager.hooks.timeoutMs = timeoutMs;
        const auto failed = fixture.create();
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().kind(), WorkspaceError::Kind::hookFailed);
        QCOMPARE(failed.error().text(), error);
        QVERIFY(!QFileInfo::exists(fixture.path()));
    }

    void refusals()
    {
        // The three cases share this fixture and depend on their order: the file written for the
        // first one also blocks the root of the last.
        CreationFixture fixture;
        QDir().mkpath(fixture.manager.root);

        // A file where the workspace belongs stays as it is.
        writeTextFile(fixture.path(), "not a directory");
        auto failed = fixture.create();
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().text(),
                 QStringLiteral("workspace path exists but is not a directory: ") + fixture.path());
        // The 15 bytes are the length of "not a directory", so the file was neither replaced nor
        // emptied.
        QCOMPARE(QFileInfo(fixture.path()).size(), 15);

        // A link planted in the root that leads outside it.
        const QString outside = fixture.temp.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        // The link itself lies inside the root, so a check of the path text alone would accept it.
        // The refusal has to come from resolving the link, which is why the error names the
        // canonical target and not CRV-2.
        QVERIFY(QFile::link(outside, fixture.path(QStringLiteral("CRV-2"))));
        failed = fixture.create(QStringLiteral("CRV-2"));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().text(), QStringLiteral("invalid_workspace_cwd: ") + QFileInfo(outside).canonicalFilePath()
                                            + QStringLiteral(" escapes the workspace root"));
        QVERIFY(entriesOf(outside).isEmpty());
        QVERIFY(fixture.delivery->calls.isEmpty());

        // A root that cannot be made: a file sits where one of its folders belongs.
        fixture.manager.root = fixture.path() + QStringLiteral("/root");
        // The root is now a path below the regular file CRV-1, so making the directories fails
        // whatever rights the user has. This gives creationFailed, unlike a refusal for leaving
        // the root.
        failed = fixture.create(QStringLiteral("CRV-3"));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().kind(), WorkspaceError::Kind::creationFailed);
        QVERIFY(failed.error().text().startsWith(QLatin1String("workspace creation failed: ")));
    }

    void remoteSandboxBranch_data()
    {
        using Answer = WorkspaceDelivery::SandboxProbe::Answer;
        QTest::addColumn<bool>("localExists");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("afterCreate");
        QTest::addColumn<bool>("populateFails");
        QTest::addColumn<QString>("expected"); // "created", "reused" or the error text
        QTest::addColumn<QStringList>("deliveryCalls");
        QTest::addColumn<int>("sandboxRuns");

        const QStringList probe{"probe CRV-1"};
        const QStringList probeAndPopulate{"probe CRV-1", "populate"};
        // The hook is configured but does not run: the repository is in the sandbox and the local
        // folder was there too, so nothing counts as new.
        QTest::newRow("repository there, local folder existed")
            << true << int(Answer::present) << true << false << "reused" << probe << 0;
        // A new local folder is enough for "created", even though the sandbox already has the
        // repository. The hook therefore runs once, while populate is still not called.
        QTest::newRow("repository there, local folder new")
            << false << int(Answer::present) << true << false << "created" << probe << 1;
        QTest::newRow("no repository: populated")
            << true << int(Answer::absent) << false << false << "created" << probeAndPopulate << 0;
        // As on the host, a configured hook takes the place of the delivery: one sandbox run and
        // no populate call.
        QTest::newRow("no repository, after_create instead")
            << true << int(Answer::absent) << true << false << "created" << probe << 1;
        QTest::newRow("population fails")
            << true << int(Answer::absent) << false << true << "workspace creation failed: clone in sandbox failed"
            << probeAndPopulate << 0;
        // Without an answer the manager cannot tell whether a repository exists, so it neither
        // populates nor runs the hook, either of which could hit existing work.
        QTest::newRow("unreachable")
            << true << int(Answer::unreachable) << true << false
            << "workspace creation failed: Cloudflare sandbox unreachable: bridge down" << probe << 0;
    }

    void remoteSandboxBranch()
    {
        QFETCH(bool, localExists);
        QFETCH(int, answer);
        QFETCH(bool, afterCreate);
        QFETCH(bool, populateFails);
        QFETCH(QString, expected);
        QFETCH(QStringList, deliveryCalls);
        QFETCH(int, sandboxRuns);

        CreationFixture fixture;
        auto target = std::make_shared<FakeSandboxTarget>();
        fixture.manager.cloudflare = target;
        // The message is set for each row but shows up only in the error of the unreachable row.
        fixture.delivery->probe = {WorkspaceDelivery::SandboxProbe::Answer(answer), QStringLiteral("bridge down")};
        if (populateFails)
            fixture.delivery->populateError = QStringLiteral("clone in sandbox failed");
        if (afterCreate)
            fixture.manager.hooks.afterCreate = QStringLiteral("git clone somewhere .");
        if (localExists)
            QDir().mkpath(fixture.path()); // an empty local folder: the sandbox decides, not the folder

        const auto workspace = fixture.create();
        if (expected == QLatin1String("created") || expected == QLatin1String("reused")) {
            QVERIFY(workspace.ok());
            QCOMPARE(workspace->createdNow, expected == QLatin1String("created"));
        } else {
            QVERIFY(!workspace.ok());
            QCOMPARE(workspace.error().text(), expected);
        }
        QStringList calls = fixture.delivery->calls;
        // The second call carries an argument that the table leaves out, so only the word before
        // the first space is kept. The first call keeps its key, and a lone probe is left as it
        // is.
        if (calls.size() > 1)
            calls[1] = calls[1].section(' ', 0, 0);
        QCOMPARE(calls, deliveryCalls);
        QCOMPARE(target->runs.size(), sandboxRuns);
        // Nothing is removed on this branch.
        QVERIFY(QFileInfo(fixture.path()).isDir());
    }

    // The built-in root lives in the user's temporary folder, where it must be this user's
    // alone; a root the project configures is taken as it is.
    void builtInRootIsPrivate_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("refusal"); // empty: created
        QTest::newRow("missing") << "missing" << false << "";
        QTest::newRow("open to everyone") << "open" << false << "";
        // The refusal column holds only the end of the message, because the folder's path differs
        // in each run. The test puts the path in front.
        QTest::newRow("a planted link") << "link" << false << " is a symbolic link; remove it or set workspace.root";
        QTest::newRow("another user's folder") << "foreign" << false
                                               << " belongs to another user; remove it or set workspace.root";
        QTest::newRow("a configured root through a link") << "link" << true << "";
    }
    void builtInRootIsPrivate()
    {
        QFETCH(QString, situation);
        QFETCH(bool, configured);
        QFETCH(QString, refusal);
        // Giving a folder to another user takes root's rights, so this row is skipped for ordinary
        // users.
        if (situation == "foreign" && ::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        TestEnvironment environment;
        QTemporaryDir temp;
        // TMPDIR has to be set before defaultPath() is asked, or the test would work in the user's
        // real temporary folder.
        environment.setVariable("TMPDIR", temp.path());
        const QString folder = WorkspaceRoot::defaultPath();
        QCOMPARE(folder, temp.path() + "/roduvize_workspaces");
        const QString elsewhere = temp.filePath("elsewhere");
        if (situation == "open") {
            QVERIFY(QDir().mkpath(folder + "/project"));
            // mkpath is subject to the umask, so the wide-open mode is set explicitly on both
            // levels.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder + "/project").constData(), 0777) == 0);
        } else if (situation == "link") {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, folder));
        } else if (situation == "foreign") {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }

        // The orchestrator's configuration: the project's own folder in the built-in one.
        ServiceConfig config;
        config.workspaceRoot = folder + "/project";
        // The path is the same in both cases; this flag alone decides whether the privacy rules
        // apply. That is how the link row can be refused once and accepted once.
        config.workspaceRootIsDefault = !configured;
        config.workflowDirectory = temp.filePath("workflow");
        WorkspaceManagerSources sources;
        sources.config = config;
        sources.hookEnvironment = scriptBaseEnvironment();
        const WorkspaceManager manager = *makeWorkspaceManager(sources);
        const auto created = awaitResult(manager.createWorkspace(makeIssue(QStringLiteral("CRV-1"))));

        if (!refusal.isEmpty()) {
            QVERIFY(!created.ok());
            // The message names the shared folder, not the project folder inside it, since the
            // shared one is the entry that has to be removed.
            QCOMPARE(created.error().text(), "workspace creation failed: workspace_root_unsafe: " + folder + refusal);
            QVERIFY(entriesOf(elsewhere).isEmpty());
            return;
        }
        if (!created.ok())
            QFAIL(qPrintable(created.error().text()));
        QVERIFY(QFileInfo(folder + "/project/CRV-1").isDir());
        if (configured) {
            // The configured root was followed through the link, so the project folder now lies in
            // the link's target.
            QCOMPARE(entriesOf(elsewhere), QStringList{"project"});
        } else {
            // Both levels must end at 0700. In the "open" row this means an existing 0777 folder
            // is tightened, not just that new folders are made private.
            QCOMPARE(permissions(folder), mode_t(0700));
            QCOMPARE(permissions(folder + "/project"), mode_t(0700));
        }
    }

    void failedAfterCreateInTheSandboxKeepsTheFolder()
    {
        CreationFixture fixture;
        auto target = std::make_shared<FakeSandboxTarget>();
        // The fake target answers with exit status 1, no standard output and this error text,
        // which becomes the reason in the hook error.
        target->result = {1, {}, "clone failed"};
        fixture.manager.cloudflare = target;
        fixture.delivery->probe = {WorkspaceDelivery::SandboxProbe::Answer::absent, {}};
        fixture.manager.hooks.afterCreate = QStringLiteral("git clone x .");
        const auto failed = fixture.create();
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().text(), QStringLiteral("after_create hook failed: clone failed"));
        // On the host a failed hook removes the directory; here the script ran in the sandbox, so
        // the local folder stays.
        QVERIFY(QFileInfo(fixture.path()).isDir());
    }
};

QTEST_GUILESS_MAIN(TestWorkspaceCreation)
#include "tst_workspacecreation.moc"
