// A run's finish step with the screenshot collectors installed as the app installs them: the
// screenshots the agent saved reach the run's artifacts and its history record.
#include "InstalledBrowserServices.h"
#include "orchestrator/OrchestratorFixture.h"
#include "orchestrator/WorkerSnapshot.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace corvane;
using namespace corvane::test;

class RunScreenshotsTest : public QObject
{
    Q_OBJECT

    std::optional<InstalledBrowserServices> m_services;

    static std::shared_ptr<RunningEntry> browserRun(Orchestrator &orchestrator, SandboxProvider provider)
    {
        auto entry = std::make_shared<RunningEntry>(makeIssue(QStringLiteral("7")), std::nullopt, RunnerKind{}, provider,
                                                    QDateTime::currentDateTimeUtc().addSecs(-60));
        orchestrator.insertRunning(entry);
        return entry;
    }

    // Finishes the run the way the worker does, then books it; gives its history record.
    static RunRecord finishAndBook(Orchestrator &orchestrator, std::shared_ptr<RunningEntry> entry, const QString &workspace)
    {
        auto snapshot = std::make_shared<WorkerSnapshot>();
        snapshot->config.browser.enabled = true;
        snapshot->projectName = orchestrator.project().name;
        runTask(finishAttempt(QPointer<Orchestrator>(&orchestrator), Workspace{workspace, QStringLiteral("CRV-7")}, entry, snapshot));
        orchestrator.recordRun(*entry, RunRecord::Outcome::succeeded, std::nullopt);
        return orchestrator.history().value(0);
    }

    static void checkTheOneShot(const QStringList &artifacts, Orchestrator &orchestrator, const RunningEntry &entry)
    {
        QCOMPARE(artifacts.size(), 1);
        const QFileInfo stored(artifacts.first());
        QCOMPARE(stored.fileName(), QStringLiteral("checkout.png"));
        QCOMPARE(stored.path(), artifactsDirectory(orchestrator) + u'/' + entry.runToken().toString(QUuid::WithoutBraces).toLower());
        QImage image;
        QVERIFY(image.load(stored.filePath(), "PNG"));
        QCOMPARE(image.size(), QSize(8, 6));
    }

private Q_SLOTS:
    void init() { m_services.emplace(); }
    void cleanup() { m_services.reset(); }

    void workspaceScreenshotsBecomeTheRunsArtifacts()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        QTemporaryDir workspace;
        QVERIFY(saveScreenshotAndAFake(workspace.filePath(QStringLiteral(".corvane/artifacts"))));
        auto entry = browserRun(*orchestrator, SandboxProvider::docker);

        const RunRecord record = finishAndBook(*orchestrator, entry, workspace.path());
        checkTheOneShot(entry->artifacts(), *orchestrator, *entry);
        QCOMPARE(record.artifacts, std::optional<QStringList>(entry->artifacts()));
    }

    // Pictures are decoded and written again on a worker thread while the GUI thread goes on,
    // and one that claims more pixels than a screenshot has is not decoded at all.
    void largeScreenshotsAreRefusedAndTheRestStoredOffTheGuiThread()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        QTemporaryDir workspace;
        const QString artifacts = workspace.filePath(QStringLiteral(".corvane/artifacts"));
        QVERIFY(saveScreenshotAndAFake(artifacts));
        // A few kilobytes each, 30 million pixels once decoded.
        QImage huge(5500, 5500, QImage::Format_Mono);
        huge.fill(0);
        for (int i = 1; i <= 3; ++i)
            QVERIFY(huge.save(artifacts + QStringLiteral("/huge-%1.png").arg(i), "PNG"));
        QImage shot(2400, 1600, QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); x += 8)
                shot.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        for (int i = 1; i <= 4; ++i)
            QVERIFY(shot.save(artifacts + QStringLiteral("/shot-%1.png").arg(i), "PNG"));
        auto entry = browserRun(*orchestrator, SandboxProvider::docker);
        const QString folder = artifactsDirectory(*orchestrator) + u'/' + entry->runToken().toString(QUuid::WithoutBraces).toLower();

        // Seen from the GUI thread: the run's folder holds a picture, and the run has none yet.
        bool sawItMidway = false;
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] {
            sawItMidway = sawItMidway || (QFileInfo::exists(folder + QStringLiteral("/checkout.png")) && entry->artifacts().isEmpty());
        });
        probe.start();
        const RunRecord record = finishAndBook(*orchestrator, entry, workspace.path());
        probe.stop();

        QStringList names;
        for (const QString &path : entry->artifacts())
            names << QFileInfo(path).fileName();
        QCOMPARE(names, (QStringList{QStringLiteral("checkout.png"), QStringLiteral("shot-1.png"), QStringLiteral("shot-2.png"),
                                     QStringLiteral("shot-3.png"), QStringLiteral("shot-4.png")}));
        QCOMPARE(record.artifacts, std::optional<QStringList>(entry->artifacts()));
        QVERIFY(sawItMidway);
    }

    void sandboxScreenshotsBecomeTheRunsArtifacts()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        FakeBridge fake;
        auto entry = browserRun(*orchestrator, SandboxProvider::cloudflare);
        entry->cloudflare = cloudflareRunOn(fake, QStringLiteral("alpha-crv-7"));
        QVERIFY(saveScreenshotAndAFake(fake.hostPath(entry->cloudflare->sandbox, QStringLiteral("/workspace/.corvane/artifacts"))));
        // Nothing on this machine: the sandbox's files are the only ones taken.
        QTemporaryDir workspace;

        const RunRecord record = finishAndBook(*orchestrator, entry, workspace.path());
        checkTheOneShot(entry->artifacts(), *orchestrator, *entry);
        QCOMPARE(record.artifacts, std::optional<QStringList>(entry->artifacts()));
    }
};

PLINDOR_TEST_MAIN(RunScreenshotsTest)
#include "tst_runscreenshots.moc"
