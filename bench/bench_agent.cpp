// How fast a Claude Code session takes in an agent's stream-json output: a fake agent prints a
// recorded-style stream of 100,000 lines (about 100 MB) as fast as it can, and the session parses
// every line, builds its events and transcript rows, counts tokens and writes the agent log.
// jq -c . reads the same stream from a pipe in the same run, in rounds that alternate with ours:
// the nearest common tool that parses and re-prints every line. The same file piped through cat
// gives the floor. A Codex app-server session takes a stream of the same size as one turn's
// notifications and completed items.

#include "BenchSupport.h"

#include "agent/AgentSessionFactory.h"
#include "logging/LogFiles.h"
#include "model/JSONValue.h"
#include "process/AgentProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <optional>

using namespace corvane;

namespace {

constexpr int LineCount = 100000;

QString words(int length, int seed)
{
    static const char *vocabulary[] = {"the", "agent", "reads", "files", "and", "writes", "a", "patch", "for",
                                       "issue", "with", "tests", "then", "runs", "build", "again"};
    QString text;
    int i = seed;
    while (text.size() < length) {
        text += QLatin1String(vocabulary[i % 16]) + QLatin1Char(' ');
        i = i * 7 + 3;
    }
    return text.left(length);
}

// A mix like a real session: mostly assistant text and tool calls with their results.
QByteArray streamLine(int i)
{
    const QString id = QStringLiteral("msg_%1").arg(i / 3);
    const JSONValue usage{{"input_tokens", 12}, {"cache_read_input_tokens", 900}, {"output_tokens", 40}};
    switch (i % 4) {
    case 0:
        return JSONValue{{"type", "assistant"},
                         {"message", JSONValue{{"id", id},
                                               {"usage", usage},
                                               {"content", JSONValue::array({JSONValue{{"type", "text"},
                                                                                       {"text", words(900, i)}}})}}}}
            .jsonData();
    case 1:
        return JSONValue{{"type", "assistant"},
                         {"message",
                          JSONValue{{"id", id},
                                    {"usage", usage},
                                    {"content", JSONValue::array({JSONValue{
                                                    {"type", "tool_use"},
                                                    {"name", "Bash"},
                                                    {"input", JSONValue{{"command", words(600, i)},
                                                                        {"description", "Run the tests"}}}}})}}}}
            .jsonData();
    case 2:
        return JSONValue{{"type", "user"},
                         {"message", JSONValue{{"content", JSONValue::array({JSONValue{
                                                               {"type", "tool_result"},
                                                               {"content", words(1100, i)},
                                                               {"is_error", false}}})}}}}
            .jsonData();
    default:
        return JSONValue{{"type", "assistant"},
                         {"message", JSONValue{{"id", id},
                                               {"usage", usage},
                                               {"content", JSONValue::array({JSONValue{{"type", "thinking"},
                                                                                       {"thinking", words(950, i)}}})}}}}
            .jsonData();
    }
}

// One line of a Codex turn: completed items of the common kinds and running token totals.
QByteArray codexLine(int i)
{
    const auto completed = [](JSONValue item) {
        return JSONValue{{"method", "item/completed"}, {"params", JSONValue{{"item", std::move(item)}}}}.jsonData();
    };
    switch (i % 4) {
    case 0:
        return completed(JSONValue{{"type", "agentMessage"}, {"text", words(900, i)}});
    case 1:
        return completed(JSONValue{{"type", "commandExecution"},
                                   {"command", words(600, i)},
                                   {"aggregatedOutput", words(1100, i)},
                                   {"exitCode", i % 3}});
    case 2:
        return completed(JSONValue{{"type", "reasoning"}, {"summary", JSONValue::array({words(950, i)})}});
    default:
        return JSONValue{{"method", "thread/tokenUsage/updated"},
                         {"params", JSONValue{{"tokenUsage", JSONValue{{"total", JSONValue{{"inputTokens", i * 900},
                                                                                         {"outputTokens", i * 40},
                                                                                         {"totalTokens", i * 940}}}}}}}}
            .jsonData();
    }
}

const QByteArray CodexTurnEnd = R"({"method":"turn/completed","params":{"turn":{"id":"turn-1","status":"completed"}}})";

// A Codex app-server kept in memory: it answers the handshake, and the turn with the whole
// prepared stream at once.
class BufferedCodex final : public AgentProcess
{
public:
    explicit BufferedCodex(const QString &file) : m_file(file) {}

