// Start-up of the application: the built program from its launch to the first paint of its main
// window, against a bare Qt Widgets window (a tiny helper program) started the same way, with
// no projects and with twenty. The programs run in alternating rounds, each in a home of its
// own, on the platform of QT_QPA_PLATFORM (the offscreen one when unset); each line gives the
// minimum and the median over the rounds, and the ratio of ours to the bare window's.
// Then, in process, the start-up to a loaded model, as under a test host.

#include "AppHome.h"
#include "BenchAppModel.h"
#include "BenchSupport.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/Notifier.h"
#include "platform/Paths.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

using namespace corvane;

namespace {

constexpr int kRounds = 15;

// Launch to first paint of `program` in the home `root`, in milliseconds as this process saw
// it; negative when no paint was reported.
double launchToFirstPaint(const QString &program, const QString &root)
{
    QProcessEnvironment environment = bench::appHomeEnvironment(root);
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PLINDOR_REPORT_FIRST_PAINT"), QStringLiteral("1"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    double elapsed = -1;
    QByteArray output;
    while (process.waitForReadyRead(10000)) {
        output += process.readAllStandardOutput();
        if (output.contains("first paint after")) {
            elapsed = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    // The application quits the way a logout ends it; the bare window has quit by itself.
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return elapsed;
}

double minimum(const QList<double> &values)
{
    return *std::min_element(values.cbegin(), values.cend());
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double startUp(const QString &root, int iterations)
{
    bench::useDataRoot(root);
    SecretsVault vault(std::make_shared<MemoryKeychain>());
    const double seconds = bench::timeIt(iterations, [&] {
        AppModel model(bench::quietAppDependencies(vault));
        if (model.projects().isEmpty() && QDir(root + QStringLiteral("/repos")).exists())
            qFatal("bench_app: the projects did not load");
    });
    return seconds / iterations;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir withProjects;
    QTemporaryDir empty;
    QTemporaryDir bareHome;
    bench::prepareAppHome(withProjects.path(), 20);
    bench::prepareAppHome(empty.path(), 0);

    const QString plindor = QStringLiteral(PLINDOR_PROGRAM);
    const QString bare = QStringLiteral(BARE_WINDOW_PROGRAM);
    struct Subject
    {
        QString name;
        QString program;
        QString home;
        QList<double> ms;
    };
    QList<Subject> subjects{{QStringLiteral("bare Qt Widgets window"), bare, bareHome.path(), {}},
                            {QStringLiteral("plindor, no projects"), plindor, empty.path(), {}},
                            {QStringLiteral("plindor, 20 projects"), plindor, withProjects.path(), {}}};
    // One launch each first: the programs and libraries come into the page cache.
    for (const Subject &subject : subjects)
        launchToFirstPaint(subject.program, subject.home);
    for (int round = 0; round < kRounds; ++round) {
        // A different order every round, so that none always follows the same one.
        for (qsizetype i = 0; i < subjects.size(); ++i) {
            Subject &subject = subjects[(i + round) % subjects.size()];
            const double ms = launchToFirstPaint(subject.program, subject.home);
            if (ms < 0) {
                std::fprintf(stderr, "bench_app: %s reported no first paint\n", qPrintable(subject.program));
                return 1;
            }
            subject.ms.append(ms);
        }
    }
    const Subject &yardstick = subjects.first();
    for (const Subject &subject : subjects) {
        const QString what = QStringLiteral("launch to first paint, ") + subject.name;
        bench::report(what + QStringLiteral(", min"), minimum(subject.ms), QStringLiteral("ms"));
        bench::report(what + QStringLiteral(", median"), median(subject.ms), QStringLiteral("ms"));
        if (&subject == &yardstick)
            continue;
        bench::report(what + QStringLiteral(", ratio to the bare window, min"), minimum(subject.ms) / minimum(yardstick.ms),
                      QStringLiteral("x"));
        bench::report(what + QStringLiteral(", ratio to the bare window, median"), median(subject.ms) / median(yardstick.ms),
                      QStringLiteral("x"));
    }

    const int iterations = 50;
    startUp(empty.path(), 5); // warm-up
    const double none = startUp(empty.path(), iterations);
    const double twenty = startUp(withProjects.path(), iterations);
    bench::report(QStringLiteral("app start-up to a loaded model, no projects"), none * 1000.0, QStringLiteral("ms"));
    bench::report(QStringLiteral("app start-up to a loaded model, 20 projects"), twenty * 1000.0, QStringLiteral("ms"));
    return 0;
}
