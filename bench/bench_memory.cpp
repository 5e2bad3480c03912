// The application's memory after a batch of agent runs with large outputs, and its peak: an
// orchestrator runs 8 issues at once with the real worker, each agent (a fake claude on this
// computer) printing about 10 MB of assistant text, in 2 KB lines or in one line, and the
// figures are read once the 8 runs are recorded, the project is stopped and the event loop has
// settled. Each case runs in a process of its own (this program started again), so that its
// peak is its own. "quiet" is the same batch with agents that print one short line, and "idle"
// is the set-up alone, with no run.

#include "BenchSupport.h"

#include "orchestrator/WorkerRunFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int RunCount = 8;
constexpr qsizetype OutputBytes = 10 * 1024 * 1024;
constexpr qsizetype LineTextBytes = 2048;

QByteArray assistantLine(int id, const QByteArray &text)
{
    return "{\"type\":\"assistant\",\"message\":{\"id\":\"m" + QByteArray::number(id)
        + "\",\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}]}}\n";
}

// What the agent prints in its turn, in `path`.
bool writeOutput(const QString &kind, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (kind == u"lines") {
        QByteArray text(LineTextBytes, 'x');
        for (int i = 0; i < OutputBytes / LineTextBytes; ++i) {
            text[0] = char('a' + i % 26); // no two lines alike
            file.write(assistantLine(i, text));
        }
    } else if (kind == u"oneline") {
        file.write(assistantLine(0, QByteArray(OutputBytes, 'y')));
    } else {
        file.write(assistantLine(0, "Done."));
    }
    return true;
}

QByteArray boardWithIssues(int count)
{
    QByteArray issues;
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            issues += ", ";
        issues += "{\"id\": \"issue-" + QByteArray::number(i) + "\", \"identifier\": \"CRV-" + QByteArray::number(i)
            + "\", \"title\": \"Task " + QByteArray::number(i)
            + "\", \"description\": \"\", \"state\": \"Todo\", \"labels\": [], \"blocked_by\": [], \"comments\": [], "
              "\"created_at\": \"2026-01-01T00:00:00Z\", \"updated_at\": \"2026-01-01T00:00:00Z\"}";
    }
    return "{\"prefix\": \"CRV\", \"next_number\": " + QByteArray::number(count + 1) + ", \"issues\": [" + issues + "]}\n";
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

// One case, in this process: prints "<rss> <peak> <runs>" (MiB, MiB, count) on standard output.
int runCase(const QString &kind)
{
    WorkerRunFixture f;
    const QString output = f.env.root() + QStringLiteral("/output.jsonl");
    if (!writeOutput(kind, output))
        return 1;
    f.writeProject(QStringLiteral("agent:\n  max_concurrent_agents: %1\n  max_turns: 1\n").arg(RunCount),
                   QStringLiteral("Work on {{ issue.identifier }}."), boardWithIssues(RunCount));
    f.installAgent(QStringLiteral(
                       "@turn\n"
                       "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s\",\"model\":\"claude-test\"}\n"
                       "outfile %1\n"
                       "out {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"total_cost_usd\":0.01,"
                       "\"result\":\"ok\",\"num_turns\":1,\"duration_ms\":5}\n")
                       .arg(output));
    int runs = 0;
    if (kind != u"idle") {
        f.orchestrator = std::make_unique<Orchestrator>(f.project, &f.host, true);
        f.orchestrator->start();
        if (!waitUntil([&] { return f.orchestrator->history().size() >= RunCount; }, 600000)) {
            std::fprintf(stderr, "%s\n", qPrintable(f.host.logs.join(u'\n')));
            return 1;
        }
        f.orchestrator->stop();
        waitUntil([&] { return f.orchestrator->running().isEmpty(); }, 60000);
        runs = int(f.orchestrator->history().size());
    }
    settle(2000);
    std::printf("%.1f %.1f %d\n", bench::statusMiB("VmRSS:"), bench::statusMiB("VmHWM:"), runs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == u"--case")
        return runCase(arguments[2]);

    struct Case
    {
        const char *kind;
        const char *label;
    };
    const Case cases[] = {{"idle", "set-up alone, no run"},
                          {"quiet", "8 quiet runs"},
                          {"lines", "8 runs of 10 MB in 2 KB lines"},
                          {"oneline", "8 runs of one 10 MB line"}};
    int status = 0;
    for (const Case &one : cases) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), QString::fromLatin1(one.kind)});
        if (!child.waitForFinished(900000) || child.exitCode() != 0) {
            std::printf("memory (%s): did not finish\n", one.label);
            child.kill();
            child.waitForFinished();
            status = 1;
            continue;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (figures.size() != 3) {
            status = 1;
            continue;
        }
        bench::report(QStringLiteral("memory after (%1)").arg(QString::fromLatin1(one.label)), figures[0].toDouble(),
                      QStringLiteral("MiB RSS"));
        bench::report(QStringLiteral("memory peak (%1)").arg(QString::fromLatin1(one.label)), figures[1].toDouble(),
                      QStringLiteral("MiB VmHWM"));
    }
    return status;
}