    std::optional<qint32> pid() const override { return std::nullopt; }
    LineEventStream events() const override { return m_events; }
    void write(const QString &text) override
    {
        const std::optional<JSONValue> message = JSONValue::parse(QStringView(text));
        const QString method = message ? message->lookup("method").value_or(JSONValue()).toString() : QString();
        const JSONValue id = message ? message->lookup("id").value_or(JSONValue()) : JSONValue();
        if (method == u"initialize") {
            m_events.push(LineEvent::stdoutLine(JSONValue{{"id", id}, {"result", JSONValue::Object()}}.jsonText()));
        } else if (method == u"thread/start") {
            m_events.push(LineEvent::stdoutLine(
                JSONValue{{"id", id}, {"result", JSONValue{{"thread", JSONValue{{"id", "thread-1"}}}}}}.jsonText()));
        } else if (method == u"turn/start") {
            QList<LineEvent> lines;
            lines.append(LineEvent::stdoutLine(
                JSONValue{{"id", id}, {"result", JSONValue{{"turn", JSONValue{{"id", "turn-1"}}}}}}.jsonText()));
            QFile input(m_file);
            if (input.open(QIODevice::ReadOnly)) {
                while (!input.atEnd())
                    lines.append(LineEvent::stdoutLine(input.readLine().chopped(1)));
            }
            m_events.push(std::move(lines));
        }
    }
    void closeInput() override {}
    void terminate() override
    {
        m_events.push(LineEvent::exit(143));
        m_events.finish();
    }

private:
    QString m_file;
    LineEventStream m_events;
};

// An agent whose whole output is already waiting in memory: measures the session alone,
// without the pipe and the line splitting in front of it.
class BufferedAgent final : public AgentProcess
{
public:
    explicit BufferedAgent(const QString &file)
    {
        QFile input(file);
        if (input.open(QIODevice::ReadOnly)) {
            while (!input.atEnd())
                m_events.push(LineEvent::stdoutLine(input.readLine().chopped(1)));
        }
        m_events.push(LineEvent::exit(0));
        m_events.finish();
    }
    std::optional<qint32> pid() const override { return std::nullopt; }
    LineEventStream events() const override { return m_events; }
    void write(const QString &) override {}
    void closeInput() override {}
    void terminate() override {}

private:
    LineEventStream m_events;
};

class BufferedSandbox final : public SandboxServices
{
public:
    explicit BufferedSandbox(std::shared_ptr<AgentProcess> agent) : m_agent(std::move(agent)) {}
    QString agentContainerCommand(const QStringList &, const AgentLaunchContext &, const QStringList &) override { return {}; }
    QCoro::Task<std::optional<QString>> setModelRoute(SandboxAttachment, ModelRelayRoute) override { co_return std::nullopt; }
    ClaudeSandboxSetup cloudflareClaudeSetup(const AgentLaunchContext &, const QString &) override
    {
        ClaudeSandboxSetup setup;
        setup.hasCredential = true;
        return setup;
    }
    CodexSandboxSetup cloudflareCodexSetup(const AgentLaunchContext &, const QString &) override { return {}; }
    QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>> cloudflareExec(CloudflareRun, QStringList, QString,
                                                                              QMap<QString, QString>) override
    {
        co_return std::shared_ptr<AgentProcess>(m_agent);
    }
    QString cloudflareBrowserTrustScript() override { return {}; }

private:
    std::shared_ptr<AgentProcess> m_agent;
};

// Starts a session and gives the seconds until it has handled the agent's exit, and until the
// agent log has been written.
std::pair<double, double> runSession(const AgentLaunchContext &ctx, AgentSessionServices services, int &events)
{
    QEventLoop loop;
    std::atomic<int> count = 0;
    auto session = makeAgentSession(ctx, [&](const AgentEvent &event) {
        count.fetch_add(1, std::memory_order_relaxed);
        if (event.message && event.message->startsWith(QLatin1String("agent process exited")))
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }, std::move(services));
    QElapsedTimer timer;
    timer.start();
    auto start = [](std::shared_ptr<AgentSession> s) -> QCoro::Task<> {
        const auto started = co_await s->start();
        if (!started.ok()) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(started.error().text()));
            std::exit(1);
        }
    };
    start(session);
    loop.exec();
    const double handled = timer.nsecsElapsed() / 1e9;
    waitForLogFileQueue();
    const double logged = timer.nsecsElapsed() / 1e9;
    session->stop();
    events = count.load();
    return {handled, logged};
}

