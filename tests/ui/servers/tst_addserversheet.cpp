#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "support/TestMain.h"
#include "support/WheelInput.h"
#include "ui/servers/AddServerSheet.h"
#include "ui/servers/ServerSheetsLogic.h"
#include "ui/servers/ServerView.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/Routing.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/ShellModelFixture.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace corvane;

namespace {

void retype(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

// Picks the public-certificate trust with the keyboard, as a user does.
void choosePublicTrust(QWidget *picker)
{
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
}

const QString pairs = "ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89";

} // namespace

class AddServerSheetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensWithTheLoginNameAndItsProblems()
    {
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        QCOMPARE(sheet.usernameField()->text(), currentLoginName());
        QVERIFY(!currentLoginName().isEmpty());
        QCOMPARE(sheet.urlField()->text(), QStringLiteral("https://"));
        const QStringList problems = sheet.problemList()->problems();
        QCOMPARE(problems.value(0), QStringLiteral("name is required"));
        QVERIFY(problems.value(1).startsWith("the URL looks like "));
        QVERIFY(!sheet.addButton()->isEnabled());
    }

    // What the user types is judged as it is typed, through the real fields.
    void problemsFollowTheFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("publicTrust");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("problem"); // the one problem's beginning; empty: none
        QTest::newRow("pinned ip with spaced lower-case pairs") << "Team" << "https://10.0.0.5:9443" << false << pairs << "";
        QTest::newRow("63 digits") << "Team" << "https://10.0.0.5:9443" << false << pairs.chopped(1)
                                   << "the certificate fingerprint is 64 hex digits (corvaned fingerprint)";
        QTest::newRow("blank name, http to loopback") << "   " << "http://localhost:8080" << false << "" << "name is required";
        QTest::newRow("http elsewhere") << "Team" << "http://10.0.0.5:8080" << false << ""
                                        << "use https (plain http only for a server on this computer)";
        QTest::newRow("public needs a domain") << "Team" << "https://box:9443" << true << ""
                                               << "a public certificate needs the server's domain name";
        QTest::newRow("public with a domain") << "Team" << "https://corvane.example.com/" << true << "" << "";
    }
    void problemsFollowTheFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(bool, publicTrust);
        QFETCH(QString, fingerprint);
        QFETCH(QString, problem);
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        retype(sheet.nameField(), name);
        retype(sheet.urlField(), url);
        if (publicTrust)
            choosePublicTrust(sheet.trustPicker());
        sheet.fingerprintField()->setFocus();
        QTest::keyClicks(sheet.fingerprintField(), fingerprint);
        const QStringList shown = sheet.problemList()->problems();
        QCOMPARE(shown, sheet.server().problems());
        QCOMPARE(shown.size(), problem.isEmpty() ? 0 : 1);
        QVERIFY(problem.isEmpty() || shown.value(0).startsWith(problem));
        QCOMPARE(sheet.addButton()->isEnabled(), problem.isEmpty());
    }

    // Switching the trust changes the placeholder, the help and the fingerprint row at once, and
    // the fields stay where they were.
    void trustChangesPlaceholderHelpAndFingerprintRow()
    {
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        sheet.show();
        QCOMPARE(sheet.urlField()->placeholderText(), QStringLiteral("https://127.0.0.1:9443"));
        QVERIFY(sheet.helpLabel()->text().startsWith("Get the fingerprint from the server's admin"));
        QVERIFY(sheet.fingerprintField()->isVisible());
        const int left = sheet.urlField()->mapTo(&sheet, QPoint()).x();
        choosePublicTrust(sheet.trustPicker());
        QVERIFY(!sheet.urlField()->placeholderText().contains("127.0.0.1"));
        QVERIFY(sheet.helpLabel()->text().startsWith("For a server behind a load balancer"));
        QVERIFY(!sheet.fingerprintField()->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(sheet.urlField()->mapTo(&sheet, QPoint()).x(), left);
    }

    // A wheel turned over the certificate picker while typing elsewhere leaves the trust alone.
    void wheelOverThePickerLeavesTheTrust()
    {
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        sheet.show();
        sheet.nameField()->setFocus();
        test::turnWheel(sheet.trustPicker(), -1);
        test::turnWheel(sheet.trustPicker(), -1);
        QCOMPARE(sheet.server().trust, RemoteServer::Trust::pinned);
        QCOMPARE(sheet.trustPicker()->value().toInt(), int(RemoteServer::Trust::pinned));
        QVERIFY(sheet.fingerprintField()->isVisible());
    }

    // The fingerprint field shows two lines when empty and grows with its text up to three.
    void fingerprintFieldGrowsToThreeLines()
    {
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        sheet.show();
        auto *field = static_cast<GrowingTextField *>(sheet.fingerprintField());
        const int lineSpacing = field->fontMetrics().lineSpacing();
        QTRY_VERIFY(field->visualLines() == 1);
        const int empty = field->height();
        field->setFocus();
        QTest::keyClicks(field, "AB:CD:EF:01:23:45:67:89");
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "AB:CD:EF:01:23:45:67:89");
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "AB:CD:EF:01:23:45:67:89");
        QTRY_COMPARE(field->height(), empty + lineSpacing);
        // Three lines fit without a scroll bar; a fourth scrolls.
        QTRY_COMPARE(field->verticalScrollBar()->maximum(), 0);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "AB:CD:EF:01:23:45:67:89");
        QCOMPARE(field->visualLines(), 4);
        QTest::qWait(20);
        QCOMPARE(field->height(), empty + lineSpacing);
        QVERIFY(field->verticalScrollBar()->maximum() > 0);
    }

    void addStoresSelectsAndLeavesItSignedOut_data()
    {
        QTest::addColumn<bool>("publicTrust");
        QTest::addColumn<QString>("stored");
        QTest::newRow("pinned") << false
                                << "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
        QTest::newRow("public drops the typed fingerprint") << true << "";
    }
    void addStoresSelectsAndLeavesItSignedOut()
    {
        QFETCH(bool, publicTrust);
        QFETCH(QString, stored);
        ShellModelFixture f;
        f.model->remote().connectSavedServers(f.model.get());
        AddServerSheet sheet(*f.model);
        sheet.show();
        retype(sheet.nameField(), "Team");
        retype(sheet.urlField(), publicTrust ? "https://corvane.example.com" : "https://127.0.0.1:9");
        sheet.fingerprintField()->setFocus();
        QTest::keyClicks(sheet.fingerprintField(), pairs);
        if (publicTrust)
            choosePublicTrust(sheet.trustPicker());
        QVERIFY(sheet.addButton()->isEnabled());
        QTest::keyClick(sheet.urlField(), Qt::Key_Return);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        const QList<RemoteServer> servers = f.model->remote().servers();
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers[0].name, QStringLiteral("Team"));
        QCOMPARE(servers[0].fingerprint, stored);
        QCOMPARE(f.model->selection(), SidebarItem::server(servers[0].id));
        RemoteConnection *connection = f.model->remote().connection(servers[0].id);
        QVERIFY(connection);
        QTRY_VERIFY(connection->status().kind != RemoteConnection::Status::Kind::connecting);
        QCOMPARE(connection->status().kind, RemoteConnection::Status::Kind::signedOut);
    }

    // servers.json cannot be written (a folder stands where it goes): the sheet stays open saying
    // why, the new server's page says so too, and Add again saves it once the file can be written.
    void aFailedSaveKeepsTheSheetOpenAndShowsOnTheServersPage()
    {
        ShellModelFixture f;
        f.model->remote().connectSavedServers(f.model.get());
        QVERIFY(QDir().mkpath(RemoteStore::defaultPath() + "/blocked"));
        AddServerSheet sheet(*f.model);
        sheet.show();
        retype(sheet.nameField(), "Team");
        retype(sheet.urlField(), "https://127.0.0.1:9");
        sheet.fingerprintField()->setFocus();
        QTest::keyClicks(sheet.fingerprintField(), pairs);
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
        QVERIFY(sheet.isVisible());
        QVERIFY(sheet.saveErrorLabel()->isVisibleTo(&sheet));
        QVERIFY2(sheet.saveErrorLabel()->text().startsWith("The saved servers could not be written: "),
                 qPrintable(sheet.saveErrorLabel()->text()));
        QCOMPARE(f.model->remote().servers().size(), 1);

        FakeDesktopServices desktop;
        Route route;
        route.page = Route::Page::server;
        route.id = f.model->remote().servers().first().id;
        std::unique_ptr<QWidget> page(serverPage(route, f.model->remote(), desktop, {}, nullptr));
        auto *view = qobject_cast<ServerView *>(page.get());
        QVERIFY(view);
        QVERIFY(view->unsavedLabel()->isVisibleTo(view));
        QCOMPARE(view->unsavedLabel()->text(), sheet.saveErrorLabel()->text());

        QVERIFY(QDir(RemoteStore::defaultPath()).removeRecursively());
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(f.model->remote().servers().size(), 1);
        QVERIFY(!view->unsavedLabel()->isVisibleTo(view));
        QVERIFY(QFile::exists(RemoteStore::defaultPath()));
    }

    void returnWithProblemsAndEscapeStoreNothing()
    {
        ShellModelFixture f;
        AddServerSheet sheet(*f.model);
        sheet.show();
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        QVERIFY(sheet.isVisible());
        QTest::keyClick(sheet.nameField(), Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
        QVERIFY(f.model->remote().servers().isEmpty());
    }
};

PLINDOR_GUI_TEST_MAIN(AddServerSheetTest)
#include "tst_addserversheet.moc"
