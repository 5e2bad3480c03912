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
