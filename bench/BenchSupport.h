#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace corvane::bench {

// Runs `body` `iterations` times and returns the elapsed seconds.
double timeIt(int iterations, const std::function<void()> &body);

// Prints one result line: "<name>: <value> <unit>".
void report(const QString &name, double value, const QString &unit);

// The spread of repeated timings, in seconds.
struct Spread
{
    double min = 0;
    double median = 0;
};

Spread spreadOf(std::vector<double> seconds);

// One comparison of ours against a peer; `peer` is empty when the peer could not run, and the
// ratio (peer median over ours, so above 1 means ours is faster) is then 0.
struct Comparison
{
    Spread ours;
    std::optional<Spread> peer;
    double ratio = 0;
};

// Measures ours against a peer on the same work, in rounds that alternate between the two so
// that the machine's load at any moment weighs on both alike, after one uncounted round of
// each. Each call of `ours` or `peer` runs one round and gives the seconds one unit of work took
// (say one render); the peer may time itself, in its own process, and gives nothing when it
// cannot run, after which it is not asked again. Rounds of about the same length on both sides
// make the medians comparable on a busy machine. Prints
//   "<name>: ours min <t> median <t>, peer min <t> median <t>, ratio (median) <r>x"
// with times per unit in readable units.
Comparison compareWithPeer(const QString &name, int rounds, const std::function<double()> &ours,
                           const std::function<std::optional<double>()> &peer);

// A peer benchmark in its own process (say a node script from bench/peers) that reads one
// command a line on its standard input and answers each with one line.
class PeerProcess
{
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess();

    // False, with error() saying why, when the program is missing or does not start.
    bool start(const QString &program, const QStringList &arguments);
    // The answer to one command; empty, with error() saying why, when the peer does not run,
    // dies, answers "error: ..." or takes longer than `timeoutMs`.
    std::optional<QString> ask(const QString &command, int timeoutMs = 120000);
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_error;
};

// The folder `make bench` installs bench/peers into (its npm packages and scripts), and the
// path of node; empty when node is not installed.
QString peersDirectory();
QString nodeProgram();

// The seconds one operation takes: the median over `rounds` rounds of `repeats` operations each.
double medianSecondsPerOperation(int rounds, int repeats, const std::function<void()> &operation);

// One operation's figures at growing sizes (issues, runs...): per operation, per item, and the
// growth per item from the size ten times smaller. Near 1x the work grows with the size; well
// above it something is worse than linear. Prints
//   "<what>, <size> <items>: <t> per op, <t> per <item>, growth per <item> from <size/10>: <r>x"
class GrowthReport
{
public:
    GrowthReport(QString what, QString item) : m_what(std::move(what)), m_item(std::move(item)) {}
    void add(int size, double seconds);

private:
    QString m_what;
    QString m_item;
    QMap<int, double> m_perItem;
};

// A field of this process's /proc status in MiB ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
double statusMiB(const char *field);

// Seconds as a short text in ns, µs, ms or s.
QString formatSeconds(double seconds);

} // namespace corvane::bench
