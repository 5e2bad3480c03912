/*
 * Checks how the webhooks section shows its addresses and secret, and how a new secret travels
 * from the sheet to its store. On Save the sheet hands the secret to the local vault or to the
 * server, and when that has succeeded the section writes a `$NAME` reference into the front matter
 * and shows a notice. These steps are asynchronous, so the tests start them with a click and then
 * wait for the notice, the error or the state. Most tests bind a section to a document of their
 * own and call update() themselves after a change; two go through the whole workflow editor. Local
 * tests use an in-memory app model, server tests a fake daemon.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "AutomationEditor.h"
#include "remote/RemoteTestSupport.h"
#include "remote/RemoteTokenVault.h"
#include "signals/SignalControl.h"
#include "support/QuietAppModel.h"
#include "ui/settings/KeyringGate.h"
#include "support/TestEnvironment.h"
#include "remote/RemoteStore.h"
#include "support/CutText.h"
#include "support/TestMain.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using namespace corvane::test;

// The webhooks section and the secret sheet: the secret goes into the vault (waiting for it to
// be read and reporting a refused write) or to the server, and only then into the front matter.
class WebhooksSectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutABridgeOnlyTheNote();
    void editorHandsTheBridgeToTheSection();
    void bridgeStoresInTheVaultOnceLoaded();
    void noticeReadsWholeAtTheDefaultSize();
    void refusedVaultWriteIsShown();
    void theSecretSheetWaitsForTheKeyringUnlockedAsItOpens();
    void secretStateWaitsForTheStore();
    void replacingAReferencedSecret();
    void serverStoresOnTheDaemon();
    void serverProjectThroughTheEditor();
    void sheetSecretRules();
};

namespace {

// Holds a reference to a variable, such as `$SIGNALS_WEBHOOK_SECRET`, and not the secret.
const QStringList secretPath{"signals", "webhook_secret"};

// A document held by the test, bound the way the form binds its sections.
struct BoundDocument
{
    // The functions in `binding` capture `this`, so an object of this type has to stay where it
    // was built: those of a copy would still read and write the first one's document.
    WorkflowDocument doc;
    QString error;
    // A write replaces the whole document. An error report without a value clears the earlier
    // text.
    DocumentBinding binding = DocumentBinding::over([this] { return doc; }, [this](const WorkflowDocument &d) { doc = d; },
                                                   [this](const std::optional<QString> &e) { error = e.value_or(QString()); });

    // The front matter has to end with a line break, as the closing marker is put right after it.
    explicit BoundDocument(const QString &frontMatter) : doc("---\n" + frontMatter + "---\nx") {}
    // Built from the present text at each call, so a reference the section has just written is in
    // the next configuration.
    ServiceConfig config() const
    {
        return ServiceConfig::build(*WorkflowDocument::frontMatter(doc.text()), "/tmp/WORKFLOW.md", {});
    }
};

// Addresses are kept by the name of the signal. There is one here, for the schedule "deploy" that
// several of the tests declare.
BridgeWebhooks bridgeFor(const QUuid &project)
{
    return {project, {{"deploy", "https://bridge.example/hooks/hub/Web/deploy"}}, false, true};
}

} // namespace

// With neither a bridge nor a server there is no address to call, so the section explains that and
// hides its rows.
void WebhooksSectionTest::withoutABridgeOnlyTheNote()
{
    AutomationEditor e("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: deploy\n      cron: 0 9 * * *\n      title: D\n");
    WebhooksSettingsSection *section = e.webhooks();
    QVERIFY(section);
    QCOMPARE(int(section->mode()), int(WebhookMode::none));
    QVERIFY(section->findChild<QLabel *>("sectionNote")->text().startsWith(
        "A webhook makes a signal run right away instead of at its next check, and needs a public address."));
    QVERIFY(!section->findChild<QWidget *>("row:Secret")->isVisible());
    QVERIFY(!section->findChild<QWidget *>("row:URLs")->isVisible());
}

// The bridge's address, its token and the hub's id come from three places; the editor has to bring
// them together for the section.
void WebhooksSectionTest::editorHandsTheBridgeToTheSection()
{
    // The relay is shared by the whole process, so the id is taken out again at the end, or later
    // tests would see it.
    SignalRelay::shared().hubID = [] { return QStringLiteral("hub1"); };
    AutomationEditor e("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: deploy\n      cron: 0 9 * * *\n      title: D\n");
    SandboxDefaults defaults = e.fixture.model->sandboxDefaults();
    // Ends in a slash on purpose: the address checked below has a single slash before "hooks".
    defaults.cloudflareBridgeURL = "https://bridge.acme.dev/";
    QVERIFY(e.fixture.model->setSandboxDefaults(defaults));
    e.fixture.secrets->setCloudflareToken("cf-token");
    // Changing the text refreshes the form, which now finds the bridge set up. The second schedule
    // has a space in its name, which signal names do not allow.
    e.setFrontMatter("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: deploy\n      cron: 0 9 * * *\n      title: D\n"
                     "    - name: nightly build\n      cron: 0 2 * * *\n      title: N\n");
    WebhooksSettingsSection *section = e.webhooks();
    QCOMPARE(int(section->mode()), int(WebhookMode::bridge));
    QCOMPARE(section->urlLines().size(), 1); // the refused schedule has no address
    // After the bridge's own address come the hub id, the project's name and the signal's name.
    QCOMPARE(section->urlLines()[0].second, std::optional<QString>("https://bridge.acme.dev/hooks/hub1/Web/deploy"));
    QCOMPARE(section->connectionShown(), QString("Connects when the project is started"));
    SignalRelay::shared().hubID = {};
}

// Saves a secret while the store has not read the vault yet. The store must wait for that reading,
// as writing its still empty list would wipe out what is there.
void WebhooksSectionTest::bridgeStoresInTheVaultOnceLoaded()
{
    QuietAppModel app;
    const QUuid project = QUuid::createUuid();
    // A variable stored earlier that the app has not read yet must survive the new secret.
    app.vault->writeVaultSecret(SecretsStore::variablesJSON({{QUuid::createUuid(), "OTHER", "keep"}}),
                                SecretsStore::projectVariablesAccount(project));
    BoundDocument bound("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: deploy\n      cron: 0 9 * * *\n      title: D\n");
    WebhooksSettingsSection section(app.model.get(), bound.binding);
    section.update(bound.config(), std::nullopt, bridgeFor(project));
    QCOMPARE(section.statusShown(), QString("None: webhooks are refused."));
    // An address alone is not enough to connect: the secret is missing.
    QCOMPARE(section.connectionShown(), QString("Connects once the secret is set and saved"));
    QCOMPARE(section.secretButton()->text(), QString("Create secret…"));
    QCOMPARE(section.urlLines().size(), 1);
    // The pointer turns null if the button is destroyed, which the end of the test relies on.
    const QPointer<QToolButton> copy = section.urlsWidget()->findChild<QToolButton *>("copy");
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString("https://bridge.example/hooks/hub/Web/deploy"));

    section.secretButton()->click();
    WebhookSecretSheet *sheet = section.sheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->primaryButton()->text(), QString("Save"));
    // Copied now, because the sheet is gone by the time the vault is checked.
    const QString secret = sheet->generated();
    sheet->primaryButton()->click();
    // The sheet stays busy while the save waits for the vault to be read.
    QVERIFY(sheet->busy());
    // Gives the event loop time to finish the save too early, which the two checks below would
    // catch.
    QTest::qWait(50);
    // Nothing is claimed, and no reference written, before the vault has the secret.
    QVERIFY(!section.notice());
    QVERIFY(!bound.doc.value(secretPath));

    // Reading the app's secrets and then the project's is what the waiting save needs to go on.
    runTask(app.secrets->load());
    runTask(app.secrets->loadProjectSecrets({project}));
    QTRY_VERIFY(section.notice());
    QCOMPARE(*section.notice(), QString("Stored in Project → Environment. Save WORKFLOW.md to start accepting webhooks."));
    QTRY_VERIFY(!section.sheet());
    QCOMPARE(bound.doc.value(secretPath)->toString(), QString("$SIGNALS_WEBHOOK_SECRET"));
    // The store writes to the vault in the background, so the vault is read after those writes are
    // done.
    app.secrets->waitForWrites();
    // Read from the vault itself, not from the store's memory, to show what would survive a
    // restart.
    const auto stored = SecretsStore::decodeVariables(app.vault->readVaultSecret(SecretsStore::projectVariablesAccount(project)).value());
    QVERIFY(stored);
    // The variable from before and the new secret, in that order.
    QCOMPARE(stored->size(), 2);
    QCOMPARE(stored->at(0).name, QString("OTHER"));
    QCOMPARE(stored->at(1).name, QString("SIGNALS_WEBHOOK_SECRET"));
    QCOMPARE(stored->at(1).value, secret);

    // Nothing refreshes the section when the test's document changes, so the new reference is
    // passed on by hand.
    section.update(bound.config(), std::nullopt, bridgeFor(project));
    QCOMPARE(section.statusShown(), QString("$SIGNALS_WEBHOOK_SECRET set in Project → Environment"));
    QCOMPARE(section.secretButton()->text(), QString("Replace secret…"));
    // Each refresh updates the address lines in place: the copy button under the pointer stays.
    BridgeWebhooks moved = bridgeFor(project);
    moved.urls["deploy"] = "https://bridge.example/hooks/hub/Web/deploy-2";
    section.update(bound.config(), std::nullopt, moved);
    // Still set, so the button is the one from before the refresh.
    QVERIFY(copy);
    // The click copies the address of now, not the one the button was first made with.
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString("https://bridge.example/hooks/hub/Web/deploy-2"));
}

// The notice after a new secret wraps in the row's width, every line of it shown, in a window
// as wide as the section is in the editor at the window's default size (1280 by 800).
void WebhooksSectionTest::noticeReadsWholeAtTheDefaultSize()
{
    QuietAppModel app;
    // With everything read beforehand, the save has nothing to wait for.
    runTask(app.secrets->load());
    const QUuid project = QUuid::createUuid();
    runTask(app.secrets->loadProjectSecrets({project}));
    BoundDocument bound("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: deploy\n      cron: 0 9 * * *\n      title: D\n");
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the section and is declared after the model and the document, so it goes
    // before them.
    auto *section = new WebhooksSettingsSection(app.model.get(), bound.binding, &window);
    layout->addWidget(section);
    // Takes up the spare height. The section then gets the height it asks for, and a notice that
    // asks for too little would show up as cut.
    layout->addStretch(1);
    window.resize(824, 600);
    section->update(bound.config(), std::nullopt, bridgeFor(project));
    window.show();
    QTest::mouseClick(section->secretButton(), Qt::LeftButton);
    QVERIFY(section->sheet());
    QTest::mouseClick(section->sheet()->primaryButton(), Qt::LeftButton);
    QTRY_VERIFY(section->notice());
    // Refreshed once more with the new reference, as the form would do after the write.
    section->update(bound.config(), std::nullopt, bridgeFor(project));
    // The height of a wrapped label depends on its width, so the layouts have to come to rest
    // before it is measured.
    settleLayouts();
    auto *notice = section->findChild<QLabel *>("notice");
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), *section->notice());
    QCOMPARE(cutTexts(section), QStringList());
}

// When the keyring refuses the write, the sheet must say so and nothing may claim that a secret
// exists.
void WebhooksSectionTest::refusedVaultWriteIsShown()
{
    QuietAppModel app;
    runTask(app.secrets->load());
    runTask(app.secrets->loadProjectSecrets({}));
    const QUuid project = QUuid::createUuid();
    // Writes start to fail after the secrets are read, so the failure falls on the save.
    app.keychain->setWritesFail(true);
    BoundDocument bound("tracker:\n  kind: local\n");
    const QString before = bound.doc.text();
    WebhooksSettingsSection section(app.model.get(), bound.binding);
    section.update(bound.config(), std::nullopt, bridgeFor(project));
    section.openSecretSheet();
    WebhookSecretSheet *sheet = section.sheet();
    sheet->primaryButton()->click();
    QTRY_VERIFY(sheet->errorLabel()->isVisible());
    QVERIFY(sheet->errorLabel()->text().contains("keyring"));
    // The sheet stays open and is no longer busy, so the user can try again.
    QVERIFY(sheet->isVisible());
    QVERIFY(!sheet->busy());
    QVERIFY(!section.notice());
    // The reference is written after the secret is stored. A failed store therefore leaves the
    // document as it was, with no reference to a secret that is not there.
    QCOMPARE(bound.doc.text(), before);
    // The refused secret is not left in the store's memory either, where it would look as if it
    // were set.
    QVERIFY(app.secrets->projectVariables().value(project).isEmpty());
}

// Opened with the keyring locked, the sheet asks for the unlock; until it opens the pasted secret
// takes nothing and Save stays off, whether the secret is pasted or generated.
void WebhooksSectionTest::theSecretSheetWaitsForTheKeyringUnlockedAsItOpens()
{
    QuietAppModel app;
    // Read while the keyring is still open, so what is missing later is the unlock and not the
    // reading.
    runTask(app.secrets->load());
    runTask(app.secrets->loadProjectSecrets({}));
    app.keychain->setLocked(true);
    // Answers the prompt as a user who closes it.
    app.keychain->setUnlockHandler([] { return KeychainBackend::UnlockResult::Dismissed; });
    BoundDocument bound("tracker:\n  kind: local\n");
    WebhooksSettingsSection section(app.model.get(), bound.binding);
    section.update(bound.config(), std::nullopt, bridgeFor(QUuid::createUuid()));
    section.openSecretSheet();
    WebhookSecretSheet *sheet = section.sheet();
    // Opening the sheet is enough to ask for the unlock; nothing has been clicked yet.
    QTRY_COMPARE(app.keychain->unlockCount(), 1);
    // Waits for the prompt's answer as well: the gate has to be closed after the refusal, not just
    // while the question is open.
    QTRY_VERIFY(sheet->gate()->closed() && !app.secrets->unlocking());
    // Off even though a generated secret is ready.
    QVERIFY(!sheet->primaryButton()->isEnabled());
    QTest::mouseClick(sheet->pasteChoice(), Qt::LeftButton);
    // The field is read-only, so the keys typed next are dropped.
    QVERIFY(sheet->pastedField()->isReadOnly());
    QTest::keyClicks(sheet->pastedField(), "a pasted secret of enough length");
    QCOMPARE(sheet->pastedField()->text(), QString());
    QVERIFY(!sheet->primaryButton()->isEnabled());

    // Without a handler the next unlock goes through.
    app.keychain->setUnlockHandler({});
    QTest::mouseClick(sheet->gate()->unlockButton(), Qt::LeftButton);
    QTRY_VERIFY(!sheet->gate()->closed());
    // 32 characters, twice the 16 that are enough.
    QTest::keyClicks(sheet->pastedField(), "a pasted secret of enough length");
    QVERIFY(sheet->primaryButton()->isEnabled());
}

// The state has a third answer beside set and not set: not known yet.
void WebhooksSectionTest::secretStateWaitsForTheStore()
{
    QuietAppModel app;
    const QUuid project = QUuid::createUuid();
    // Put straight into the vault, past the store, so the store does not know of it until it
    // loads.
    app.vault->writeVaultSecret(SecretsStore::variablesJSON({{QUuid::createUuid(), "HOOK_SECRET", QString(20, 'x')}}),
                                SecretsStore::projectVariablesAccount(project));
    BoundDocument bound("tracker:\n  kind: local\nsignals:\n  webhook_secret: $HOOK_SECRET\n");
    WebhooksSettingsSection section(app.model.get(), bound.binding);
    section.update(bound.config(), std::nullopt, bridgeFor(project));
    // The stored variables are not read yet: it says so, rather than "not set".
    QCOMPARE(section.statusShown(), QString("$HOOK_SECRET reading the keyring…"));
    runTask(app.secrets->load());
    runTask(app.secrets->loadProjectSecrets({project}));
    // No update() comes between the loading and this check: the section follows the store by
    // itself.
    QTRY_COMPARE(section.statusShown(), QString("$HOOK_SECRET set in Project → Environment"));

    // The form refreshes the section on every edit; labels that say the same are kept.
    auto *status = section.findChild<QWidget *>("secretStatus")->findChild<QLabel *>();
    auto *connection = section.findChild<QWidget *>("connection")->findChild<QLabel *>("text");
    section.update(bound.config(), std::nullopt, bridgeFor(project));
    // The pointers are compared, not the texts: a rebuilt label with the same words would fail
    // here.
    QCOMPARE(section.findChild<QWidget *>("secretStatus")->findChild<QLabel *>(), status);
    QCOMPARE(section.findChild<QWidget *>("connection")->findChild<QLabel *>("text"), connection);
}

// With a reference already in the document, a new secret goes under the name it gives and the
// document needs no change.
void WebhooksSectionTest::replacingAReferencedSecret()
{
    QuietAppModel app;
    runTask(app.secrets->load());
    const QUuid project = QUuid::createUuid();
    runTask(app.secrets->loadProjectSecrets({project}));
    // 15 characters, one short of the least accepted length, while the global variable of the same
    // name has 40. The status tells which of the two was used.
    app.secrets->setProjectVariables({{QUuid::createUuid(), "DEPLOY_HOOK", QString(15, 'p')}}, project);
    app.secrets->setVariables({{QUuid::createUuid(), "DEPLOY_HOOK", QString(40, 'g')}});
    // The form with braces is read like `$DEPLOY_HOOK`.
    BoundDocument bound("tracker:\n  kind: local\nsignals:\n  webhook_secret: ${DEPLOY_HOOK}\n");
    WebhooksSettingsSection section(app.model.get(), bound.binding);
    section.update(bound.config(), std::nullopt, bridgeFor(project));
    // The project's own variable wins over the global one.
    QCOMPARE(section.statusShown(), QString("$DEPLOY_HOOK not set: webhooks are refused"));
    // The reference decides the button's text, even when the secret behind it is too short to
    // count.
    QCOMPARE(section.secretButton()->text(), QString("Replace secret…"));
    const QString before = bound.doc.text();
    section.openSecretSheet();
    // The name comes from the reference, not from the usual SIGNALS_WEBHOOK_SECRET.
    QVERIFY(section.sheet()->findChild<QLabel *>("explanation")->text().startsWith("Stored as DEPLOY_HOOK "));
    section.sheet()->primaryButton()->click();
    QTRY_VERIFY(section.notice());
    // The document stays the same, so this notice does not ask to save it. The services that send
    // the webhooks still have the old secret.
    QCOMPARE(*section.notice(), QString("Replaced. Update it at GitHub or Sentry too."));
    QCOMPARE(bound.doc.text(), before);
    // The value is replaced under its name, not added as a second variable.
    QCOMPARE(app.secrets->projectVariables().value(project).size(), 1);
    // A generated secret has 64 characters.
    QCOMPARE(app.secrets->projectVariables().value(project)[0].value.size(), 64);
}

// For a project on a server the secret goes to the daemon, confirmed by a code, and the vault on
// this machine is left out of it.
void WebhooksSectionTest::serverStoresOnTheDaemon()
{
    FakeServerDaemon daemon;
    auto keychain = std::make_shared<MemoryKeychain>();
    SecretsVault secrets(keychain);
    RemoteTokenVault vault(secrets);
    ManualClock clock;
    MirrorHost host;
    // The connection is given the objects declared above it, which are destroyed after it.
    auto connection = signedInConnection(daemon, "admin", &host, vault, clock);
    QVERIFY(connection);
    // The daemon keeps project secrets by name and lists their names, never their values.
    auto stored = std::make_shared<QMap<QString, QString>>();
    // The handlers share the map with the test, so a secret stored by a request shows up here and
    // in the checks below.
    daemon.on("GET", "/api/v1/projects/web/secrets", [stored](const RecordedRequest &) {
        QJsonArray variables;
        for (const QString &name : stored->keys())
            variables.append(QJsonObject{{"name", name}, {"source", "project"}});
        return ScriptedResponse::json(QJsonObject{{"variables", variables}});
    });
    daemon.on("PUT", "/api/v1/projects/web/secrets/SIGNALS_WEBHOOK_SECRET", [stored](const RecordedRequest &request) {
        const QJsonObject body = request.json().object();
        // A wrong code is refused before anything is stored, and its message is what the sheet has
        // to show.
        if (body.value("totp").toString() != "123456")
            return ScriptedResponse::jsonText(R"({"error":{"code":"invalid_totp","message":"that code is wrong"}})", 401);
        stored->insert("SIGNALS_WEBHOOK_SECRET", body.value("value").toString());
        return ScriptedResponse::json(QJsonObject{{"ok", true}});
    });

    BoundDocument bound("tracker:\n  kind: local\nsignals:\n  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/web\n");
    // There is no app model: the server's path works through the connection in the target.
    WebhooksSettingsSection section(nullptr, bound.binding);
    // The address ends in a slash here too; the URL below must not contain two in a row.
    const WebhookTarget target{daemon.url() + "/", "web", connection.get(), true};
    section.update(bound.config(), target, std::nullopt);
    // A server's address is made of the project's id and the watcher's name, with no hub id.
    QCOMPARE(section.urlLines().value(0).second, std::optional<QString>(daemon.url() + "/hooks/web/ci"));
    QCOMPARE(section.statusShown(), QString("None: webhooks are refused."));

    section.secretButton()->click();
    WebhookSecretSheet *sheet = section.sheet();
    QCOMPARE(sheet->primaryButton()->text(), QString("Store on Server"));
    // The generated secret is ready, but the code is still missing.
    QVERIFY(!sheet->primaryButton()->isEnabled());
    // The letter is dropped and the input ends at six digits, so "12a34567" becomes "123456".
    QTest::keyClicks(sheet->codeField(), "12a34567");
    QCOMPARE(sheet->codeField()->text(), QString("123456"));
    sheet->codeField()->clear();
    QTest::keyClicks(sheet->codeField(), "000000");
    // Six digits turn the button on; whether they are the right ones is for the server to say.
    QVERIFY(sheet->primaryButton()->isEnabled());
    sheet->primaryButton()->click();
    // A refused code is typed again; the sheet keeps the secret and says why.
    QTRY_VERIFY(sheet->errorLabel()->isVisible());
    QVERIFY(sheet->errorLabel()->text().contains("that code is wrong"));
    // The refused code is cleared, ready for a new one.
    QCOMPARE(sheet->codeField()->text(), QString());
    QVERIFY(!bound.doc.value(secretPath));
    // Read between the two attempts, so the comparison below shows that the second one sends the
    // secret the sheet kept.
    const QString secret = sheet->secret();
    QTest::keyClicks(sheet->codeField(), "123456");
    sheet->primaryButton()->click();
    QTRY_VERIFY(section.notice());
    QCOMPARE(*section.notice(), QString("Stored on the server. Save WORKFLOW.md to start accepting webhooks."));
    QCOMPARE(stored->value("SIGNALS_WEBHOOK_SECRET"), secret);
    // Written after the second attempt; the refused one left the key unset.
    QCOMPARE(bound.doc.value(secretPath)->toString(), QString("$SIGNALS_WEBHOOK_SECRET"));

    // Shown again from the document, the section asks the server whether the secret is there.
    WebhooksSettingsSection fresh(nullptr, bound.binding);
    fresh.update(bound.config(), target, std::nullopt);
    // The value is empty until the server has answered, hence the wait.
    QTRY_COMPARE(fresh.secretIsSet(), std::optional<bool>(true));
    QCOMPARE(fresh.statusShown(), QString("$SIGNALS_WEBHOOK_SECRET set on the server"));

    // Without the admin role the button is off, and the state is still shown.
    WebhooksSettingsSection viewer(nullptr, bound.binding);
    // The last field of the target tells whether the user may set secrets; here it is false.
    viewer.update(bound.config(), WebhookTarget{daemon.url(), "web", connection.get(), false}, std::nullopt);
    QVERIFY(!viewer.secretButton()->isEnabled());
    QCOMPARE(viewer.secretButton()->toolTip(), plainToolTip("Setting a server secret needs the admin role"));
    // Listing the names still works for this user, so the state does not depend on being allowed
    // to change it.
    QTRY_COMPARE(viewer.secretIsSet(), std::optional<bool>(true));
}

// Takes the whole way from a saved server to the editor, to show that the form passes the server
// on to its sections.
void WebhooksSectionTest::serverProjectThroughTheEditor()
{
    TestEnvironment env;
    FakeServerDaemon daemon;
    FakeServerDaemon::Account account;
    // The role decides whether the secret's button is on at the end.
    account.role = "admin";
    daemon.installDaemon(account);
    daemon.setProjects({{QStringLiteral("web"), QString()}});
    RemoteServer server;
    server.name = "box";
    server.url = daemon.url() + "/";
    server.username = "ana";
    QDir().mkpath(env.dataDirectory());
    QFile file(env.dataDirectory() + "/servers.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(JSONValue::array({server.toJson()}).jsonData());
    // Closing writes out what is still buffered. The model is created after that, so it finds the
    // complete list of servers.
    file.close();
    SecretsVault vault(std::make_shared<MemoryKeychain>());
    RemoteTokenVault tokens(vault);
    ManualClock clock;
    // Several of these are plain pointers to the locals above, which must outlive the model.
    AppModel::Dependencies deps;
    deps.secrets = std::make_shared<SecretsStore>(vault);
    deps.clock = &clock;
    deps.remoteTokens = &tokens;
    deps.testHost = true;
    {
        // The inner block ends the model and the editor before the token vault is waited for and
        // the objects they point to are destroyed.
        AppModel model(deps);
        model.remote().connectSavedServers(&model);
        RemoteConnection *connection = model.remote().connection(server.id);
        QVERIFY(connection);
        QVERIFY(settle(connection->signIn("secret")).ok());
        QPointer<Orchestrator> web = connection->mirror("web");
        QVERIFY(web);
        // The model's request for the mirror has to be waiting at the daemon before the envelope
        // is published.
        QVERIFY(waitUntil([&] { return daemon.heldCount("/api/v1/projects/web/mirror") == 1; }));
        daemon.publishMirror("web", mirrorEnvelope("v1", "running"));
        // The editor is opened once the project's workflow has arrived.
        QVERIFY(waitUntil([&] { return web->mirrorWorkflow().has_value(); }));

        WorkflowEditorView editor(*web, &model);
        editor.load();
        // Replaces the workflow that came with the mirror by one with a watcher, so that there is
        // an address to show.
        editor.setSourceText("---\ntracker:\n  kind: local\nsignals:\n  watch:\n    - name: ci\n      kind: github_actions\n"
                             "      repo: acme/web\n---\nDo it.");
        auto *section = editor.settingsForm()->findChild<WebhooksSettingsSection *>("webhooks");
        QCOMPARE(int(section->mode()), int(WebhookMode::server));
        QCOMPARE(section->urlLines().value(0).second, std::optional<QString>(daemon.url() + "/hooks/web/ci"));
        QVERIFY(section->secretButton()->isEnabled());
        auto *signalCard = editor.settingsForm()->findChild<SignalsSettingsSection *>("signals");
        QVERIFY(signalCard->findChild<QLabel *>("sectionNote")->text().contains("They run on the server"));
        QVERIFY(editor.settingsForm()->findChild<ChecksSettingsSection *>("automation")->suggestions().isEmpty());
    }
    // Waits for the token writes still under way, while the vault they go to exists.
    runTask(tokens.drained());
}

// Tests the sheet without a section or a store, for the rules on what counts as a secret.
void WebhooksSectionTest::sheetSecretRules()
{
    int stores = 0;
    // The storing function just counts its calls and reports success, so a save that nobody asked
    // for would show in the count.
    WebhookSecretSheet sheet("NAME", false,
                             [&](QString, QString, std::optional<QString>) -> QCoro::Task<Result<void, QString>> {
                                 ++stores;
                                 co_return Result<void, QString>();
                             },
                             [] {});
    sheet.show();
    // 64 lowercase hex digits, which is 32 bytes.
    QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(sheet.generated()).hasMatch());
    sheet.copyButton()->click();
    QCOMPARE(sheet.copyButton()->text(), QString("Copied"));
    QCOMPARE(QApplication::clipboard()->text(), sheet.generated());
    sheet.pasteChoice()->click();
    // An empty field gets no hint about its length, but there is nothing to save yet.
    QVERIFY(!sheet.hintLabel()->isVisible());
    QVERIFY(!sheet.primaryButton()->isEnabled());
    // 35 characters are typed, but the spaces around the secret do not count. The 15 that remain
    // are one too few.
    QTest::keyClicks(sheet.pastedField(), QString(20, ' ') + QString(15, 'x'));
    QVERIFY(sheet.hintLabel()->isVisible());
    QVERIFY(!sheet.primaryButton()->isEnabled());
    QCOMPARE(sheet.secret(), QString(15, 'x'));
    // Pasted with its line break: the secret is the text without it.
    sheet.pastedField()->clear();
    QApplication::clipboard()->setText(QString(16, 'y') + "\n");
    // Pasted with the shortcut, so that the line break reaches the field the way it does in use.
    QTest::keyClick(sheet.pastedField(), Qt::Key_V, Qt::ControlModifier);
    // 16 characters are the least that is accepted.
    QVERIFY(sheet.primaryButton()->isEnabled());
    QCOMPARE(sheet.secret(), QString(16, 'y'));
    sheet.generateChoice()->click();
    QCOMPARE(sheet.copyButton()->text(), QString("Copied"));
    // Copying, pasting and switching between the two choices store nothing; that takes the primary
    // button, which is not clicked here.
    QCOMPARE(stores, 0);
}

PLINDOR_GUI_TEST_MAIN(WebhooksSectionTest)
#include "tst_webhookssection.moc"
