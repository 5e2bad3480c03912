/*
 * Checks the functions that turn Docker state into what the Sandboxes page shows: pills, engine
 * rows, button labels, container dots, log text and error messages. They take plain values and
 * return plain values, so no Docker engine is needed. Tables of rows cover the functions with
 * several input combinations, each filled by a slot ending in _data that Qt Test runs before the
 * slot of the same name. Expected colours come from Theme, so a palette change does not break the
 * checks.
 */
#include "sandbox/docker/DockerCommand.h"
#include "support/TestMain.h"
#include "ui/sandboxes/SandboxesLogic.h"
#include "ui/shell/Theme.h"

#include <QTest>

using namespace corvane;
using namespace corvane::Sandboxes;

class SandboxesLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void imageLookup();
    void enginePillStates_data();
    void enginePillStates();
    void engineRowsFillMissingFields();
    void imageCardStates_data();
    void imageCardStates();
    void imageSizeLine();
    void buildOutcome();
    void containersTitle();
    void memoryMetric_data();
    void memoryMetric();
    void containerDots();
    void logsText();
    void logsCommandQuotesTheId();
    void unmanagedStopAsks();
    void buildLogUpdates_data();
    void buildLogUpdates();
    void startDockerProblems_data();
    void startDockerProblems();
};

void SandboxesLogicTest::imageLookup()
{
    // Both entries share a repository and differ in tag, size and age, so the values in the result
    // show which one was picked.
    const QList<DockerImage> images = {{"1", "corvane-agent", "dev", "1 GB", "2 days ago"},
                                       {"2", "corvane-agent", "latest", "2.1GB", "3 hours ago"}};
    // Only the exact reference counts: another tag of the same repository is not the image.
    const ImageStatus agent = imageStatus(images, "corvane-agent:latest");
    QCOMPARE(agent, (ImageStatus{"corvane-agent:latest", true, QString("2.1GB"), QString("3 hours ago")}));
    // Only the "dev" entry is left here, so the image counts as absent and its size and age stay
    // unset.
    QCOMPARE(imageStatus(images.mid(0, 1), "corvane-agent:latest"),
             (ImageStatus{"corvane-agent:latest", false, std::nullopt, std::nullopt}));
    QVERIFY(!imageStatus({}, "corvane-agent-browser:latest").present);
}

void SandboxesLogicTest::enginePillStates_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("filled");
    // An available engine reads as running even when checked is false; checked matters only while
    // the engine is not available.
    QTest::newRow("running") << true << false << "Running" << Theme::brandMint() << true;
    // This state shares its colour and unfilled look with "Unavailable"; only the text tells the
    // two apart.
    QTest::newRow("before the first answer") << false << false << "Checking…" << Theme::brandCoral() << false;
    QTest::newRow("down") << false << true << "Unavailable" << Theme::brandCoral() << false;
}

void SandboxesLogicTest::enginePillStates()
{
    QFETCH(bool, available);
    QFETCH(bool, checked);
    const PillSpec pill = enginePill(available, checked);
    QTEST(pill.text, "text");
    QTEST(pill.color, "color");
    QTEST(pill.filled, "filled");
}

