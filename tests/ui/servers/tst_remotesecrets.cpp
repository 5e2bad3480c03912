#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "ServerFixture.h"
#include "SettingsFixture.h"
#include "support/TestMain.h"
#include "ui/project/ProjectView.h"
#include "ui/servers/RemoteSecretsView.h"
#include "ui/servers/SecretEditSheet.h"
#include "ui/servers/ServerSettingsModel.h"
#include "ui/servers/ServerSettingsRows.h"
#include "ui/servers/ServerTabs.h"
#include "ui/servers/SignInPanel.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/settings/KeyringGate.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/ComponentWidgets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using namespace corvane::test;

namespace {

const QByteArray secretsPath = "/api/v1/projects/shop/secrets";

QJsonObject listing()
{
    return QJsonObject{
        {"variables", QJsonArray{QJsonObject{{"name", "NPM_TOKEN"}, {"source", "corvane"}}, QJsonObject{{"name", "DB_URL"}}}},
        {"logins", QJsonArray{QJsonObject{{"name", "shopper"}, {"username", "ana"},
                                          {"origins", QJsonArray{"http://localhost:3000", 8080, QJsonObject{{"x", 1}}}}}}},
    };
}

struct Row
{
    QString name;
    QString detail;
    QString pill;
    bool removable = false;
};

QList<Row> rows(QWidget *card)
{
    QList<Row> out;
    for (QWidget *row : card->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        auto *name = row->findChild<ElidedLabel *>("name");
        if (!name)
            continue;
        Row r;
        r.name = name->fullText();
        if (auto *detail = row->findChild<ElidedLabel *>("detail"))
            r.detail = detail->fullText();
        if (auto *pill = row->findChild<PillWidget *>("source"))
            r.pill = pill->pill().text;
        r.removable = !row->findChild<QPushButton *>("remove")->isHidden();
        out << r;
    }
    return out;
}

QPushButton *rowButton(QWidget *card, const QString &name, const QString &button)
{
    for (QWidget *row : card->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (auto *label = row->findChild<ElidedLabel *>("name"); label && label->fullText() == name)
            return row->findChild<QPushButton *>(button);
    return nullptr;
}

// Clicks a button as a user does, once it is shown and laid out (a click before that lands
// nowhere on a slow machine); false when there is no such button or it never showed.
[[nodiscard]] bool clickWhenShown(QPushButton *button)
{
    QPointer<QPushButton> target(button);
    if (!target || !QTest::qWaitFor([&] { return target && target->isVisible() && !target->size().isEmpty(); }))
        return false;
    QTest::mouseClick(target, Qt::LeftButton);
    return true;
}

QJsonObject body(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

} // namespace

class RemoteSecretsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listingShowsNamesNeverValues()
    {
        ServerFixture f;
        QVERIFY(f.signedIn);
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        RemoteProjectSecretsSheet sheet(*f.connection, "shop");
        QSignalSpy shown(sheet.secretsView(), &RemoteSecretsView::listingShown);
        sheet.show();
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(sheet.findChild<ElidedLabel *>("title")->fullText(), QStringLiteral("shop on box"));
        const QList<Row> variables = rows(sheet.secretsView()->variablesCard());
        QCOMPARE(variables.size(), 2);
        QCOMPARE(variables[0].name, QStringLiteral("NPM_TOKEN"));
        QCOMPARE(variables[0].pill, QStringLiteral("set in Plindor"));
        QVERIFY(variables[0].removable);
        // A value from the server's files is replaced from here, never removed.
        QCOMPARE(variables[1].pill, QStringLiteral("server file"));
        QVERIFY(!variables[1].removable);
        const QList<Row> logins = rows(sheet.secretsView()->loginsCard());
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins[0].detail, QStringLiteral("ana · http://localhost:3000, 8080"));
        QVERIFY(sheet.doneButton()->isDefault());

        // The pill follows the name; the buttons stand in columns down both cards, also where a
        // row has no "Remove…".
        QWidget *variablesCard = sheet.secretsView()->variablesCard();
        QWidget *loginsCard = sheet.secretsView()->loginsCard();
        const auto x = [&](QWidget *widget) { return widget->mapTo(&sheet, QPoint()).x(); };
        auto *name = rowButton(variablesCard, "NPM_TOKEN", "replace")->parentWidget()->findChild<ElidedLabel *>("name");
        auto *pill = name->parentWidget()->findChild<PillWidget *>("source");
        QTRY_VERIFY(name->width() > 0);
        QVERIFY(x(pill) - (x(name) + name->width()) <= 16);
        const int replaceColumn = x(rowButton(variablesCard, "NPM_TOKEN", "replace"));
        QCOMPARE(x(rowButton(variablesCard, "DB_URL", "replace")), replaceColumn);
        QCOMPARE(x(rowButton(loginsCard, "shopper", "replace")), replaceColumn);
        QCOMPARE(x(rowButton(loginsCard, "shopper", "remove")), x(rowButton(variablesCard, "NPM_TOKEN", "remove")));
    }

