// How fast the process runner starts and reaps short commands, and how many lines per second
// a LineProcess delivers from a child that prints as fast as it can.
#include "BenchSupport.h"

#include "process/ChildProcess.h"
#include "process/LineProcess.h"
#include "process/Run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <vector>

#include <unistd.h>

using namespace corvane;

namespace {

// Each command is awaited before the next starts, so at most one child is alive and the rate is
// the full cost of one start and reap. Returns how many exited with a non-zero code.
QCoro::Task<int> runSequentially(int count)
{
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        auto running = run(QStringLiteral("/bin/true"), QStringList());
        const ShellResult result = co_await running;
        failures += result.exitCode != 0;
    }
    co_return failures;
}

// Works in batches of `width`: the next batch starts only once the slowest command of the last one
// is done. `count` is rounded up to whole batches (2000 by 16 is exactly 125, but 2001 would run
// 2016), and `width` must be above zero or the loop never ends.
QCoro::Task<int> runConcurrently(int count, int width)
{
    int failures = 0;
    for (int done = 0; done < count; done += width) {
        std::vector<QCoro::Task<ShellResult>> batch;
        for (int i = 0; i < width; ++i)
            batch.push_back(run(QStringLiteral("/bin/true"), {}));
        // The tasks have been running since they were created, so awaiting them in order does not
        // serialise them.
        for (auto &task : batch)
            failures += (co_await std::move(task)).exitCode != 0;
    }
    co_return failures;
}

QCoro::Task<qint64> countLines(LineEventStream events)
{
    qint64 lines = 0;
    // Suspends only when the queue is empty; an empty result here ends the count.
    while (auto event = co_await events.next()) {
        // Take whatever else is queued without going back to the event loop.
        for (; event; event = events.tryNext())
            lines += event->kind == LineEvent::Kind::Stdout;
    }
    co_return lines;
}

// The floor: the same child writing into a pipe that is only drained, not split into lines.
qint64 drainCatIntoPipe(const QString &file)
{
    auto in = Pipe::make();
    auto out = Pipe::make();
    auto err = Pipe::make();
    auto child = ChildProcess::spawn({QStringLiteral("/bin/cat"), {file}, std::nullopt, {}, in->readEnd,
                                      out->writeEnd, err->writeEnd, false},
                                     {});
    // The parent must drop its write ends before reading: while it holds one for `out`, read()
    // never reports end of file and the loop below hangs. Closing `in` gives the child an empty
    // standard input.
    in->closeRead();
    in->closeWrite();
    out->closeWrite();
    err->closeWrite();
    qint64 bytes = 0;
    std::vector<char> buffer(64 * 1024);
    for (ssize_t n; (n = ::read(out->readEnd, buffer.data(), buffer.size())) > 0;)
        bytes += n;
    out->closeRead();
    err->closeRead();
    // After a failed spawn no writer is left, so the loop ends at once and -1 tells this from an
    // empty file.
    return child ? bytes : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    const int runs = 2000;
    QElapsedTimer timer;
    timer.start();
    int failures = QCoro::waitFor(runSequentially(runs));
    bench::report(QStringLiteral("run /bin/true, one at a time"), runs / (timer.nsecsElapsed() / 1e9), "runs/s");
    timer.restart();
    failures += QCoro::waitFor(runConcurrently(runs, 16));
    bench::report(QStringLiteral("run /bin/true, 16 at a time"), runs / (timer.nsecsElapsed() / 1e9), "runs/s");

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("lines.txt"));
    const qint64 lineCount = 2'000'000;
    {
        // The scope closes the file, which flushes its buffer before cat reads it.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray line = QByteArray(71, 'x') + "\n"; // 72 bytes, like a short JSON event
        QByteArray block;
        for (int i = 0; i < 10000; ++i)
            block += line;
        // 200 blocks of 720,000 bytes; `lineCount` must stay a multiple of 10000.
        for (qint64 i = 0; i < lineCount / 10000; ++i)
            out.write(block);
    }

    timer.restart();
    const qint64 bytes = drainCatIntoPipe(file);
    const double rawSeconds = timer.nsecsElapsed() / 1e9;
    bench::report(QStringLiteral("cat into a pipe, drained"), lineCount / rawSeconds, "lines/s");

    timer.restart();
    LineProcess process(QStringLiteral("/bin/cat"), {file}, dir.path(), {});
    if (!process.start())
        return 1;
    const qint64 delivered = QCoro::waitFor(countLines(process.events()));
    const double lineSeconds = timer.nsecsElapsed() / 1e9;
    bench::report(QStringLiteral("LineProcess of cat, lines delivered"), delivered / lineSeconds, "lines/s");
    // Both passes carry the same lines, so the inverse ratio of times is the ratio of speeds: 0.5
    // s against 2 s gives 25 %.
    bench::report(QStringLiteral("LineProcess vs plain pipe"), rawSeconds / lineSeconds * 100.0, "% of pipe speed");

    // The rates above assume complete output, so they count only if this passes: 2,000,000 lines
    // of 72 bytes are 144,000,000 bytes.
    if (failures != 0 || delivered != lineCount || bytes != lineCount * 72) {
        std::fprintf(stderr, "unexpected results: failures=%d lines=%lld bytes=%lld\n", failures,
                     (long long)delivered, (long long)bytes);
        return 1;
    }
    return 0;
}
