#include "support/TestDeadlines.h" // first, so that every check waits long enough
// The Sandboxes page against a real Docker engine: the engine card, an image build with its
// output, container logs and removal. The engine cannot pull, so the image grows from a base
// imported from this machine's programs.
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/DockerMonitor.h"
#include "sandbox/docker/DockerOperations.h"
#include "sandbox/docker/EngineProcess.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/sandboxes/SandboxCards.h"
#include "ui/sandboxes/SandboxesView.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

const QString baseImage = QStringLiteral("plindor-test-base:latest");
const QString testLabel = QStringLiteral("plindor.test.sandboxes=true");

test::EngineRun docker(const QStringList &arguments)
{
    return test::runToEnd(QStringLiteral("docker"), arguments);
}

QStringList containerIds(const QString &filter)
{
    return docker({"ps", "-aq", "--no-trunc", "--filter", filter}).out.split('\n', Qt::SkipEmptyParts);
}

// A running container that prints a line and sleeps, labelled as given; its full id.
QString startContainer(const QString &name, const QStringList &labels)
{
    QStringList arguments{"run", "-d", "--name", name, "--label", testLabel};
    for (const QString &label : labels)
        arguments << "--label" << label;
    arguments << baseImage << "sh" << "-c" << "echo hello from " + name + "; echo to stderr >&2; sleep 300";
    const test::EngineRun started = docker(arguments);
    if (started.exitCode != 0)
        qWarning("docker run %s: %s", qPrintable(name), qPrintable(started.err));
    return started.out.trimmed();
}

QPushButton *rowButton(QWidget *page, const QString &id, const QString &button)
{
    for (QWidget *row : page->findChildren<QWidget *>("container"))
        if (row->property("containerId") == id)
            return row->findChild<QPushButton *>(button);
    return nullptr;
}

} // namespace

class SandboxesEngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void engineCardAndImageBuild();
    void containerLogsAndRemoval();

private:
    SandboxesContext context(DockerMonitor *monitor);
    std::unique_ptr<test::TestEnvironment> m_environment;
};

void SandboxesEngineTest::initTestCase()
{
    if (docker({"info", "--format", "{{.ServerVersion}}"}).exitCode != 0)
        QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
    m_environment = std::make_unique<test::TestEnvironment>();
    const test::EngineRun base =
        test::runToEnd(QStringLiteral(PLINDOR_TEST_DATA_DIR "/../../sandbox/docker/make-base-image.sh"), {baseImage}, {},
                       {}, 180000);
    QVERIFY2(base.exitCode == 0, qPrintable(base.err));
}

void SandboxesEngineTest::cleanupTestCase()
{
    const QStringList left = containerIds("label=" + testLabel);
    if (!left.isEmpty())
        docker(QStringList{"rm", "-f"} + left);
    m_environment.reset();
}

SandboxesContext SandboxesEngineTest::context(DockerMonitor *monitor)
{
    // The commands the running app gives the page.
    SandboxesContext context;
    context.docker = monitor;
    context.removeContainer = [](QString id) { return corvane::removeContainer(std::move(id)); };
    context.containerLogs = [](QString id, int tail) { return fetchContainerLogs(std::move(id), tail); };
    context.refreshIntervalMs = 3600000;
    return context;
}

void SandboxesEngineTest::engineCardAndImageBuild()
{
    // The monitor asks the real engine; only the Dockerfile of the build starts from the local base.
    DockerMonitor::Engine engine;
    engine.build = [](QString tag, QString, std::function<void(const QString &)> onLine) {
        return buildImage(tag, "FROM " + baseImage + "\nRUN echo building the image\n", std::move(onLine));
    };
    docker({"rmi", "-f", DockerMonitor::agentImage});
    DockerMonitor monitor(engine);
    SandboxesView page(context(&monitor));
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.checkedOnce(), 30000);
    QTRY_COMPARE(page.findChild<DockerEngineCard *>()->findChild<PillWidget *>("status")->pill().text, "Running");
    QVERIFY(!page.findChild<QPushButton *>("openDocker")->isVisibleTo(&page));
    QCOMPARE(page.findChild<PillWidget *>("agentStatus")->pill().text, "Not built");

    page.findChild<QPushButton *>("buildAgent")->click();
    QTRY_VERIFY(monitor.building());
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.building(), 180000);
    QTRY_COMPARE(page.findChild<BuildLogCard *>()->outcome(), "Succeeded");
    const QString log = page.findChild<BuildLogCard *>()->shownText();
    QVERIFY2(log.startsWith("$ docker build -t corvane-agent:latest ."), qPrintable(log));
    QVERIFY2(log.contains("building the image"), qPrintable(log));
    QTRY_COMPARE(page.findChild<PillWidget *>("agentStatus")->pill().text, "Ready");
    QCOMPARE(page.findChild<QPushButton *>("buildAgent")->text(), "Rebuild");
}

void SandboxesEngineTest::containerLogsAndRemoval()
{
    const QString ours = startContainer("plindor-sandboxes-ours", {DockerLabel::managed + "=true"});
    const QString theirs = startContainer("plindor-sandboxes-theirs", {});
    QVERIFY(!ours.isEmpty() && !theirs.isEmpty());
    DockerMonitor monitor;
    SandboxesView page(context(&monitor));
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(rowButton(&page, ours, "logs"), 30000);
    QVERIFY(!rowButton(&page, theirs, "logs")); // not this application's

    // The logs sheet shows what the container printed, its standard error too.
    rowButton(&page, ours, "logs")->click();
    QVERIFY(page.logsSheet());
    QTRY_VERIFY_WITH_TIMEOUT(page.logsSheet()->logs().contains("hello from plindor-sandboxes-ours"), 30000);
    QVERIFY(page.logsSheet()->logs().contains("to stderr"));
    page.logsSheet()->close();

    // Ours goes at once; the list follows once the engine has removed it.
    QSignalSpy stopped(&page, &SandboxesView::stopFinished);
    rowButton(&page, ours, "stop")->click();
    QTRY_VERIFY_WITH_TIMEOUT(stopped.size() == 1, 60000);
    QVERIFY(containerIds("id=" + ours).isEmpty());
    QTRY_VERIFY(!rowButton(&page, ours, "stop"));

    // Another program's container is removed only once the user confirms.
    page.findChild<ToggleSwitch *>("showAll")->click();
    QTRY_VERIFY(rowButton(&page, theirs, "stop"));
    rowButton(&page, theirs, "stop")->click();
    QVERIFY(page.confirmation());
    page.confirmation()->findChild<QPushButton *>("cancel")->click();
    QCOMPARE(containerIds("id=" + theirs).size(), 1);
    rowButton(&page, theirs, "stop")->click();
    page.confirmation()->findChild<QPushButton *>("confirm")->click();
    QTRY_VERIFY_WITH_TIMEOUT(stopped.size() == 2, 60000);
    QVERIFY(containerIds("id=" + theirs).isEmpty());

    // The logs of a container that is gone are docker's own complaint, not the empty-output text.
    const QString gone = QCoro::waitFor(fetchContainerLogs(ours, 200));
    QVERIFY2(gone.contains("No such container"), qPrintable(gone));
}

PLINDOR_GUI_TEST_MAIN(SandboxesEngineTest)
#include "tst_sandboxesengine.moc"
