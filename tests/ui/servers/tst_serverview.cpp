#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "SettingsFixture.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/servers/ServerSettingsRows.h"
#include "ui/servers/ServerTabs.h"
#include "ui/servers/ServerView.h"
#include "ui/servers/ServerViewLogic.h"
#include "ui/servers/SignInPanel.h"
#include "ui/settings/GatewaySettingsView.h"
#include "ui/settings/LimitsSettings.h"
#include "ui/settings/SandboxSettings.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/settings/AboutSettings.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using namespace corvane::test;

namespace {

template<typename Tab>
Tab *openTab(ServerView &view, SettingsTab tab)
{
    QTest::mouseClick(view.tabBar()->button(tab), Qt::LeftButton);
    return qobject_cast<Tab *>(view.tabContent());
}

QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// Replaces what a field holds with `text`, as a user selecting it all and typing does.
void retype(QWidget *field, const QString &text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// Steps a stepper to `value` with the arrow keys, one step a press.
void stepTo(Stepper *stepper, int value)
{
    stepper->setFocus();
    for (int presses = 0; stepper->value() != value && presses < 100; ++presses)
        QTest::keyClick(stepper, stepper->value() < value ? Qt::Key_Up : Qt::Key_Down);
}

// Pastes `text` into a field from the clipboard.
void paste(QWidget *field, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// Types the code into the step-up sheet and submits it; true when the sheet closed.
bool enterCode(ServerView &view, const QString &code)
{
    StepUpSheet *sheet = view.stepUpSheet();
    if (!sheet)
        return false;
    QPointer<StepUpSheet> guard(sheet);
    retype(sheet->codeField(), code);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    return QTest::qWaitFor([&] { return !guard || !guard->isVisible() || !guard->isBusy(); }, 5000) && (!guard || !guard->isVisible());
}

} // namespace

class ServerViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signInThenTabsThenSignOut();
    void failureTextShowsWhole();
    void sessionTheKeyringRefusesIsSaid();
    void generalTabReadsTheDescription();
    void generalTabShowsThePinnedFingerprint();
    void loadFailureShowsWhy();
    void tabsWaitForTheServersSettings();
    void limitsSaveGoesThroughTheCode();
    void refusedDraftShowsTheFirstMessage();
    void cancelAndReconnectDropTheStagedChange();
    void roleGating_data();
    void roleGating();
    void credentialsTab();
    void environmentTab();
    void environmentRowsAreSelectedByTheUser();
    void gatewayTab();
    void sandboxTabAndServerFileReset();

private:
    FakeDesktopServices m_desktop;
};

void ServerViewTest::signInThenTabsThenSignOut()
{
    SignedOutFixture server;
    ServerView view(*server.connection, m_desktop, "1.0");
    view.resize(900, 700);
    view.show();
    QVERIFY(view.signInPanel());
    QVERIFY(!view.model());
    QVERIFY(!view.trustLabel()->isVisible());
    QTest::keyClicks(view.signInPanel()->passwordField(), "secret");
    QSignalSpy loaded(&view, &ServerView::settingsLoaded);
    view.signInPanel()->signIn();
    QVERIFY(loaded.wait(corvane::test::generousWaitMs));
    QVERIFY(!view.signInPanel());
    QVERIFY(view.model() && view.model()->settings());
    QCOMPARE(view.rolePill()->pill().text, "admin");
    QCOMPARE(view.trustLabel()->text(), "Pinned");
    QVERIFY(view.trustLabel()->isVisible());
    QVERIFY(qobject_cast<ServerGeneralSettings *>(view.tabContent()));
    // A tab switch shows the loaded settings without asking the server again.
    const auto gets = server.daemon.requests("GET", "/api/v1/server/settings").size();
    QVERIFY(openTab<ServerLimitsSettings>(view, SettingsTab::limits));
    QVERIFY(openTab<AboutSettings>(view, SettingsTab::about));
    QCOMPARE(server.daemon.requests("GET", "/api/v1/server/settings").size(), gets);

    // Sign Out on the General tab: the panel comes back, fresh, and the model goes.
    auto *general = openTab<ServerGeneralSettings>(view, SettingsTab::general);
    QTest::mouseClick(general->findChild<QPushButton *>("signOut"), Qt::LeftButton);
    QTRY_VERIFY(view.signInPanel());
    QVERIFY(!view.model());
    QVERIFY(view.signInPanel()->passwordField()->text().isEmpty());
    QVERIFY(!view.rolePill());
    // The tab chosen survives while the page exists.
    QCOMPARE(view.tab(), SettingsTab::general);
}

// The keyring read fine but refuses the session token: the page says the session lasts until
// quit, and nothing is kept for the next start. A sign-out leaves nothing to say.
void ServerViewTest::sessionTheKeyringRefusesIsSaid()
{
    SignedOutFixture server;
    server.keychain->setWritesFail(true);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.resize(900, 700);
    view.show();
    QVERIFY(!view.sessionNotKeptLabel()->isVisibleTo(&view));
    QVERIFY(view.signInPanel());
    QTest::keyClicks(view.signInPanel()->passwordField(), "secret");
    QSignalSpy kept(server.connection.get(), &RemoteConnection::sessionKeptChanged);
    view.signInPanel()->signIn();
    QVERIFY(kept.wait(corvane::test::generousWaitMs));
    QVERIFY(!server.connection->sessionKept());
    QVERIFY(view.sessionNotKeptLabel()->isVisibleTo(&view));
    QCOMPARE(view.sessionNotKeptLabel()->text(), ServerViewLogic::sessionNotKeptText);
    QCOMPARE(SecretsVault(server.keychain).readVaultSecret(server.connection->tokenAccount()), std::nullopt);

    runTask(server.connection->signOut());
    QTRY_VERIFY(view.signInPanel());
    QVERIFY(!view.sessionNotKeptLabel()->isVisibleTo(&view));
}

// A long failure of the connection wraps onto as many lines as it needs in the page's panel.
void ServerViewTest::failureTextShowsWhole()
{
    SignedOutFixture server;
    ServerView view(*server.connection, m_desktop, "1.0");
    view.resize(1100, 800);
    view.show();
    server.connection->handleError(RemoteError::certificateMismatch(QString("9C:41:0D:7A:52:E8:11:B3:6F:20:AD:C4:98:E5:17:3B")));
    QWidget *status = view.signInPanel()->statusLabel();
    auto *text = status->findChild<QLabel *>("text");
    QTRY_VERIFY(status->isVisible());
    QTRY_VERIFY(status->height() >= status->heightForWidth(status->width()));
    QVERIFY(text->height() >= text->heightForWidth(text->width()));
    QVERIFY(text->height() > 3 * text->fontMetrics().lineSpacing());
}

void ServerViewTest::generalTabReadsTheDescription()
{
    SettingsFixture server("operator");
    QVERIFY(server.connection);
    server.daemon.on("GET", "/api/v1/server",
                     ScriptedResponse::jsonText(R"({"tls":"off","tools_listen":"172.17.0.1:7879","users":2,
                        "require_totp_for_admins":"yes","session":{"idle_minutes":30,"absolute_hours":8},"docker":true})"));
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(qobject_cast<ServerGeneralSettings *>(view.tabContent()));
    auto *general = qobject_cast<ServerGeneralSettings *>(view.tabContent());
    QSignalSpy fetched(general, &ServerGeneralSettings::infoFetched);
    if (!general->info())
        QVERIFY(fetched.wait(corvane::test::generousWaitMs));
    QCOMPARE(general->value("Address")->text(), server.daemon.url());
    QCOMPARE(general->value("TLS")->text(), "Off (loopback behind a proxy)");
    QCOMPARE(general->value("toolsAddress")->text(), "172.17.0.1:7879");
    QCOMPARE(general->value("Signed in as")->text(), "ana (operator)");
    QCOMPARE(general->value("Accounts on this server")->text(), "2");
    QCOMPARE(general->value("Authenticator required for admins")->text(), "Yes");
    QCOMPARE(general->value("Sessions")->text(), "End after 30 min idle, 8 h at most");
    QCOMPARE(general->value("Projects")->text(), "1"); // the mirrored project count
    QCOMPARE(general->value("Docker")->text(), "Running");
    // Values that arrive later get the width they need.
    QTRY_COMPARE(static_cast<ElidedLabel *>(general->value("Docker"))->shownText(), "Running");
    QVERIFY(!general->feedErrorLabel()->isVisible());
    // Plain http on the loopback checks no certificate: no fingerprint row, no word of pinning.
    QVERIFY(!general->value("Certificate SHA-256"));
    QVERIFY(!labelTexts(general).join('\n').contains("accepts only this certificate"));
}

// A pinned server over TLS shows the fingerprint it checks, whole, to compare with the server's.
void ServerViewTest::generalTabShowsThePinnedFingerprint()
{
    SettingsFixture server("admin", serverSettings(), true);
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(qobject_cast<ServerGeneralSettings *>(view.tabContent()));
    auto *general = qobject_cast<ServerGeneralSettings *>(view.tabContent());
    QCOMPARE(general->value("Certificate SHA-256")->text(), server.certificate->fingerprint());
    QVERIFY(labelTexts(general).join('\n').contains("Plindor accepts only this certificate"));
}

void ServerViewTest::loadFailureShowsWhy()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    server.daemon.on("GET", "/api/v1/server/settings",
                     ScriptedResponse::jsonText(R"({"error":{"code":"boom","message":"settings <i>unavailable</i>"}})", 500));
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(qobject_cast<EmptyState *>(view.tabContent()));
    const QStringList texts = labelTexts(view.tabContent());
    QVERIFY(texts.contains("Couldn't load the server's settings"));
    QVERIFY(texts.contains("settings <i>unavailable</i>"));
}

