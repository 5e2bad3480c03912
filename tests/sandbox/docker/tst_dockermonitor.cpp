/*
 * Exercises DockerMonitor against a scripted engine instead of a real one. Every test fills an
 * EngineDouble, hands its callbacks to a monitor, drives the coroutines to their end with
 * test::runTask and then reads the monitor's state or its signals. The callbacks point back into
 * the double, so it is declared before the monitor and outlives it. Two tests hold a started task
 * in a variable, so that they can call the monitor again while the first call is suspended.
 */
#include "git/DataDirectory.h"
#include "sandbox/docker/DockerMonitor.h"
#include "support/TestMain.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace corvane;

namespace {

// An engine whose answers the test sets; the listings take a moment, so calls can overlap.
struct EngineDouble
{
    DockerInfo info;
    QList<DockerContainer> containers;
    QList<DockerImage> images;
    QList<bool> buildResults;          // one per build, in order
    int buildOutputLines = 2;
    // Written when a build starts, so failed builds appear here too.
    QStringList builtTags;
    int infoCalls = 0;

    // The lambdas hold this, so the double must stay where it is while the returned Engine is in
    // use. They read the fields when called, which is why a test can change info between two
    // refreshes and see the new answer.
    DockerMonitor::Engine engine()
    {
        DockerMonitor::Engine e;
        e.info = [this]() -> QCoro::Task<DockerInfo> {
            // Nothing of the double is touched after the suspension: a coroutine lambda's
            // captures are not to be relied on once it has suspended.
            ++infoCalls;
            const DockerInfo answer = info;
            QTimer timer;
            // The wait hands control back to the caller of refresh(), so overlappingRefreshes
            // finds the first call still under way.
            timer.start(20);
            co_await timer;
            co_return answer;
        };
        e.containers = [this](bool all) -> QCoro::Task<QList<DockerContainer>> {
            Q_ASSERT(all);
            co_return QList<DockerContainer>(containers); // a copy: the double keeps its own
        };
        e.images = [this]() -> QCoro::Task<QList<DockerImage>> { co_return QList<DockerImage>(images); };
        e.build = [this](QString tag, QString, std::function<void(const QString &)> onLine) -> QCoro::Task<bool> {
            builtTags << tag;
            // Taken into locals before the wait, as in info. The parameter onLine was passed by
            // value and lives in the coroutine's frame, so it may still be called afterwards.
            const int lines = buildOutputLines;
            // An empty list means success: {false} fails the first build and lets the later ones
            // pass.
            const bool result = buildResults.isEmpty() ? true : buildResults.takeFirst();
            // Only a successful agent build adds an image, so the listing made after the build can
            // find it.
            if (result && tag == DockerMonitor::agentImage)
                images << DockerImage{"1", "corvane-agent", "latest", "", ""};
            QTimer timer;
            timer.start(10);
            co_await timer;
            for (int i = 1; i <= lines; ++i)
                onLine(QStringLiteral("line %1").arg(i));
            co_return result;
        };
        return e;
    }
};

DockerInfo running()
{
    DockerInfo info;
    info.available = true;
    info.serverVersion = "24.0";
    return info;
}

} // namespace

class DockerMonitorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refreshOfRunningEngine();
    void refreshOfStoppedEngine();
    void overlappingRefreshes();
    void managedContainers();
    void buildLogKeepsTheLastLines();
    void browserBuildNeedsTheAgentImage();
};

void DockerMonitorTest::refreshOfRunningEngine()
{
    EngineDouble engine;
    engine.info = running();
    engine.containers = {DockerContainer{"c1", "one", "img", "Up", "running", "", {}, {}, {}}};
    // One repository has the wrong tag and the other the right one, so the two presence flags must
    // differ.
    engine.images = {DockerImage{"i1", "corvane-agent", "dev", "", ""}, DockerImage{"i2", "corvane-agent-browser", "latest", "", ""}};
    DockerMonitor monitor(engine.engine());
    test::runTask(monitor.refresh());
    QVERIFY(monitor.checkedOnce());
    QCOMPARE(monitor.info(), running());
    QCOMPARE(monitor.containers(), engine.containers);
    QVERIFY(!monitor.agentImagePresent()); // tag dev is not latest
    QVERIFY(monitor.browserImagePresent());

    // The same state again notifies no one.
    QSignalSpy info(&monitor, &DockerMonitor::infoChanged);
    // The spies are attached after the first refresh, whose own signals are therefore not counted.
    QSignalSpy containers(&monitor, &DockerMonitor::containersChanged);
    QSignalSpy images(&monitor, &DockerMonitor::imagesChanged);
    QSignalSpy flags(&monitor, &DockerMonitor::imageFlagsChanged);
    test::runTask(monitor.refresh());
    QCOMPARE(info.size(), 0);
    QCOMPARE(containers.size(), 0);
    QCOMPARE(images.size(), 0);
    QCOMPARE(flags.size(), 0);
}

