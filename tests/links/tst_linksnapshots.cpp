#include "LinksFixture.h"

#include "links/LinkSnapshots.h"
#include "links/LinkedService.h"
#include "links/ProjectLinks.h"
#include "support/TestMain.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

using LinkSnapshots::Snapshot;

Result<Snapshot, LinkError> exportAt(const QString &repository, const QString &ref)
{
    return awaitResult(LinkSnapshots::exportSnapshot(repository, QStringLiteral("api"), ref));
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void setModified(const QString &path, const QDateTime &when)
{
    QCOMPARE(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-m"), QStringLiteral("-d"),
                                                         QStringLiteral("@") + QString::number(when.toSecsSinceEpoch()), path}),
             0);
}

// The snapshot of a new repository's first commit.
Snapshot freshSnapshot(const QString &repository)
{
    initRepository(repository);
    return exportAt(repository, QStringLiteral("HEAD")).value();
}

// A sandbox that is a folder on this machine: commands run there with sh, as the bridge would.
class LocalSandbox final : public LinkSnapshots::SandboxChannel
{
public:
    QStringList commands;
    bool unreachable = false;

    QCoro::Task<RunResult> run(QStringList argv, QString, QByteArray input, int) override
    {
        commands.append(argv.first());
        if (unreachable)
            co_return RunResult{1, {}, QStringLiteral("bridge_unreachable: connection refused")};
        QProcess process;
        process.start(argv.first(), argv.mid(1));
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        co_return RunResult{process.exitCode(), process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
    }
};

} // namespace

class TestLinkSnapshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Refs name a commit however they are written; the snapshot holds its tree and the marker.
    void refsResolveToCommits()
    {
        TestEnvironment environment;
        QTemporaryDir root;
        const QString origin = root.filePath(QStringLiteral("origin"));
        const QString first = initRepository(origin);
        const QString second = commitFile(origin, QStringLiteral("lib.js"), "v2\n");
        git(origin, {QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("v1"), QStringLiteral("-m"), QStringLiteral("one"), first});
        git(origin, {QStringLiteral("branch"), QStringLiteral("feature"), first});
        const QString clone = root.filePath(QStringLiteral("clone"));
        git(root.path(), {QStringLiteral("clone"), QStringLiteral("--quiet"), origin, clone});

        const struct { QString ref; QString sha; } cases[] = {
            {QStringLiteral("HEAD"), second},
            {QStringLiteral("feature"), first},  // only on origin in the clone
            {QStringLiteral("v1"), first},       // an annotated tag gives its commit
            {second.left(10), second},
        };
        for (const auto &c : cases) {
            const Result<Snapshot, LinkError> snapshot = exportAt(clone, c.ref);
            QVERIFY2(snapshot.ok(), qPrintable(c.ref + QStringLiteral(": ") + (snapshot.ok() ? QString() : snapshot.error().message)));
            QCOMPARE(snapshot.value().sha, c.sha);
            QCOMPARE(snapshot.value().dir, LinkSnapshots::projectFolder(QStringLiteral("api")) + u'/' + c.sha);
            QFile marker(snapshot.value().dir + QStringLiteral("/.corvane-ref"));
            QVERIFY(marker.open(QIODevice::ReadOnly));
            QCOMPARE(marker.readAll(), c.sha.toUtf8());
            QVERIFY(QFileInfo::exists(snapshot.value().dir + QStringLiteral("/README")));
        }
        QVERIFY(QFileInfo::exists(LinkSnapshots::projectFolder(QStringLiteral("api")) + u'/' + second + QStringLiteral("/lib.js")));

        QCOMPARE(exportAt(clone, QStringLiteral("--upload-pack=x")).error().message, QStringLiteral("--upload-pack=x isn't a valid git ref"));
        QCOMPARE(exportAt(clone, QStringLiteral("nope")).error().message, QStringLiteral("api has no branch, tag or commit nope"));
    }

    // A complete snapshot is reused as it is; a folder without its marker is written again.
    void completeSnapshotsAreReusedNeverReplaced()
    {
        TestEnvironment environment;
        QTemporaryDir root;
        const QString repository = root.filePath(QStringLiteral("api"));
        const QString sha = initRepository(repository);
        const Snapshot first = exportAt(repository, QStringLiteral("HEAD")).value();
        writeFile(first.dir + QStringLiteral("/mounted-by-a-run"), "still here\n");
        QCOMPARE(exportAt(repository, QStringLiteral("HEAD")).value(), first);
        QVERIFY(QFileInfo::exists(first.dir + QStringLiteral("/mounted-by-a-run")));

        QFile::remove(first.dir + QStringLiteral("/.corvane-ref"));
        const Snapshot again = exportAt(repository, sha).value();
        QCOMPARE(again.dir, first.dir);
        QVERIFY(!QFileInfo::exists(first.dir + QStringLiteral("/mounted-by-a-run")));
        QVERIFY(QFileInfo::exists(first.dir + QStringLiteral("/.corvane-ref")));
        QVERIFY(entries(LinkSnapshots::projectFolder(QStringLiteral("api"))).filter(QStringLiteral(".tmp-")).isEmpty());
    }

    // After five exports the newest and the two most recent others stay, plus whatever a live
    // run holds; temporary folders and other names are left alone.
    void pruningKeepsThreeAndSparesLiveRuns()
    {
        TestEnvironment environment;
        QTemporaryDir root;
        const QString repository = root.filePath(QStringLiteral("api"));
        QStringList shas{initRepository(repository)};
        const QString folder = LinkSnapshots::projectFolder(QStringLiteral("api"));
        QDateTime when = QDateTime::currentDateTimeUtc().addDays(-10);
        for (int n = 0; n < 5; ++n) {
            if (n > 0)
                shas.append(commitFile(repository, QStringLiteral("f"), QByteArray::number(n)));
            const Snapshot snapshot = exportAt(repository, QStringLiteral("HEAD")).value();
            setModified(snapshot.dir, when.addDays(n));
            if (n == 0)
                LinkSnapshots::retain(snapshot.dir); // a run still has the oldest mounted
        }
        QDir().mkpath(folder + QStringLiteral("/.tmp-ABC"));
        QDir().mkpath(folder + u'/' + shas.first().toUpper());
        const Snapshot newest = exportAt(repository, QStringLiteral("HEAD")).value(); // reused: prunes nothing
        QCOMPARE(newest.sha, shas.last());
        QStringList expected{shas.at(0), shas.at(2), shas.at(3), shas.at(4), QStringLiteral(".tmp-ABC"), shas.first().toUpper()};
        expected.sort();
        // The export of the fifth commit pruned the second; the first stayed because it is held.
        QCOMPARE(entries(folder), expected);

        LinkSnapshots::release(folder + u'/' + shas.at(0));
        QVERIFY(!LinkSnapshots::inUse(folder + u'/' + shas.at(0)));
        LinkSnapshots::prune(QStringLiteral("api"), shas.last(), 3);
        QVERIFY(!entries(folder).contains(shas.at(0)));
    }

    void copyIntoSandboxIsReadOnlyAndSkippedWhenPresent()
    {
        TestEnvironment environment;
        QTemporaryDir root;
        const QString repository = root.filePath(QStringLiteral("api"));
        const Snapshot first = freshSnapshot(repository);
        const auto sandbox = std::make_shared<LocalSandbox>();
        const QString target = root.filePath(QStringLiteral("sandbox/home/node/deps/api"));

        const auto copy = [&](const Snapshot &snapshot) {
            return awaitResult(LinkSnapshots::copyIntoSandbox(snapshot, sandbox, target));
        };
        QVERIFY(copy(first).ok());
        QCOMPARE(sandbox->commands, (QStringList{"cat", "sh"}));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/README")));
        QVERIFY(!(QFileInfo(target + QStringLiteral("/README")).permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)));
        QVERIFY(copy(first).ok());
        QCOMPARE(sandbox->commands.size(), 3); // the marker matched: only the check ran

        // Another commit replaces the earlier, read-only copy whole.
        commitFile(repository, QStringLiteral("lib.js"), "v2\n");
        const Snapshot second = exportAt(repository, QStringLiteral("HEAD")).value();
        QVERIFY(copy(second).ok());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/lib.js")));

        sandbox->unreachable = true;
        const Result<void, LinkError> failed = copy(first);
        QCOMPARE(failed.error().message, QStringLiteral("couldn't copy the linked code into the sandbox: bridge_unreachable: connection refused"));
        // Nothing of the archive is left behind (looked for in the test's own data folder, not in
        // the temporary folder other programs share).
        QCOMPARE(QDir(LinkedService::runsRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList());
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), root.path()});
    }

    // The archive on its way into the sandbox is written in a new folder only this user can
    // enter, never in the shared temporary folder (here a file, so nothing can be made in it).
    void copyArchiveStaysInAPrivateFolder()
    {
        TestEnvironment environment;
        QTemporaryDir root;
        const Snapshot snapshot = freshSnapshot(root.filePath(QStringLiteral("api")));
        const QString sharedTemporary = root.filePath(QStringLiteral("shared-tmp"));
        writeFile(sharedTemporary, "not a folder");
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", sharedTemporary.toUtf8());

        // What the folder around the archive looked like while the sandbox took it.
        class WatchingSandbox final : public LinkSnapshots::SandboxChannel
        {
        public:
            LocalSandbox inner;
            QStringList folders;
            QCoro::Task<RunResult> run(QStringList argv, QString cwd, QByteArray input, int timeout) override
            {
                const QDir runs(LinkedService::runsRoot());
                for (const QFileInfo &entry : runs.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                    folders.append(entry.fileName() + (entry.isSymLink() ? " link" : entry.isDir() ? " dir" : " file")
                                   + QStringLiteral(" %1 %2").arg(entry.permissions().toInt() & 0x0077, 0, 16).arg(entry.ownerId() == ::geteuid()));
                }
                co_return co_await inner.run(std::move(argv), std::move(cwd), std::move(input), timeout);
            }
        };
        const auto sandbox = std::make_shared<WatchingSandbox>();
        const Result<void, LinkError> copied =
            awaitResult(LinkSnapshots::copyIntoSandbox(snapshot, sandbox, root.filePath(QStringLiteral("sandbox/deps/api"))));
        qputenv("TMPDIR", savedTemporary);
        QVERIFY2(copied.ok(), qPrintable(copied.ok() ? QString() : copied.error().message));
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("sandbox/deps/api/README"))));
        QCOMPARE(sandbox->folders.size(), 1); // the unpacking step saw it
        QVERIFY2(QRegularExpression(QStringLiteral("^copy-\\w{6} dir 0 1$")).match(sandbox->folders.last()).hasMatch(),
                 qPrintable(sandbox->folders.join(u'\n')));
        QVERIFY(!(QFileInfo(LinkedService::runsRoot()).permissions() & 0x0077));
        QVERIFY(QDir(LinkedService::runsRoot()).isEmpty()); // and gone afterwards
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), root.path()});
    }

    void leftoverRunFoldersGoAtStartUp()
    {
        TestEnvironment environment;
        const auto savedWorker = WorkerServices::shared();
        const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
        writeFile(LinkedService::runsRoot() + QStringLiteral("/web/WEB-1-api/server.js"), "left behind\n");
        installProjectLinks();
        QVERIFY(!QFileInfo::exists(LinkedService::runsRoot()));
        WorkerServices::shared() = savedWorker;
        OrchestratorSubsystems::shared() = savedSubsystems;
    }

    // What passes into a service container: the linked project's docker.env, without any
    // credential that must stay on the host, each once and in order, when it has a value.
    void passedNames()
    {
        const QMap<QString, QString> environment{{"ZED", "1"}, {"ALPHA", "1"}, {"ANTHROPIC_API_KEY", "k"}, {"CORVANE_GITHUB_TOKEN", "t"},
                                                 {"CLICKUP_API_TOKEN", "c"}};
        QCOMPARE(LinkedService::passedNames({"ZED", "ANTHROPIC_API_KEY", "ALPHA", "ZED", "CORVANE_GITHUB_TOKEN", "CLICKUP_API_TOKEN", "UNSET"},
                                            environment, {QStringLiteral("CLICKUP_API_TOKEN")}),
                 (QStringList{"ALPHA", "ZED"}));
        QCOMPARE(LinkedService::containerSuffix(QStringLiteral("db_main")), QStringLiteral("db_main"));
        const QString mapped = LinkedService::containerSuffix(QStringLiteral("Api_Suché"));
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z0-9_.-]+$")).match(mapped).hasMatch());
        QVERIFY(mapped != LinkedService::containerSuffix(QStringLiteral("Api_Suchè")));
    }
};

PLINDOR_TEST_MAIN(TestLinkSnapshots)
#include "tst_linksnapshots.moc"