// Until the server's settings are read no tab shows a value or offers Save; once they land, a
// credential the server holds reads as set, and what is typed is the whole new value.
void ServerViewTest::tabsWaitForTheServersSettings()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    server.daemon.on("GET", "/api/v1/server/settings", ScriptedResponse::stall());
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_COMPARE(server.daemon.heldCount("/api/v1/server/settings"), 1);
    QVERIFY(view.tabBar());
    QTest::mouseClick(view.tabBar()->button(SettingsTab::credentials), Qt::LeftButton);
    QVERIFY(!qobject_cast<ServerCredentialsSettings *>(view.tabContent()));
    for (QPushButton *button : view.findChildren<QPushButton *>())
        QVERIFY(!button->isVisible() || button->text() != "Save");

    QVERIFY(server.daemon.answerHeld("/api/v1/server/settings", settingsAnswer(serverSettings())));
    QTRY_VERIFY(qobject_cast<ServerCredentialsSettings *>(view.tabContent()));
    auto *tab = qobject_cast<ServerCredentialsSettings *>(view.tabContent());
    QLineEdit *anthropic = tab->field("ANTHROPIC_API_KEY")->field();
    QCOMPARE(anthropic->placeholderText(), "set on the server — type to replace");
    QVERIFY(anthropic->text().isEmpty());
    QTest::keyClicks(anthropic, "sk-ant-new");
    QTest::mouseClick(tab->saveRow()->saveButton(), Qt::LeftButton);
    QVERIFY(enterCode(view, "123456"));
    QCOMPARE(server.lastPut().value("set").toObject(), (QJsonObject{{"ANTHROPIC_API_KEY", "sk-ant-new"}}));
    QVERIFY(!server.lastPut().contains("limits") && !server.lastPut().contains("gateway"));
}