void SandboxesLogicTest::engineRowsFillMissingFields()
{
    // Everything but availability keeps its default, as if the engine had answered without
    // details.
    DockerInfo bare;
    bare.available = true;
    const QList<KeyValue> rows = engineRows(bare, 3, 2);
    QCOMPARE(rows.at(0), (KeyValue{"Version", "?"}));
    QCOMPARE(rows.at(1), (KeyValue{"Platform", "?"}));
    // The expected text calls memoryText itself, so this line fixes the layout of the row and not
    // the wording for zero bytes.
    QCOMPARE(rows.at(2).value, "0 CPUs · " + memoryText(0));
    // The two counts are independent: stopped containers of ours count, others' running ones too.
    QCOMPARE(rows.at(3), (KeyValue{"Containers", "3 running · 2 Plindor"}));

    DockerInfo full = bare;
    full.serverVersion = "27.1";
    full.operatingSystem = "Debian GNU/Linux 12";
    full.cpus = 8;
    // The cast must come first: 8 * 1024 * 1024 * 1024 is 8589934592, which overflows a 32-bit
    // int.
    full.memoryBytes = qint64(8) * 1024 * 1024 * 1024;
    const QList<KeyValue> filled = engineRows(full, 0, 5);
    QCOMPARE(filled.at(0).value, "27.1");
    QCOMPARE(filled.at(2).value, "8 CPUs · 8.0 GB");
    QCOMPARE(filled.at(3).value, "0 running · 5 Plindor");
    // Not available and no error text means no answer has come yet, so the message is about
    // looking; an error text, as below, is shown as it is.
    QCOMPARE(engineProblem(DockerInfo{}), "Looking for Docker…");
    DockerInfo down;
    down.error = "Docker daemon is not running.";
    QCOMPARE(engineProblem(down), "Docker daemon is not running.");

    QList<DockerContainer> containers(3);
    containers[0].state = "running";
    containers[1].state = "Running"; // only the exact word counts
    containers[2].state = "exited";
    QCOMPARE(runningCount(containers), 1);
}

void SandboxesLogicTest::imageCardStates_data()
{
    QTest::addColumn<bool>("building");
    QTest::addColumn<bool>("canBuild");
    QTest::addColumn<bool>("agentPresent");
    QTest::addColumn<bool>("browserPresent");
    QTest::addColumn<QString>("agentPill");
    QTest::addColumn<QString>("agentButton");
    QTest::addColumn<QString>("browserButton");
    QTest::addColumn<bool>("enabled");
    // Without an engine the labels stay as they would be otherwise; only the buttons are disabled.
    QTest::newRow("engine down") << false << false << false << false << "Not built" << "Build Image" << "Build" << false;
    QTest::newRow("images missing") << false << true << false << false << "Not built" << "Build Image" << "Build" << true;
    QTest::newRow("agent only") << false << true << true << false << "Ready" << "Rebuild" << "Build" << true;
    // Only the agent button changes its text during a build. The browser label depends on presence
    // alone, but building disables the buttons whichever image is being built.
    QTest::newRow("building") << true << true << true << false << "Ready" << "Building…" << "Build" << false;
    QTest::newRow("both present, engine down") << false << false << true << true << "Ready" << "Rebuild" << "Rebuild"
                                               << false;
}

void SandboxesLogicTest::imageCardStates()
{
    QFETCH(bool, building);
    QFETCH(bool, canBuild);
    QFETCH(bool, agentPresent);
    QFETCH(bool, browserPresent);
    QTEST(agentImagePill(agentPresent).text, "agentPill");
    QTEST(agentBuildLabel(building, agentPresent), "agentButton");
    QTEST(browserBuildLabel(browserPresent), "browserButton");
    QTEST(buildEnabled(building, canBuild), "enabled");
    // A missing agent image is a warning, a missing browser image only a neutral state.
    QCOMPARE(agentImagePill(false).color, Theme::brandAmber());
    // The agent pill uses amber for the same absence, so the two pills cannot share one function
    // for the missing state.
    QCOMPARE(browserImagePill(false).color, Theme::secondaryForeground());
}

void SandboxesLogicTest::imageSizeLine()
{
    // The Sandboxes:: prefix is needed because this slot has the same name and hides the free
    // function. An image that is not present gives no line, even though an age is passed.
    QCOMPARE(Sandboxes::imageSizeLine({"a", false, std::nullopt, QString("2 days ago")}), std::nullopt);
    // An unknown age leaves the line ending in "built " with its trailing space.
    QCOMPARE(Sandboxes::imageSizeLine({"a", true, QString("2.1GB"), std::nullopt}), QString("2.1GB · built "));
    QCOMPARE(Sandboxes::imageSizeLine({"a", true, QString("2.1GB"), QString("3 hours ago")}),
             QString("2.1GB · built 3 hours ago"));
}