// Starts a Codex session, runs one turn and gives the seconds the turn took.
double runCodexTurn(const AgentLaunchContext &ctx, AgentSessionServices services, int &events)
{
    std::atomic<int> count = 0;
    auto session = makeAgentSession(ctx, [&](const AgentEvent &) { count.fetch_add(1, std::memory_order_relaxed); },
                                    std::move(services));
    const auto started = QCoro::waitFor(session->start());
    if (!started.ok()) {
        std::fprintf(stderr, "codex start failed: %s\n", qPrintable(started.error().text()));
        std::exit(1);
    }
    QElapsedTimer timer;
    timer.start();
    const auto turn = QCoro::waitFor(session->runTurn(QStringLiteral("go"), QStringLiteral("BENCH-1: Benchmark"), 2));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!turn.ok()) {
        std::fprintf(stderr, "codex turn failed: %s\n", qPrintable(turn.error().text()));
        std::exit(1);
    }
    session->stop();
    events = count.load();
    return seconds;
}

// Seconds a shell pipeline takes over `file` (passed as $1), its output thrown away; absent
// when it fails.
std::optional<double> pipelineSeconds(const QString &script, const QString &file, const QString &program = {})
{
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program, file});
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return std::nullopt;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    QTemporaryDir dir;
    const QString stream = dir.path() + "/stream.jsonl";
    qint64 bytes = 0;
    {
        QFile file(stream);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < LineCount; ++i) {
            const QByteArray line = streamLine(i) + '\n';
            bytes += line.size();
            file.write(line);
        }
    }
    const QString agent = dir.path() + "/agent";
    {
        QFile file(agent);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("#!/bin/sh\nexec cat \"" + QFile::encodeName(stream) + "\"\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    AgentLaunchContext ctx;
    ctx.config.workspaceRoot = dir.path() + "/root";
    ctx.config.claude.command = agent;
    ctx.workspace = {dir.path() + "/root/BENCH-1", "BENCH-1", true};
    QDir().mkpath(ctx.workspace.path);
    ctx.issue.identifier = "BENCH-1";
    ctx.issue.title = "Benchmark";
    ctx.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path()}};
    ctx.sessionLog = dir.path() + "/logs/latest.log";
    ctx.credentials.anthropicAPIKey = "sk-ant-api03-benchmark-key-not-real";

    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty())
        std::printf("jq not found (Debian package jq): the stream is compared with cat alone\n");
    const auto jqRound = [&](const QString &script) -> std::optional<double> {
        if (jq.isEmpty())
            return std::nullopt;
        return pipelineSeconds(script, stream, jq);
    };

    // Each round writes its own agent log and removes it once written, so that the rounds do
    // not share a growing file.
    int events = 0;
    double logged = 0;
    const auto claudeRound = [&](AgentLaunchContext round, AgentSessionServices services) {
        round.sessionLog = dir.path() + "/logs/round.log";
        const auto [handled, written] = runSession(round, std::move(services), events);
        QFile::remove(round.sessionLog);
        logged = written;
        return handled;
    };
    const bench::Comparison piped = bench::compareWithPeer(
        QStringLiteral("claude stream over a pipe, ours vs jq -c . over a pipe"), rounds,
        [&] { return claudeRound(ctx, {}); },
        [&] { return jqRound(QStringLiteral("cat \"$1\" | \"$0\" -c .")); });
    const double pipedLogged = logged;

    AgentLaunchContext buffered = ctx;
    buffered.cloudflare = CloudflareRun{nullptr, QStringLiteral("bench")};
    const bench::Comparison inMemory = bench::compareWithPeer(
        QStringLiteral("claude stream already in memory, ours vs jq -c . on the file"), rounds,
        [&] {
            auto sandbox = std::make_shared<BufferedSandbox>(std::make_shared<BufferedAgent>(stream));
            return claudeRound(buffered, {nullptr, sandbox});
        },
        [&] { return jqRound(QStringLiteral("\"$0\" -c . \"$1\"")); });
    const double floor = pipelineSeconds(QStringLiteral("cat \"$1\" | cat"), stream).value_or(0);

    // The Codex turn: a shell stand-in answers the handshake (ids 1 and 2, and the notification
    // between them), then the turn (id 3) with the prepared stream.
    const QString codexStream = dir.path() + "/codex.jsonl";
    qint64 codexBytes = 0;
    {
        QFile file(codexStream);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < LineCount; ++i) {
            const QByteArray line = codexLine(i) + '\n';
            codexBytes += line.size();
            file.write(line);
        }
        file.write(CodexTurnEnd + '\n');
    }
    const QString codex = dir.path() + "/codex";
    {
        QFile file(codex);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("#!/bin/sh\nread line; echo '{\"id\":1,\"result\":{}}'\nread line; read line\n"
                   "echo '{\"id\":2,\"result\":{\"thread\":{\"id\":\"thread-1\"}}}'\nread line\n"
                   "echo '{\"id\":3,\"result\":{\"turn\":{\"id\":\"turn-1\"}}}'\ncat \""
                   + QFile::encodeName(codexStream) + "\"\nexec cat > /dev/null\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    AgentLaunchContext codexCtx = ctx;
    codexCtx.config.runner = RunnerKind::codex;
    codexCtx.config.codex.command = codex;
    codexCtx.config.sandbox.provider = SandboxProvider::host;
    codexCtx.sessionLog = dir.path() + "/logs/codex.log";
    int codexEvents = 0;
    const double codexTurn = runCodexTurn(codexCtx, {}, codexEvents);
    AgentLaunchContext codexBuffered = codexCtx;
    codexBuffered.cloudflare = CloudflareRun{nullptr, QStringLiteral("bench")};
    codexBuffered.sessionLog = dir.path() + "/logs/codex-buffered.log";
    int codexBufferedEvents = 0;
    auto codexSandbox = std::make_shared<BufferedSandbox>(std::make_shared<BufferedCodex>(codexStream));
    const double codexAlone = runCodexTurn(codexBuffered, {nullptr, codexSandbox}, codexBufferedEvents);
    waitForLogFileQueue();

    const double megabytes = bytes / 1e6;
    const double handled = piped.ours.median;
    bench::report(QStringLiteral("agent stream: lines"), LineCount, QStringLiteral("lines"));
    bench::report(QStringLiteral("agent stream: size"), megabytes, QStringLiteral("MB"));
    bench::report(QStringLiteral("agent stream: events reported"), events, QStringLiteral("events"));
    bench::report(QStringLiteral("claude session: lines handled per second (median)"), LineCount / handled,
                  QStringLiteral("lines/s"));
    bench::report(QStringLiteral("claude session: MB handled per second (median)"), megabytes / handled,
                  QStringLiteral("MB/s"));
    bench::report(QStringLiteral("claude session: MB per second incl. agent log written (last round)"),
                  megabytes / pipedLogged, QStringLiteral("MB/s"));
    if (piped.peer)
        bench::report(QStringLiteral("jq -c . over a pipe: MB per second (median)"), megabytes / piped.peer->median,
                      QStringLiteral("MB/s"));
    if (floor > 0)
        bench::report(QStringLiteral("cat of the same file into a pipe: MB per second"), megabytes / floor,
                      QStringLiteral("MB/s"));
    bench::report(QStringLiteral("session alone, output already in memory: lines per second (median)"),
                  LineCount / inMemory.ours.median, QStringLiteral("lines/s"));
    bench::report(QStringLiteral("session alone, output already in memory: MB per second (median)"),
                  megabytes / inMemory.ours.median, QStringLiteral("MB/s"));
    const double codexMegabytes = codexBytes / 1e6;
    bench::report(QStringLiteral("codex turn: size"), codexMegabytes, QStringLiteral("MB"));
    bench::report(QStringLiteral("codex turn: events reported"), codexEvents, QStringLiteral("events"));
    bench::report(QStringLiteral("codex session: lines handled per second"), LineCount / codexTurn, QStringLiteral("lines/s"));
    bench::report(QStringLiteral("codex session: MB handled per second"), codexMegabytes / codexTurn, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("codex session alone, output already in memory: lines per second"),
                  LineCount / codexAlone, QStringLiteral("lines/s"));
    return 0;
}