void ServerViewTest::limitsSaveGoesThroughTheCode()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *limits = openTab<ServerLimitsSettings>(view, SettingsTab::limits);
    QVERIFY(limits);
    QCOMPARE(limits->form()->agentsStepper()->value(), 4);
    QVERIFY(!limits->saveButton()->isEnabled());
    stepTo(limits->form()->agentsStepper(), 5);
    QVERIFY(limits->saveButton()->isEnabled());
    stepTo(limits->form()->agentsStepper(), 4);
    QVERIFY(!limits->saveButton()->isEnabled());
    stepTo(limits->form()->agentsStepper(), 7);
    QTest::mouseClick(limits->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    QVERIFY(view.stepUpSheet()->isVisible());
    QVERIFY(view.stepUpSheet()->findChild<QLabel *>("title")->text().contains("Save limits"));
    // A refused code shows in the sheet and keeps the change staged.
    QVERIFY(!enterCode(view, "000000"));
    QCOMPARE(view.stepUpSheet()->error(), QString("that code is not valid"));
    QVERIFY(view.model()->pending());
    server.afterSave.limits.maxConcurrentAgents = 7;
    server.afterSave.sources["limits"] = "corvane";
    QVERIFY(enterCode(view, "123456"));
    QCOMPARE(server.lastPut().value("limits").toObject().value("max_concurrent_agents").toInt(), 7);
    QCOMPARE(server.lastPut().value("totp").toString(), "123456");
    QVERIFY(!view.model()->pending());
    QCOMPARE(view.model()->settings()->limits.maxConcurrentAgents, 7);
    QVERIFY(!limits->saveButton()->isEnabled());

    QCOMPARE(server.puts().size(), 2);
}

