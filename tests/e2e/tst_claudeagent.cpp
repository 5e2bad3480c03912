#include "RealAgentFixture.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestClaudeAgent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void worksAnIssueAndHandsItOff();
};

// The real claude, told by the model to commit in its workspace and then to move the issue
// with the board's tool through the run's tool endpoint: the branch is saved, the issue handed
// off, and the run's totals are the ones claude reports at the end of its turn.
void TestClaudeAgent::worksAnIssueAndHandsItOff()
{
    SKIP_WITHOUT_PEER("claude");
    RealAgentFixture f;
    FakeAnthropicService model(RealAgentFixture::handOffScript(
        QStringLiteral("Bash"), QStringLiteral("command"),
        ModelStep::call(QStringLiteral("mcp__roduvize__board_set_state"), RealAgentFixture::handOffInput(), 150, 12)));
    f.host.global.insert("ANTHROPIC_BASE_URL", model.baseURL());
    f.host.global.insert("ANTHROPIC_API_KEY", "sk-ant-api03-e2e-dummy");
    // claude refuses to skip its permission prompts as root unless it is told it is sandboxed.
    f.host.global.insert("IS_SANDBOX", "1");
    f.writeProject(QStringLiteral("claude:\n  command: ") + peerProgram("claude") + u'\n');
    QVERIFY(f.runOnce(90000));

    const RunRecord run = f.lastRun();
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(run.runner, RunnerKind::claudeCode);
    QCOMPARE(run.turns, qint64(1));
    QCOMPARE(f.boardIssue().lookup("state")->toString(), QStringLiteral("Human Review"));
    QCOMPARE(git(f.repo, {"log", "--format=%s", "-1", "roduvize/crv-1"}), QStringLiteral("Fix login"));

    // The model was asked three times, and the tool results came back as the conversation.
    QCOMPARE(model.conversationRequests().size(), 3);

    // claude's own account of the turn, in its result line.
    const QStringList lines = f.agentLogLines([](const QString &line) { return line.contains("\"type\":\"result\""); });
    const auto result = std::find_if(lines.crbegin(), lines.crend(),
                                     [](const QString &line) { return line.contains("\"type\":\"result\""); });
    QVERIFY(result != lines.crend());
    const JSONValue usage = JSONValue::parse(*result)->lookup("usage").value_or(JSONValue());
    const qint64 input = usage.lookup("input_tokens")->intValue().value_or(-1)
        + usage.lookup("cache_creation_input_tokens")->intValue().value_or(0)
        + usage.lookup("cache_read_input_tokens")->intValue().value_or(0);
    const qint64 output = usage.lookup("output_tokens")->intValue().value_or(-1);
    QCOMPARE(input, model.inputTokensServed());
    QCOMPARE(output, model.outputTokensServed());
    QCOMPARE(run.tokens.input, input);
    QCOMPARE(run.tokens.output, output);
    QCOMPARE(run.tokens.total, input + output);
}

QTEST_GUILESS_MAIN(TestClaudeAgent)
#include "tst_claudeagent.moc"
