#include "RealAgentFixture.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestCodexAgent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void worksAnIssueAndHandsItOff();
};

// The real codex app-server with the default approval policy and sandbox, told by the model to
// commit in its workspace and then to move the issue with the board's tool: the commit needs a
// sandbox that lets it write the repository, the tool call an approval for our own tool server.
void TestCodexAgent::worksAnIssueAndHandsItOff()
{
    SKIP_WITHOUT_PEER("codex");
    RealAgentFixture f;
    FakeResponsesService model(RealAgentFixture::handOffScript(
        QStringLiteral("exec_command"), QStringLiteral("cmd"),
        ModelStep::call(QStringLiteral("board_set_state"), RealAgentFixture::handOffInput(), 150, 12)
            .inNamespace(QStringLiteral("mcp__roduvize"))));
    f.host.global.insert("FAKE_MODEL_KEY", "sk-e2e-dummy");
    const QString command = peerProgram("codex")
        + QStringLiteral(" app-server -c model_providers.fake.name=fake -c model_providers.fake.base_url=")
        + model.baseURL()
        + QStringLiteral("/v1 -c model_providers.fake.env_key=FAKE_MODEL_KEY -c model_providers.fake.wire_api=responses"
                         " -c model_provider=fake");
    // A model codex has no metadata for gets the plain function tools, shell command included.
    // On a fresh home codex takes some 3.5 s to answer "initialize" here, too close to the
    // default 5 s read time-out when the rest of the suite runs alongside.
    f.writeProject(QStringLiteral("codex:\n  model: gpt-test\n  read_timeout_ms: 30000\n  command: ") + command + u'\n');
    QVERIFY(f.runOnce(90000));

    const RunRecord run = f.lastRun();
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(run.runner, RunnerKind::codex);
    QCOMPARE(run.turns, qint64(1));
    QCOMPARE(f.boardIssue().lookup("state")->toString(), QStringLiteral("Human Review"));
    QCOMPARE(git(f.repo, {"log", "--format=%s", "-1", "roduvize/crv-1"}), QStringLiteral("Fix login"));
    QCOMPARE(model.conversationRequests().size(), 3);
    // The app-server ending after the last turn is no failure.
    QCOMPARE(f.host.logsMatching("event=turn_failed"), QStringList());

    // codex's own running totals of the thread, as it last reported them.
    const auto isUsage = [](const QString &line) { return line.contains("\"thread/tokenUsage/updated\""); };
    const QStringList lines = f.agentLogLines(isUsage);
    const auto last = std::find_if(lines.crbegin(), lines.crend(), isUsage);
    QVERIFY(last != lines.crend());
    const JSONValue total = JSONValue::parse(*last)->lookupPath(u"params.tokenUsage.total").value_or(JSONValue());
    QCOMPARE(total.lookup("inputTokens")->intValue(), model.inputTokensServed());
    QCOMPARE(total.lookup("outputTokens")->intValue(), model.outputTokensServed());
    QCOMPARE(run.tokens.input, model.inputTokensServed());
    QCOMPARE(run.tokens.output, model.outputTokensServed());
    QCOMPARE(run.tokens.total, total.lookup("totalTokens")->intValue().value_or(-1));
}

QTEST_GUILESS_MAIN(TestCodexAgent)
#include "tst_codexagent.moc"
