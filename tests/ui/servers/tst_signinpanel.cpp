/*
 * Drives the sign-in panel by keyboard and mouse against a scripted server, then checks what the
 * panel shows and which login requests the server recorded. A try runs from Return or a button
 * click through POST /auth/login to the signInFinished signal, and the tests wait for that signal
 * before they look at the outcome. The fixture is built before the panel, so the connection the
 * panel refers to outlives it. A QSignalSpy has to exist before the answer can arrive, and its
 * wait() counts only a signal emitted during that wait.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "SettingsFixture.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/servers/ConfirmButton.h"
#include "ui/servers/SignInPanel.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// A body that is not a JSON object yields an empty object, so a missing field reads as an empty
// string instead of stopping the test.
QJsonObject loginBody(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The error texts the panel shows: the connection's failure and the try's own error.
QStringList shownErrors(const SignInPanel &panel)
{
    // isVisible() is false for a label whose window is not shown, so the panel must be shown
    // before this is called. The list holds the connection's text first and the try's text second;
    // two entries mean both are on screen at once.
    QStringList shown;
    if (panel.statusLabel()->isVisible())
        shown << panel.statusLabel()->text();
    if (panel.errorLabel()->isVisible())
        shown << panel.errorLabel()->text();
    return shown;
}

} // namespace

class SignInPanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passwordThenCode();
    void secondCodeRequestAndOtherFailures();
    void returnWhileBusyIsIgnored();
    void codeFieldTakesDigitsOnly();
    void failedConnectionShowsItsText();
    // Qt Test does not run a slot ending in _data as a test of its own: it supplies the rows for
    // the slot of the same name, which then runs once per row.
    void onlyTheLatestErrorShows_data();
    void onlyTheLatestErrorShows();
};

void SignInPanelTest::passwordThenCode()
{
    // With this fixture a password alone is answered by a request for a code, and the password
    // together with 123456 connects.
    SignedOutFixture server("123456");
    SignInPanel panel(*server.connection);
    panel.show();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks below need an active window, not just a visible one.
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QCOMPARE(panel.findChild<QLabel *>("headline")->text(), "Sign in to build box");
    QCOMPARE(panel.passwordField()->placeholderText(), "Password for ana");
    QCOMPARE(panel.passwordField()->echoMode(), QLineEdit::Password);
    QVERIFY(!panel.codeField()->isVisible());
    QVERIFY(!panel.signInButton()->isEnabled());

    // The cursor waits in the password field: the user types at once.
    QCOMPARE(QApplication::focusWidget(), panel.passwordField());
    // The keys go to whatever has the focus, not to the field by name, so a misplaced cursor would
    // make the test fail.
    QTest::keyClicks(QApplication::focusWidget(), "secret");
    QVERIFY(panel.signInButton()->isEnabled());
    QSignalSpy finished(&panel, &SignInPanel::signInFinished);
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    // Busy is checked straight after the key press, before the wait below gives the answer a
    // chance to come in.
    QVERIFY(panel.isBusy());
    QVERIFY(panel.signInButton()->isBusy());
    QVERIFY(!panel.signInButton()->isEnabled());
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    QCOMPARE(panel.errorLabel()->text(), "Now enter the code from your authenticator.");
    // Asking for the code is the next step, not a fault: the text's own colour, not the error red.
    QCOMPARE(panel.errorLabel()->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));
    QVERIFY(panel.codeField()->isVisible());
    QCOMPARE(panel.passwordField()->text(), "secret");
    // The first try must leave the key out altogether; an empty totp value would fail here.
    QVERIFY(!loginBody(server.logins().at(0)).contains("totp"));

    // Asked for a code, the cursor moves to its field.
    QCOMPARE(QApplication::focusWidget(), panel.codeField());
    QTest::keyClicks(QApplication::focusWidget(), "123456");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    // The second try carries both password and code: the panel kept the password from the first
    // step, and the user typed only the code.
    QCOMPARE(loginBody(server.logins().at(1)).value("totp").toString(), "123456");
    QCOMPARE(loginBody(server.logins().at(1)).value("password").toString(), "secret");
    QCOMPARE(server.connection->status().kind, RemoteConnection::Status::Kind::connected);
    // Success empties both fields and takes away the request for a code, whereas the step before
    // kept the password for the next try.
    QVERIFY(panel.passwordField()->text().isEmpty());
    QVERIFY(panel.codeField()->text().isEmpty());
    QVERIFY(!panel.error());
    QVERIFY(!panel.errorLabel()->isVisible());
}

void SignInPanelTest::secondCodeRequestAndOtherFailures()
{
    SignedOutFixture server("123456");
    // A server that keeps asking for a code, then refuses the password outright.
    int answers = 0;
    // Four tries are traced through this counter: the password alone (1) and the code 111111 (2)
    // get totp_required, then the button click (3) and the empty password (4) get bad_credentials.
    server.daemon.on("POST", "/auth/login", [&answers](const RecordedRequest &) {
        ++answers;
        if (answers <= 2)
            return ScriptedResponse::jsonText(R"({"error":{"code":"totp_required","message":"that code has expired"}})", 401);
        return ScriptedResponse::jsonText(R"({"error":{"code":"bad_credentials","message":"wrong <b>password</b>"}})", 401);
    });
    SignInPanel panel(*server.connection);
    panel.show();
    QSignalSpy finished(&panel, &SignInPanel::signInFinished);
    QTest::keyClicks(panel.passwordField(), "secret");
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    QTest::keyClicks(panel.codeField(), "111111");
    QTest::keyClick(panel.codeField(), Qt::Key_Return);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    // Once a code has been sent, another totp_required shows the server's own message, and the
    // code stays in the field.
    QCOMPARE(panel.errorLabel()->text(), "that code has expired");
    QCOMPARE(panel.codeField()->text(), "111111");
    // Nothing is typed in between, so the click sends the same password and code again and draws
    // the first outright refusal.
    QTest::mouseClick(panel.signInButton(), Qt::LeftButton);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    // The server's words, shown as plain text; the code is emptied, the password and the code field stay.
    QCOMPARE(panel.errorLabel()->text(), "wrong <b>password</b>");
    QCOMPARE(panel.errorLabel()->palette().color(QPalette::WindowText), Theme::readableText(Theme::errorColor()));
    // text() returns the raw string whatever the format, so the format needs its own check:
    // QLabel's default, Qt::AutoText, could render the <b> as markup.
    QCOMPARE(panel.errorLabel()->textFormat(), Qt::PlainText);
    QVERIFY(panel.codeField()->text().isEmpty());
    QVERIFY(panel.codeField()->isVisible());
    QCOMPARE(panel.passwordField()->text(), "secret");
    // Return in the empty password field still asks the server, which refuses.
    panel.passwordField()->selectAll();
    QTest::keyClick(panel.passwordField(), Qt::Key_Delete);
    // The empty password disables the button but not the Return key, which is why the next step
    // uses the key.
    QVERIFY(!panel.signInButton()->isEnabled());
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    QCOMPARE(server.logins().size(), 4);
}

void SignInPanelTest::returnWhileBusyIsIgnored()
{
    SignedOutFixture server;
    // The stalled answer keeps the first try open for as long as the test needs, so the busy state
    // cannot end by itself in the middle of the checks.
    server.daemon.on("POST", "/auth/login", ScriptedResponse::stall());
    SignInPanel panel(*server.connection);
    panel.show();
    QTest::keyClicks(panel.passwordField(), "secret");
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    // The first request must have reached the server before the extra tries, or the counts below
    // could not tell one request from two.
    QTRY_COMPARE(server.daemon.heldCount("/auth/login"), 1);
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    QTest::mouseClick(panel.signInButton(), Qt::LeftButton);
    // No signal announces that nothing was sent, so a wrongly sent second request gets a short
    // time to arrive before the counts are read.
    QTest::qWait(50);
    QCOMPARE(server.daemon.heldCount("/auth/login"), 1);
    QCOMPARE(server.logins().size(), 1);
    // The spy can start this late because the only try is still held; it just has to exist before
    // answerHeld() lets it finish.
    QSignalSpy finished(&panel, &SignInPanel::signInFinished);
    QVERIFY(server.daemon.answerHeld("/auth/login", ScriptedResponse::jsonText(R"({"token":"tok-1","role":"admin"})")));
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    QVERIFY(!panel.isBusy());
}

void SignInPanelTest::codeFieldTakesDigitsOnly()
{
    SignedOutFixture server("123456");
    SignInPanel panel(*server.connection);
    panel.show();
    QSignalSpy finished(&panel, &SignInPanel::signInFinished);
    // The code field comes into play only after the server has asked for a code, so a first try
    // with the password alone comes first.
    QTest::keyClicks(panel.passwordField(), "secret");
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    // Pasted: Arabic-Indic digits become ASCII; letters and spaces go; at most six.
    panel.codeField()->insert(QString::fromUtf8("\u0661\u0662 3a4-5678"));
    // The pasted text holds the digits 1 2 3 4 5 6 7 8 in that order; the first six stay, and 7
    // and 8 are dropped.
    QCOMPARE(panel.codeField()->text(), "123456");
    QTest::keyClick(panel.codeField(), Qt::Key_Return);
    QVERIFY(finished.wait(corvane::test::generousWaitMs));
    // The server must receive the ASCII digits too, not the characters as they were pasted.
    QCOMPARE(loginBody(server.logins().last()).value("totp").toString(), "123456");
    QCOMPARE(server.connection->status().kind, RemoteConnection::Status::Kind::connected);
}

void SignInPanelTest::failedConnectionShowsItsText()
{
    SignedOutFixture server;
    SignInPanel panel(*server.connection);
    panel.show();
    QVERIFY(!panel.statusLabel()->isVisible());
    // A certificate that stopped matching fails the connection; the panel shows why, before any try.
    server.connection->handleError(RemoteError::certificateMismatch(QString("AA:BB")));
    // No wait is needed: handleError() has changed the status, and the panel has followed it, by
    // the time the call returns.
    QCOMPARE(server.connection->status().kind, RemoteConnection::Status::Kind::failed);
    QVERIFY(panel.statusLabel()->isVisible());
    // Only the fingerprint passed in above is looked for, so the wording around it can change
    // freely.
    QVERIFY(panel.statusLabel()->text().contains("AA:BB"));
}

void SignInPanelTest::onlyTheLatestErrorShows_data()
{
    // The two rows run the same two failures in opposite order, since the later one must replace
    // the earlier whichever label it uses.
    QTest::addColumn<bool>("mismatchFirst");
    QTest::newRow("a refused password, then the certificate stops matching") << false;
    QTest::newRow("the certificate stopped matching, then a refused password") << true;
}

void SignInPanelTest::onlyTheLatestErrorShows()
{
    QFETCH(bool, mismatchFirst);
    SignedOutFixture server;
    server.daemon.on("POST", "/auth/login",
                     ScriptedResponse::jsonText(R"({"error":{"code":"bad_credentials","message":"wrong username or password"}})", 401));
    SignInPanel panel(*server.connection);
    panel.show();
    QSignalSpy finished(&panel, &SignInPanel::signInFinished);
    // The mismatch takes effect within the call, while refusedTry has to wait for the server's
    // answer. Both must have finished before shownErrors() is read.
    const auto mismatch = [&] { server.connection->handleError(RemoteError::certificateMismatch(QString("AA:BB"))); };
    const auto refusedTry = [&] {
        QTest::keyClicks(panel.passwordField(), "secret");
        QTest::mouseClick(panel.signInButton(), Qt::LeftButton);
        // A failing QVERIFY returns from this lambda only; the failure is recorded and the test
        // body goes on to its comparison.
        QVERIFY(finished.wait(corvane::test::generousWaitMs));
    };
    if (mismatchFirst) {
        mismatch();
        refusedTry();
        QCOMPARE(shownErrors(panel), QStringList{"wrong username or password"});
    } else {
        refusedTry();
        QCOMPARE(shownErrors(panel), QStringList{"wrong username or password"});
        mismatch();
        const QStringList shown = shownErrors(panel);
        // The size is compared first because first() needs a list that is not empty; a failed
        // comparison ends the test before that call.
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains("AA:BB"), qPrintable(shown.first()));
    }
}

PLINDOR_GUI_TEST_MAIN(SignInPanelTest)
#include "tst_signinpanel.moc"
