#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "SettingsFixture.h"
#include "support/TestMain.h"
#include "ui/servers/ServerSettingsModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class ServerSettingsModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsAndKeepsSettingsWhenALaterLoadFails();
    void saveValidatesStagesAndReplaces();
    void commitSendsTheCodeAndTakesTheAnswer();
    void failedCommitKeepsTheChangeStaged();
    void staleLoadNeverOverwritesACommit();
    void variablesByExactName();
};

void ServerSettingsModelTest::loadsAndKeepsSettingsWhenALaterLoadFails()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerSettingsModel model(*server.connection);
    runTask(model.load());
    QCOMPARE(model.settings(), serverSettings());
    QVERIFY(!model.loadError());
    // Not settings at all: the load fails, the settings stay on screen.
    server.daemon.on("GET", "/api/v1/server/settings", ScriptedResponse::jsonText(R"({"limits":1})"));
    runTask(model.load());
    QCOMPARE(model.settings(), serverSettings());
    QCOMPARE(model.loadError(), QString("The server's answer couldn't be read."));
    server.serve(serverSettings(false));
    runTask(model.load());
    QVERIFY(!model.loadError());
    QVERIFY(!model.canEdit());
}

void ServerSettingsModelTest::saveValidatesStagesAndReplaces()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerSettingsModel model(*server.connection);
    QSignalSpy pending(&model, &ServerSettingsModel::pendingChanged);
    // Two problems: only the first is returned and nothing is staged.
    RemoteSettingsChange bad;
    bad.limits = HostLimits{qint64(0), -1.0, std::nullopt};
    QCOMPARE(model.save("Save limits", bad), QString("Agents at once must be between 1 and 50."));
    QVERIFY(!model.pending());
    // Nothing to send: nothing staged, no sheet.
    QCOMPARE(model.save("Save", RemoteSettingsChange{}), std::nullopt);
    QVERIFY(!model.pending());
    QCOMPARE(pending.size(), 0);

    RemoteSettingsChange limits;
    limits.limits = HostLimits{qint64(8), std::nullopt, std::nullopt};
    limits.totp = "999999"; // a code never rides along with a staged change
    QCOMPARE(model.save("Save limits", limits), std::nullopt);
    QVERIFY(model.pending());
    const QUuid first = model.pending()->id;
    QCOMPARE(model.pending()->title, "Save limits");
    QVERIFY(!model.pending()->change.totp);
    QCOMPARE(model.save("Use corvaned.yaml", RemoteSettingsChange{{}, {}, {}, QStringList{"limits"}, {}, {}, {}}),
             std::nullopt);
    QVERIFY(model.pending()->id != first);
    QCOMPARE(model.pending()->title, "Use corvaned.yaml");
    QCOMPARE(pending.size(), 2);
    QVERIFY(server.puts().isEmpty());
}

void ServerSettingsModelTest::commitSendsTheCodeAndTakesTheAnswer()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerSettingsModel model(*server.connection);
    // Nothing staged: no request, no error.
    QVERIFY(!settle(model.commit("123456")));
    QVERIFY(server.puts().isEmpty());

    runTask(model.load());
    RemoteSettingsChange change;
    change.limits = HostLimits{qint64(8), std::nullopt, std::nullopt};
    model.save("Save limits", change);
    // The server's answer is the new state, even where it differs from what was sent.
    server.afterSave.limits.maxConcurrentAgents = 6;
    QVERIFY(!settle(model.commit("123456")));
    QCOMPARE(server.lastPut().value("totp").toString(), "123456");
    QCOMPARE(server.lastPut().value("limits").toObject().value("max_concurrent_agents").toInt(), 8);
    QCOMPARE(model.settings()->limits.maxConcurrentAgents, 6);
    QVERIFY(!model.pending());
}

void ServerSettingsModelTest::failedCommitKeepsTheChangeStaged()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerSettingsModel model(*server.connection);
    runTask(model.load());
    RemoteSettingsChange change;
    change.set = std::map<QString, QString>{{"DEPLOY_HOOK", "x"}};
    model.save("Save environment", change);
    const std::optional<RemoteError> failed = settle(model.commit("000000"));
    QVERIFY(failed);
    QCOMPARE(failed->description(), "that code is not valid");
    QVERIFY(model.pending());
    QVERIFY(!model.pending()->change.totp);
    QCOMPARE(model.settings(), serverSettings());
    // Another code sends the same change.
    QVERIFY(!settle(model.commit("123456")));
    QCOMPARE(server.puts().size(), 2);
    QCOMPARE(server.lastPut().value("set").toObject().value("DEPLOY_HOOK").toString(), "x");
    QVERIFY(!model.pending());
}

void ServerSettingsModelTest::staleLoadNeverOverwritesACommit()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerSettingsModel model(*server.connection);
    runTask(model.load());
    // A load whose answer is held while a commit lands: the commit's answer stands.
    server.daemon.on("GET", "/api/v1/server/settings", ScriptedResponse::stall());
    bool loaded = false;
    auto loading = [&]() -> QCoro::Task<> {
        co_await model.load();
        loaded = true;
    };
    auto task = loading();
    QTRY_COMPARE(server.daemon.heldCount("/api/v1/server/settings"), 1);
    RemoteSettingsChange change;
    change.limits = HostLimits{qint64(9), std::nullopt, std::nullopt};
    model.save("Save limits", change);
    server.afterSave.limits.maxConcurrentAgents = 9;
    QVERIFY(!settle(model.commit("123456")));
    QCOMPARE(model.settings()->limits.maxConcurrentAgents, 9);
    QVERIFY(server.daemon.answerHeld("/api/v1/server/settings", settingsAnswer(serverSettings())));
    QTRY_VERIFY(loaded);
    QCOMPARE(model.settings()->limits.maxConcurrentAgents, 9);
}

void ServerSettingsModelTest::variablesByExactName()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerSettingsModel model(*server.connection);
    QVERIFY(!model.variable("DEPLOY_HOOK"));
    RemoteServerSettings twice = serverSettings();
    twice.variables << RemoteServerSettings::Variable{"DEPLOY_HOOK", "file"};
    server.serve(twice);
    runTask(model.load());
    QCOMPARE(model.variable("DEPLOY_HOOK")->source, "corvane");
    QVERIFY(!model.variable("deploy_hook"));
}

PLINDOR_TEST_MAIN(ServerSettingsModelTest)
#include "tst_serversettingsmodel.moc"
