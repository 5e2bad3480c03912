// What the application's main window costs on a display while nothing happens: the program
// itself, with twenty projects and none running, showing Mission Control on a private X server
// (Xvfb), beside the same window whose aurora stands still. The figure is the CPU time (user
// and system) of the program's process over 30 s, read from /proc/<pid>/stat, as a share of one
// core. bench_shell's figures come from the offscreen platform, which paints nothing to a
// display; this one includes what painting a window on a real X server costs the program.
// `bench_idle PROGRAM` measures another build of the program instead of this tree's.

#include "AppHome.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <optional>

using namespace corvane;

namespace {

constexpr int kSeconds = 30;
// After the first paint the program builds its pages, reads the projects' state and starts its
// background work: all start-up, not what is measured.
constexpr int kSettleMs = 5000;

// Runs the event loop for `ms` milliseconds.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A helper program that prints one line naming where it can be reached (an X server's display
// number, a bus address) and runs until it is ended.
class Helper
{
public:
    Helper() = default;
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;
    ~Helper()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The first line the program printed; empty when it is missing, did not start or said nothing.
    QString start(const QString &program, const QStringList &arguments)
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return {};
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(path, arguments);
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine() && waited.elapsed() < 20000 && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(1000);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

// The CPU seconds (user and system) process `pid` used so far; empty once it is gone.
std::optional<double> cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The program's name, in parentheses, may hold spaces: the fields count from its end.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Starts the program in `home` on `display`, waits for its window to settle and gives the share of
// one core its process used over kSeconds; empty, with a message, when it did not run through.
std::optional<double> idleCpuPercent(const QString &program, const QString &home, const QString &display,
                                     const QString &bus, bool stillAurora)
{
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = bench::appHomeEnvironment(home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    environment.insert(QStringLiteral("PLINDOR_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    if (stillAurora)
        environment.insert(QStringLiteral("PLINDOR_STILL_AURORA"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("PLINDOR_STILL_AURORA"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {});
    const auto stop = qScopeGuard([&process] {
        // The program quits the way a logout ends it.
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    });
    QByteArray output;
    while (!output.contains("first paint after") && process.waitForReadyRead(30000))
        output += process.readAllStandardOutput();
    if (!output.contains("first paint after")) {
        std::fprintf(stderr, "bench_idle: %s showed no window\n", qPrintable(program));
        return std::nullopt;
    }
    wait(kSettleMs);
    const std::optional<double> before = cpuSecondsOf(process.processId());
    QElapsedTimer wall;
    wall.start();
    wait(kSeconds * 1000);
    const std::optional<double> after = cpuSecondsOf(process.processId());
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    if (!before || !after || process.state() != QProcess::Running) {
        std::fprintf(stderr, "bench_idle: %s ended while measured\n", qPrintable(program));
        return std::nullopt;
    }
    return 100.0 * (*after - *before) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Helper xvfb;
    const QString displayNumber = xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                                       QStringLiteral("-screen"), QStringLiteral("0"),
                                                                       QStringLiteral("1920x1200x24"),
                                                                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (displayNumber.isEmpty()) {
        std::printf("bench_idle: Xvfb did not start (scripts/install-deps.sh --bench installs it): no figure\n");
        return 0;
    }
    // A session bus of its own, as a desktop has; without dbus-daemon, one nobody answers on
    // (so that no bus is started on the X server's behalf and left behind).
    QTemporaryDir home;
    Helper busDaemon;
    QString bus = busDaemon.start(QStringLiteral("dbus-daemon"),
                                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (bus.isEmpty())
        bus = QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus");
    bench::prepareAppHome(home.path(), 20);

    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PLINDOR_PROGRAM);
    const QString display = QLatin1Char(':') + displayNumber;
    const std::optional<double> moving = idleCpuPercent(program, home.path(), display, bus, false);
    const std::optional<double> still = idleCpuPercent(program, home.path(), display, bus, true);
    if (!moving || !still)
        return 1;
    const QString what = QStringLiteral("idle window on a display (Xvfb), Mission Control, 20 projects, CPU over %1 s")
                             .arg(kSeconds);
    bench::report(what + QStringLiteral(" (% of one core)"), *moving, QStringLiteral("%"));
    bench::report(what + QStringLiteral(", aurora still (% of one core)"), *still, QStringLiteral("%"));
    return 0;
}
