/*
 * Times pieces of work and prints the results as plain lines on standard output. Raw seconds come
 * from timeIt or a caller's own callback, go through spreadOf for minimum and median, and are
 * printed through formatSeconds. compareWithPeer takes the peer as a callback, which can wrap a
 * PeerProcess: start it once, then exchange one line per command. Printed results are flushed at
 * once, so they appear in order even when the output is a pipe.
 */
#include "BenchSupport.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace corvane::bench {

// The loop and the call through std::function are inside the measured time, so a very short body
// needs its own inner repetition to stand out.
double timeIt(int iterations, const std::function<void()> &body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < iterations; ++i)
        body();
    return double(timer.nsecsElapsed()) / 1e9;
}

void report(const QString &name, double value, const QString &unit)
{
    std::printf("%-60s %14.3f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

// Takes its vector by value because sorting reorders it. No timings give zeros. Timings 9, 1, 4, 2
// sort to 1, 2, 4, 9: the minimum is 1 and, with an even count, the median is (2 + 4) / 2 = 3.
Spread spreadOf(std::vector<double> seconds)
{
    if (seconds.empty())
        return {};
    std::sort(seconds.begin(), seconds.end());
    const size_t middle = seconds.size() / 2;
    const double median = seconds.size() % 2 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
    return {seconds.front(), median};
}

// Dividing by `repeats` inside the loop makes each entry the mean of one round, so the median is
// taken over rounds and one disturbed round hardly moves it. Both counts must be above zero.
double medianSecondsPerOperation(int rounds, int repeats, const std::function<void()> &operation)
{
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round)
        seconds.push_back(timeIt(repeats, operation) / repeats);
    return spreadOf(std::move(seconds)).median;
}

// Sizes must come in ascending order, since growth is looked up among those already added. With
// 500 items in 0.5 ms (1 µs each) and then 5000 in 10 ms (2 µs each), the second line ends in
// 2.00x.
void GrowthReport::add(int size, double seconds)
{
    const double perItem = seconds / size;
    QString line = QStringLiteral("%1, %2 %3s: %4 per op, %5 per %3")
                       .arg(m_what, QString::number(size), m_item, formatSeconds(seconds), formatSeconds(perItem));
    // For a first size of 500 the key 50 is absent, so that line is printed without a growth
    // figure.
    if (const auto smaller = m_perItem.constFind(size / 10); smaller != m_perItem.cend())
        line += QStringLiteral(", growth per %1 from %2: %3x").arg(m_item).arg(size / 10).arg(perItem / *smaller, 0, 'f', 2);
    m_perItem.insert(size, perItem);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString formatSeconds(double seconds)
{
    // The unit is chosen on the magnitude so that a negative value keeps its sign and still gets a
    // fitting unit; 0.00025 becomes "250.00 µs".
    const double magnitude = std::abs(seconds);
    if (magnitude < 1e-6)
        return QString::number(seconds * 1e9, 'f', 1) + QStringLiteral(" ns");
    if (magnitude < 1e-3)
        return QString::number(seconds * 1e6, 'f', 2) + QStringLiteral(" µs");
    if (magnitude < 1)
        return QString::number(seconds * 1e3, 'f', 2) + QStringLiteral(" ms");
    return QString::number(seconds, 'f', 3) + QStringLiteral(" s");
}

Comparison compareWithPeer(const QString &name, int rounds, const std::function<double()> &ours,
                           const std::function<std::optional<double>()> &peer)
{
    std::vector<double> ourTimes;
    std::vector<double> peerTimes;
    // A round of each that is not counted warms caches, and the peer's compiler if it has one.
    (void)ours();
    // The warm-up round also decides whether the peer takes part: with no value here, it is not
    // called again.
    bool peerRuns = peer().has_value();
    for (int round = 0; round < rounds; ++round) {
        // Who goes first alternates too, so neither always runs on a cache the other warmed.
        const auto runPeer = [&] {
            if (!peerRuns)
                return;
            if (const std::optional<double> seconds = peer())
                peerTimes.push_back(*seconds);
            else
                peerRuns = false;
        };
        // Odd rounds run the peer before ours and even rounds after, so each round has one run of
        // ours and at most one of the peer.
        if (round % 2)
            runPeer();
        ourTimes.push_back(ours());
        if (!(round % 2))
            runPeer();
    }

    Comparison comparison;
    comparison.ours = spreadOf(ourTimes);
    QString line = name + QStringLiteral(": ours min ") + formatSeconds(comparison.ours.min) + QStringLiteral(" median ")
                   + formatSeconds(comparison.ours.median);
    // A peer that failed part way gives no figure: its rounds would not match ours.
    if (peerRuns && !peerTimes.empty()) {
        comparison.peer = spreadOf(peerTimes);
        // Medians of 2 ms for ours and 3 ms for the peer give 1.50. The guard keeps a zero median
        // from being divided by.
        comparison.ratio = comparison.ours.median > 0 ? comparison.peer->median / comparison.ours.median : 0;
        line += QStringLiteral(", peer min ") + formatSeconds(comparison.peer->min) + QStringLiteral(" median ")
                + formatSeconds(comparison.peer->median) + QStringLiteral(", ratio (median) ")
                + QString::number(comparison.ratio, 'f', 2) + QStringLiteral("x");
    } else {
        line += QStringLiteral(", peer did not run");
    }
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    return comparison;
}

// Closing the write channel gives the peer end of input, on which a program reading commands line
// by line can finish by itself. One that is still running after five seconds is killed, and the
// second wait reaps it before QProcess is destroyed.
PeerProcess::~PeerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PeerProcess::start(const QString &program, const QStringList &arguments)
{
    if (program.isEmpty()) {
        m_error = QStringLiteral("peer program not found");
        return false;
    }
    // Set before the start: the peer's error output goes straight to ours, while its standard
    // output stays reserved for answers.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(30000)) {
        m_error = QStringLiteral("peer did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

std::optional<QString> PeerProcess::ask(const QString &command, int timeoutMs)
{
    if (m_process.state() != QProcess::Running) {
        // An earlier message, such as the reason start() failed, says more than this one and is
        // kept.
        if (m_error.isEmpty())
            m_error = QStringLiteral("peer is not running");
        return std::nullopt;
    }
    m_process.write(command.toUtf8() + '\n');
    QElapsedTimer timer;
    timer.start();
    // waitForReadyRead can return on part of a line, so this loops until a whole one is buffered.
    // The timeout covers the whole answer: with 120000 ms allowed and 30000 gone, the next wait
    // gets 90000.
    while (!m_process.canReadLine()) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !m_process.waitForReadyRead(int(left))) {
            m_error = m_process.state() == QProcess::Running ? QStringLiteral("peer gave no answer in time")
                                                              : QStringLiteral("peer exited");
            return std::nullopt;
        }
    }
    const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
    if (answer.startsWith(QStringLiteral("error: "))) {
        m_error = answer;
        return std::nullopt;
    }
    return answer;
}

QString peersDirectory()
{
    return QStringLiteral(PLINDOR_BENCH_PEERS_DIR);
}

// Searches PATH. The empty result for a missing node can go straight to PeerProcess::start, which
// reports it as a program not found.
QString nodeProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The number follows the field name and one separator, in kB: "VmRSS:", a tab and "20480
        // kB" give 20480 / 1024 = 20 MiB.
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

} // namespace corvane::bench
