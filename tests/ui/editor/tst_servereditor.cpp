#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "orchestrator/Orchestrator.h"
#include "remote/RemoteTestSupport.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"

#include <QPlainTextEdit>

#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

// The editor of a server's project against the fake daemon: it saves through the mirror.
class ServerEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savesOnTheServerWithACode();
};

void ServerEditorTest::savesOnTheServerWithACode()
{
    FakeServerDaemon daemon;
    auto keychain = std::make_shared<MemoryKeychain>();
    SecretsVault secrets(keychain);
    RemoteTokenVault vault(secrets);
    ManualClock clock;
    MirrorHost host;
    auto connection = signedInConnection(daemon, "admin", &host, vault, clock);
    QVERIFY(connection);
    QPointer<Orchestrator> web = connection->mirror("web");
    QVERIFY(web);

    // Before the server's workflow arrived there is nothing to edit or save against: the editor
    // waits for it, and what is typed meanwhile is refused rather than sent over the server's.
    WorkflowEditorView editor(*web, nullptr);
    editor.setTab(EditorTab::source);
    QVERIFY(editor.reading());
    QCOMPARE(editor.bannerShown(), QString("Waiting for the server's WORKFLOW.md…"));
    QVERIFY(editor.sourceEditor()->isReadOnly());
    QTest::keyClicks(editor.sourceEditor(), "Local guess.");
    QVERIFY(!editor.saveButton()->isEnabled());
    QVERIFY(editor.saveButton()->toolTip().contains("Saves on the server"));
    // The server's branches are not this computer's: the picker offers none of the folder the
    // app runs in.
    QVERIFY(editor.settingsForm()->branches().isEmpty());

    QVERIFY(waitUntil([&] { return daemon.heldCount("/api/v1/projects/web/mirror") == 1; }));
    daemon.publishMirror("web", mirrorEnvelope("v1", "running"));
    QVERIFY(waitUntil([&] { return !editor.reading(); }));
    QCOMPARE(editor.document().text(), QString("---\ntracker:\n  kind: local\n---\nDo it."));
    QVERIFY(editor.settingsForm()->branches().isEmpty());
    QCOMPARE(editor.bannerShown().isEmpty(), false);

    const QString edited = "---\ntracker:\n  kind: local\n---\nDo it better.";
    editor.setSourceText(edited);
    QVERIFY(editor.saveButton()->isEnabled());
    daemon.on("PUT", "/api/v1/projects/web/workflow", ScriptedResponse::jsonText(R"({"version":"w2"})"));
    editor.beginReview();
    QTRY_VERIFY(editor.reviewSheet());
    editor.reviewSheet()->saveButton()->click();
    QTRY_VERIFY(editor.codeAlert());
    auto *code = editor.codeAlert()->findChild<QLineEdit *>("code");
    auto *send = editor.codeAlert()->findChild<QPushButton *>("saveOnServer");
    code->setText("12345");
    QVERIFY(!send->isEnabled());
    code->setText(" 123456\n");
    QVERIFY(send->isEnabled());
    send->click();

    QTRY_COMPARE(editor.saveMessage(), QString("Saved on the server · reloaded"));
    const auto body = daemon.lastRequest().json().object();
    QCOMPARE(body.value("text").toString(), edited);
    QCOMPARE(body.value("base_version").toString(), QString("w1"));
    QCOMPARE(body.value("totp").toString(), QString("123456"));
    QVERIFY(!editor.unsavedShown());
    QCOMPARE(web->mirrorWorkflow()->version, QString("w2"));

    // A refused save keeps the text unsaved and says why.
    editor.setSourceText(edited + "\nAgain.");
    daemon.on("PUT", "/api/v1/projects/web/workflow",
              ScriptedResponse::jsonText(R"({"error":{"code":"invalid_totp","message":"that code was already used"}})", 401));
    editor.saveOnServer("123456");
    QTRY_VERIFY(editor.saveMessage().startsWith("Save failed: "));
    QVERIFY(editor.unsavedShown());
}

PLINDOR_GUI_TEST_MAIN(ServerEditorTest)
#include "tst_servereditor.moc"
