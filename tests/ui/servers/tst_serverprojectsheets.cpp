#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "ServerFixture.h"
#include "app/ProjectsFile.h"
#include "remote/RemoteFormats.h"
#include "store/SecretsStore.h"
#include "support/TestMain.h"
#include "ui/servers/AddServerProjectSheet.h"
#include "ui/servers/ServerSheets.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

QJsonObject body(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QStringList allTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    for (QLineEdit *field : root->findChildren<QLineEdit *>())
        texts << field->text();
    return texts;
}

TestLogin shopper()
{
    TestLogin login;
    login.name = "shopper";
    login.username = "ana";
    login.password = "pw";
    login.origins = {"http://localhost:3000"};
    return login;
}

// Replaces what the field holds, as a user selecting it all and typing does.
void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

AppModel::ServerProjectTarget target(const ServerFixture &f, std::optional<QUuid> moving)
{
    AppModel::ServerProjectTarget t;
    t.server = f.server.id;
    t.moving = moving;
    return t;
}

// The daemon answers the add request and lists the new project from then on.
void acceptAdds(ServerFixture &f, bool listIt = true)
{
    f.daemon.on("POST", "/api/v1/projects", [&f, listIt](const RecordedRequest &request) {
        if (listIt)
            f.daemon.setProjects({{"shop", "corvane"}, {body(request).value("name").toString(), "corvane"}});
        return ScriptedResponse::json(QJsonObject{{"ok", true}});
    });
}

} // namespace

class ServerProjectSheetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void movePrefillsAndChecksTheRepository()
    {
        ServerFixture f;
        QVERIFY(f.signedIn);
        QVERIFY(makeRepository(f.project, f.env.root(), "https://git.example.com/acme/web.git", 1, 2));
        f.storeEarlier({{QUuid::createUuid(), "NPM_TOKEN", "n"}, {QUuid::createUuid(), "DB", "d"}}, {shopper()});
        f.readSecrets();
        f.file("Task 10");
        f.file("Task 9");
        f.file("Shipped", "Done"); // the board file is the third new file

        AddServerProjectSheet sheet(*f.model, target(f, f.project.id));
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        sheet.show();
        QVERIFY(checked.wait(20000));
        QCOMPARE(sheet.titleLabel()->text(), QStringLiteral("Move web to a Server"));
        QCOMPARE(sheet.confirmButton()->text(), QStringLiteral("Move to Server"));
        QCOMPARE(sheet.nameField()->text(), QStringLiteral("web"));
        QCOMPARE(sheet.repoField()->text(), QStringLiteral("https://git.example.com/acme/web.git"));
        QCOMPARE(sheet.workflowField()->text(), QStringLiteral("WORKFLOW.md"));
        QCOMPARE(sheet.checkTexts(), (QStringList{"origin: https://git.example.com/acme/web.git", "WORKFLOW.md is committed",
                                                           "3 uncommitted changes: the server gets only what's pushed",
                                                           "1 commit not pushed yet"}));
        QVERIFY(sheet.checks().at(0).ok && !sheet.checks().at(3).ok);
        QCOMPARE(sheet.copySecretsLabel()->text(), QStringLiteral("Copy its variables (2) and test logins (1) to the server"));
        QCOMPARE(sheet.moveTasksLabel()->text(), QStringLiteral("Move its open tasks (2) from the local board"));
        QVERIFY(sheet.moveTasksSwitch()->isChecked() && sheet.moveTasksSwitch()->isEnabled());
        QCOMPARE(sheet.tasksStayLabel()->isVisible(), false);
        // One eligible server: no picker.
        QVERIFY(!sheet.serverPicker()->isVisible());

        // The request carries the project's variables and logins only while the toggle is on.
        QVERIFY(sheet.request().set.has_value() && sheet.request().logins.has_value());
        QTest::mouseClick(sheet.copySecretsSwitch(), Qt::LeftButton);
        QVERIFY(!sheet.request().set && !sheet.request().logins);
    }

    // A move asked for while the keyring is still being read waits for it: sent then, it would
    // leave the project's variables and logins behind and still stop the local copy.
    void moveWaitsForTheStoredSecrets()
    {
        ServerFixture f;
        QVERIFY(makeRepository(f.project, f.env.root(), "git@github.com:acme/web.git", 0, 0));
        f.storeEarlier({{QUuid::createUuid(), "NPM_TOKEN", "n"}}, {shopper()});
        f.project.autoStart = true;
        QVERIFY(!f.model->updateProject(f.project));
        acceptAdds(f);
        AddServerProjectSheet sheet(*f.model, target(f, f.project.id));
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        QSignalSpy finished(&sheet, &AddServerProjectSheet::submitFinished);
        sheet.show();
        QVERIFY(checked.wait(20000));
        type(sheet.codeField()->lineEdit(), "123456");
        settle();
        QCOMPARE(sheet.copySecretsLabel()->text(), QStringLiteral("Copy its variables and test logins to the server (reading them from the keyring…)"));
        QVERIFY(!sheet.copySecretsSwitch()->isEnabled());
        QVERIFY(!sheet.confirmButton()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QTest::keyClick(sheet.codeField()->lineEdit(), Qt::Key_Return);
        settle();
        QVERIFY(!sheet.isBusy());
        QVERIFY(f.daemon.requests("POST", "/api/v1/projects").isEmpty());
        QVERIFY(f.model->projects().last().autoStart);

        f.readSecrets();
        QTRY_COMPARE(sheet.copySecretsLabel()->text(), QStringLiteral("Copy its variables (1) and test logins (1) to the server"));
        QVERIFY(sheet.copySecretsSwitch()->isChecked() && sheet.copySecretsSwitch()->isEnabled());
        QTRY_VERIFY(sheet.confirmButton()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        const QJsonObject sent = body(f.daemon.requests("POST", "/api/v1/projects").value(0));
        QCOMPARE(sent.value("set").toObject(), (QJsonObject{{"NPM_TOKEN", "n"}}));
        QCOMPARE(sent.value("logins").toArray().size(), 1);
        QCOMPARE(sent.value("logins").toArray().first().toObject().value("name").toString(), QStringLiteral("shopper"));
        QVERIFY(!f.model->projects().last().autoStart);
    }

    // A token in the origin's address is never put on screen; the user name an ssh address needs
    // to log in with is no secret and stays, so the address can still be sent.
    void originWithCredentialsIsMasked_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("ok");
        QTest::newRow("https token") << "https://ana:tok3n-secret@github.com/acme/web.git" << "https://•••@github.com/acme/web.git"
                                     << false;
        QTest::newRow("ssh user") << "ssh://git@github.com/acme/web.git" << "ssh://git@github.com/acme/web.git" << true;
    }
    void originWithCredentialsIsMasked()
    {
        QFETCH(QString, origin);
        QFETCH(QString, shown);
        QFETCH(bool, ok);
        ServerFixture f;
        QVERIFY(makeRepository(f.project, f.env.root(), origin, 0, 0));
        f.readSecrets();
        AddServerProjectSheet sheet(*f.model, target(f, f.project.id));
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        sheet.show();
        QVERIFY(checked.wait(20000));
        QCOMPARE(sheet.repoField()->text(), shown);
        QCOMPARE(sheet.checks().at(0).ok, ok);
        QVERIFY(!allTexts(&sheet).join("\n").contains("tok3n"));
        QCOMPARE(sheet.checkTexts().at(3), QStringLiteral("The branch is pushed"));
        if (!ok) {
            QVERIFY(sheet.checkTexts().at(0).startsWith("origin is " + shown + ": Don't put credentials in the URL"));
            QVERIFY(!sheet.problemList()->problems().isEmpty());
            return;
        }
        QCOMPARE(sheet.checkTexts().at(0), "origin: " + shown);
        QVERIFY(sheet.problemList()->problems().isEmpty());
        type(sheet.codeField()->lineEdit(), "123456");
        QTRY_VERIFY(sheet.confirmButton()->isEnabled());
        QCOMPARE(sheet.request().repo, origin);
    }

    void moveCopiesTasksStopsAndEndsFinishedWhenSomeFail()
    {
        ServerFixture f;
        QVERIFY(makeRepository(f.project, f.env.root(), "git@github.com:acme/web.git", 0, 0));
        f.storeEarlier({{QUuid::createUuid(), "NPM_TOKEN", "n"}}, {});
        f.readSecrets();
        f.project.autoStart = true;
        QVERIFY(!f.model->updateProject(f.project));
        for (const char *title : {"One", "Two", "Three"})
            f.file(title);
        acceptAdds(f);
        int created = 0;
        f.daemon.on("POST", "/api/v1/projects/web/issues", [&created](const RecordedRequest &) {
            return ++created == 2 ? ServerFixture::refusal(500, "board is locked")
                                  : ScriptedResponse::json(QJsonObject{{"identifier", QString("WEB-%1").arg(created)}});
        });
        AddServerProjectSheet sheet(*f.model, target(f, f.project.id));
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        QSignalSpy finished(&sheet, &AddServerProjectSheet::submitFinished);
        sheet.show();
        QVERIFY(checked.wait(20000));
        type(sheet.codeField()->lineEdit(), "12345");
        settle();
        QVERIFY(!sheet.confirmButton()->isEnabled());
        type(sheet.codeField()->lineEdit(), "123456");
        QTRY_VERIFY(sheet.confirmButton()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(sheet.isBusy());
        QVERIFY(!sheet.cancelButton()->isEnabled());
        sheet.reject(); // Escape waits too
        QVERIFY(sheet.isVisible());
        QVERIFY(finished.wait(20000));

        const QList<RecordedRequest> adds = f.daemon.requests("POST", "/api/v1/projects");
        QCOMPARE(adds.size(), 1);
        QCOMPARE(body(adds[0]), (QJsonObject{{"name", "web"}, {"repo", "git@github.com:acme/web.git"}, {"workflow", "WORKFLOW.md"},
                                             {"auto_start", false}, {"set", QJsonObject{{"NPM_TOKEN", "n"}}}, {"totp", "123456"}}));
        const QList<RecordedRequest> issues = f.daemon.requests("POST", "/api/v1/projects/web/issues");
        QCOMPARE(issues.size(), 3);
        QCOMPARE(body(issues[0]).value("blocked_by").toArray(), QJsonArray{});
        QCOMPARE(sheet.errorLabel()->text(),
                 QStringLiteral("1 of 3 tasks couldn't be created on the server; they're still on this computer's board."));
        // Copied tasks stay on the local board too; the local copy is stopped and won't start again.
        QCOMPARE(f.orchestrator->boardIssues().size(), 3);
        QVERIFY(!f.model->projects().last().autoStart);
        QCOMPARE(f.model->selection(), SidebarItem::project(remoteProjectIdentity(f.server.id, "web").id));
        // Finished: a second press closes instead of adding the project (and its tasks) again.
        QVERIFY(sheet.isFinished());
        QCOMPARE(sheet.confirmButton()->text(), QStringLiteral("Done"));
        QVERIFY(sheet.confirmButton()->isEnabled());
        QVERIFY(!sheet.nameField()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(f.daemon.requests("POST", "/api/v1/projects").size(), 1);
    }

    // The local copy is paused, but projects.json cannot be written (a folder stands where it
    // goes): the sheet stays open and says the pause lasts only until quit.
    void moveThatCannotSaveTheLocalProjectSaysSo()
    {
        ServerFixture f;
        QVERIFY(makeRepository(f.project, f.env.root(), "git@github.com:acme/web.git", 0, 0));
        f.readSecrets();
        f.project.autoStart = true;
        QVERIFY(!f.model->updateProject(f.project));
        QVERIFY(QFile::remove(ProjectsFile::defaultPath()));
        QVERIFY(QDir().mkpath(ProjectsFile::defaultPath() + "/blocked"));
        acceptAdds(f);
        AddServerProjectSheet sheet(*f.model, target(f, f.project.id));
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        QSignalSpy finished(&sheet, &AddServerProjectSheet::submitFinished);
        sheet.show();
        QVERIFY(checked.wait(20000));
        type(sheet.codeField()->lineEdit(), "123456");
        QTRY_VERIFY(sheet.confirmButton()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QVERIFY(sheet.isVisible());
        QVERIFY(sheet.isFinished());
        QVERIFY2(sheet.errorLabel()->text().startsWith("The local project no longer starts by itself, but projects.json could "
                                                       "not be written: "),
                 qPrintable(sheet.errorLabel()->text()));
        QVERIFY(sheet.errorLabel()->text().endsWith("The change holds until Plindor quits."));
        QVERIFY(!f.model->projects().last().autoStart);
    }

    void addSelectsOnlyAListedProject_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::newRow("listed after the refresh") << true;
        QTest::newRow("missing from the refreshed list") << false;
    }
    void addSelectsOnlyAListedProject()
    {
        QFETCH(bool, listed);
        ServerFixture f;
        acceptAdds(f, listed);
        const auto before = f.model->selection();
        AddServerProjectSheet sheet(*f.model, target(f, std::nullopt));
        QSignalSpy finished(&sheet, &AddServerProjectSheet::submitFinished);
        sheet.show();
        QCOMPARE(sheet.titleLabel()->text(), QStringLiteral("Add Project to box"));
        QCOMPARE(sheet.confirmButton()->text(), QStringLiteral("Add Project"));
        QVERIFY(sheet.checks().isEmpty());
        type(sheet.nameField(), "api");
        type(sheet.repoField(), "https://github.com/acme/api.git");
        type(sheet.codeField()->lineEdit(), "123456");
        QTRY_VERIFY(sheet.confirmButton()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(f.daemon.requests("POST", "/api/v1/projects/api/issues").isEmpty());
        QCOMPARE(f.model->selection(), listed ? std::optional(SidebarItem::project(remoteProjectIdentity(f.server.id, "api").id)) : before);
    }

    void failedAddKeepsTheFormAndTouchesNothing()
    {
        ServerFixture f;
        QVERIFY(makeRepository(f.project, f.env.root(), "git@github.com:acme/web.git", 0, 0));
        f.file("One");
        f.readSecrets();
        f.daemon.on("POST", "/api/v1/projects", ServerFixture::refusal(403, "That code isn't valid."));
        AddServerProjectSheet sheet(*f.model, target(f, f.project.id));
        QSignalSpy checked(&sheet, &AddServerProjectSheet::checksFinished);
        QSignalSpy finished(&sheet, &AddServerProjectSheet::submitFinished);
        sheet.show();
        QVERIFY(checked.wait(20000));
        const int listings = int(f.daemon.requests("GET", "/api/v1/projects").size());
        type(sheet.codeField()->lineEdit(), "999999");
        QTRY_VERIFY(sheet.confirmButton()->isEnabled());
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QVERIFY(sheet.isVisible() && !sheet.isFinished() && !sheet.isBusy());
        QCOMPARE(sheet.errorLabel()->text(), QStringLiteral("That code isn't valid."));
        QCOMPARE(sheet.codeField()->code(), QString());
        QCOMPARE(sheet.nameField()->text(), QStringLiteral("web"));
        QVERIFY(f.daemon.requests("POST", "/api/v1/projects/web/issues").isEmpty());
        QCOMPARE(f.daemon.requests("GET", "/api/v1/projects").size(), listings);
        // Editing a field clears the message.
        type(sheet.nameField(), "web2");
        QTRY_VERIFY(sheet.errorLabel()->isHidden());
    }

    void onlyAnAdminMayConfirm_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("operator") << "operator";
    }
    void onlyAnAdminMayConfirm()
    {
        QFETCH(QString, role);
        ServerFixture f(role);
        QVERIFY(f.signedIn);
        AddServerProjectSheet sheet(*f.model, target(f, std::nullopt));
        sheet.show();
        type(sheet.nameField(), "api");
        type(sheet.repoField(), "https://github.com/acme/api.git");
        type(sheet.codeField()->lineEdit(), "123456");
        settle();
        QCOMPARE(sheet.confirmButton()->isEnabled(), role == u"admin");
        QCOMPARE(sheet.canSubmit(), role == u"admin");
        // Problems show once both fields hold something.
        type(sheet.repoField(), "ftp://x");
        settle();
        QVERIFY(!sheet.confirmButton()->isEnabled());
        QCOMPARE(sheet.problemList()->problems(), QStringList{"Use an https:// or SSH (git@host:org/repo.git) repository URL."});
        type(sheet.nameField(), QString());
        settle();
        QVERIFY(sheet.problemList()->problems().isEmpty());
    }

    void removeGoesThroughTheStepUpSheet()
    {
        ServerFixture f;
        f.daemon.setProjects({{"shop", "corvane"}, {"my app", "corvane"}});
        runTask(f.connection->refreshProjects());
        const QByteArray path = "/api/v1/projects/my%20app";
        f.daemon.on("DELETE", path, [&f](const RecordedRequest &request) {
            if (body(request).value("totp").toString() != "246810")
                return ServerFixture::refusal(403, "That code isn't valid.");
            f.daemon.setProjects({{"shop", "corvane"}});
            return ScriptedResponse::json(QJsonObject{});
        });
        const QUuid projectId = remoteProjectIdentity(f.server.id, "my app").id;
        f.model->setSelection(SidebarItem::project(projectId));
        AppModel::RemoveServerProjectTarget removal;
        removal.server = f.server.id;
        removal.name = "my app";
        std::unique_ptr<QDialog> dialog(removeServerProjectSheet(*f.model, removal, nullptr));
        auto *sheet = qobject_cast<StepUpSheet *>(dialog.get());
        QVERIFY(sheet);
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Remove my app from box"));
        QVERIFY(sheet->detailLabel()->text().startsWith("Its orchestrator stops"));
        sheet->show();
        type(sheet->codeField(), "111111");
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->isBusy());
        QCOMPARE(sheet->errorLabel()->text(), QStringLiteral("That code isn't valid."));
        QCOMPARE(f.model->selection(), SidebarItem::project(projectId));
        QVERIFY(f.connection->projectNames().contains("my app"));

        type(sheet->codeField(), "246810");
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(f.model->selection(), SidebarItem::server(f.server.id));
        QVERIFY(!f.connection->projectNames().contains("my app"));
        QCOMPARE(f.daemon.requests("DELETE", path).size(), 2);
    }

    void removeLeavesAnotherSelectionAndNeedsAConnection()
    {
        ServerFixture f;
        f.daemon.on("DELETE", "/api/v1/projects/shop", ScriptedResponse::json(QJsonObject{}));
        f.model->setSelection(SidebarItem::project(f.project.id));
        AppModel::RemoveServerProjectTarget removal;
        removal.server = f.server.id;
        removal.name = "shop";
        QVERIFY(settleRemove(*f.model, removal));
        QCOMPARE(f.model->selection(), SidebarItem::project(f.project.id));

        removal.server = QUuid::createUuid();
        std::unique_ptr<QDialog> empty(removeServerProjectSheet(*f.model, removal, nullptr));
        QVERIFY(!qobject_cast<StepUpSheet *>(empty.get()));
        QCOMPARE(f.daemon.requests("DELETE", "/api/v1/projects/shop").size(), 1);
    }

private:
    static bool settleRemove(AppModel &model, const AppModel::RemoveServerProjectTarget &removal)
    {
        return settle(removeServerProject(model, removal, "123456")).ok();
    }
};

PLINDOR_GUI_TEST_MAIN(ServerProjectSheetsTest)
#include "tst_serverprojectsheets.moc"