void DockerMonitorTest::refreshOfStoppedEngine()
{
    EngineDouble engine;
    engine.info = running();
    engine.images = {DockerImage{"i1", "corvane-agent", "latest", "", ""}};
    engine.containers = {DockerContainer{}};
    DockerMonitor monitor(engine.engine());
    test::runTask(monitor.refresh());
    QVERIFY(monitor.agentImagePresent());

    // The double keeps its image and container, so the empty lists checked below come from the
    // monitor's handling of a stopped engine and not from empty answers.
    engine.info = DockerInfo{};
    engine.info.error = DockerInfoText::notRunning;
    test::runTask(monitor.refresh());
    QCOMPARE(monitor.info().error, std::optional<QString>(DockerInfoText::notRunning));
    QVERIFY(monitor.containers().isEmpty() && monitor.images().isEmpty());
    QVERIFY(!monitor.agentImagePresent() && !monitor.browserImagePresent());
    // A check that finds the engine stopped still counts as a check.
    QVERIFY(monitor.checkedOnce());
}

void DockerMonitorTest::overlappingRefreshes()
{
    EngineDouble engine;
    engine.info = running();
    DockerMonitor monitor(engine.engine());
    // A QCoro task starts running when it is called, up to its first suspension, so isRefreshing()
    // is already true before anyone waits for the task.
    auto first = monitor.refresh();
    QVERIFY(monitor.isRefreshing());
    test::runTask(monitor.refresh()); // returns at once
    // The second call neither waited for the first nor recorded a check of its own; the single
    // info call counted at the end shows that it did not reach the engine.
    QVERIFY(!monitor.checkedOnce());
    test::runTask(std::move(first));
    QVERIFY(monitor.checkedOnce() && !monitor.isRefreshing());
    QCOMPARE(engine.infoCalls, 1);
}

void DockerMonitorTest::managedContainers()
{
    test::TestEnvironment environment;
    EngineDouble engine;
    engine.info = running();
    const auto container = [](const QString &name, const QMap<QString, QString> &labels) {
        return DockerContainer{name, name, "img", "", "", "", labels, {}, {}};
    };
    // A container needs the managed label, and its instance label must be this instance's or
    // absent. This instance's id alone is not enough, as the last entry shows.
    engine.containers = {
        container("mine", {{"com.corvane.managed", "true"}, {"com.corvane.instance", instanceID()}}),
        container("unlabelled instance", {{"com.corvane.managed", "true"}}),
        container("other instance", {{"com.corvane.managed", "true"}, {"com.corvane.instance", "93ec749956185ed7"}}),
        container("unmanaged", {{"com.corvane.instance", instanceID()}}),
    };
    DockerMonitor monitor(engine.engine());
    test::runTask(monitor.refresh());
    QStringList names;
    for (const DockerContainer &c : monitor.managedContainers())
        names << c.name;
    QCOMPARE(names, (QStringList{"mine", "unlabelled instance"}));
}

void DockerMonitorTest::buildLogKeepsTheLastLines()
{
    EngineDouble engine;
    engine.info = running();
    engine.buildOutputLines = 700;
    DockerMonitor monitor(engine.engine());
    auto build = monitor.build(false);
    QVERIFY(monitor.building());
    // This asks whether the optional is empty: a running build has no verdict yet, which differs
    // from a stored false.
    QVERIFY(!monitor.lastBuildSucceeded());
    test::runTask(monitor.build(false)); // a second build while one runs changes nothing
    test::runTask(std::move(build));
    QCOMPARE(engine.builtTags, QStringList{DockerMonitor::agentImage});
    QCOMPARE(monitor.buildLog().size(), 600);
    QCOMPARE(monitor.buildLog().first(), QString("line 101"));
    QCOMPARE(monitor.buildLog().last(), QString("line 700"));
    QCOMPARE(monitor.lastBuildSucceeded(), std::optional<bool>(true));
    QVERIFY(!monitor.building());
    QVERIFY(monitor.agentImagePresent()); // the closing refresh saw the new image
}

void DockerMonitorTest::browserBuildNeedsTheAgentImage()
{
    EngineDouble engine;
    engine.info = running();
    // The first build fails; the list is then empty, so both builds of the second attempt succeed.
    engine.buildResults = {false};
    DockerMonitor monitor(engine.engine());
    test::runTask(monitor.refresh());
    test::runTask(monitor.build(true));
    // Without an agent image, build(true) builds that one first and stops when it fails, so the
    // browser tag is missing here.
    QCOMPARE(engine.builtTags, QStringList{DockerMonitor::agentImage});
    QCOMPARE(monitor.buildLog(), (QStringList{"$ docker build -t corvane-agent:latest .", "line 1", "line 2"}));
    QCOMPARE(monitor.lastBuildSucceeded(), std::optional<bool>(false));

    test::runTask(monitor.build(true));
    // The agent image was still absent, so it is built again, and this time the browser image
    // follows.
    QCOMPARE(engine.builtTags, (QStringList{DockerMonitor::agentImage, DockerMonitor::agentImage, DockerMonitor::browserImage}));
    QVERIFY(agentDockerfile().contains("FROM node:22-bookworm-slim\n"));
    QVERIFY(browserDockerfile().contains("FROM corvane-agent:latest\n"));
}

PLINDOR_TEST_MAIN(DockerMonitorTest)
#include "tst_dockermonitor.moc"