void ServerViewTest::refusedDraftShowsTheFirstMessage()
{
    RemoteServerSettings settings = serverSettings();
    settings.limits.maxConcurrentAgents = 99; // as the server's file has it
    SettingsFixture server("admin", settings);
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *limits = openTab<ServerLimitsSettings>(view, SettingsTab::limits);
    QVERIFY(!limits->sourceRow()->errorLabel()->isVisibleTo(limits));
    QTest::mouseClick(limits->form()->tokensSwitch(), Qt::LeftButton);
    QVERIFY(limits->saveButton()->isEnabled());
    QTest::mouseClick(limits->saveButton(), Qt::LeftButton);
    QVERIFY(limits->sourceRow()->errorLabel()->isVisibleTo(limits));
    QCOMPARE(limits->sourceRow()->errorLabel()->text(), "Agents at once must be between 1 and 50.");
    QVERIFY(!view.stepUpSheet());
    QVERIFY(limits->draft().dailyTokenBudget); // stays as edited
    // A valid save clears the message.
    stepTo(limits->form()->agentsStepper(), 10);
    QTest::mouseClick(limits->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    QVERIFY(!limits->sourceRow()->errorLabel()->isVisibleTo(limits));
}

void ServerViewTest::cancelAndReconnectDropTheStagedChange()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *limits = openTab<ServerLimitsSettings>(view, SettingsTab::limits);
    stepTo(limits->form()->agentsStepper(), 6);
    QTest::mouseClick(limits->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    QTest::mouseClick(view.stepUpSheet()->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!view.stepUpSheet());
    QVERIFY(!view.model()->pending());
    QVERIFY(server.puts().isEmpty());

    // Stage again, then the session ends under the sheet: sheet and change go, nothing is sent.
    QTest::mouseClick(limits->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    server.connection->handleError(RemoteError::certificateMismatch(std::nullopt));
    QVERIFY(!view.stepUpSheet());
    QVERIFY(!view.model());
    QVERIFY(view.signInPanel());
    QVERIFY(server.puts().isEmpty());
}

void ServerViewTest::roleGating_data()
{
    QTest::addColumn<bool>("canEdit");
    QTest::newRow("admin") << true;
    QTest::newRow("viewer") << false;
}

void ServerViewTest::roleGating()
{
    QFETCH(bool, canEdit);
    SettingsFixture server(canEdit ? "admin" : "viewer", serverSettings(canEdit));
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());

    auto *limits = openTab<ServerLimitsSettings>(view, SettingsTab::limits);
    // A viewer's controls are off; today's spend is information, drawn as text (not greyed out).
    MoneyField *budget = limits->form()->budgetField();
    QCOMPARE(budget->isEnabled(), canEdit);
    QCOMPARE(limits->form()->agentsStepper()->isEnabled(), canEdit);
    QLabel *spent = nullptr;
    for (QLabel *label : limits->form()->findChildren<QLabel *>())
        if (label->text() == limits->form()->spentText())
            spent = label;
    QVERIFY2(spent, qPrintable(limits->form()->spentText()));
    QTRY_VERIFY(spent->isVisible());
    QVERIFY(spent->isEnabled());
    // The money field looks off: no editable white field.
    QVERIFY(budget->isVisibleTo(limits));
    QImage picture(budget->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(budget->palette().color(QPalette::Window));
    budget->render(&picture, {}, {}, QWidget::DrawChildren);
    const QColor inside = picture.pixelColor(6, picture.height() / 2);
    const QColor editable = budget->palette().color(QPalette::Active, QPalette::Base);
    QCOMPARE(inside == editable, canEdit);
    QCOMPARE(limits->sourceRow()->lockLabel()->isVisibleTo(limits), !canEdit);
    // Limits come from the app on this server: the way back to the file is offered to admins only.
    QVERIFY(limits->sourceRow()->resetButton()->isVisibleTo(limits));
    QCOMPARE(limits->sourceRow()->resetButton()->isEnabled(), canEdit);

    auto *credentials = openTab<ServerCredentialsSettings>(view, SettingsTab::credentials);
    QCOMPARE(credentials->lockLabel()->isVisibleTo(credentials), !canEdit);
    QTest::keyClicks(credentials->field("OPENAI_API_KEY")->field(), "sk-1");
    QVERIFY(credentials->field("OPENAI_API_KEY")->field()->isEnabled());
    QCOMPARE(credentials->saveRow()->saveButton()->isEnabled(), canEdit);

    auto *sandbox = openTab<ServerSandboxSettings>(view, SettingsTab::sandbox);
    QVERIFY(sandbox->form()->tokenField()->isEnabled());
    QTest::keyClicks(sandbox->form()->tokenField(), "tok");
    QCOMPARE(sandbox->saveButton()->isEnabled(), canEdit);

    auto *environment = openTab<ServerEnvironmentSettings>(view, SettingsTab::environment);
    QCOMPARE(environment->lockLabel()->isVisibleTo(environment), !canEdit);
    QTest::keyClicks(environment->valueField(0), "v");
    QCOMPARE(environment->saveButton()->isEnabled(), canEdit);

    auto *gateway = openTab<ServerGatewaySettings>(view, SettingsTab::gateway);
    QTest::keyClicks(gateway->form()->keyField(), "k");
    QCOMPARE(gateway->form()->saveButton()->isEnabled(), canEdit);
}

void ServerViewTest::credentialsTab()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *tab = openTab<ServerCredentialsSettings>(view, SettingsTab::credentials);
    WriteOnlyField *anthropic = tab->field("ANTHROPIC_API_KEY");
    WriteOnlyField *openAI = tab->field("OPENAI_API_KEY");
    QCOMPARE(anthropic->field()->placeholderText(), "set on the server — type to replace");
    QCOMPARE(anthropic->field()->echoMode(), QLineEdit::Password);
    QCOMPARE(openAI->field()->placeholderText(), "not set");
    QVERIFY(!openAI->removeButton()->isVisibleTo(openAI));
    QVERIFY(tab->claudeLabel()->isVisibleTo(tab));
    QVERIFY(!tab->saveRow()->saveButton()->isEnabled());
    // The fields line up, with a Remove button beside them or not.
    const auto left = [&](QWidget *widget) { return widget->mapTo(tab, QPoint()).x(); };
    QTRY_VERIFY(anthropic->field()->width() > 0);
    QCOMPARE(left(openAI->field()), left(anthropic->field()));
    QCOMPARE(left(tab->field("CLAUDE_CODE_OAUTH_TOKEN")->field()), left(anthropic->field()));

    QTest::mouseClick(anthropic->removeButton(), Qt::LeftButton);
    QCOMPARE(anthropic->removeButton()->text(), "Keep");
    QCOMPARE(anthropic->field()->placeholderText(), "will be removed");
    QVERIFY(!tab->claudeLabel()->isVisibleTo(tab)); // its only Claude credential is marked
    QTest::keyClicks(openAI->field(), " sk-open  ");
    QTest::mouseClick(tab->saveRow()->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    server.afterSave.variables = {{"OPENAI_API_KEY", "corvane"}};
    QVERIFY(enterCode(view, "123456"));
    const QJsonObject put = server.lastPut();
    QCOMPARE(put.value("set").toObject().value("OPENAI_API_KEY").toString(), "sk-open");
    QCOMPARE(put.value("remove").toArray().first().toString(), "ANTHROPIC_API_KEY");
    // The server's new state: fields empty, marks gone, prompts from the answer.
    QVERIFY(openAI->field()->text().isEmpty());
    QCOMPARE(openAI->field()->placeholderText(), "set on the server — type to replace");
    QCOMPARE(anthropic->field()->placeholderText(), "not set");
    QVERIFY(!tab->saveRow()->errorLabel()->isVisibleTo(tab));

    // A value on two lines is refused before any code is asked for.
    paste(openAI->field(), "a\nb");
    QTest::mouseClick(tab->saveRow()->saveButton(), Qt::LeftButton);
    QCOMPARE(tab->saveRow()->errorLabel()->text(), "OPENAI_API_KEY: the value must be one line, up to 16 KB.");
    QVERIFY(!view.stepUpSheet());
}

void ServerViewTest::environmentTab()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *tab = openTab<ServerEnvironmentSettings>(view, SettingsTab::environment);
    QCOMPARE(tab->rows().size(), 2); // the credential is not listed
    QCOMPARE(tab->rows().at(0).name, "CLICKUP_API_TOKEN");
    QVERIFY(!tab->removeButton()->isEnabled());
    // The row from secrets.env cannot be removed here; a value typed into it overrides it.
    QTest::mouseClick(tab->nameCell(0), Qt::LeftButton);
    QVERIFY(!tab->removeButton()->isEnabled());
    QCOMPARE(tab->removeButton()->toolTip(), plainToolTip("Set in secrets.env on the server; remove it there"));
    QCOMPARE(tab->valueField(0)->placeholderText(), "from secrets.env — type to override");
    QTest::keyClicks(tab->valueField(0), "ck-2");
    // The row set from the app is removed, then added again with a value: it is set, not removed.
    QTest::mouseClick(tab->nameCell(1), Qt::LeftButton);
    QVERIFY(tab->removeButton()->isEnabled());
    QTest::mouseClick(tab->removeButton(), Qt::LeftButton);
    QCOMPARE(tab->removed(), QSet<QString>{"DEPLOY_HOOK"});
    QTest::mouseClick(tab->addButton(), Qt::LeftButton);
    auto *name = qobject_cast<QLineEdit *>(tab->nameCell(1));
    QVERIFY(name);
    QCOMPARE(name->placeholderText(), "NAME");
    QTest::keyClicks(name, "DEPLOY_HOOK");
    QTest::keyClicks(tab->valueField(1), "https://hook");
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    QVERIFY(view.stepUpSheet()->findChild<QLabel *>("title")->text().contains("Save environment"));
    server.afterSave.variables[1].source = "corvane"; // the override now comes from the app
    QVERIFY(enterCode(view, "123456"));
    const QJsonObject put = server.lastPut();
    QCOMPARE(put.value("set").toObject().value("DEPLOY_HOOK").toString(), "https://hook");
    QCOMPARE(put.value("set").toObject().value("CLICKUP_API_TOKEN").toString(), "ck-2");
    QVERIFY(put.value("remove").toArray().isEmpty());
    QVERIFY(tab->valueField(0)->text().isEmpty());

    // A credential's name typed into a new row is refused by the tab itself.
    QTest::mouseClick(tab->addButton(), Qt::LeftButton);
    const int last = int(tab->rows().size()) - 1;
    QTest::keyClicks(qobject_cast<QLineEdit *>(tab->nameCell(last)), "OPENAI_API_KEY");
    QTest::keyClicks(tab->valueField(last), "x");
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    QCOMPARE(tab->errorLabel()->text(), "OPENAI_API_KEY has its own field in Credentials, Model Gateway or Sandbox.");
    QVERIFY(!view.stepUpSheet());
}

// A row is selected by a click anywhere on it; removing it leaves no row selected, so a second
// press of the minus button removes nothing the user did not pick.
void ServerViewTest::environmentRowsAreSelectedByTheUser()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *tab = openTab<ServerEnvironmentSettings>(view, SettingsTab::environment);
    QTest::mouseClick(tab->addButton(), Qt::LeftButton);
    QCOMPARE(tab->rows().size(), 3);
    QVERIFY(!tab->removeButton()->isEnabled());
    QTest::mouseClick(tab->valueField(0), Qt::LeftButton);
    QVERIFY(!tab->removeButton()->isEnabled()); // from secrets.env
    // A click anywhere on a row selects it: the margin of the new row, the read-only name of another.
    QWidget *added = tab->nameCell(2)->parentWidget();
    QTest::mouseClick(added, Qt::LeftButton, {}, QPoint(1, added->height() / 2));
    QVERIFY(tab->removeButton()->isEnabled());
    QTest::mouseClick(tab->valueField(0), Qt::LeftButton);
    QVERIFY(!tab->removeButton()->isEnabled());
    QTest::mouseClick(tab->nameCell(1), Qt::LeftButton);
    QVERIFY(tab->removeButton()->isEnabled());
    QTest::mouseClick(tab->removeButton(), Qt::LeftButton);
    QCOMPARE(tab->removed(), QSet<QString>{"DEPLOY_HOOK"});
    QCOMPARE(tab->rows().size(), 2);
    // The removed row's editors go on the next turn of the event loop, and the focus with them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(tab->findChildren<QFrame *>("variableRow").size(), 2);
    QVERIFY(!tab->removeButton()->isEnabled());
    QTest::mouseClick(tab->removeButton(), Qt::LeftButton);
    QCOMPARE(tab->rows().size(), 2);
}

