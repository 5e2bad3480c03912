// The secret fields of Settings with a keyring that is locked, as a user meets them: keys typed
// at whatever has the focus, the keyring's prompt another program's window. No prompt may open
// while the user types, and nothing but a whole typed value is ever stored.
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "KeyringPrompt.h"
#include "SettingsFixture.h"

#include "support/TestMain.h"
#include "ui/settings/CredentialsSettings.h"
#include "ui/settings/EnvironmentSettings.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StoreRemoteSource.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace corvane;

namespace {

// Brings a window forward and waits until it has the focus.
bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 30000);
}

// Types where the keyboard is, as a user's keyboard does: into the prompt while another
// program's window has it, else into the focused widget of the application.
bool typeAtFocus(const KeyringPrompt &prompt, const QString &text)
{
    if (!QApplication::activeWindow() && prompt.window()) {
        prompt.type(text);
        return true;
    }
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    QTest::keyClicks(focus, text);
    return true;
}

void keyAtFocus(Qt::Key key)
{
    if (QWidget *focus = QApplication::focusWidget())
        QTest::keyClick(focus, key);
}

std::optional<QString> kept(SettingsFixture &f, const QString &account)
{
    return SecretsVault(f.keychain).readVaultSecret(account);
}

} // namespace

class TestLockedKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new user's keyring, locked: the load finds nothing to read. Opening the pane asks for
    // the unlock then; the prompt is another program's window and takes the keys typed meanwhile.
    // Once unlocked, a key, Tab and the next key typed on go whole into the keyring, once each,
    // and no second prompt opens.
    void thePaneAsksForTheUnlockWhenItOpensAndNeverWhileTyping()
    {
        SettingsFixture f;
        KeyringPrompt prompt(*f.keychain);
        f.loadSecrets();
        QVERIFY(!f.secrets->held()); // nothing stored: nothing to hold
        SettingsView &window = f.open(SettingsTab::credentials);
        auto *credentials = qobject_cast<CredentialsSettings *>(window.pane(SettingsTab::credentials));
        QTRY_VERIFY(prompt.window());
        QCOMPARE(prompt.prompts(), 1);
        QVERIFY(!QApplication::activeWindow());
        // Until it is answered the fields take nothing, and say why.
        QTRY_VERIFY(credentials->gate()->isVisibleTo(credentials));
        QCOMPARE(credentials->gate()->line()->text(), QString("The keyring is locked."));
        QVERIFY(credentials->anthropicField()->field()->isReadOnly());
        QVERIFY(typeAtFocus(prompt, "login password"));
        QCOMPARE(prompt.password(), QString("login password"));
        prompt.press("Unlock");
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QTRY_VERIFY(!credentials->gate()->isVisibleTo(credentials));
        QVERIFY(!credentials->anthropicField()->field()->isReadOnly());

        QTest::mouseClick(credentials->anthropicField()->field(), Qt::LeftButton);
        QVERIFY(typeAtFocus(prompt, "sk-ant-api03-0123456789abcdefghijk"));
        QVERIFY(credentials->anthropicField()->pendingNote()->isVisibleTo(credentials));
        QCOMPARE(credentials->anthropicField()->pendingNote()->text(), QString("Not saved yet — press Return"));
        keyAtFocus(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), credentials->oauthField()->field());
        QVERIFY(!credentials->anthropicField()->pendingNote()->isVisibleTo(credentials));
        QVERIFY(typeAtFocus(prompt, "sk-ant-oat01-abcdefghijklmnopqrstuvwx"));
        QCOMPARE(credentials->oauthField()->field()->text(), QString("sk-ant-oat01-abcdefghijklmnopqrstuvwx"));
        keyAtFocus(Qt::Key_Return);
        QCoro::waitFor(f.secrets->whenWritten());
        QCOMPARE(kept(f, "anthropic_api_key"), std::optional<QString>("sk-ant-api03-0123456789abcdefghijk"));
        QCOMPARE(kept(f, "claude_oauth_token"), std::optional<QString>("sk-ant-oat01-abcdefghijklmnopqrstuvwx"));
        QCOMPARE(prompt.prompts(), 1);
        QTRY_COMPARE(credentials->oauthField()->field()->placeholderText(), SecretField::setPrompt);
    }

    // Cancelled, the fields stay read-only with the line: typing there stores nothing, and says
    // why. The line's Unlock asks again.
    void aCancelledUnlockLeavesTheFieldsReadOnly()
    {
        SettingsFixture f;
        KeyringPrompt prompt(*f.keychain);
        f.loadSecrets();
        SettingsView &window = f.open(SettingsTab::credentials);
        auto *credentials = qobject_cast<CredentialsSettings *>(window.pane(SettingsTab::credentials));
        QTRY_VERIFY(prompt.window());
        prompt.press("Cancel");
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QTRY_VERIFY(!f.secrets->unlocking());
        QVERIFY(credentials->gate()->isVisibleTo(credentials));
        QVERIFY(credentials->gate()->unlockButton()->isEnabled());
        QTest::mouseClick(credentials->anthropicField()->field(), Qt::LeftButton);
        QVERIFY(typeAtFocus(prompt, "sk-ant-api03-lost"));
        QCOMPARE(credentials->anthropicField()->field()->text(), QString());
        keyAtFocus(Qt::Key_Return);
        QCOMPARE(f.secrets->anthropicAPIKey(), QString());
        QCOMPARE(f.keychain->writeCount(), 0);

        QTest::mouseClick(credentials->gate()->unlockButton(), Qt::LeftButton);
        QTRY_VERIFY(prompt.window());
        QCOMPARE(prompt.prompts(), 2);
        QVERIFY(!credentials->gate()->unlockButton()->isEnabled()); // one prompt at a time
        prompt.press("Unlock");
        QTRY_VERIFY(!credentials->gate()->isVisibleTo(credentials));
        QVERIFY(!credentials->anthropicField()->field()->isReadOnly());
    }

    // The keyring locks again while the pane is open (its time-out, the user's lock): the next
    // edit end writes nothing at once and opens no prompt. The field goes read-only, keeping its
    // dots, with the line; a second field's end adds no prompt either. After the unlock both go,
    // once each, in order.
    void aKeyringThatLocksAgainKeepsWhatWasTypedUntilTheUnlock()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        SettingsView &window = f.open(SettingsTab::credentials);
        QVERIFY(activate(&window));
        auto *credentials = qobject_cast<CredentialsSettings *>(window.pane(SettingsTab::credentials));
        // The pane's look at the keyring as it opened has found it open.
        QTRY_VERIFY(!f.secrets->openingForEditing());
        KeyringPrompt prompt(*f.keychain); // locks it
        const int writes = f.keychain->writeCount();
        QTest::mouseClick(credentials->anthropicField()->field(), Qt::LeftButton);
        QVERIFY(typeAtFocus(prompt, "sk-ant-api03-typed-while-locked"));
        keyAtFocus(Qt::Key_Tab);
        QTRY_VERIFY(credentials->gate()->isVisibleTo(credentials));
        QVERIFY(credentials->anthropicField()->field()->isReadOnly());
        // Kept as typed once the write's answer says it waits for the unlock.
        QTRY_COMPARE(credentials->anthropicField()->field()->text(), QString("sk-ant-api03-typed-while-locked"));
        QCOMPARE(prompt.prompts(), 0);
        QCOMPARE(kept(f, "anthropic_api_key"), std::nullopt); // the keyring answers nothing while locked
        // The gate follows the keyring's state, the note the write's own answer: they arrive apart.
        QTRY_VERIFY(credentials->keyringNote()->text().startsWith("Not every key here is stored yet"));
        QTRY_COMPARE(f.keychain->writeCount(), writes + 1);

        QTest::mouseClick(credentials->gate()->unlockButton(), Qt::LeftButton);
        QTRY_VERIFY(prompt.window());
        prompt.press("Unlock");
        QCoro::waitFor(f.secrets->whenWritten());
        QCOMPARE(prompt.prompts(), 1);
        QCOMPARE(kept(f, "anthropic_api_key"), std::optional<QString>("sk-ant-api03-typed-while-locked"));
        QTRY_COMPARE(credentials->anthropicField()->field()->text(), QString());
        QCOMPARE(credentials->anthropicField()->field()->placeholderText(), SecretField::setPrompt);
        QVERIFY(!credentials->anthropicField()->field()->isReadOnly());
    }

    // Another of the application's windows taking the keyboard ends the edit: a key typed in
    // Settings and left for the main window is in force within a second. Only another program's
    // window (here, the desktop giving the keyboard away) leaves it pending, and says so.
    void anEditEndsAtAnyOtherWindowOfTheApplication()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        StoreRemoteSource remote(f.model->remote());
        MainWindow main(*f.model, remote, f.desktop);
        main.setSettingsFactory([&] { return new SettingsView(*f.model, f.desktop, "1.2 (3)"); });
        main.show();
        openSettings(main, SettingsTab::credentials);
        auto *window = qobject_cast<SettingsView *>(main.settingsWindow());
        QVERIFY(activate(window));
        auto *credentials = qobject_cast<CredentialsSettings *>(window->pane(SettingsTab::credentials));
        SecretField *field = credentials->anthropicField();
        QTest::mouseClick(field->field(), Qt::LeftButton);
        QTest::keyClicks(QApplication::focusWidget(), "sk-ant-api03-first-half-");

        ForeignWindow passwordManager; // the rest of the key is copied from it
        QVERIFY(passwordManager.takeKeyboard());
        QVERIFY(field->editPending());
        QVERIFY(field->pendingNote()->isVisibleTo(credentials));
        QVERIFY(activate(window));
        QTRY_COMPARE(QApplication::focusWidget(), field->field());
        QTest::keyClicks(QApplication::focusWidget(), "second-half");
        QCOMPARE(f.secrets->anthropicAPIKey(), QString("sk-ant-api03-old"));
        const int writes = f.keychain->writeCount();

        QVERIFY(activate(&main));
        QTRY_COMPARE_WITH_TIMEOUT(kept(f, "anthropic_api_key"), std::optional<QString>("sk-ant-api03-first-half-second-half"),
                                  1000);
        QVERIFY(!field->pendingNote()->isVisibleTo(credentials));
        QCOMPARE(f.keychain->writeCount(), writes + 1);
    }

    // Environment: "+" puts the cursor in the new row's name; the name, Tab and the value typed on
    // reach the keyring whole. The keyring was asked to unlock when the pane opened, not at the
    // name's end.
    void environmentPlusNameTabValue()
    {
        SettingsFixture f;
        KeyringPrompt prompt(*f.keychain);
        f.loadSecrets();
        SettingsView &window = f.open(SettingsTab::environment);
        auto *environment = qobject_cast<EnvironmentSettings *>(window.pane(SettingsTab::environment));
        QVERIFY(environment->emptyHint()->isVisibleTo(environment));
        QVERIFY(!environment->table()->isVisibleTo(environment));
        QVERIFY(environment->emptyHint()->text().contains("CLICKUP_API_TOKEN"));
        QTRY_VERIFY(environment->gate()->isVisibleTo(environment));
        QTRY_VERIFY(prompt.window());
        prompt.press("Unlock");
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QTRY_VERIFY(!environment->gate()->isVisibleTo(environment));

        QTest::mouseClick(environment->addButton(), Qt::LeftButton);
        QVERIFY(environment->table()->isVisibleTo(environment));
        QVERIFY(!environment->emptyHint()->isVisibleTo(environment));
        QCOMPARE(QApplication::focusWidget(), environment->nameField(0));
        QVERIFY(!environment->selection());
        QVERIFY(typeAtFocus(prompt, "DEPLOY_TOKEN"));
        QVERIFY(environment->pendingNote(0)->isVisibleTo(environment));
        keyAtFocus(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), environment->valueField(0)->field());
        QVERIFY(typeAtFocus(prompt, "npm_SECRET0123456789abcdefghijklmn"));
        keyAtFocus(Qt::Key_Return);
        QCoro::waitFor(f.secrets->whenWritten());
        const auto stored = SecretsStore::decodeVariables(kept(f, "env_vars").value_or(QString()));
        QVERIFY(stored);
        QCOMPARE(stored->size(), 1);
        QCOMPARE(stored->first().name, QString("DEPLOY_TOKEN"));
        QCOMPARE(stored->first().value, QString("npm_SECRET0123456789abcdefghijklmn"));
        QCOMPARE(prompt.prompts(), 1);
        QVERIFY(!environment->pendingNote(0)->isVisibleTo(environment));
    }

    // Quit while a typed key waits for a prompt nobody answers: the wait is bounded, the prompt
    // goes with the application, and the next start says where the key belongs that it was not
    // stored. The record names the key, never its value.
    void quitWithAnUnansweredPromptSaysSoAtTheNextStart()
    {
        SettingsFixture f;
        f.storeInKeyring("anthropic_api_key", "sk-ant-api03-old");
        f.loadSecrets();
        f.secrets->setQuitWait(std::chrono::milliseconds(300));
        {
            StoreRemoteSource remote(f.model->remote());
            auto main = std::make_unique<MainWindow>(*f.model, remote, f.desktop);
            main->setSettingsFactory([&] { return new SettingsView(*f.model, f.desktop, "1.2 (3)"); });
            main->show();
            openSettings(*main, SettingsTab::credentials);
            auto *window = qobject_cast<SettingsView *>(main->settingsWindow());
            QVERIFY(activate(window));
            auto *credentials = qobject_cast<CredentialsSettings *>(window->pane(SettingsTab::credentials));
            KeyringPrompt prompt(*f.keychain);
            QTest::mouseClick(credentials->anthropicField()->field(), Qt::LeftButton);
            QVERIFY(typeAtFocus(prompt, "sk-ant-api03-never-stored"));
            keyAtFocus(Qt::Key_Return);
            QTRY_VERIFY(credentials->gate()->isVisibleTo(credentials));
            QTest::mouseClick(credentials->gate()->unlockButton(), Qt::LeftButton);
            QTRY_VERIFY(prompt.window());
            main.reset();
            f.model.reset();
            f.secrets.reset(); // the application ends: its store goes last
            QTRY_VERIFY(!prompt.window());
        }
        const QString record = f.env.dataDirectory() + "/keyring-unsaved.json";
        QFile file(record);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(record));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("anthropic_api_key"));
        QVERIFY(!written.contains("never-stored"));

        // The next start: a process of its own, on the same keyring, unlocked by now.
        f.keychain->startAgain();
        f.keychain->setLocked(false);
        SecretsVault next(f.keychain);
        f.secrets = std::make_shared<SecretsStore>(next);
        f.makeModel();
        f.loadSecrets();
        f.window.reset();
        auto *credentials = f.pane<CredentialsSettings>(SettingsTab::credentials);
        QLabel *note = credentials->refusedLine(SecretsStore::Secret::anthropicAPIKey);
        QVERIFY(note->isVisibleTo(credentials));
        QCOMPARE(note->text(), QString("Not stored at the last quit: the keyring did not answer. Enter it again."));
        QCOMPARE(credentials->anthropicField()->field()->placeholderText(), SecretField::setPrompt); // the old key
        f.window.reset();
        f.model.reset();
        f.secrets.reset();
    }
};

PLINDOR_GUI_TEST_MAIN(TestLockedKeyring)
#include "tst_lockedkeyring.moc"
