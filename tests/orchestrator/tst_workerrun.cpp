#include "WorkerRunFixture.h"

#include "git/GitRepositoryFiles.h"
#include "store/RunHistoryStore.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString checksFrontMatter = QStringLiteral("verify:\n  checks:\n    - name: fixed\n      run: test -f fixed.txt\n"
                                                 "  fix_turns: 2\n");

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestWorkerRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksFailOnceThenPassAfterAFixTurn();
    void codexRunHandsOff();
    void hostRunPreview_data();
    void hostRunPreview();
};

// The whole road of one issue: dispatch, a workspace cloned from the project, the agent's
// commits, a failing check sent back as a fix turn, a passing round, the checks comment, the
// task branch saved into the project, and the run recorded in memory and on disk.
void TestWorkerRun::checksFailOnceThenPassAfterAFixTurn()
{
    WorkerRunFixture f;
    f.writeProject(checksFrontMatter);
    f.installAgent(agentTurn(1) + agentTurn(2, QStringLiteral("Added fixed.txt so the check passes.")));
    f.writeTurn(1, WorkerRunFixture::commitScript("feature.txt", "Add feature"), QStringLiteral("Human Review"));
    f.writeTurn(2, QStringLiteral("touch fixed.txt && ") + WorkerRunFixture::commitScript("feature.txt", "Fix"),
                QStringLiteral("Human Review"));
    QVERIFY(f.runOnce());

    const RunRecord run = f.lastRun();
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QVERIFY(!run.error);
    QCOMPARE(run.identifier, QStringLiteral("CRV-1"));
    QCOMPARE(run.turns, qint64(2));
    QCOMPARE(run.sandbox, QStringLiteral("host"));
    QVERIFY(run.tokens.total > 0);
    QVERIFY(run.costUSD > 0);
    QVERIFY(run.checks);
    QCOMPARE(run.checks->size(), 2);
    QVERIFY(!run.checks->at(0).results.first().passed);
    QVERIFY(run.checks->at(1).results.first().passed);

    // The agent's prompts: the rendered template, then the fix turn.
    const QStringList inputs = f.agentInputs();
    QCOMPARE(inputs.size(), 2);
    QVERIFY(inputs[0].contains("Work on CRV-1: Fix the login."));
    QVERIFY(inputs[1].contains("fixed"));

    // The board: sent back once, then handed off with the checks report.
    QCOMPARE(f.boardIssue().lookup("state")->toString(), QStringLiteral("Human Review"));
    const QStringList comments = f.boardComments();
    QCOMPARE(comments.size(), 2);
    QCOMPARE(comments[0], QStringLiteral("\U0001F916 Plindor ran the checks after hand-off: 1 of 1 failed (fixed). "
                                         "Sent back to the agent to fix (1 of 2)."));
    QVERIFY2(comments[1].startsWith(QStringLiteral("\U0001F916 Plindor: \u2705 Checks passed")), qPrintable(comments[1]));

    // The task branch with both commits is now in the project repository.
    const auto branch = readHeadBranch(f.workspace());
    QVERIFY(branch);
    QCOMPARE(git(f.repo, {"log", "--format=%s", *branch}).split('\n').mid(0, 2), QStringList({"Fix", "Add feature"}));
    QVERIFY(run.delivery);
    QVERIFY2(run.delivery->contains(*branch), qPrintable(*run.delivery));

    // runs.jsonl, guardrails.json and the in-memory history agree.
    const QString history = f.orchestrator->historyStore().directory();
    const QStringList lines = readLines(history + "/runs.jsonl");
    QCOMPARE(lines.size(), 1);
    const auto stored = RunRecord::fromJson(*JSONValue::parse(lines.first()));
    QVERIFY(stored.ok());
    QCOMPARE(stored.value().id, run.id);
    QCOMPARE(stored.value().outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(stored.value().turns, qint64(2));
    QCOMPARE(stored.value().checks->size(), 2);
    QFile guardrails(history + "/guardrails.json");
    QVERIFY(guardrails.open(QIODevice::ReadOnly));
    const auto ledger = GuardrailLedger::fromJson(*JSONValue::parse(QByteArrayView(guardrails.readAll())));
    QVERIFY(ledger.ok());
    QCOMPARE(ledger.value().issueCosts.value("issue-1"), run.costUSD);
    QCOMPARE(f.host.lifetimeRuns.size(), 1);

    QCOMPARE(f.host.logsMatching("action=verify_fix_turn"),
             QStringList({"info action=verify_fix_turn issue_identifier=CRV-1 round=1 failed=fixed"}));
    QCOMPARE(f.host.logsMatching("action=worker_exit").size(), 1);
    // Delivery logs through the orchestrator's queue, just after the step.
    QVERIFY(waitUntil([&] { return f.host.logsMatching("action=git_save").size() == 1; }));
}

// The same road with the codex app-server: its handshake, one turn with token counts and a
// message, the hand-off, and the branch saved.
void TestWorkerRun::codexRunHandsOff()
{
    WorkerRunFixture f;
    f.writeProject(QStringLiteral("runner: codex\ncodex:\n  command: codex app-server\n"));
    f.installAgent(QStringLiteral(
                       "@on initialize\nreply {\"userAgent\":\"fake-codex\"}\n"
                       "@on thread/start\nreply {\"model\":\"gpt-test\",\"thread\":{\"id\":\"th-1\"}}\n"
                       "@on turn/start\nreply {\"turn\":{\"id\":\"turn-1\"}}\n"
                       "out {\"method\":\"turn/started\",\"params\":{\"turn\":{\"id\":\"turn-1\"}}}\n"
                       "out {\"method\":\"thread/tokenUsage/updated\",\"params\":{\"tokenUsage\":{\"total\":"
                       "{\"inputTokens\":120,\"outputTokens\":30,\"totalTokens\":150}}}}\n"
                       "out {\"method\":\"item/completed\",\"params\":{\"item\":{\"type\":\"agentMessage\","
                       "\"text\":\"Fixed the login.\"}}}\n"
                       "out {\"method\":\"turn/completed\",\"params\":{\"turn\":{\"id\":\"turn-1\","
                       "\"status\":\"completed\"}}}\n"),
                   QStringLiteral("codex"));
    f.writeTurn(1, WorkerRunFixture::commitScript("login.txt", "Fix login"), QStringLiteral("Human Review"));
    QVERIFY(f.runOnce());

    const RunRecord run = f.lastRun();
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(run.runner, RunnerKind::codex);
    QCOMPARE(run.turns, qint64(1));
    QCOMPARE(run.tokens.total, qint64(150));
    QCOMPARE(f.boardIssue().lookup("state")->toString(), QStringLiteral("Human Review"));
    QCOMPARE(git(f.repo, {"log", "--format=%s", "-1", "roduvize/crv-1"}), QStringLiteral("Fix login"));
}

// A run on the host with a preview command and port shows the preview at that port of this
// machine's loopback; with only one of the two there is no preview.
void TestWorkerRun::hostRunPreview_data()
{
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("url");
    QTest::newRow("command and port") << "  command: \"true\"\n  port: 3000\n" << "http://127.0.0.1:3000/";
    QTest::newRow("port only") << "  port: 3000\n" << QString();
    QTest::newRow("command only") << "  command: \"true\"\n" << QString();
}

void TestWorkerRun::hostRunPreview()
{
    QFETCH(QString, preview);
    QFETCH(QString, url);
    WorkerRunFixture f;
    f.writeProject(QStringLiteral("preview:\n") + preview);
    f.installAgent(QStringLiteral("@turn\nout {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"sess-1\"}\nsilence\n"));
    QVERIFY(f.startUntilTheTurnRuns());
    const auto entry = f.orchestrator->runningEntry(QStringLiteral("issue-1"));
    QVERIFY(entry);
    QCOMPARE(entry->previewURL(), url.isEmpty() ? std::optional<QUrl>() : std::optional<QUrl>(QUrl(url)));
}

PLINDOR_TEST_MAIN(TestWorkerRun)
#include "tst_workerrun.moc"
