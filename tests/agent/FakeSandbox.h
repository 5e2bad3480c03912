#pragma once

#include "agent/SandboxServices.h"
#include "agent/ShellQuote.h"
#include "process/AgentProcess.h"

#include <functional>
#include <mutex>

namespace corvane::test {

// An agent program kept in memory: every line written to it, and every note the test adds,
// goes into one journal in order; `onWrite` may answer by pushing output lines.
class MemoryProcess final : public AgentProcess
{
public:
    std::optional<qint32> pid() const override { return std::nullopt; }
    LineEventStream events() const override { return m_stream; }

    void write(const QString &text) override
    {
        note(QStringLiteral("> ") + text);
        if (onWrite)
            onWrite(text);
    }
    void closeInput() override { note(QStringLiteral("closed")); }
    void terminate() override { exit(143); }

    void push(const QString &line) const { m_stream.push(LineEvent::stdoutLine(line)); }
    void exit(qint32 status) const
    {
        if (m_stream.isFinished())
            return;
        m_stream.push(LineEvent::exit(status));
        m_stream.finish();
    }

    void note(const QString &text)
    {
        std::lock_guard guard(m_lock);
        m_journal.append(text);
    }
    QStringList journal() const
    {
        std::lock_guard guard(m_lock);
        return m_journal;
    }

    std::function<void(const QString &)> onWrite;

private:
    LineEventStream m_stream;
    mutable std::mutex m_lock;
    QStringList m_journal;
};

// The Docker and Cloudflare layers, as far as a launch sees them.
class FakeSandbox final : public SandboxServices
{
public:
    QString agentContainerCommand(const QStringList &words, const AgentLaunchContext &, const QStringList &passNames) override
    {
        containerWords = words;
        containerPassNames = passNames;
        // A container that is slow to start runs its command once a line comes through the gate.
        const QString start = startGate ? QStringLiteral("read -r _ < ") + shellQuote(*startGate) + u'\n' : QString();
        // Runs the fake agent in place of a container, so the test sees what it was given. A
        // login shell's line is run as it is: here a login shell would reset the fakes' PATH.
        if (words.size() == 3 && words[0] == u"bash" && words[1] == u"-lc")
            return start + words[2];
        return start + QStringLiteral("exec ") + shellJoin(words);
    }

    QCoro::Task<std::optional<QString>> setModelRoute(SandboxAttachment attachment, ModelRelayRoute route) override
    {
        routedAttachment = attachment;
        routed = route;
        co_return routeFailure;
    }

    ClaudeSandboxSetup cloudflareClaudeSetup(const AgentLaunchContext &, const QString &relay) override
    {
        relayAddress = relay;
        return setup;
    }

    CodexSandboxSetup cloudflareCodexSetup(const AgentLaunchContext &, const QString &relay) override
    {
        relayAddress = relay;
        return codexSetup;
    }

    QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>>
    cloudflareExec(CloudflareRun run, QStringList argv, QString cwd, QMap<QString, QString> env) override
    {
        execSandbox = run.sandbox;
        execArgv = argv;
        execCwd = cwd;
        execEnv = env;
        if (execFailure)
            co_return *execFailure;
        co_return std::shared_ptr<AgentProcess>(execProcess);
    }

    QString cloudflareBrowserTrustScript() override { return QStringLiteral("trust-the-sandbox-ca"); }

    ClaudeSandboxSetup setup;
    CodexSandboxSetup codexSetup;
    std::optional<QString> startGate; // a FIFO the "container" waits on before its command runs
    std::optional<QString> routeFailure;
    std::optional<QString> execFailure;
    std::shared_ptr<MemoryProcess> execProcess = std::make_shared<MemoryProcess>();

    QStringList containerWords;
    QStringList containerPassNames;
    std::optional<SandboxAttachment> routedAttachment;
    std::optional<ModelRelayRoute> routed;
    QString relayAddress;
    QString execSandbox;
    QStringList execArgv;
    QString execCwd;
    QMap<QString, QString> execEnv;
};

} // namespace corvane::test
