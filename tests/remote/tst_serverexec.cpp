/*
 * Drives terminals and browser bridges that run on a server from end to end against
 * FakeServerDaemon. A test signs in, gets a mirror Orchestrator, and opens a shell through
 * openTerminal() or a bridge through liveBrowserTarget(). It then compares the text frames the
 * daemon recorded with what the finish handler or the event queue delivered. Replies arrive
 * through the event loop, so state on either side is polled with waitUntil() before it is
 * compared. The terminal and browser services are process-wide, so init() and cleanup() bracket
 * each test by installing and undoing them.
 */
#include "RemoteTestSupport.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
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

#include <QTemporaryDir>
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
        // Copied before the two install calls, so that cleanup() puts back the services as they
        // were before this test and not the server ones.
        m_saved = TerminalServices::shared();
        installServerTerminals();
        installServerBrowsers();
    }

    void cleanup()
    {
        TerminalServices::shared() = m_saved;
        // Set back to an empty value rather than a saved one, unlike the terminal services above.
        BrowserExecPaths::shared() = {};
        // The connection was made from the daemon and the vault, so it goes before both. The vault
        // refers to *m_secrets and therefore goes before that.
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
        // The message is chosen by a conditional because QVERIFY2 may evaluate it even when the
        // check passes, and an ok result has no error to describe.
        QVERIFY2(planned.ok(), qPrintable(planned.ok() ? QString() : planned.error().description()));
        const TerminalPlan plan = std::move(planned).value();
        QVERIFY(plan.isServer());

        // Output is appended, since one reply may reach the callback in several pieces; the wait
        // further down therefore compares the whole text.
        QByteArray shown;
        auto opened = std::get<TerminalPlan::Server>(plan.kind).open(100, 30, [&](const QByteArray &bytes) { shown += bytes; });
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
        const std::shared_ptr<RemoteTerminalProcess> shell = std::move(opened).value();
        // The outer optional tells whether the handler has run at all; the inner pair holds the
        // status and the reason it was given, either of which may be absent.
        std::optional<std::pair<std::optional<int>, std::optional<QString>>> ended;
        shell->setFinishHandler([&](std::optional<int> status, std::optional<QString> failure) { ended = {status, failure}; });

        // Typed before the socket is open: it follows the start text, in order.
        shell->send("ls -la\r");
        shell->resize(120, 40);
        // Three messages are expected: the start text, the typed bytes and the resize. Waiting for
        // the full count keeps the comparison below from seeing a partial list.
        QVERIFY(waitUntil([&] { return !m_daemon->execMessages().isEmpty() && m_daemon->execMessages().first().size() == 3; }));
        QCOMPARE(m_daemon->execRequests().first().path, QByteArray("/api/v1/projects/web/running/WEB-1/exec"));
        QCOMPARE(m_daemon->execRequests().first().header("Authorization"), QByteArray("Bearer tok-1"));
        // Compared as exact text, so key order counts: the start text has its keys in alphabetical
        // order, while the resize has type first. The start text keeps the 100 by 30 passed to
        // open(); the later 120 by 40 travels only in the resize frame.
        QCOMPARE(m_daemon->execMessages().first(),
                 (QStringList{QStringLiteral(R"({"cols":100,"kind":"terminal","mode":"take_over","rows":30})"),
                              QStringLiteral("ls -la\r"), QStringLiteral(R"({"type":"resize","cols":120,"rows":40})")}));
        // The escape sequences and the carriage return must reach the callback unchanged, because
        // the terminal view interprets them.
        m_daemon->sendToExec(0, ExecFrame::output(1, "\x1b[1mtotal 0\x1b[0m\r\n"));
        QVERIFY(waitUntil([&] { return shown == "\x1b[1mtotal 0\x1b[0m\r\n"; }));

        // The daemon ends the shell on the first kill frame, as the signal would.
        shell->terminate();
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(m_daemon->execMessages().first().last(), QStringLiteral(R"({"type":"kill","signal":15})"));
        // 143 is 128 + 15, the usual shell status for a process ended by signal 15. It counts as
        // an ordinary exit, so there is no failure text beside it.
        QCOMPARE(ended->first, std::optional<int>(143));
        QCOMPARE(ended->second, std::optional<QString>());
    }

    void howAServerShellEnds_data()
    {
        QTest::addColumn<ExecFrame>("last");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("failure"); // a prefix; empty: none
        // A broken channel ends the shell with -1 beside its reason, so the sheet can say how it ended.

        QTest::newRow("exit") << ExecFrame::exit(3) << std::optional<int>(3) << QString();
        QTest::newRow("server error") << ExecFrame::error(QStringLiteral("run is over")) << std::optional<int>(-1)
                                      << QStringLiteral("run is over");
        // Only the start of this reason is fixed; what follows the colon depends on the socket,
        // which is why the column holds a prefix.
        QTest::newRow("socket lost") << ExecFrame::close() << std::optional<int>(-1) << QStringLiteral("connection lost: ");
    }

    // Opens a fresh shell for each row, lets the daemon send the row's frame as the last thing on
    // the channel, and checks what the finish handler receives.
    void howAServerShellEnds()
    {
        QFETCH(ExecFrame, last);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, failure);
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("operator"));
        QVERIFY(web);
        auto planned = settle(openTerminal(QPointer<Orchestrator>(web), QStringLiteral("WEB-1"), TerminalMode::takeOver));
        QVERIFY(planned.ok());
        auto opened = std::get<TerminalPlan::Server>(planned.value().kind).open(80, 24, [](const QByteArray &) {});
        QVERIFY(opened.ok());
        std::optional<std::pair<std::optional<int>, std::optional<QString>>> ended;
        opened.value()->setFinishHandler([&](std::optional<int> code, std::optional<QString> why) { ended = {code, why}; });
        // The daemon can only send on a channel it already has; the arrival of the start text
        // proves that channel 0 is there.
        QVERIFY(waitUntil([&] { return !m_daemon->execMessages().isEmpty() && !m_daemon->execMessages().first().isEmpty(); }));

        m_daemon->sendToExec(0, last);
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(ended->first, status);
        // Needed beside the prefix check: every string starts with an empty prefix, so the "exit"
        // row would otherwise accept an unexpected reason.
        QCOMPARE(ended->second.has_value(), !failure.isEmpty());
        QVERIFY2(ended->second.value_or(QString()).startsWith(failure), qPrintable(ended->second.value_or(QString())));
    }

    // The role is checked while planning, and even the inspect mode needs an operator.
    void viewersGetNoServerTerminal()
    {
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("viewer"));
        QVERIFY(web);
        const auto planned = settle(openTerminal(QPointer<Orchestrator>(web), QStringLiteral("WEB-1"), TerminalMode::inspect));
        QVERIFY(!planned.ok());
        QCOMPARE(planned.error().description(), QStringLiteral("opening a terminal on the server needs the operator role"));
        // The refusal comes from the client: no exec request may have reached the daemon.
        QVERIFY(m_daemon->execRequests().isEmpty());
    }

    void browserBridgeOnTheServerSpeaksLines()
    {
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("operator"));
        // The && keeps a null mirror from being dereferenced. The run must be published first,
        // since the target is looked up by its key in the mirror.
        QVERIFY(web && publishBrowserRun(*web));

        auto resolved = liveBrowserTarget(*web, QStringLiteral("1"));
        QVERIFY2(resolved.ok(), qPrintable(resolved.ok() ? QString() : resolved.error()));
        QCOMPARE(resolved.value().target.kind, LiveBrowserTarget::Kind::Server);
        auto opened = resolved.value().target.openBridgeProcess();
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
        const std::shared_ptr<AgentProcess> bridge = std::move(opened).value();

        // Written without a line end; the bridge adds the newline, as the second recorded message
        // shows. The first is the start text, which for a browser has no size or mode.
        bridge->write(QStringLiteral(R"({"id":1,"method":"Target.getTargets"})"));
        QVERIFY(waitUntil([&] { return !m_daemon->execMessages().isEmpty() && m_daemon->execMessages().first().size() == 2; }));
        QCOMPARE(m_daemon->execRequests().first().path, QByteArray("/api/v1/projects/web/running/1/exec"));
        QCOMPARE(m_daemon->execMessages().first(),
                 (QStringList{QStringLiteral(R"({"kind":"browser"})"), QStringLiteral("{\"id\":1,\"method\":\"Target.getTargets\"}\n")}));

        // One frame holds a complete line and the beginning of another, so the bridge has to split
        // output by newline and not by frame.
        m_daemon->sendToExec(0, ExecFrame::output(1, "{\"id\":1,\"result\":{}}\n{\"method\":"));
        std::optional<LineEvent> event;
        // tryNext() takes the event off the queue, so the condition stores it while polling; a
        // second call would not return it again.
        QVERIFY(waitUntil([&] { return (event = bridge->events().tryNext()).has_value(); }));
        QCOMPARE(event->kind, LineEvent::Kind::Stdout);
        QCOMPARE(event->text(), QStringLiteral(R"({"id":1,"result":{}})"));
        QVERIFY(!bridge->events().tryNext()); // half a line waits for the rest

        // The end of input travels as a frame of its own and the socket stays open, so output and
        // the exit status can still come back.
        bridge->closeInput();
        QVERIFY(waitUntil([&] { return m_daemon->execMessages().first().size() == 3; }));
        QCOMPARE(m_daemon->execMessages().first().last(), QStringLiteral(R"({"type":"eof"})"));

        // Ending gives the rest of the line, then the status the daemon reported.
        bridge->terminate();
        // A finished queue may still hold events, so they are drained only after this wait. By
        // then no further event can be added.
        QVERIFY(waitUntil([&] { return bridge->events().isFinished(); }));
        QList<LineEvent> rest;
        while (std::optional<LineEvent> next = bridge->events().tryNext())
            rest.append(*next);
        // The unfinished line comes out as a line event although its newline never arrived, and
        // the exit event is last.
        QCOMPARE(rest.size(), 2);
        QCOMPARE(rest.first().text(), QStringLiteral(R"({"method":)"));
        QCOMPARE(rest.last().kind, LineEvent::Kind::Exit);
        QCOMPARE(rest.last().status, 143);
    }

    // Removing the server ends its terminals and browser bridges at once, and so does the end of
    // a connection's client: none stays open on a session that is over.
    void removingTheServerEndsItsExecChannels()
    {
        QTemporaryDir dir;
        RemoteStore::Options options;
        options.path = dir.filePath(QStringLiteral("servers.json"));
        options.vault = m_vault.get();
        options.clock = &m_clock;
        RemoteStore store(options);
        store.connectSavedServers(&m_host);
        FakeServerDaemon::Account account;
        account.role = QStringLiteral("operator");
        m_daemon->installDaemon(account);
        m_daemon->setProjects({{QStringLiteral("web"), QString()}});
        RemoteServer server;
        server.name = QStringLiteral("box");
        server.url = m_daemon->url();
        server.username = QStringLiteral("ana");
        store.add(server);
        QVERIFY(settle(store.connection(server.id)->signIn(QStringLiteral("secret"))).ok());
        Orchestrator *web = store.connection(server.id)->mirror(QStringLiteral("web"));
        QVERIFY(web && publishBrowserRun(*web));

        // Nested so that "not ended yet" and "ended without a reason" stay apart: the outer
        // optional is filled when the handler runs, the inner one is the reason.
        std::optional<std::optional<QString>> shellEnded;
        const auto shell = openServerShell(*web, [&](std::optional<int>, std::optional<QString> why) { shellEnded = why; });
        QVERIFY(shell);
        auto resolved = liveBrowserTarget(*web, QStringLiteral("1"));
        QVERIFY(resolved.ok());
        auto opened = resolved.value().target.openBridgeProcess();
        QVERIFY(opened.ok());
        const std::shared_ptr<AgentProcess> bridge = std::move(opened).value();
        // Both channels must be open on the daemon before the server is removed; otherwise the
        // later wait for zero could be met by channels that never opened.
        QVERIFY(waitUntil([&] { return m_daemon->openExecChannels() == 2; }));

        store.removeServer(server.id);
        QVERIFY(waitUntil([&] { return shellEnded.has_value(); }));
        QCOMPARE(*shellEnded, std::optional<QString>(notConnectedText));
        // Checked without a wait: once the shell's end has been seen, the same removal must
        // already have finished the bridge.
        QVERIFY(bridge->events().isFinished());
        QVERIFY(waitUntil([&] { return m_daemon->openExecChannels() == 0; }));

        // A connection that goes away takes its channels with it.
        Orchestrator *again = mirrorSignedInAs(QStringLiteral("operator"));
        QVERIFY(again);
        std::optional<std::optional<QString>> ended;
        const auto second = openServerShell(*again, [&](std::optional<int>, std::optional<QString> why) { ended = why; });
        QVERIFY(second);
        QVERIFY(waitUntil([&] { return m_daemon->openExecChannels() == 1; }));
        // The test still holds the shell through second, so it is the loss of the connection that
        // ends it, not the release of the last pointer. Only the ending is checked here, not its
        // reason.
        m_connection.reset();
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QVERIFY(waitUntil([&] { return m_daemon->openExecChannels() == 0; }));
    }

    // Signing out ends the session's shells as removing the server does: the server sees the
    // channel close, and the sheet hears why.
    void signingOutEndsItsExecChannels()
    {
        Orchestrator *web = mirrorSignedInAs(QStringLiteral("operator"));
        QVERIFY(web);
        std::optional<std::optional<QString>> ended;
        const auto shell = openServerShell(*web, [&](std::optional<int>, std::optional<QString> why) { ended = why; });
        QVERIFY(shell);
        shell->send("ls\r");
        // value(0) gives an empty list while there is no channel yet, so this can be polled from
        // the start, where first() would need an entry.
        QVERIFY(waitUntil([&] { return m_daemon->execMessages().value(0).size() == 2; }));
        QCOMPARE(m_daemon->openExecChannels(), 1);

        runTask(m_connection->signOut());
        QVERIFY(waitUntil([&] { return ended.has_value(); }));
        QCOMPARE(*ended, std::optional<QString>(notConnectedText));
        QVERIFY(waitUntil([&] { return m_daemon->openExecChannels() == 0; }));
        // Still the start text and the typed bytes: signing out closes the channel without sending
        // the kill frame that terminate() sends.
        QCOMPARE(m_daemon->execMessages().value(0).size(), 2);
    }

