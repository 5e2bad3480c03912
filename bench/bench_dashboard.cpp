// What Mission Control and the Activity page cost: one full refresh of Mission Control with
// twenty projects and fifty live runs (every card, tile, row and the chart read again), and
// the Activity page shown with Follow on while 10,000 log lines arrive in bursts of ten, each
// burst redrawn before the next (the log holds 3,000 lines, so most bursts also drop old ones).
// It runs on the platform of QT_QPA_PLATFORM (the offscreen one when unset).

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
#include "ui/dashboard/ActivityView.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/RemoteSource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace corvane;

namespace {

void addProject(AppModel &model, const QString &root, int index)
{
    Project project;
    project.name = QStringLiteral("project-%1").arg(index, 2, 10, QLatin1Char('0'));
    project.colorIndex = index;
    project.repoPath = root + QStringLiteral("/repos/p%1").arg(index);
    project.workflowPath = project.repoPath + QStringLiteral("/WORKFLOW.md");
    QDir().mkpath(project.repoPath);
    {
        QFile workflow(project.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write("---\ntracker:\n  kind: local\n---\nWork on {{ issue.identifier }}.\n");
    }
    model.addProject(project);
}

// A day of the project's state: live runs, pending retries, finished runs and token samples.
void fillProject(Orchestrator *orchestrator, int index, int runs)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    orchestrator->setStatus(ServiceStatus::running());
    QMap<QString, std::shared_ptr<RunningEntry>> running;
    for (int i = 0; i < runs; ++i) {
        Issue issue;
        issue.id = QStringLiteral("issue-%1-%2").arg(index).arg(i);
        issue.identifier = QStringLiteral("P%1-%2").arg(index).arg(i);
        issue.title = QStringLiteral("Make the importer resume after a dropped connection (%1)").arg(i);
        issue.state = QStringLiteral("In Progress");
        auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode,
                                                    SandboxProvider::docker, now.addSecs(-60 * (i + 1)));
        entry->setPhase(RunPhase::streamingTurn);
        entry->setTurnCount(3);
        entry->setTokens({0, 0, 120000});
        entry->setCostUSD(0.8);
        entry->setLastMessage(QStringLiteral("Running the test suite"));
        running.insert(issue.id, entry);
    }
    orchestrator->setRunning(running);
    QMap<QString, RetryEntry> retries;
    retries.insert(QStringLiteral("r"), RetryEntry{QStringLiteral("r"), QStringLiteral("P%1-R").arg(index), 2,
                                                   now.addSecs(60), QStringLiteral("exit 1"), false, {}});
    orchestrator->setRetryAttempts(retries);
    QList<RunRecord> history;
    for (int i = 0; i < 50; ++i) {
        RunRecord run;
        run.identifier = QStringLiteral("P%1-H%2").arg(index).arg(i);
        run.title = QStringLiteral("Finished run %1").arg(i);
        run.endedAt = now.addSecs(-600 * i - index);
        run.startedAt = run.endedAt.addSecs(-300);
        history << run;
    }
    orchestrator->setHistory(history);
    QList<TokenSample> samples;
    for (int i = 0; i < 500; ++i)
        samples.append({QUuid::createUuid(), now.addSecs(-150 * (500 - i)), qint64(i) * 900, 1});
    orchestrator->setTokenSeries(samples);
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
    for (int i = 0; i < 20; ++i)
        addProject(model, root.path(), i);
    // Fifty live runs: ten projects with three, ten with two.
    for (int i = 0; i < 20; ++i)
        fillProject(model.orchestrators().at(i), i, i < 10 ? 3 : 2);

    NoRemoteSource remote;
    if (!qEnvironmentVariableIsSet("PLINDOR_BENCH_ACTIVITY_ONLY")) {
        DashboardView dashboard(model, remote);
        dashboard.resize(1400, 900);
        dashboard.show();
        QCoreApplication::processEvents();
        const double refresh = bench::medianSecondsPerOperation(15, 1, [&] {
            dashboard.refreshNow();
            dashboard.repaint();
        });
        bench::report(QStringLiteral("Mission Control refresh, 20 projects and 50 live runs (median)"),
                      refresh * 1000, QStringLiteral("ms"));
        // What the running app does many times a second: one live run reports a new message,
        // the page's batched refresh runs from the event loop and only what changed is painted.
        int message = 0;
        const std::shared_ptr<RunningEntry> busy = model.orchestrators().first()->running().first();
        const double oneRun = bench::medianSecondsPerOperation(15, 1, [&] {
            busy->setLastMessage(QStringLiteral("Reading src/module%1.cpp").arg(++message));
            QCoreApplication::processEvents(); // the batched refresh
            QCoreApplication::processEvents(); // the paint it asked for
        });
        bench::report(QStringLiteral("Mission Control after one live run's new message, refresh and paint (median)"),
                      oneRun * 1000, QStringLiteral("ms"));
        // With a new token sample each time, so the chart is drawn again too.
        int tick = 0;
        const double withChart = bench::medianSecondsPerOperation(15, 1, [&] {
            model.orchestrators().first()->editTokenSeries([&](QList<TokenSample> &samples) {
                samples.append({QUuid::createUuid(), QDateTime::currentDateTimeUtc().addSecs(++tick), 450000 + tick, 1});
            });
            dashboard.refreshNow();
            dashboard.repaint();
        });
        bench::report(QStringLiteral("Mission Control refresh after a new token sample (median)"), withChart * 1000,
                      QStringLiteral("ms"));
    }

    ActivityView activity(model, DesktopServices::current());
    activity.resize(1100, 800);
    activity.show();
    QCoreApplication::processEvents();
    static const char *messages[] = {
        "action=dispatch outcome=started issue_identifier=P1-2 attempt=1",
        "action=run outcome=failed issue_identifier=P3-1 reason=agent exited with status 1",
        "action=reconcile outcome=skipped reason=issue moved to Done",
        "Startup clean-up removed 2 stale workspaces",
    };
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < 10000; ++i) {
        model.appendAppLog(LogLevel(i % 4), QStringLiteral("project-%1").arg(i % 20, 2, 10, QLatin1Char('0')),
                           QString::fromLatin1(messages[i % 4]));
        if (i % 10 == 9) {
            QCoreApplication::processEvents(); // the batched refresh
            activity.repaint();
        }
    }
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    bench::report(QStringLiteral("Activity page shown, 10,000 log lines appended in bursts of 10 (total)"),
                  seconds * 1000, QStringLiteral("ms"));
    bench::report(QStringLiteral("Activity page, one burst of 10 lines with its redraw (mean)"), seconds * 1000 / 1000,
                  QStringLiteral("ms"));
    return 0;
}