void SandboxesLogicTest::buildOutcome()
{
    // The outcome has three states: unset gives no pill, true and false give the two results.
    QCOMPARE(buildOutcomePill(std::nullopt), std::nullopt);
    QCOMPARE(buildOutcomePill(true)->text, "Succeeded");
    QCOMPARE(buildOutcomePill(false)->text, "Failed");
    QCOMPARE(buildOutcomePill(false)->color, Theme::brandCoral());
    // The log card appears while a build runs or as soon as there are lines, so the output stays
    // visible after the build ends.
    QVERIFY(!showsBuildLog(false, {}));
    QVERIFY(showsBuildLog(true, {}));
    QVERIFY(showsBuildLog(false, {"$ docker build -t corvane-agent:latest ."}));
}

void SandboxesLogicTest::containersTitle()
{
    // The title takes a pointer to a bool, so the values need named variables. Null means no
    // choice has been made and reads the same as off.
    const bool on = true, off = false;
    QCOMPARE(Sandboxes::containersTitle(nullptr), "Plindor agent containers");
    QCOMPARE(Sandboxes::containersTitle(&off), "Plindor agent containers");
    QCOMPARE(Sandboxes::containersTitle(&on), "All containers");
}

void SandboxesLogicTest::memoryMetric_data()
{
    QTest::addColumn<QString>("memory");
    QTest::addColumn<QString>("shown");
    // The text before " / " is the amount in use; the limit after it is dropped.
    QTest::newRow("used and limit") << "12.5MiB / 7.6GiB" << "12.5MiB";
    QTest::newRow("no limit") << "512MiB" << "512MiB";
    // The separator includes its spaces, so this text is not split and is shown whole.
    QTest::newRow("slash without spaces") << "1MiB/2MiB" << "1MiB/2MiB";
}

void SandboxesLogicTest::memoryMetric()
{
    QFETCH(QString, memory);
    QTEST(Sandboxes::memoryMetric(memory), "shown");
}

void SandboxesLogicTest::containerDots()
{
    DockerContainer container;
    container.state = "exited";
    // The label alone does not make the dot pulse: the container must be running as well, as the
    // next steps show one change at a time.
    container.labels = {{DockerLabel::managed, "true"}};
    QCOMPARE(containerDot(container).color, Theme::standardGray());
    QVERIFY(!containerDot(container).pulsing);
    container.state = "running";
    QCOMPARE(containerDot(container).color, Theme::brandMint());
    QVERIFY(containerDot(container).pulsing);
    // Without the label the container is still running but no longer one of ours, so the pulse
    // stops.
    container.labels.clear();
    QVERIFY(!containerDot(container).pulsing);
    // The state is compared exactly, so the capital letter makes the dot grey.
    container.state = "Running";
    QCOMPARE(containerDot(container).color, Theme::standardGray());
}

void SandboxesLogicTest::logsText()
{
    // Output made only of spaces, tabs and newlines counts as empty and gets the explanation
    // instead.
    QCOMPARE(Sandboxes::logsText("  \n\t\n"),
             "(no output — agent stdio is captured by Plindor; see the session transcript)");
    // The blank check does not alter real output: the leading and trailing newlines are kept.
    QCOMPARE(Sandboxes::logsText("\n\nstarted\n"), "\n\nstarted\n");
}

void SandboxesLogicTest::logsCommandQuotesTheId()
{
    // A plain id stays unquoted. The "2>&1" is needed because docker logs writes the container's
    // standard error to its own standard error.
    QCOMPARE(containerLogsLine("abc123", 200), "docker logs --tail 200 abc123 2>&1");
    // An id is one shell word whatever it holds.
    QCOMPARE(containerLogsLine("x; touch /tmp/owned", 200), "docker logs --tail 200 'x; touch /tmp/owned' 2>&1");
}

void SandboxesLogicTest::unmanagedStopAsks()
{
    DockerContainer ours;
    ours.labels = {{DockerLabel::managed, "true"}};
    QVERIFY(!stopNeedsConfirmation(ours));
    DockerContainer other;
    // The label must hold exactly "true"; with "yes" the container is treated as another program's
    // and the user is asked.
    other.labels = {{DockerLabel::managed, "yes"}};
    QVERIFY(stopNeedsConfirmation(other));
}