void ServerViewTest::gatewayTab()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    server.daemon.on("POST", "/api/v1/server/gateway/test",
                     ScriptedResponse::jsonText(R"({"models":["claude-opus","gpt-5"],"latency_ms":42})"));
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *tab = openTab<ServerGatewaySettings>(view, SettingsTab::gateway);
    GatewayForm *form = tab->form();
    QCOMPARE(form->baseURLField()->text(), "https://gateway.example.com");
    QCOMPARE(form->keyField()->placeholderText(), "not set");
    QVERIFY(!form->saveButton()->isEnabled());
    QVERIFY(!form->plainHTTPWarning()->isVisibleTo(form));
    QCOMPARE(tab->sourceRow()->sourceLabel()->text(),
             "From corvaned.yaml on the server. Saving here overrides it without editing the file.");

    // Plain http to another machine is flagged before a key is typed or tested.
    form->baseURLField()->clear();
    QTest::keyClicks(form->baseURLField(), "http://gw.internal:4000");
    QVERIFY(form->plainHTTPWarning()->isVisibleTo(form));
    QTest::keyClicks(form->keyField(), "  sk-gw ");
    QSignalSpy tested(form, &GatewayForm::testFinished);
    QTest::mouseClick(form->testRow()->button(), Qt::LeftButton);
    QVERIFY(tested.wait(corvane::test::generousWaitMs));
    const QJsonObject test = QJsonDocument::fromJson(server.daemon.requests("POST", "/api/v1/server/gateway/test").last().body).object();
    QCOMPARE(test.value("base_url").toString(), "http://gw.internal:4000");
    QCOMPARE(test.value("key").toString(), "sk-gw");
    QCOMPARE(form->testRow()->resultLabel()->text(), "The server connected in 42 ms · 2 models");
    QCOMPARE(view.model()->gatewayModels(), (QStringList{"claude-opus", "gpt-5"}));

    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    server.afterSave.variables << RemoteServerSettings::Variable{"CORVANE_GATEWAY_API_KEY", "corvane"};
    server.afterSave.gateway.baseURL = "http://gw.internal:4000";
    QVERIFY(enterCode(view, "123456"));
    const QJsonObject put = server.lastPut();
    QCOMPARE(put.value("set").toObject().value("CORVANE_GATEWAY_API_KEY").toString(), "sk-gw");
    QCOMPARE(put.value("gateway").toObject().value("base_url").toString(), "http://gw.internal:4000");
    QVERIFY(form->keyField()->text().isEmpty());
    QCOMPARE(form->keyField()->placeholderText(), "set on the server — type to replace");
    QVERIFY(!form->saveButton()->isEnabled());
}

