#include "SettingsFixture.h"

#include "app/AppSettings.h"
#include "app/UserDefaults.h"
#include "orchestrator/Orchestrator.h"
#include "workflow/ServiceConfig.h"
#include "server/CorvaneServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/settings/AboutSettings.h"
#include "ui/settings/CredentialsSettings.h"
#include "ui/settings/EnvironmentSettings.h"
#include "ui/settings/GeneralSettings.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StoreRemoteSource.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QToolButton>

using namespace corvane;

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowHasTheSevenTabsAtAFixedSize()
    {
        SettingsFixture f;
        SettingsView &window = f.open();
        QCOMPARE(window.size(), QSize(680, 600));
        QStringList titles;
        for (SettingsTab tab : SettingsTabs::all())
            titles << window.tabBar()->button(tab)->text();
        QCOMPARE(titles, (QStringList{"General", "Credentials", "Model Gateway", "Environment", "Limits", "Sandbox", "About"}));
        QCOMPARE(window.currentTab(), SettingsTab::general);
        QVERIFY(window.pane(SettingsTab::general)->isVisible());

        // Picking a tab shows its pane; picking the selected one again changes nothing.
        QSignalSpy picked(window.tabBar(), &SettingsTabBar::selectionPicked);
        window.tabBar()->button(SettingsTab::sandbox)->click();
        QCOMPARE(window.currentTab(), SettingsTab::sandbox);
        QVERIFY(window.pane(SettingsTab::sandbox)->isVisible());
        QVERIFY(!window.pane(SettingsTab::general)->isVisible());
        window.tabBar()->button(SettingsTab::sandbox)->click();
        QCOMPARE(picked.size(), 2);
        QCOMPARE(window.currentTab(), SettingsTab::sandbox);
    }

    void appMenuOpensTheSettingsWindow()
    {
        SettingsFixture f;
        StoreRemoteSource remote(f.model->remote());
        MainWindow main(*f.model, remote, f.desktop);
        main.setSettingsFactory([&] { return new SettingsView(*f.model, f.desktop, "1.2 (3)"); });
        QAction *settings = main.command("Settings…");
        QVERIFY(settings);
        QCOMPARE(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        settings->trigger();
        auto *window = qobject_cast<SettingsView *>(main.settingsWindow());
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->currentTab(), SettingsTab::general);

        // A message that names a tab opens the same window on that tab.
        openSettingsFor(main, "no gateway key is set (Settings → Model Gateway).");
        QCOMPARE(main.settingsWindow(), window);
        QCOMPARE(window->currentTab(), SettingsTab::gateway);
        QVERIFY(window->pane(SettingsTab::gateway)->isVisible());
    }

    void portIsStoredAsEnteredAndTheServerRestartsClamped()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        QCOMPARE(general->portField()->value(), 7878); // nothing saved yet
        QCOMPARE(general->portField()->text(), QString("7878"));

        general->portField()->setValue(70000);
        general->applyButton()->click();
        QCOMPARE(f.model->savedServerPort(), qint64(70000));
        // 65535 unless something here holds it; then any free port.
        QVERIFY(test::waitUntil([&] { return f.model->server().port().has_value(); }));
        QVERIFY(general->statusLabel()->text().contains(
            "http://127.0.0.1:" + QString::number(*f.model->server().port()) + "/#token=" + f.model->server().localToken()));

        // Reopening shows the stored value, not the clamped one.
        f.window->showTab(SettingsTab::about);
        f.window->showTab(SettingsTab::general);
        QCOMPARE(general->portField()->value(), 70000);

        // A port typed but not applied is dropped when the pane is shown again.
        general->portField()->setValue(9999);
        f.window->showTab(SettingsTab::about);
        f.window->showTab(SettingsTab::general);
        QCOMPARE(general->portField()->value(), 70000);
        f.model->server().stop();
    }

    void negativePortAndATakenPortStillListen()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        general->portField()->setValue(-1);
        general->applyButton()->click();
        QCOMPARE(f.model->savedServerPort(), qint64(-1));
        QVERIFY(test::waitUntil([&] { return f.model->server().port().value_or(0) > 0; }));

        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        general->portField()->setValue(holder.serverPort());
        general->applyButton()->click();
        QVERIFY(test::waitUntil([&] { return f.model->server().port().has_value(); }));
        QVERIFY(*f.model->server().port() != holder.serverPort());
        QVERIFY(general->statusLabel()->text().contains(":" + QString::number(*f.model->server().port()) + "/#token="));
        f.model->server().stop();
    }

    void stoppedServerAndCountersAndTheLinkGate()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        QCOMPARE(general->statusLabel()->text(), QString("Stopped"));
        QCOMPARE(general->requestsLabel()->text(), QString("0 · 0 tool calls"));
        // Only web links leave the window; a link to another machine over http does not.
        Q_EMIT general->statusLabel()->linkActivated("http://example.com/#token=x");
        Q_EMIT general->statusLabel()->linkActivated("http://127.0.0.1:7878/#token=x");
        QCOMPARE(f.desktop.calls, QStringList{"open http://127.0.0.1:7878/#token=x"});
    }

    void notificationsSwitchWritesAtOnce()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        QVERIFY(general->notificationsSwitch()->isChecked());
        general->notificationsSwitch()->click();
        QCOMPARE(f.model->notificationsEnabled(), false);
        QCOMPARE(UserDefaults().value(AppSettings::notificationsEnabledKey)->kind(), JSONValue::Kind::Bool);
    }

    void revealingLogsCreatesTheFolder()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        QVERIFY(!QDir(f.env.logsRoot()).exists());
        general->revealLogsButton()->click();
        QVERIFY(QDir(f.env.logsRoot()).exists());
        QCOMPARE(f.desktop.calls.last(), "show " + QUrl::fromLocalFile(f.env.logsRoot()).toString());
        general->revealDataButton()->click();
        QCOMPARE(f.desktop.calls.last(), "show " + QUrl::fromLocalFile(f.env.dataDirectory()).toString());
    }

    void claudeCredentialRefreshesOrchestratorsOnceWhenItAppears()
    {
        SettingsFixture f;
        f.addProject("alpha");
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QSignalSpy refreshed(credentials, &CredentialsSettings::orchestratorsRefreshed);
        QCOMPARE(credentials->anthropicField()->echoMode(), QLineEdit::Password);

        SettingsFixture::type(credentials->anthropicField(), "sk-ant-123");
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-123")); // written through, no save step
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 1);

        // Only an OpenAI key never refreshes.
        SettingsFixture::type(credentials->openAIField(), "sk-openai");
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 1);

        // Within one turn the credential goes and comes back: the projects see no change.
        credentials->anthropicField()->selectAll();
        QTest::keyClick(credentials->anthropicField(), Qt::Key_Delete);
        QTest::keyClicks(credentials->anthropicField(), "sk-ant-456");
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 1);
        credentials->anthropicField()->selectAll();
        QTest::keyClick(credentials->anthropicField(), Qt::Key_Delete);
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 2);
    }

    void environmentKeyKeepsTheFlagAndShowsTheNote()
    {
        SettingsFixture f;
        f.secrets->setAnthropicAPIKey("sk-ant-stored");
        f.secrets->setVariables({{QUuid::createUuid(), "ANTHROPIC_API_KEY", "sk-ant-env"}});
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QSignalSpy refreshed(credentials, &CredentialsSettings::orchestratorsRefreshed);
        QVERIFY(credentials->environmentNote()->isHidden());

        credentials->anthropicField()->selectAll();
        QTest::keyClick(credentials->anthropicField(), Qt::Key_Delete);
        QCoreApplication::processEvents();
        QCOMPARE(f.secrets->anthropicAPIKey(), QString());
        QCOMPARE(refreshed.size(), 0);
        QVERIFY(!credentials->environmentNote()->isHidden());

        // A stored key of spaces counts as none for the note's source, and the variable is gone.
        f.secrets->setVariables({});
        f.secrets->setAnthropicAPIKey("   ");
        QCoreApplication::processEvents();
        QVERIFY(credentials->environmentNote()->isHidden());
    }

    void environmentEditsAreStoredAndReloadEveryProjectOncePerTurn()
    {
        SettingsFixture f;
        // The workspace root names a variable, so a reload that sees a new value changes the config.
        const Project project = f.addProject("alpha");
        QFile workflow(project.workflowPath);
        QVERIFY(workflow.open(QIODevice::WriteOnly));
        workflow.write("---\ntracker:\n  kind: local\nworkspace:\n  root: $WSROOT\n---\nWork.\n");
        workflow.close();
        Orchestrator *orchestrator = f.model->orchestrators().first();
        orchestrator->reloadWorkflow(false, true);

        auto *environment = f.pane<EnvironmentSettings>(SettingsTab::environment);
        QSignalSpy reloaded(environment, &EnvironmentSettings::workflowsReloaded);
        QVERIFY(!environment->removeButton()->isEnabled());

        environment->addButton()->click();
        environment->addButton()->click();
        QCOMPARE(environment->rowCount(), 2);
        QCOMPARE(f.secrets->variables().size(), 2);
        QVERIFY(!environment->selection()); // a new row is not selected
        QVERIFY(test::waitUntil([&] { return reloaded.size() == 1; })); // both clicks in one turn

        QSignalSpy configs(orchestrator, &Orchestrator::configChanged);
        QLineEdit *name = environment->nameField(0);
        QLineEdit *value = environment->valueField(0);
        QCOMPARE(value->echoMode(), QLineEdit::Password);
        SettingsFixture::type(name, "WSROOT");
        SettingsFixture::type(value, "/tmp/ws");
        QCOMPARE(f.secrets->variables().first().name, QString("WSROOT"));
        QCOMPARE(f.secrets->variables().first().value, QString("/tmp/ws"));
        QVERIFY(test::waitUntil([&] { return reloaded.size() == 2; }));
        QCoreApplication::processEvents();
        QCOMPARE(reloaded.size(), 2); // the burst of keystrokes reached the projects once
        QCOMPARE(configs.size(), 1);
        QVERIFY(orchestrator->config()->workspaceRoot.startsWith("/tmp/ws"));

        // The edited row got selected; "minus" removes exactly it, and again nothing more.
        QCOMPARE(environment->selection(), std::optional(f.secrets->variables().first().id));
        QVERIFY(environment->removeButton()->isEnabled());
        const QUuid second = f.secrets->variables().at(1).id;
        environment->removeButton()->click();
        QCOMPARE(f.secrets->variables().size(), 1);
        QCOMPARE(f.secrets->variables().first().id, second);
        environment->removeButton()->click();
        QCOMPARE(f.secrets->variables().size(), 1);
        QCOMPARE(environment->rowCount(), 1);
    }

    void aboutShowsVersionAndOptionalDetail()
    {
        FakeDesktopServices desktop;
        AboutSettings plain("1.2 (3)", std::nullopt, desktop);
        QCOMPARE(plain.items().size(), 6);
        QCOMPARE(plain.findChild<QLabel *>("version")->text(), QString("Version 1.2 (3)"));
        AboutSettings detailed("1.2 (3)", QString(), desktop);
        QCOMPARE(detailed.items().size(), 7);
        QCOMPARE(appVersionText(), QString("1.2 (3)"));
    }
};

PLINDOR_GUI_TEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
