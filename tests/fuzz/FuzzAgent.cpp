#include "FuzzAgent.h"

#include "FuzzSupport.h"

#include "FakeSandbox.h"

#include <QCoreApplication>
#include <QThread>

namespace corvane::fuzz {

namespace {

class MemoryAgentOf final : public MemoryAgent
{
public:
    explicit MemoryAgentOf(test::MemoryProcess &process) : m_process(process) {}
    void push(const QString &line) override { m_process.push(line); }
    void exit(int status) override { m_process.exit(status); }

private:
    test::MemoryProcess &m_process;
};

} // namespace

AgentLaunchContext sandboxedContext(RunnerKind runner)
{
    AgentLaunchContext ctx;
    ctx.config.runner = runner;
    ctx.config.sandbox.provider = SandboxProvider::cloudflare;
    ctx.config.workspaceRoot = QStringLiteral("/tmp/plindor-fuzz/root");
    ctx.workspace = {QStringLiteral("/tmp/plindor-fuzz/root/ABC-1"), QStringLiteral("ABC-1"), true};
    ctx.cloudflare = CloudflareRun{nullptr, QStringLiteral("sbx-fuzz")};
    ctx.issue.identifier = QStringLiteral("ABC-1");
    ctx.issue.title = QStringLiteral("Fix it");
    ctx.projectName = QStringLiteral("Demo");
    ctx.environment = {{QStringLiteral("HOME"), QStringLiteral("/home/fuzz")}};
    ctx.toolsURL = QStringLiteral("http://127.0.0.1:7878/mcp/t0ken");
    ctx.toolNames = {QStringLiteral("board_comment")};
    ctx.secretValues = {QStringLiteral("s3cret-value")};
    // The log's text is not what is fuzzed; writing it nowhere keeps long runs off the disk.
    ctx.sessionLog = QStringLiteral("/dev/null");
    return ctx;
}

void runAgentTurn(const SessionMaker &make, AgentTurnScript script)
{
    ensureApplication();
    auto sandbox = std::make_shared<test::FakeSandbox>();
    sandbox->setup.hasCredential = true;
    sandbox->setup.environment = {{QStringLiteral("HOME"), QStringLiteral("/home/node")}};
    test::MemoryProcess *process = sandbox->execProcess.get();
    const std::weak_ptr<test::MemoryProcess> program = sandbox->execProcess;
    auto agent = std::make_shared<MemoryAgentOf>(*process);
    // Captures the agent and the script, never the process itself, so nothing keeps it alive.
    process->onWrite = [agent, script](const QString &written) {
        if (script.answer)
            script.answer(*agent, written);
    };

    std::shared_ptr<AgentSession> session = make(AgentSessionServices{nullptr, sandbox});
    const auto started = QCoro::waitFor(session->start());
    sandbox.reset();
    if (!started.ok())
        fail("the session in memory did not start", started.error().text());
    (void)QCoro::waitFor(session->runTurn(QStringLiteral("Fix it"), QStringLiteral("ABC-1: Fix it"), 1));
    session->stop();
    session.reset();

    // The reader holds the program until it has taken the last event; its thread then ends and
    // is deleted later on this thread.
    while (!program.expired()) {
        QCoreApplication::processEvents();
        QThread::yieldCurrentThread();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList outputLines(const QString &text)
{
    return text.split(QLatin1Char('\n'));
}

} // namespace corvane::fuzz
