// What a main window costs while nothing happens: the process's CPU time as a share of one core
// for an idle shown window (1400×900, five stopped projects, Mission Control), the same with two
// quiet agents running (their cards' pulsing dots, the live sidebar icon), with the window
// minimised and hidden while they run, and with no display at all.
// It runs on the platform of QT_QPA_PLATFORM (the offscreen one when unset), which paints into
// memory as a real window does but leaves out the compositor's share; there it animates as on a
// display except for the last figure. bench_idle measures the program itself on an X server.

#include "BenchAppModel.h"
#include "BenchSupport.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/Notifier.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "platform/Paths.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "ui/dashboard/DashboardPages.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

using namespace corvane;

namespace {

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for `seconds` and gives the CPU time the process used meanwhile, as a
// percentage of one core.
double cpuPercentOver(double seconds)
{
    QElapsedTimer wall;
    const double cpuBefore = processCpuSeconds();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = processCpuSeconds() - cpuBefore;
    return 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
}

void setRunning(Orchestrator *orchestrator, int runs)
{
    QMap<QString, std::shared_ptr<RunningEntry>> running;
    for (int i = 0; i < runs; ++i) {
        Issue issue;
        issue.id = QStringLiteral("issue-%1").arg(i);
        issue.identifier = QStringLiteral("APP-%1").arg(i);
        running.insert(issue.id, std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode,
                                                                SandboxProvider::docker,
                                                                QDateTime::currentDateTimeUtc()));
    }
    orchestrator->setRunning(running);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    bench::useDataRoot(root.path());

    SecretsVault vault(std::make_shared<MemoryKeychain>());
    AppModel model(bench::quietAppDependencies(vault));
    for (int i = 0; i < 5; ++i) {
        Project project;
        project.name = QStringLiteral("project-%1").arg(i);
        project.repoPath = root.path() + QStringLiteral("/repos/p%1").arg(i);
        project.workflowPath = project.repoPath + QStringLiteral("/WORKFLOW.md");
        QDir().mkpath(project.repoPath);
        QFile workflow(project.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write("---\ntracker:\n  kind: local\n---\nWork on {{ issue.identifier }}.\n");
        workflow.close(); // the model reads the file as it adds the project
        model.addProject(project);
    }
    model.setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));

    NoRemoteSource remote;
    // Measured as a window on a display is, also on the offscreen platform.
    AnimationTicker::setAnimatesOffscreen(true);
    MainWindow window(model, remote, DesktopServices::current());
    window.setPageFactory([&](const Route &route, QWidget *parent) {
        return dashboardPage(route, model, remote, DesktopServices::current(), parent);
    });
    window.resize(1400, 900);
    window.show();
    // Start-up work (first paints, the page) is not what is measured.
    cpuPercentOver(1.0);

    bench::report(QStringLiteral("idle main window, CPU over 10 s (% of one core)"), cpuPercentOver(10.0),
                  QStringLiteral("%"));

    setRunning(model.orchestrators().first(), 1);
    setRunning(model.orchestrators().last(), 1);
    cpuPercentOver(0.5);
    bench::report(QStringLiteral("main window with 2 quiet agents running, CPU over 10 s (% of one core)"),
                  cpuPercentOver(10.0), QStringLiteral("%"));

    window.showMinimized();
    cpuPercentOver(0.5);
    bench::report(QStringLiteral("minimised window with 2 agents running, CPU over 5 s (% of one core)"),
                  cpuPercentOver(5.0), QStringLiteral("%"));

    window.showNormal();
    window.hide();
    cpuPercentOver(0.5);
    bench::report(QStringLiteral("hidden window with 2 agents running, CPU over 5 s (% of one core)"),
                  cpuPercentOver(5.0), QStringLiteral("%"));

    // The app serving its API without a display: shown, but nobody can see it.
    AnimationTicker::setAnimatesOffscreen(false);
    window.show();
    cpuPercentOver(0.5);
    if (!AnimationTicker::hasDisplay())
        bench::report(QStringLiteral("window without a display, 2 agents running, CPU over 5 s (% of one core)"),
                      cpuPercentOver(5.0), QStringLiteral("%"));
    return 0;
}
