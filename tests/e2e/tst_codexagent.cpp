#include "RealAgentFixture.h"

#include "platform/UserNamespaces.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestCodexAgent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void worksAnIssueAndHandsItOff();
    void refusesToRunWhereItsSandboxCannotStart();
};

namespace {

// The command that runs the real codex app-server against the fake model service.
QString codexCommand(const FakeResponsesService &model)
{
    return peerProgram("codex")
        + QStringLiteral(" app-server -c model_providers.fake.name=fake -c model_providers.fake.base_url=")
        + model.baseURL()
        + QStringLiteral("/v1 -c model_providers.fake.env_key=FAKE_MODEL_KEY -c model_providers.fake.wire_api=responses"
                         " -c model_provider=fake");
}

FakeResponsesService handOffModel()
{
    return FakeResponsesService(RealAgentFixture::handOffScript(
        QStringLiteral("exec_command"), QStringLiteral("cmd"),
        ModelStep::call(QStringLiteral("board_set_state"), RealAgentFixture::handOffInput(), 150, 12)
            .inNamespace(QStringLiteral("mcp__roduvize"))));
}

// Whether the app may make the user namespace codex's sandbox starts with: the given answer, or
// the machine's own (nullopt), for the test's length; the fakes of other tests get "yes".
struct NamespacesAnswer
{
    explicit NamespacesAnswer(std::optional<bool> available) { setUserNamespacesAvailableOverride(available); }
    ~NamespacesAnswer() { setUserNamespacesAvailableOverride(true); }
};

} // namespace

// The real codex app-server with the default approval policy and sandbox, told by the model to
// commit in its workspace and then to move the issue with the board's tool: the commit needs a
// sandbox that lets it write the repository, the tool call an approval for our own tool server.
// Codex's sandbox needs a user namespace; where the machine refuses one (a chroot, as in a check
// of a fresh root), the project runs codex without it, as the app's own message advises.
void TestCodexAgent::worksAnIssueAndHandsItOff()
{
    SKIP_WITHOUT_PEER("codex");
    RealAgentFixture f;
    FakeResponsesService model = handOffModel();
    f.host.global.insert("FAKE_MODEL_KEY", "sk-e2e-dummy");
    const NamespacesAnswer machine(std::nullopt);
    QString sandbox;
    if (!userNamespacesAvailable()) {
        qInfo("this machine makes no user namespace: codex runs without its own sandbox");
        sandbox = QStringLiteral("  thread_sandbox: danger-full-access\n");
    }
    // A model codex has no metadata for gets the plain function tools, shell command included.
    // On a fresh home codex takes some 3.5 s to answer "initialize" here, too close to the
    // default 5 s read time-out when the rest of the suite runs alongside.
    f.writeProject(QStringLiteral("codex:\n  model: gpt-test\n  read_timeout_ms: 30000\n") + sandbox
                   + QStringLiteral("  command: ") + codexCommand(model) + u'\n');
    QVERIFY(f.runOnce(90000));

    const RunRecord run = f.lastRun();
    QVERIFY2(!run.error, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(run.runner, RunnerKind::codex);
    QCOMPARE(run.turns, qint64(1));
    QCOMPARE(f.boardIssue().lookup("state")->toString(), QStringLiteral("Human Review"));
    // What the agent met when the commit did not land (its commands' output is in its log).
    QVERIFY2(gitRun(f.repo, {"rev-parse", "--verify", "--quiet", "roduvize/crv-1"}).exitCode == 0,
             qPrintable(f.agentLogLines([](const QString &) { return true; }).join(u'\n').right(3000)));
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

// Where codex's sandbox cannot start, every command the agent runs fails at once and the run
// used to end as if done, with nothing saved. The run now fails before codex starts, and says why.
void TestCodexAgent::refusesToRunWhereItsSandboxCannotStart()
{
    SKIP_WITHOUT_PEER("codex");
    RealAgentFixture f;
    FakeResponsesService model = handOffModel();
    f.host.global.insert("FAKE_MODEL_KEY", "sk-e2e-dummy");
    f.writeProject(QStringLiteral("codex:\n  model: gpt-test\n  read_timeout_ms: 30000\n  command: ")
                   + codexCommand(model) + u'\n');
    const NamespacesAnswer refused(false);
    QVERIFY(f.runOnce(90000));

    const RunRecord run = f.lastRun();
    QCOMPARE(run.outcome, RunRecord::Outcome::failed);
    QVERIFY2(run.error && run.error->contains("startup_failed: codex runs the agent's commands in a sandbox"),
             qPrintable(run.error.value_or(QString())));
    QVERIFY(run.error->contains("codex.thread_sandbox: danger-full-access"));
    QCOMPARE(model.conversationRequests().size(), 0);
    QCOMPARE(gitRun(f.repo, {"rev-parse", "--verify", "--quiet", "roduvize/crv-1"}).exitCode, 1);
}

PLINDOR_TEST_MAIN(TestCodexAgent)
#include "tst_codexagent.moc"
