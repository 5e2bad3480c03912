// How fast a Claude Code session takes in an agent's stream-json output: a fake agent prints a
// recorded-style stream of 100,000 lines (about 100 MB) as fast as it can, and the session parses
// every line, builds its events and transcript rows, counts tokens and writes the agent log.
// The same file piped through cat in the same run gives the floor.

#include "BenchSupport.h"

#include "agent/AgentSessionFactory.h"
#include "logging/LogFiles.h"
#include "model/JSONValue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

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

double catSeconds(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    cat.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\" | cat"), file});
    cat.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    std::atomic<int> events = 0;
    std::atomic<bool> exited = false;
    auto session = makeAgentSession(ctx, [&](const AgentEvent &event) {
        events.fetch_add(1, std::memory_order_relaxed);
        if (event.message && event.message->startsWith(QLatin1String("agent process exited")))
            exited = true;
    });

    const double floor = catSeconds(stream);

    QElapsedTimer timer;
    timer.start();
    const auto started = QCoro::waitFor(session->start());
    if (!started.ok()) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(started.error().text()));
        return 1;
    }
    while (!exited)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double handled = timer.nsecsElapsed() / 1e9;
    waitForLogFileQueue();
    const double logged = timer.nsecsElapsed() / 1e9;
    session->stop();

    const double megabytes = bytes / 1e6;
    bench::report(QStringLiteral("agent stream: lines"), LineCount, QStringLiteral("lines"));
    bench::report(QStringLiteral("agent stream: size"), megabytes, QStringLiteral("MB"));
    bench::report(QStringLiteral("agent stream: events reported"), events.load(), QStringLiteral("events"));
    bench::report(QStringLiteral("claude session: lines handled per second"), LineCount / handled, QStringLiteral("lines/s"));
    bench::report(QStringLiteral("claude session: MB handled per second"), megabytes / handled, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("claude session: MB per second incl. agent log written"), megabytes / logged,
                  QStringLiteral("MB/s"));
    bench::report(QStringLiteral("cat of the same file into a pipe: MB per second"), megabytes / floor,
                  QStringLiteral("MB/s"));
    return 0;
}