    // The project page of a server project opens the sheet from its menu, for the server's
    // admins only: other roles may not change its secrets.
    void projectPageOpensTheSheet_data()
    {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("operator") << "operator";
        QTest::newRow("viewer") << "viewer";
    }
    void projectPageOpensTheSheet()
    {
        QFETCH(QString, role);
        ServerFixture f(role);
        QVERIFY(f.signedIn);
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        Orchestrator *mirror = f.connection->mirror("shop");
        QVERIFY(mirror);
        QWidget window;
        auto *page = new ProjectView(mirror, f.context, &window);
        window.show();
        QMenu *menu = page->header()->actionsButton()->menu();
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QAction *secrets = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == u"Project Secrets & Test Logins…")
                secrets = action;
        QVERIFY(secrets);
        QCOMPARE(secrets->isEnabled(), role == u"admin");
        if (role != u"admin")
            return;
        secrets->trigger();
        auto *sheet = window.findChild<RemoteProjectSecretsSheet *>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<ElidedLabel *>("title")->fullText(), QStringLiteral("shop on box"));
        QTRY_COMPARE(rows(sheet->secretsView()->variablesCard()).size(), 2);
        sheet->doneButton()->click();
        QTRY_VERIFY(!window.findChild<RemoteProjectSecretsSheet *>());
    }

    void failedLoadShowsTheErrorAndButtonsStillWork()
    {
        ServerFixture f;
        f.daemon.on("GET", secretsPath, ServerFixture::refusal(403, "You can't see this project's secrets."));
        RemoteSecretsView view(*f.connection, "shop");
        QSignalSpy shown(&view, &RemoteSecretsView::listingShown);
        view.show();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(!view.errorLabel()->isHidden());
        QCOMPARE(view.errorLabel()->text(), QStringLiteral("You can't see this project's secrets."));
        QVERIFY(rows(view.variablesCard()).isEmpty());
        QVERIFY(clickWhenShown(view.variablesCard()->findChild<QPushButton *>("setVariable")));
        QTRY_VERIFY(view.editSheet());
        QCOMPARE(view.editSheet()->titleLabel()->text(), QStringLiteral("Set Variable"));
        view.editSheet()->reject();

        // A listing without "logins" shows the card's header alone.
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(QJsonObject{{"variables", QJsonArray{}}}));
        RemoteSecretsView second(*f.connection, "shop");
        QSignalSpy secondShown(&second, &RemoteSecretsView::listingShown);
        second.show();
        QTRY_VERIFY(!secondShown.isEmpty());
        QVERIFY(rows(second.loginsCard()).isEmpty());
        QVERIFY(second.loginsCard()->findChild<QPushButton *>("addLogin")->isVisible());
    }

    // Every window of a server with a secret field asks the keyring to unlock as it opens, as the
    // app's own do: cancelled, its secret fields take nothing and say why.
    void serverWindowsWithSecretsWaitForTheKeyringUnlockedAsTheyOpen_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("secret edit sheet") << "edit";
        QTest::newRow("sign-in panel") << "signIn";
        QTest::newRow("credentials tab") << "credentials";
    }

    void serverWindowsWithSecretsWaitForTheKeyringUnlockedAsTheyOpen()
    {
        QFETCH(QString, window);
        ServerFixture f;
        f.loadSecrets();
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        f.keychain->setLocked(true);
        f.keychain->setUnlockHandler([] { return KeychainBackend::UnlockResult::Dismissed; });
        std::unique_ptr<QWidget> shown;
        QPointer<QLineEdit> secret;
        if (window == "edit") {
            auto *view = new RemoteSecretsView(*f.connection, "shop");
            shown.reset(view);
            view->show();
            view->beginEdit({QUuid::createUuid(), SecretEdit::Kind::variable, "shop", QString(), false});
            QTRY_VERIFY(view->editSheet());
            secret = view->editSheet()->valueField();
        } else if (window == "signIn") {
            auto *panel = new SignInPanel(*f.connection);
            shown.reset(panel);
            panel->show();
            secret = panel->passwordField();
        } else {
            f.daemon.on("GET", "/api/v1/server/settings", settingsAnswer(serverSettings()));
            auto *model = new ServerSettingsModel(*f.connection, f.model.get());
            runTask(model->load());
            QVERIFY(model->settings());
            auto *tab = new ServerCredentialsSettings(*model);
            shown.reset(tab);
            tab->show();
            secret = tab->field("ANTHROPIC_API_KEY")->field();
        }
        QTRY_COMPARE(f.keychain->unlockCount(), 1);
        QTRY_VERIFY(secret && secret->isReadOnly());
        QTest::keyClicks(secret, "typed");
        QCOMPARE(secret->text(), QString());
        if (window == "edit")
            QCOMPARE(qobject_cast<RemoteSecretsView *>(shown.get())->editSheet()->gate()->line()->text(),
                     QString("The keyring is locked."));
    }

    void settingAVariableSendsItWithTheCodeAndShowsTheAnswer()
    {
        ServerFixture f;
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        QJsonObject after = listing();
        after["variables"] = QJsonArray{QJsonObject{{"name", "A/B"}, {"source", "corvane"}}};
        f.daemon.on("PUT", secretsPath + "/A%2FB", ScriptedResponse::json(after));
        RemoteSecretsView view(*f.connection, "shop");
        QSignalSpy shown(&view, &RemoteSecretsView::listingShown);
        view.show();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(clickWhenShown(view.variablesCard()->findChild<QPushButton *>("setVariable")));
        QTRY_VERIFY(view.editSheet());
        SecretEditSheet *sheet = view.editSheet();
        QVERIFY(!sheet->usernameField() && sheet->valueField());
        type(sheet->nameField(), "  A/B ");
        type(sheet->valueField(), "s3cret value");
        QVERIFY(!sheet->primaryButton()->isEnabled());
        type(sheet->codeField()->lineEdit(), "12a345");
        QVERIFY(!sheet->primaryButton()->isEnabled());
        type(sheet->codeField()->lineEdit(), "6");
        QVERIFY(sheet->primaryButton()->isEnabled());
        const int gets = int(f.daemon.requests("GET", secretsPath).size());
        QPointer<SecretEditSheet> open = sheet;
        // The rows are kept and take the answer in place: a button under the pointer stays.
        QPointer<QPushButton> firstReplace = rowButton(view.variablesCard(), "NPM_TOKEN", "replace");
        QVERIFY(firstReplace);
        sheet->primaryButton()->click();
        QTRY_VERIFY(!open || !open->isVisible());
        const QList<RecordedRequest> puts = f.daemon.requests("PUT", secretsPath + "/A%2FB");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(body(puts[0]), (QJsonObject{{"totp", "123456"}, {"value", "s3cret value"}}));
        QTRY_COMPARE(rows(view.variablesCard()).size(), 1);
        QCOMPARE(rows(view.variablesCard())[0].name, QStringLiteral("A/B"));
        QVERIFY(firstReplace);
        QCOMPARE(rowButton(view.variablesCard(), "A/B", "replace"), firstReplace.data());
        QCOMPARE(f.daemon.requests("GET", secretsPath).size(), gets);
    }

    void removingSendsOnlyTheCode_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("variable") << "variables" << "NPM_TOKEN" << (secretsPath + "/NPM_TOKEN");
        QTest::newRow("login") << "logins" << "shopper" << QByteArray("/api/v1/projects/shop/logins/shopper");
    }
    void removingSendsOnlyTheCode()
    {
        QFETCH(QString, card);
        QFETCH(QString, name);
        QFETCH(QByteArray, path);
        ServerFixture f;
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        f.daemon.on("DELETE", path, ScriptedResponse::json(QJsonObject{}));
        RemoteSecretsView view(*f.connection, "shop");
        QSignalSpy shown(&view, &RemoteSecretsView::listingShown);
        view.show();
        QTRY_VERIFY(!shown.isEmpty());
        QWidget *cardWidget = card == u"variables" ? view.variablesCard() : view.loginsCard();
        QVERIFY(clickWhenShown(rowButton(cardWidget, name, "remove")));
        QTRY_VERIFY(view.editSheet());
        SecretEditSheet *sheet = view.editSheet();
        QCOMPARE(sheet->titleLabel()->text(), "Remove " + name);
        QVERIFY(!sheet->nameField() && !sheet->valueField() && !sheet->passwordField());
        QCOMPARE(sheet->primaryButton()->text(), QStringLiteral("Remove"));
        sheet->codeField()->setCode("654321");
        sheet->primaryButton()->click();
        QTRY_COMPARE(f.daemon.requests("DELETE", path).size(), 1);
        QCOMPARE(body(f.daemon.requests("DELETE", path)[0]), (QJsonObject{{"totp", "654321"}}));
    }

    void loginWithoutSecretAndAFailedSave()
    {
        ServerFixture f;
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        const QByteArray path = "/api/v1/projects/shop/logins/shopper";
        f.daemon.on("PUT", path, ServerFixture::refusal(403, "That code isn't valid."));
        RemoteSecretsView view(*f.connection, "shop");
        QSignalSpy shown(&view, &RemoteSecretsView::listingShown);
        view.show();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(clickWhenShown(rowButton(view.loginsCard(), "shopper", "replace")));
        QTRY_VERIFY(view.editSheet());
        SecretEditSheet *sheet = view.editSheet();
        QCOMPARE(sheet->titleLabel()->text(), QStringLiteral("Replace shopper"));
        QVERIFY(!sheet->nameField());
        QVERIFY(sheet->usernameField()->text().isEmpty() && sheet->passwordField()->text().isEmpty());
        type(sheet->originsField(), " http://localhost:3000 ,, https://shop.test ");
        type(sheet->usernameField(), "ana");
        sheet->codeField()->setCode("111111");
        QVERIFY(!sheet->primaryButton()->isEnabled()); // a test login needs its password
        type(sheet->passwordField(), "pw");
        type(sheet->totpSecretField(), "AB");
        sheet->totpSecretField()->clear(); // emptied: no one-time code at all
        sheet->primaryButton()->click();
        QTRY_VERIFY(!sheet->errorLabel()->isHidden());
        QCOMPARE(sheet->errorLabel()->text(), QStringLiteral("That code isn't valid."));
        QCOMPARE(sheet->codeField()->code(), QString());
        QCOMPARE(sheet->usernameField()->text(), QStringLiteral("ana"));
        QCOMPARE(body(f.daemon.requests("PUT", path)[0]),
                 (QJsonObject{{"totp", "111111"}, {"origins", QJsonArray{"http://localhost:3000", "https://shop.test"}},
                              {"username", "ana"}, {"password", "pw"}}));
        QCOMPARE(rows(view.loginsCard()).size(), 1);
    }

    // The change went through; an answer that can't be read must not wipe what the cards show.
    void unreadableAnswerKeepsTheListing()
    {
        ServerFixture f;
        f.daemon.on("GET", secretsPath, ScriptedResponse::json(listing()));
        f.daemon.on("PUT", secretsPath + "/DB_URL", ScriptedResponse::text("ok"));
        RemoteSecretsView view(*f.connection, "shop");
        QSignalSpy shown(&view, &RemoteSecretsView::listingShown);
        view.show();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(clickWhenShown(rowButton(view.variablesCard(), "DB_URL", "replace")));
        QTRY_VERIFY(view.editSheet());
        SecretEditSheet *sheet = view.editSheet();
        type(sheet->valueField(), "postgres://db");
        sheet->codeField()->setCode("222222");
        sheet->primaryButton()->click();
        QTRY_COMPARE(f.daemon.requests("GET", secretsPath).size(), 2);
        QTRY_VERIFY(view.listing() && view.listing()->isObject());
        QCOMPARE(rows(view.variablesCard()).size(), 2);
    }
};

PLINDOR_GUI_TEST_MAIN(RemoteSecretsTest)
#include "tst_remotesecrets.moc"