void SandboxesLogicTest::buildLogUpdates_data()
{
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("replace");
    // An update drops this many lines from the start of the shown text, keeps the next "kept"
    // lines and appends the rest of the new list from that index. With replace set, the shown text
    // is discarded instead.
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("kept");
    // Nothing is shown yet, so both lines are appended; this is not a replacement.
    QTest::newRow("first lines") << QStringList{} << QStringList{"a", "b"} << false << 0 << 0;
    QTest::newRow("lines added") << QStringList{"a", "b"} << QStringList{"a", "b", "c"} << false << 0 << 2;
    QTest::newRow("unchanged") << QStringList{"a", "b"} << QStringList{"a", "b"} << false << 0 << 2;
    // Past its limit the log loses lines at its start while it grows at its end.
    QTest::newRow("oldest dropped") << QStringList{"a", "b", "c"} << QStringList{"b", "c", "d"} << false << 1 << 2;
    // Dropping nothing fails because "x, x" does not match "x, y". Dropping one leaves "x, y",
    // which does begin the new lines, so only "z" is appended.
    QTest::newRow("repeated lines") << QStringList{"x", "x", "y"} << QStringList{"x", "y", "z"} << false << 1 << 2;
    // No tail of the old lines begins the new ones, so the text is replaced.
    QTest::newRow("a new build") << QStringList{"a", "b"} << QStringList{"$ docker build", "c"} << true << 0 << 0;
    // An emptied log is reported as a replacement and not as one dropped line.
    QTest::newRow("cleared") << QStringList{"a"} << QStringList{} << true << 0 << 0;
}

void SandboxesLogicTest::buildLogUpdates()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, lines);
    QFETCH(bool, replace);
    QFETCH(int, dropped);
    QFETCH(int, kept);
    const BuildLogUpdate update = buildLogUpdate(shown, lines);
    QCOMPARE(update.replace, replace);
    // QCOMPARE needs both sides to have the same type, so the int from the table is converted to
    // qsizetype.
    QCOMPARE(update.dropped, qsizetype(dropped));
    QCOMPARE(update.kept, qsizetype(kept));
}

void SandboxesLogicTest::startDockerProblems_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<ShellResult>("result");
    QTest::addColumn<QString>("problem");
    // Each failure message ends with this hint, so the user has another way to start the service
    // whatever went wrong.
    const QString instead = " Start it from a terminal: sudo systemctl start docker";
    QTest::newRow("started") << true << ShellResult{0, {}, {}, false} << QString();
    // When pkexec was not found the message says so and takes nothing from the result.
    QTest::newRow("no pkexec") << false << ShellResult{} << "Docker could not be started: pkexec is not installed." + instead;
    // Status 126 gets its own wording, and the text from standard error is not shown.
    QTest::newRow("password not given") << true << ShellResult{126, {}, "Error executing command as another user: Not authorized", false}
                                        << "Docker could not be started: the administrator's password was not given." + instead;
    // The newlines around the service's message are trimmed so that it fits into one sentence.
    QTest::newRow("service fails") << true
                                   << ShellResult{1, {}, "\nJob for docker.service failed because the control process exited.\n", false}
                                   << "Docker could not be started: Job for docker.service failed because the control process "
                                      "exited." + instead;
    // With no error text to quote, the exit status is the only detail left to give.
    QTest::newRow("silent failure") << true << ShellResult{5, {}, {}, false}
                                    << "Docker could not be started: it exited with status 5." + instead;
}

void SandboxesLogicTest::startDockerProblems()
{
    QFETCH(bool, found);
    QFETCH(ShellResult, result);
    QFETCH(QString, problem);
    // No problem is returned as nullopt, which becomes the empty string that the "started" row
    // expects.
    QCOMPARE(startDockerProblem(found, result).value_or(QString()), problem);
}

PLINDOR_GUI_TEST_MAIN(SandboxesLogicTest)
#include "tst_sandboxeslogic.moc"
