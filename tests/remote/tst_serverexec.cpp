#include "RemoteTestSupport.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteTokenVault.h"
#include "browser/BrowserControl.h"
#include "orchestrator/RunningEntry.h"
#include "remote/ServerBrowser.h"
#include "remote/ServerTerminal.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"
#include "terminal/TerminalPlanner.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class ServerExecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_daemon = std::make_unique<FakeServerDaemon>();
        m_keychain = std::make_shared<MemoryKeychain>();
        m_secrets = std::make_unique<SecretsVault>(m_keychain);
        m_vault = std::make_unique<RemoteTokenVault>(*m_secrets);
        m_saved = TerminalServices::shared();
        installServerTerminals();
        installServerBrowsers();
    }

    void cleanup()
    {
        TerminalServices::shared() = m_saved;
        BrowserExecPaths::shared() = {};
        m_connection.reset();
        m_daemon.reset();
        m_vault.reset();
        m_secrets.reset();
    }

    void shellOnTheServerCarriesBytesBothWays()
    {
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("operator"));
        QVERIFY(web);
        auto planned = settle(openTerminal(QPointer<Orchestrator>(web), QStringLiteral("WEB-1"), TerminalMode::takeOver));
        QVERIFY2(planned.ok(), qPrintable(planned.ok() ? QString() : planned.error().description()));
        const TerminalPlan plan = std::move(planned).value();
        QVERIFY(plan.isServer());

        QByteArray shown;
        auto opened = std::get<TerminalPlan::Server>(plan.kind).open(100, 30, [&](const QByteArray &bytes) { shown += bytes; });
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
        const std::shared_ptr<RemoteTerminalProcess> shell = std::move(opened).value();
        std::optional<std::optional<QString>> ended;
        shell->setFinishHandler([&](std::optional<int>, std::optional<QString> failure) { ended = failure; });

        QVERIFY(waitUntil([&] { return !m_daemon->execMessages().isEmpty() && !m_daemon->execMessages().first().isEmpty(); }));
        QCOMPARE(m_daemon->execRequests().first().path, QByteArray("/api/v1/projects/web/running/WEB-1/exec"));
        QCOMPARE(m_daemon->execMessages().first().first(), QStringLiteral(R"({"cols":100,"kind":"terminal","mode":"take_over","rows":30})"));

        shell->send("ls -la\r");
        shell->resize(120, 40);
        QVERIFY(waitUntil([&] { return m_daemon->execMessages().first().size() == 3; }));
        QCOMPARE(m_daemon->execMessages().first().mid(1),
                 (QStringList{QStringLiteral("ls -la\r"), QStringLiteral(R"({"cols":120,"rows":40,"type":"resize"})")}));
        m_daemon->sendToExec(0, "\x1b[1mtotal 0\x1b[0m\r\n");
        QVERIFY(waitUntil([&] { return shown == "\x1b[1mtotal 0\x1b[0m\r\n"; }));

        shell->terminate();
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(*ended, std::optional<QString>());
    }

    void viewersGetNoServerTerminal()
    {
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("viewer"));
        QVERIFY(web);
        const auto planned = settle(openTerminal(QPointer<Orchestrator>(web), QStringLiteral("WEB-1"), TerminalMode::inspect));
        QVERIFY(!planned.ok());
        QCOMPARE(planned.error().description(), QStringLiteral("opening a terminal on the server needs the operator role"));
        QVERIFY(m_daemon->execRequests().isEmpty());
    }

    void browserBridgeOnTheServerSpeaksLines()
    {
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("operator"));
        QVERIFY(web);
        QVERIFY(waitUntil([&] { return m_daemon->heldCount("/api/v1/projects/web/mirror") == 1; }));
        const QByteArray run = mirrorRun(QStringLiteral("1"), QStringLiteral("11111111-1111-4111-8111-111111111111")).replace("\"blockedHosts\":[]", "\"blockedHosts\":[],\"browser\":true");
        m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"), {run}));
        QVERIFY(waitUntil([&] { return web->runningEntry(QStringLiteral("1")) != nullptr; }));

        auto resolved = liveBrowserTarget(*web, QStringLiteral("1"));
        QVERIFY2(resolved.ok(), qPrintable(resolved.ok() ? QString() : resolved.error()));
        QCOMPARE(resolved.value().target.kind, LiveBrowserTarget::Kind::Server);
        auto opened = resolved.value().target.openBridgeProcess();
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
        const std::shared_ptr<AgentProcess> bridge = std::move(opened).value();

        bridge->write(QStringLiteral(R"({"id":1,"method":"Target.getTargets"})"));
        QVERIFY(waitUntil([&] { return !m_daemon->execMessages().isEmpty() && m_daemon->execMessages().first().size() == 2; }));
        QCOMPARE(m_daemon->execRequests().first().path, QByteArray("/api/v1/projects/web/running/1/exec"));
        QCOMPARE(m_daemon->execMessages().first(),
                 (QStringList{QStringLiteral(R"({"kind":"browser"})"), QStringLiteral("{\"id\":1,\"method\":\"Target.getTargets\"}\n")}));

        m_daemon->sendToExec(0, "{\"id\":1,\"result\":{}}\n{\"method\":");
        std::optional<LineEvent> event;
        QVERIFY(waitUntil([&] { return (event = bridge->events().tryNext()).has_value(); }));
        QCOMPARE(event->kind, LineEvent::Kind::Stdout);
        QCOMPARE(event->text(), QStringLiteral(R"({"id":1,"result":{}})"));
        QVERIFY(!bridge->events().tryNext()); // half a line waits for the rest

        bridge->terminate();
        QVERIFY(waitUntil([&] { return bridge->events().isFinished(); }));
    }

private:
    Orchestrator *mirrorSignedInAs(const QString &role)
    {
        m_connection = signedInConnection(*m_daemon, role, &m_host, *m_vault, m_clock);
        return m_connection ? m_connection->mirror(QStringLiteral("web")) : nullptr;
    }

    std::unique_ptr<FakeServerDaemon> m_daemon;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<SecretsVault> m_secrets;
    std::unique_ptr<RemoteTokenVault> m_vault;
    ManualClock m_clock;
    MirrorHost m_host;
    std::unique_ptr<RemoteConnection> m_connection;
    TerminalServices m_saved;
};

PLINDOR_TEST_MAIN(ServerExecTest)
#include "tst_serverexec.moc"
