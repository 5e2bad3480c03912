/*
 * Runs the server-backed file source of the agents views against a scripted daemon and a signed-in
 * connection. The connection supplies the mirror orchestrator, provideServerRunFiles fills in the
 * context's remoteFiles hook, and both the screenshot widget and the direct calls fetch through
 * it. The daemon's answers must be in place before anything is fetched.
 */
#include "AgentsFixture.h"
#include "remote/RemoteTestSupport.h"
#include "remote/RemoteProjectAdapter.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/TestImages.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/agents/AgentsServerFiles.h"
#include "ui/agents/RunExtras.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class AgentsServerFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A server run's screenshot and transcript come from the server through the mirror's
    // connection; once the server is gone the views are told so.
    void serverRunFilesComeFromTheMirrorsConnection()
    {
        FakeServerDaemon daemon;
        SecretsVault secrets(std::make_shared<MemoryKeychain>());
        RemoteTokenVault vault(secrets);
        ManualClock clock;
        MirrorHost host;
        std::unique_ptr<RemoteConnection> connection = signedInConnection(daemon, QStringLiteral("viewer"), &host, vault, clock);
        QVERIFY(connection);
        Orchestrator *mirror = connection->mirror(QStringLiteral("web"));
        QVERIFY(mirror);

        const QUuid run = QUuid::createUuid();
        // The run id goes into the URL in lower case and without braces; the scripted answers
        // below are registered under exactly this spelling.
        const QByteArray runPath = "/api/v1/projects/web/runs/" + run.toString(QUuid::WithoutBraces).toLower().toUtf8();
        const QByteArray png = test::solidImage(16, 10, Qt::blue, "PNG");
        daemon.on("GET", runPath + "/artifacts/1", ScriptedResponse::text(png));
        daemon.on("GET", runPath, ScriptedResponse::jsonText(R"({"transcript":[{"kind":"toolCall","at":"2025-01-31T09:30:00Z","title":"t"}]})"));

        AgentsFixture f;
        AgentsContext context = f.context();
        provideServerRunFiles(context);
        // With no orchestrator there is no connection to fetch through, so the hook answers null.
        QVERIFY(!context.remoteFiles(nullptr));

        RemoteScreenshot shot("home.png", run, 1, mirror, context);
        QSignalSpy done(&shot, &RemoteScreenshot::loadFinished);
        shot.show();
        // The load may finish inside show(), and waiting for a signal that has already come would
        // time out, so the count is looked at first.
        QVERIFY(done.count() || done.wait(corvane::test::generousWaitMs));
        QVERIFY(shot.loaded() && shot.hasImage());

        std::shared_ptr<RemoteRunFiles> files = context.remoteFiles(mirror);
        QVERIFY(files);
        const RemoteRunFiles::TranscriptAnswer transcript = settle(files->transcript(run));
        QVERIFY(std::holds_alternative<QList<TranscriptItem>>(transcript));
        QCOMPARE(std::get<QList<TranscriptItem>>(transcript).value(0).title, QStringLiteral("t"));

        // The files object is still held here after its connection is destroyed, so it has to
        // notice the loss and answer with the message instead of using the old connection.
        connection.reset();
        const RemoteRunFiles::ArtifactAnswer gone = settle(files->artifact(run, 1));
        QCOMPARE(std::get<QString>(gone), QStringLiteral("Not connected to the server."));
    }
};

PLINDOR_GUI_TEST_MAIN(AgentsServerFilesTest)
#include "tst_agentsserverfiles.moc"