private:
    // A shell on the running task WEB-1, through the terminal's own planning.
    std::shared_ptr<RemoteTerminalProcess> openServerShell(Orchestrator &orchestrator,
                                                           std::function<void(std::optional<int>, std::optional<QString>)> onEnd)
    {
        // Returns null when planning or opening fails, so callers check the pointer first. The
        // shell's output is dropped; these callers only care about how it ends.
        auto planned = settle(openTerminal(QPointer<Orchestrator>(&orchestrator), QStringLiteral("WEB-1"), TerminalMode::takeOver));
        if (!planned.ok())
            return nullptr;
        auto opened = std::get<TerminalPlan::Server>(planned.value().kind).open(80, 24, [](const QByteArray &) {});
        if (!opened.ok())
            return nullptr;
        opened.value()->setFinishHandler(std::move(onEnd));
        return std::move(opened).value();
    }

    // The mirror shows run 1 with its browser on.
    bool publishBrowserRun(Orchestrator &orchestrator)
    {
        // The daemon must be holding the client's mirror request before the run is published, so
        // that there is a request to answer.
        if (!waitUntil([&] { return m_daemon->heldCount("/api/v1/projects/web/mirror") == 1; }))
            return false;
        // The browser flag is spliced into the JSON text after the empty host list. If that text
        // were missing, replace() would change nothing and the run would appear without a browser,
        // which the wait below does not notice.
        const QByteArray run = mirrorRun(QStringLiteral("1"), QStringLiteral("11111111-1111-4111-8111-111111111111"))
                                   .replace("\"blockedHosts\":[]", "\"blockedHosts\":[],\"browser\":true");
        m_daemon->publishMirror(QStringLiteral("web"), mirrorEnvelope(QStringLiteral("v1"), QStringLiteral("running"), {run}));
        return waitUntil([&] { return orchestrator.runningEntry(QStringLiteral("1")) != nullptr; });
    }

    // Replaces the connection of an earlier call, so a test has one at a time here. Returns null
    // when signing in fails.
    Orchestrator *mirrorSignedInAs(const QString &role)
    {
        m_connection = signedInConnection(*m_daemon, role, &m_host, *m_vault, m_clock);
        return m_connection ? m_connection->mirror(QStringLiteral("web")) : nullptr;
    }

    std::unique_ptr<FakeServerDaemon> m_daemon;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<SecretsVault> m_secrets;
    std::unique_ptr<RemoteTokenVault> m_vault;
    // init() does not rebuild the clock or the host, so the same two objects serve all test
    // functions and data rows.
    ManualClock m_clock;
    MirrorHost m_host;
    std::unique_ptr<RemoteConnection> m_connection;
    TerminalServices m_saved;
};

PLINDOR_TEST_MAIN(ServerExecTest)
#include "tst_serverexec.moc"