void ServerViewTest::sandboxTabAndServerFileReset()
{
    SettingsFixture server;
    QVERIFY(server.connection);
    server.daemon.on("POST", "/api/v1/server/sandbox/test", ScriptedResponse::jsonText(R"({"ok":false,"message":"bridge said no"})"));
    ServerView view(*server.connection, m_desktop, "1.0");
    view.show();
    QTRY_VERIFY(view.model() && view.model()->settings());
    auto *tab = openTab<ServerSandboxSettings>(view, SettingsTab::sandbox);
    SandboxForm *form = tab->form();
    QCOMPARE(form->tokenField()->placeholderText(), "not set");
    QVERIFY(!tab->canTest()); // the server has no token
    QTest::keyClicks(form->tokenField(), "   ");
    QVERIFY(!tab->saveButton()->isEnabled());
    QTest::keyClicks(form->tokenField(), "cf-token");
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    QVERIFY(view.stepUpSheet()->findChild<QLabel *>("title")->text().contains("Save sandbox settings"));
    server.afterSave.variables << RemoteServerSettings::Variable{"CORVANE_CLOUDFLARE_TOKEN", "corvane"};
    QVERIFY(enterCode(view, "123456"));
    QJsonObject put = server.lastPut();
    QCOMPARE(put.value("set").toObject().value("CORVANE_CLOUDFLARE_TOKEN").toString(), "cf-token");
    QVERIFY(!put.contains("sandbox"));
    QVERIFY(form->tokenField()->text().isEmpty());
    QCOMPARE(form->tokenField()->placeholderText(), "set on the server — type to replace");

    // The test runs on the server with the draft's URL, unsaved.
    form->bridgeField()->clear();
    QTest::keyClicks(form->bridgeField(), "https://new-bridge.example.com");
    QVERIFY(tab->canTest());
    QSignalSpy tested(form, &SandboxForm::testFinished);
    QTest::mouseClick(form->testRow()->button(), Qt::LeftButton);
    QVERIFY(tested.wait(corvane::test::generousWaitMs));
    const QJsonObject test = QJsonDocument::fromJson(server.daemon.requests("POST", "/api/v1/server/sandbox/test").last().body).object();
    QCOMPARE(test.value("bridge_url").toString(), "https://new-bridge.example.com");
    QCOMPARE(form->testRow()->resultLabel()->text(), "bridge said no");

    // Limits were changed from the app: "Use corvaned.yaml" resets them through a code.
    auto *limits = openTab<ServerLimitsSettings>(view, SettingsTab::limits);
    QCOMPARE(limits->sourceRow()->sourceLabel()->text(), "Changed from Plindor; corvaned.yaml's values are kept underneath.");
    QTest::mouseClick(limits->sourceRow()->resetButton(), Qt::LeftButton);
    QVERIFY(view.stepUpSheet());
    QVERIFY(view.stepUpSheet()->findChild<QLabel *>("title")->text().contains("Use corvaned.yaml"));
    server.afterSave.sources["limits"] = "file";
    QVERIFY(enterCode(view, "123456"));
    put = server.lastPut();
    QCOMPARE(put.value("reset").toArray().first().toString(), "limits");
    QVERIFY(!put.contains("limits"));
    QVERIFY(!limits->sourceRow()->resetButton()->isVisibleTo(limits));
}

PLINDOR_GUI_TEST_MAIN(ServerViewTest)
#include "tst_serverview.moc"
