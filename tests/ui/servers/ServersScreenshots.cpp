// Renders the server views with fixture data on a fake daemon into PNG files for review by eye:
// the add-server sheet (new and filled in), moving a project to a server (checks, a failed copy),
// adding one, removing one through the step-up sheet, the project secrets sheet and its edit
// sheet, the step-up sheet of a settings change with a refused code, and a server's page
// (ServerPageScreenshots.cpp): `servers_screenshots <folder>` (scripts/screenshots.sh runs it on
// the offscreen platform).
#include "ServerFixture.h"
#include "store/SecretsStore.h"
#include "support/PickInput.h"
#include "support/Screenshots.h"
#include "ui/servers/AddServerProjectSheet.h"
#include "ui/servers/AddServerSheet.h"
#include "ui/servers/RemoteSecretsView.h"
#include "ui/servers/SecretEditSheet.h"
#include "ui/servers/ServerSheets.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/AnimationTicker.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

bool saveServerPageScreenshots(const QString &folder);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AnimationTicker::setAnimatesOffscreen(true);
    const std::optional<QString> out = screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    bool ok = true;

    {
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        sheet.show();
        ok &= saveSettled(sheet, folder, "servers-add-server-new");
        sheet.nameField()->setText("Team server");
        sheet.urlField()->setText("https://10.0.4.12:9443");
        sheet.fingerprintField()->setPlainText(
            "3F:A2:9C:11:4B:7E:D0:58:22:91:AC:6E:0F:B3:47:C8:5D:19:E4:72:A0:3B:8F:66:C1:2D:95:07:BE:4A:13:F9");
        ok &= saveSettled(sheet, folder, "servers-add-server-filled");
        // Picked and typed as a user does, so that the sheet shows what it would show them.
        pickChoice(sheet.trustPicker(), int(RemoteServer::Trust::publicCertificate));
        sheet.urlField()->selectAll();
        QTest::keyClicks(sheet.urlField(), "http://box:9443");
        ok &= saveSettled(sheet, folder, "servers-add-server-public-problems");
    }

    {
        ServerFixture f;
        makeRepository(f.project, f.env.root(), "git@github.com:acme/web.git", 2, 1);
        f.storeEarlier({{QUuid::createUuid(), "NPM_TOKEN", "n"}, {QUuid::createUuid(), "STRIPE_KEY", "s"}}, {});
        for (const char *title : {"Checkout button misaligned", "Add order history page", "Fix flaky cart test"})
            f.file(title);
        f.daemon.on("POST", "/api/v1/projects", ScriptedResponse::json(QJsonObject{{"ok", true}}));
        int created = 0;
        f.daemon.on("POST", "/api/v1/projects/web/issues", [&created](const RecordedRequest &) {
            return ++created == 2 ? ServerFixture::refusal(500, "board is locked") : ScriptedResponse::json(QJsonObject{{"identifier", "WEB-1"}});
        });
        AppModel::ServerProjectTarget target;
        target.server = f.server.id;
        target.moving = f.project.id;
        AddServerProjectSheet sheet(*f.model, target);
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        sheet.show();
        checked.wait(20000);
        sheet.codeField()->setCode("482913");
        // Before the keyring was read: the move waits for the project's variables and logins.
        ok &= saveSettled(sheet, folder, "servers-move-project-reading-secrets");
        f.readSecrets();
        ok &= saveSettled(sheet, folder, "servers-move-project");
        QSignalSpy finished(&sheet, &AddServerProjectSheet::submitFinished);
        sheet.submit();
        finished.wait(20000);
        ok &= saveSettled(sheet, folder, "servers-move-project-finished-with-notes");

        AppModel::ServerProjectTarget adding;
        adding.server = f.server.id;
        AddServerProjectSheet add(*f.model, adding);
        add.show();
        add.nameField()->setText("api");
        add.repoField()->setText("https://ana:token@github.com/acme/api.git");
        ok &= saveSettled(add, folder, "servers-add-project-problems");

        AppModel::RemoveServerProjectTarget removal;
        removal.server = f.server.id;
        removal.name = "shop";
        f.daemon.on("DELETE", "/api/v1/projects/shop", ServerFixture::refusal(403, "That code isn't valid or was already used."));
        std::unique_ptr<QDialog> remove(removeServerProjectSheet(*f.model, removal, nullptr));
        auto *stepUp = static_cast<StepUpSheet *>(remove.get());
        stepUp->show();
        ok &= saveSettled(*stepUp, folder, "servers-remove-project");
        stepUp->codeField()->setText("111111");
        stepUp->confirm();
        ok &= QTest::qWaitFor([&] { return !stepUp->isBusy(); }, 10000);
        ok &= saveSettled(*stepUp, folder, "servers-remove-project-refused");

        f.daemon.on("GET", "/api/v1/projects/shop/secrets",
                    ScriptedResponse::json(QJsonObject{
                        {"variables", QJsonArray{QJsonObject{{"name", "NPM_TOKEN"}, {"source", "corvane"}},
                                                 QJsonObject{{"name", "DATABASE_URL"}, {"source", "file"}},
                                                 QJsonObject{{"name", "STRIPE_SECRET_KEY_FOR_THE_CHECKOUT_SANDBOX_ACCOUNT"}, {"source", "corvane"}}}},
                        {"logins", QJsonArray{QJsonObject{{"name", "shopper"}, {"username", "shopper@example.com"},
                                                          {"origins", QJsonArray{"http://localhost:3000", "https://staging.shop.test"}}}}}}));
        RemoteProjectSecretsSheet secrets(*f.connection, "shop");
        QSignalSpy shown(secrets.secretsView(), &RemoteSecretsView::listingShown);
        secrets.show();
        shown.wait(10000);
        ok &= saveSettled(secrets, folder, "servers-project-secrets");
        secrets.secretsView()->loginsCard()->findChild<QPushButton *>("addLogin")->click();
        if (SecretEditSheet *edit = secrets.secretsView()->editSheet()) {
            edit->nameField()->setText("admin");
            edit->originsField()->setText("http://localhost:3000");
            edit->usernameField()->setText("admin@example.com");
            edit->passwordField()->setText("hunter2");
            edit->codeField()->setCode("12a3 45");
            ok &= saveSettled(*edit, folder, "servers-secret-edit-login");
            edit->reject();
        }
    }

    {
        StepUpSheet sheet("Save limits", std::nullopt, [](QString) -> QCoro::Task<Result<void, QString>> {
            co_return Result<void, QString>(QStringLiteral("That code isn't valid or was already used."));
        });
        sheet.show();
        ok &= saveSettled(sheet, folder, "servers-step-up");
        sheet.codeField()->setText("123456");
        sheet.confirm();
        ok &= QTest::qWaitFor([&] { return !sheet.isBusy(); }, 5000);
        sheet.codeField()->setText("98");
        ok &= saveSettled(sheet, folder, "servers-step-up-refused");
    }
    ok &= saveServerPageScreenshots(folder);
    return ok ? 0 : 1;
}
