#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "KeyringPrompt.h"
#include "SettingsFixture.h"

#include "app/AppSettings.h"
#include "app/UserDefaults.h"
#include "orchestrator/Orchestrator.h"
#include "workflow/ServiceConfig.h"
#include "server/CorvaneServer.h"
#include "support/CutText.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/settings/AboutSettings.h"
#include "ui/settings/CredentialsSettings.h"
#include "ui/settings/EnvironmentSettings.h"
#include "ui/settings/GatewaySettingsView.h"
#include "ui/settings/GeneralSettings.h"
#include "ui/settings/LimitsSettings.h"
#include "ui/settings/SandboxSettings.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StoreRemoteSource.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolButton>

using namespace corvane;

namespace {

// Replaces what the field holds with `text`, as a user selecting it all and typing does.
void retype(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text);
}

// Types where the keyboard focus is, whichever window has it, as a user's keyboard does.
bool typeAtFocus(const QString &text)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    QTest::keyClicks(focus, text);
    return true;
}

// Brings a window forward and waits until it has the focus.
bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 30000); // as long as the suite's other waits
}

} // namespace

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

    // Every pane is as wide as the window: none lays its rows out wider and cuts them at the
    // right edge, and no title or caption is cut.
    void everyPaneFitsTheWindowsWidth()
    {
        SettingsFixture f;
        for (SettingsTab tab : SettingsTabs::all()) {
            SettingsView &window = f.open(tab);
            corvane::test::settleLayouts();
            QWidget *pane = window.pane(tab);
            for (QScrollArea *area : pane->findChildren<QScrollArea *>()) {
                if (area->widget() && area->isVisible() && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                    QVERIFY2(area->widget()->width() <= area->viewport()->width(),
                             qPrintable(QStringLiteral("%1: %2 > %3").arg(SettingsTabs::title(tab)).arg(area->widget()->width())
                                            .arg(area->viewport()->width())));
            }
            QCOMPARE(corvane::test::cutTexts(pane), QStringList());
        }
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
        QCOMPARE(general->portField()->text(), QString("7878")); // nothing saved yet

        // Only whole numbers can be typed.
        retype(general->portField(), "70a000");
        QCOMPARE(general->portField()->text(), QString("70000"));
        QTest::mouseClick(general->applyButton(), Qt::LeftButton);
        QCOMPARE(f.model->savedServerPort(), qint64(70000));
        // 65535 unless something here holds it; then any free port.
        QVERIFY(test::waitUntil([&] { return f.model->server().port().has_value(); }));
        QVERIFY(general->statusLabel()->text().contains(
            "http://127.0.0.1:" + QString::number(*f.model->server().port()) + "/#token=" + f.model->server().localToken()));

        // Reopening shows the stored value, not the clamped one.
        f.window->showTab(SettingsTab::about);
        f.window->showTab(SettingsTab::general);
        QCOMPARE(general->portField()->text(), QString("70000"));

        // A port typed but not applied is dropped when the pane is shown again.
        retype(general->portField(), "9999");
        f.window->showTab(SettingsTab::about);
        f.window->showTab(SettingsTab::general);
        QCOMPARE(general->portField()->text(), QString("70000"));

        // A field left without a number applies nothing and says so.
        retype(general->portField(), "-");
        QTest::mouseClick(general->applyButton(), Qt::LeftButton);
        QVERIFY(fieldError(general->portField()));
        QCOMPARE(f.model->savedServerPort(), qint64(70000));
        f.model->server().stop();
    }

    void negativePortAndATakenPortStillListen()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        retype(general->portField(), "-1");
        QTest::keyClick(general->portField(), Qt::Key_Return);
        QCOMPARE(f.model->savedServerPort(), qint64(-1));
        QVERIFY(test::waitUntil([&] { return f.model->server().port().value_or(0) > 0; }));

        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        retype(general->portField(), QString::number(holder.serverPort()));
        QTest::mouseClick(general->applyButton(), Qt::LeftButton);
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

    void notificationsSwitchIsStoredWhenFlipped()
    {
        SettingsFixture f;
        auto *general = f.pane<GeneralSettings>(SettingsTab::general);
        QVERIFY(general->notificationsSwitch()->isChecked());
        QTest::mouseClick(general->notificationsSwitch(), Qt::LeftButton);
        QCOMPARE(f.model->notificationsEnabled(), false);
        // Written off the GUI thread.
        QTRY_VERIFY(UserDefaults().value(AppSettings::notificationsEnabledKey).has_value());
        QCOMPARE(UserDefaults().value(AppSettings::notificationsEnabledKey)->kind(), JSONValue::Kind::Bool);
        QCOMPARE(f.window->storeProblemText(), QString());
    }

    // A change the window shows but could not write is said in the window, whichever pane made
    // it, until the user closes the message.
    void aChangeThatCouldNotBeSavedIsReported_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("setting");
        QTest::newRow("notifications") << int(SettingsTab::general) << "The notifications switch";
        QTest::newRow("limits") << int(SettingsTab::limits) << "The limits";
        QTest::newRow("sandbox bridge") << int(SettingsTab::sandbox) << "The sandbox settings";
    }
    void aChangeThatCouldNotBeSavedIsReported()
    {
        QFETCH(int, tab);
        QFETCH(QString, setting);
        SettingsFixture f;
        SettingsView &window = f.open(SettingsTab(tab));
        // A file where the settings folder belongs: nothing can be written there (an unusable file
        // at the settings path itself would be set aside and a new one written).
        const QString path = UserDefaults::defaultFilePath();
        const QString folder = QFileInfo(path).absolutePath();
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        if (SettingsTab(tab) == SettingsTab::general) {
            QTest::mouseClick(f.pane<GeneralSettings>(SettingsTab::general)->notificationsSwitch(), Qt::LeftButton);
        } else if (SettingsTab(tab) == SettingsTab::limits) {
            QTest::mouseClick(f.pane<LimitsSettings>(SettingsTab::limits)->form()->agentsSwitch(), Qt::LeftButton);
        } else {
            QLineEdit *bridge = f.pane<SandboxSettingsView>(SettingsTab::sandbox)->form()->bridgeField();
            SettingsFixture::type(bridge, "https://bridge.example");
            QTest::keyClick(bridge, Qt::Key_Return);
        }
        QTRY_VERIFY2(window.storeProblemText().startsWith(setting + " could not be saved: "), qPrintable(window.storeProblemText()));
        QVERIFY(window.storeProblemText().contains(path));
        QTest::mouseClick(window.storeProblem()->findChild<QToolButton *>("dismiss"), Qt::LeftButton);
        QCOMPARE(window.storeProblemText(), QString());
    }

    // The settings file failed to read at the start and reads again by the time a limit is
    // changed: the change goes onto what the file holds and is saved, the file's other limits
    // stay in force, and the window reports no failure.
    void aLimitChangedAfterAFailedReadIsSavedOntoTheFile()
    {
        SettingsFixture f;
        HostLimits stored;
        stored.dailyBudgetUSD = 5;
        QVERIFY(f.model->setHostLimits(stored));
        const QString path = UserDefaults::defaultFilePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        {
            test::FailingRead failing(path);
            QVERIFY(failing.made());
            f.makeModel();
            QCOMPARE(f.model->hostLimits(), HostLimits{});
            QVERIFY(failing.replaceWith(bytes));
        }
        SettingsView &window = f.open(SettingsTab::limits);
        LimitsForm *form = f.pane<LimitsSettings>(SettingsTab::limits)->form();
        QTest::mouseClick(form->agentsSwitch(), Qt::LeftButton);
        const auto onDisk = [&] {
            return AppSettings::readHostLimits(UserDefaults(path));
        };
        QTRY_VERIFY(onDisk().maxConcurrentAgents.has_value());
        QCOMPARE(onDisk().dailyBudgetUSD, std::optional<double>(5));
        QCOMPARE(f.model->hostLimits(), onDisk());
        QCoreApplication::processEvents();
        QCOMPARE(window.storeProblemText(), QString());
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
        // The row is named as this desktop names the folder, not by another system's name for it.
        QStringList labels;
        for (const QLabel *label : general->findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(labels.contains("Data folder") && !labels.contains("Application Support"), qPrintable(labels.join(" | ")));
    }

    void claudeCredentialRefreshesOrchestratorsOnceWhenItAppears()
    {
        SettingsFixture f;
        f.loadSecrets();
        f.addProject("alpha");
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QSignalSpy refreshed(credentials, &CredentialsSettings::orchestratorsRefreshed);
        QLineEdit *anthropic = credentials->anthropicField()->field();
        QCOMPARE(anthropic->echoMode(), QLineEdit::Password);

        SettingsFixture::type(anthropic, "sk-ant-123");
        QTest::keyClick(anthropic, Qt::Key_Return);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-123")); // written as the edit ends, no save step
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 1);

        // Only an OpenAI key never refreshes.
        SettingsFixture::type(credentials->openAIField()->field(), "sk-openai");
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 1);

        // Within one turn the credential goes and comes back: the projects see no change.
        QTest::mouseClick(credentials->anthropicField()->removeButton(), Qt::LeftButton);
        SettingsFixture::type(anthropic, "sk-ant-456");
        QTest::keyClick(anthropic, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-456"));
        QTest::mouseClick(credentials->anthropicField()->removeButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(refreshed.size(), 2);
    }

    // A key is stored in the keyring; the pane opens before the keyring was read and waits for
    // it. Then the key shows as set, and typing replaces it, never extends it.
    void credentialsWaitForTheKeyringAndReplaceWhatIsStored()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        SecretField *secret = credentials->anthropicField();
        QVERIFY(secret->reading());
        QCOMPARE(secret->field()->placeholderText(), SecretField::readingPrompt);
        // Both prompts read whole in the field: it takes its row's width, not a bare field's.
        const auto fits = [](QLineEdit *field) {
            QCoreApplication::processEvents();
            const int needed = field->fontMetrics().horizontalAdvance(field->placeholderText()) + 2 * 8 + 4;
            return field->width() >= needed;
        };
        QVERIFY2(fits(secret->field()), qPrintable(QString::number(secret->field()->width())));
        SettingsFixture::type(secret->field(), "early");
        QCOMPARE(f.secrets->anthropicAPIKey(), QString());
        QVERIFY(credentials->keyringNote()->text().startsWith("Reading your login keyring"));

        f.loadSecrets();
        QVERIFY(!secret->reading());
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-old"));
        QCOMPARE(secret->field()->text(), QString());
        QCOMPARE(secret->field()->placeholderText(), SecretField::setPrompt);
        QVERIFY(credentials->keyringNote()->text().startsWith("Stored in your login keyring."));
        QVERIFY2(fits(secret->field()), qPrintable(QString::number(secret->field()->width())));

        // Emptied again before its edit ends, the field gives the stored key back; typed, it
        // replaces the key once the edit ends.
        SettingsFixture::type(secret->field(), "sk-ant-api03-new");
        for (int i = 0; i < 16; ++i)
            QTest::keyClick(secret->field(), Qt::Key_Backspace);
        QTest::keyClick(secret->field(), Qt::Key_Return);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-old"));
        SettingsFixture::type(secret->field(), "sk-ant-api03-new");
        QTest::keyClick(secret->field(), Qt::Key_Return);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-new"));
        SettingsFixture::type(secret->field(), "sk-ant-api03-newer");
        // Leaving the field ends the edit too, and shows it as set again, the new key not drawn
        // even masked.
        credentials->openAIField()->field()->setFocus();
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-newer"));
        // Its dots stay until the keyring has taken the key.
        QTRY_COMPARE(secret->field()->text(), QString());
        QCOMPARE(secret->field()->placeholderText(), SecretField::setPrompt);
        f.secrets->waitForWrites();
        QCOMPARE(f.vault.readVaultSecret("anthropic_api_key"), std::optional<QString>("sk-ant-api03-newer"));
    }

    // The keyring read fine but refuses writes (locked, its unlock prompt dismissed): a typed key
    // says so under its field, the pane stops calling the keys stored, and the keyring keeps the
    // old key until a write it takes, which clears the line.
    void credentialsTheKeyringRefusesSayNotStored()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        f.keychain->setWritesFail(true);
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QLabel *refused = credentials->refusedLine(SecretsStore::Secret::anthropicAPIKey);
        QVERIFY(!refused->isVisibleTo(credentials));
        SettingsFixture::type(credentials->anthropicField()->field(), "sk-ant-api03-new");
        QTest::keyClick(credentials->anthropicField()->field(), Qt::Key_Return);
        QTRY_VERIFY(refused->isVisibleTo(credentials));
        QCOMPARE(refused->text(), SettingsLogic::keyringRefusedText);
        QVERIFY(!credentials->refusedLine(SecretsStore::Secret::openAIAPIKey)->isVisibleTo(credentials));
        QVERIFY2(credentials->keyringNote()->text().startsWith("Not every key here is stored"),
                 qPrintable(credentials->keyringNote()->text()));
        QCOMPARE(SecretsVault(f.keychain).readVaultSecret("anthropic_api_key"), std::optional<QString>("sk-ant-api03-old"));

        f.keychain->setWritesFail(false);
        credentials->anthropicField()->field()->selectAll();
        SettingsFixture::type(credentials->anthropicField()->field(), "sk-ant-api03-new");
        QTest::keyClick(credentials->anthropicField()->field(), Qt::Key_Return);
        f.secrets->waitForWrites();
        QTRY_VERIFY(!refused->isVisibleTo(credentials));
        QVERIFY(credentials->keyringNote()->text().startsWith("Stored in your login keyring."));
        QCOMPARE(SecretsVault(f.keychain).readVaultSecret("anthropic_api_key"), std::optional<QString>("sk-ant-api03-new"));
    }

    // A key typed by hand character by character is written to the keyring once, whole, when its
    // edit ends (Return, the focus moving on): never once per keystroke, each a write and, while the keyring is
    // locked, an unlock prompt that takes the focus and leaves a fragment stored.
    void credentialsWriteATypedKeyOnceItsEditEnds()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        f.secrets->waitForWrites();
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QLineEdit *field = credentials->anthropicField()->field();
        QLabel *refused = credentials->refusedLine(SecretsStore::Secret::anthropicAPIKey);
        const QString key = "sk-ant-api03-0123456789abcdefghijk";
        QCOMPARE(key.size(), 34);
        const auto kept = [&] { return SecretsVault(f.keychain).readVaultSecret("anthropic_api_key"); };

        // Locked: the key typed and Return give one refused write, said under the field.
        f.keychain->setWritesFail(true);
        int writes = f.keychain->writeCount();
        SettingsFixture::type(field, key);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-old"));
        QTest::keyClick(field, Qt::Key_Return);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 1);
        QTRY_VERIFY(refused->isVisibleTo(credentials));
        QVERIFY2(credentials->keyringNote()->text().startsWith("Not every key here is stored"),
                 qPrintable(credentials->keyringNote()->text()));
        QCOMPARE(kept(), std::optional<QString>("sk-ant-api03-old"));

        // Unlocked: typed again and left for the next field, one write of exactly what was typed.
        f.keychain->setWritesFail(false);
        writes = f.keychain->writeCount();
        QTest::keyClicks(field, key);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes);
        QTest::mouseClick(credentials->openAIField()->field(), Qt::LeftButton);
        QTRY_COMPARE(field->text(), QString());
        f.secrets->waitForWrites();
        QCOMPARE(kept(), std::optional<QString>(key));
        QCOMPARE(f.keychain->writeCount(), writes + 1);
        QTRY_VERIFY(!refused->isVisibleTo(credentials));
        QVERIFY(credentials->keyringNote()->text().startsWith("Stored in your login keyring."));
        // Return after the focus came back, with nothing typed, ends no second write.
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_Return);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 1);
        QCOMPARE(f.secrets->anthropicAPIKey(), key);
    }

    // Keys replaced one after another, as a user types them: a key, Tab, the next key, Return.
    // With both stored, each field shows its Remove button, and Tab still goes to the next key.
    void tabGoesFromKeyToKeyPastTheirRemoveButtons()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.storeInKeyring("claude_oauth_token", "sk-ant-oat01-old");
        f.loadSecrets();
        f.secrets->waitForWrites();
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QVERIFY(activate(f.window.get()));
        QLineEdit *anthropic = credentials->anthropicField()->field();
        QTRY_COMPARE(anthropic->placeholderText(), SecretField::setPrompt);
        QTest::mouseClick(anthropic, Qt::LeftButton);
        QVERIFY(typeAtFocus("sk-ant-api03-new"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), credentials->oauthField()->field());
        QVERIFY(typeAtFocus("sk-ant-oat01-new"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        const auto kept = [&](const char *account) { return SecretsVault(f.keychain).readVaultSecret(account); };
        QTRY_COMPARE(kept("anthropic_api_key"), std::optional<QString>("sk-ant-api03-new"));
        QTRY_COMPARE(kept("claude_oauth_token"), std::optional<QString>("sk-ant-oat01-new"));
    }

    // A key typed with a pause in its middle: the pause ends nothing, nor does a spell in another
    // program's window (the one the rest is copied from). The edit ends when the focus moves on,
    // and the keyring holds the whole key, written once.
    void aPauseOrAnotherProgramEndsNoEdit()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        f.secrets->waitForWrites();
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QVERIFY(activate(f.window.get()));
        QLineEdit *field = credentials->anthropicField()->field();
        const int writes = f.keychain->writeCount();
        const auto kept = [&] { return SecretsVault(f.keychain).readVaultSecret("anthropic_api_key"); };

        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(typeAtFocus("sk-ant-api03-FAKE-"));
        // Nothing is to happen, so there is nothing to wait for: the pause lasts as long as the
        // ones that once ended the edit.
        QTest::qWait(1200);
        ForeignWindow elsewhere;
        QVERIFY(elsewhere.takeKeyboard());
        QVERIFY(activate(f.window.get()));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QVERIFY(typeAtFocus("0123456789abcdef"));
        QCOMPARE(field->text(), QString("sk-ant-api03-FAKE-0123456789abcdef"));
        QCOMPARE(f.keychain->writeCount(), writes);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-old"));

        QTest::keyClick(field, Qt::Key_Tab);
        QTRY_COMPARE(kept(), std::optional<QString>("sk-ant-api03-FAKE-0123456789abcdef"));
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 1);
        QTRY_COMPARE(field->text(), QString());
        QCOMPARE(field->placeholderText(), SecretField::setPrompt);
    }

    // A key still being typed when its pane or window goes (another tab, the window closed from
    // the keyboard, the app's windows taken down at quit before its model) is written then, once.
    void aKeyStillBeingTypedIsWrittenOnceWhenItsPaneGoes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("another tab") << "tab";
        QTest::newRow("window closed") << "close";
        QTest::newRow("quit") << "quit";
    }

    void aKeyStillBeingTypedIsWrittenOnceWhenItsPaneGoes()
    {
        QFETCH(QString, how);
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        f.secrets->waitForWrites();
        StoreRemoteSource remote(f.model->remote());
        auto main = std::make_unique<MainWindow>(*f.model, remote, f.desktop);
        main->setSettingsFactory([&] { return new SettingsView(*f.model, f.desktop, "1.2 (3)"); });
        openSettings(*main, SettingsTab::credentials);
        auto *window = qobject_cast<SettingsView *>(main->settingsWindow());
        QVERIFY(activate(window));
        auto *credentials = qobject_cast<CredentialsSettings *>(window->pane(SettingsTab::credentials));
        const int writes = f.keychain->writeCount();
        QTest::mouseClick(credentials->anthropicField()->field(), Qt::LeftButton);
        QVERIFY(typeAtFocus("sk-ant-api03-typed"));
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-old"));
        if (how == "tab")
            QTest::mouseClick(window->tabBar()->button(SettingsTab::general), Qt::LeftButton);
        else if (how == "close")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            main.reset();
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-typed"));
        f.secrets->waitForWrites();
        QCOMPARE(SecretsVault(f.keychain).readVaultSecret("anthropic_api_key"), std::optional<QString>("sk-ant-api03-typed"));
        QCOMPARE(f.keychain->writeCount(), writes + 1);
        if (main) {
            // Shown again and left again with nothing typed: nothing more.
            QCOMPARE(window->isVisible(), how == "tab");
            openSettings(*main, SettingsTab::credentials);
            window->close();
            main.reset();
            f.secrets->waitForWrites();
            QCOMPARE(f.keychain->writeCount(), writes + 1);
        }
    }

    // The other panes that write to the keyring as typed or on Save say the same, beside the value.
    void otherPanesSayWhatTheKeyringRefused()
    {
        SettingsFixture f;
        f.loadSecrets();
        f.keychain->setWritesFail(true);
        auto *environment = f.pane<EnvironmentSettings>(SettingsTab::environment);
        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        SettingsFixture::type(environment->nameField(0), "NAME");
        QTest::keyClick(environment->nameField(0), Qt::Key_Return);
        QTRY_COMPARE(environment->keyringNote()->text(),
                     QString("Not stored: the keyring refused the last change, kept until Plindor quits"));

        // Under the key's own field, where Credentials says it, not under Save.
        auto *gateway = f.pane<GatewaySettingsView>(SettingsTab::gateway);
        SettingsFixture::type(gateway->form()->keyField(), "sk-gateway");
        QTest::mouseClick(gateway->form()->saveButton(), Qt::LeftButton);
        QLabel *keyNote = gateway->form()->keyNote();
        QTRY_VERIFY(keyNote->isVisibleTo(gateway));
        QCOMPARE(keyNote->text(), SettingsLogic::keyringRefusedText);
        QVERIFY(!gateway->keyringWarning()->isVisibleTo(gateway));
        QVERIFY(keyNote->mapTo(gateway, QPoint()).y() < gateway->form()->saveButton()->mapTo(gateway, QPoint()).y());
        QVERIFY(gateway->form()->saveButton()->isEnabled()); // to try again

        auto *sandbox = f.pane<SandboxSettingsView>(SettingsTab::sandbox);
        QLabel *tokenNote = sandbox->form()->tokenNote();
        QVERIFY(!tokenNote->isVisibleTo(sandbox));
        SettingsFixture::type(sandbox->form()->tokenField(), "cf-token");
        QTest::keyClick(sandbox->form()->tokenField(), Qt::Key_Return);
        QTRY_VERIFY(tokenNote->isVisibleTo(sandbox));
        QCOMPARE(tokenNote->text(), SettingsLogic::keyringRefusedText);

        f.keychain->setWritesFail(false);
        QTest::mouseClick(gateway->form()->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!keyNote->isVisibleTo(gateway));
        QCOMPARE(SecretsVault(f.keychain).readVaultSecret("gateway_api_key"), std::optional<QString>("sk-gateway"));
    }

    // No keyring answered: the panes say that keys last until quit instead of claiming to store them.
    void withoutAKeyringThePanesSayKeysLastUntilQuit()
    {
        SettingsFixture f;
        f.keychain->setReadsFail(true);
        f.loadSecrets();
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QVERIFY2(credentials->keyringNote()->text().startsWith("No keyring answered, so keys entered here last only until "
                                                              "Plindor quits."),
                 qPrintable(credentials->keyringNote()->text()));
        auto *environment = f.pane<EnvironmentSettings>(SettingsTab::environment);
        QCOMPARE(environment->keyringNote()->text(), QString("Not stored: no keyring answered, kept until Plindor quits"));
        auto *gateway = f.pane<GatewaySettingsView>(SettingsTab::gateway);
        QVERIFY(gateway->findChild<QLabel *>("keyringWarning")->isVisibleTo(gateway));
    }

    void environmentKeyKeepsTheFlagAndShowsTheNote()
    {
        SettingsFixture f;
        f.loadSecrets();
        f.secrets->setAnthropicAPIKey("sk-ant-stored");
        f.secrets->setVariables({{QUuid::createUuid(), "ANTHROPIC_API_KEY", "sk-ant-env"}});
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QSignalSpy refreshed(credentials, &CredentialsSettings::orchestratorsRefreshed);
        QVERIFY(credentials->environmentNote()->isHidden());

        QTest::mouseClick(credentials->anthropicField()->removeButton(), Qt::LeftButton);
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

        // The keyring holds one variable; the pane opens before it was read and waits.
        f.storeInKeyring("env_vars", SecretsStore::variablesJSON({{QUuid::createUuid(), "KEPT", "kept-value"}}));
        auto *environment = f.pane<EnvironmentSettings>(SettingsTab::environment);
        QSignalSpy reloaded(environment, &EnvironmentSettings::workflowsReloaded);
        QVERIFY(!environment->removeButton()->isEnabled());
        QVERIFY(!environment->addButton()->isEnabled());
        QCOMPARE(environment->keyringNote()->text(), QString("Reading the keyring…"));
        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QCOMPARE(environment->rowCount(), 0);
        f.loadSecrets();
        QCOMPARE(environment->rowCount(), 1);
        QCOMPARE(environment->nameField(0)->text(), QString("KEPT"));
        QCOMPARE(environment->valueField(0)->field()->text(), QString()); // set, never shown
        QCOMPARE(environment->valueField(0)->field()->placeholderText(), SecretField::setPrompt);
        QCOMPARE(environment->keyringNote()->text(), QString("Stored in the keyring"));
        f.secrets->setVariables({});
        QCoreApplication::processEvents();
        reloaded.clear();

        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QCOMPARE(environment->rowCount(), 2);
        QVERIFY(!environment->selection()); // a new row is not selected

        QSignalSpy configs(orchestrator, &Orchestrator::configChanged);
        QLineEdit *name = environment->nameField(0);
        QLineEdit *value = environment->valueField(0)->field();
        QCOMPARE(value->echoMode(), QLineEdit::Password);
        QTest::mouseClick(name, Qt::LeftButton); // a click selects the row
        QTest::keyClicks(name, "WSROOT");
        QTest::keyClick(name, Qt::Key_Return);
        SettingsFixture::type(environment->nameField(1), "OTHER");
        QTest::keyClick(environment->nameField(1), Qt::Key_Return);
        SettingsFixture::type(value, "/tmp/ws");
        QTest::keyClick(value, Qt::Key_Return);
        QCOMPARE(f.secrets->variables().size(), 2);
        QCOMPARE(f.secrets->variables().first().name, QString("WSROOT"));
        QCOMPARE(f.secrets->variables().first().value, QString("/tmp/ws"));
        QVERIFY(test::waitUntil([&] { return reloaded.size() == 1; }));
        QCoreApplication::processEvents();
        QCOMPARE(reloaded.size(), 1); // the edits of one turn reached the projects once
        QCOMPARE(configs.size(), 1);
        QVERIFY(orchestrator->config()->workspaceRoot.startsWith("/tmp/ws"));

        // The edited row got selected; "minus" removes exactly it, and again nothing more.
        QCOMPARE(environment->selection(), std::optional(f.secrets->variables().first().id));
        QVERIFY(environment->removeButton()->isEnabled());
        const QUuid second = f.secrets->variables().at(1).id;
        QTest::mouseClick(environment->removeButton(), Qt::LeftButton);
        QCOMPARE(f.secrets->variables().size(), 1);
        QCOMPARE(f.secrets->variables().first().id, second);
        QTest::mouseClick(environment->removeButton(), Qt::LeftButton);
        QCOMPARE(f.secrets->variables().size(), 1);
        QCOMPARE(environment->rowCount(), 1);
    }

    // "plus" adds a row that stays the pane's own until a name is typed into it: nothing is
    // written for it, so no unlock prompt opens to take the name. Names and values are written
    // once each, when their edit ends, however many keystrokes they took; a row named at last
    // reaches the keyring with the value typed before, in one write.
    void environmentWritesARowOnceNamedAndEachEditOnceAtItsEnd()
    {
        SettingsFixture f;
        f.storeInKeyring("env_vars", SecretsStore::variablesJSON({{QUuid::createUuid(), "KEPT", "kept-value"}}));
        f.loadSecrets();
        f.secrets->waitForWrites();
        auto *environment = f.pane<EnvironmentSettings>(SettingsTab::environment);
        QVERIFY(activate(f.window.get()));
        const auto stored = [&] {
            const std::optional<QString> text = SecretsVault(f.keychain).readVaultSecret("env_vars");
            return SecretsStore::decodeVariables(text.value_or(QString())).value_or(QList<SecretsStore::EnvVar>{});
        };
        const int writes = f.keychain->writeCount();
        const QString name = "CLICKUP_API_TOKEN_FOR_THE_TEAM_BOARD";
        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QCOMPARE(environment->rowCount(), 3);
        QCOMPARE(f.secrets->variables().size(), 1);
        // The value typed first is held by the row; still nothing is asked of the keyring.
        QTest::mouseClick(environment->valueField(1)->field(), Qt::LeftButton);
        QVERIFY(typeAtFocus("token-value"));
        QTest::mouseClick(environment->nameField(1), Qt::LeftButton);
        QVERIFY(typeAtFocus(name));
        QCOMPARE(f.secrets->variables().size(), 1);
        QCOMPARE(f.keychain->writeCount(), writes);
        QCOMPARE(environment->nameField(1)->text(), name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(stored().size(), 2);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 1);
        QCOMPARE(stored().at(1).name, name);
        QCOMPARE(stored().at(1).value, QString("token-value"));
        QCOMPARE(environment->rowCount(), 3); // the unnamed row stays, unwritten
        QTRY_COMPARE(environment->valueField(1)->field()->text(), QString());
        QCOMPARE(environment->valueField(1)->field()->placeholderText(), SecretField::setPrompt);

        // A stored name retyped, then a stored value: one write each, as its edit ends.
        QLineEdit *keptName = environment->nameField(0);
        QTest::mouseClick(keptName, Qt::LeftButton);
        keptName->selectAll();
        QVERIFY(typeAtFocus("KEPT_RENAMED"));
        QCOMPARE(f.secrets->variables().first().name, QString("KEPT"));
        QTest::keyClick(keptName, Qt::Key_Return);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 2);
        QCOMPARE(stored().first().name, QString("KEPT_RENAMED"));
        QTest::mouseClick(environment->valueField(0)->field(), Qt::LeftButton);
        QVERIFY(typeAtFocus("new-kept-value"));
        QCOMPARE(f.secrets->variables().first().value, QString("kept-value"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 3);
        QCOMPARE(stored().first().value, QString("new-kept-value"));

        // The unnamed row goes by "minus" with no write; another, named but its edit not ended
        // when the app quits, is written then, once.
        QTest::mouseClick(environment->nameField(2), Qt::LeftButton);
        QTest::mouseClick(environment->removeButton(), Qt::LeftButton);
        QCOMPARE(environment->rowCount(), 2);
        QTest::mouseClick(environment->removeButton(), Qt::LeftButton);
        QCOMPARE(environment->rowCount(), 2);
        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QTest::mouseClick(environment->nameField(2), Qt::LeftButton);
        QVERIFY(typeAtFocus("LATE"));
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 3);
        f.window.reset();
        f.secrets->waitForWrites();
        QCOMPARE(f.keychain->writeCount(), writes + 4);
        QCOMPARE(stored().size(), 3);
        QCOMPARE(stored().at(2).name, QString("LATE"));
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
