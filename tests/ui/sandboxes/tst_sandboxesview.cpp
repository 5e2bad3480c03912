/*
 * Tests the sandboxes page against a scripted Docker engine, so no test needs a real one. A test
 * sets the answers in ScriptedEngine, a DockerMonitor reads them through the engine's coroutines,
 * and the page shows what the monitor holds. Actions go the other way: clicks reach callbacks in
 * SandboxesContext, which record the request and, for a removal, change the scripted containers. A
 * page that is not shown does not refresh itself, so tests mostly await the monitor's refresh and
 * then call settle() before reading widgets. The last test uses the application's real start path
 * with fake executables in place of pkexec and systemctl.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "sandbox/docker/DockerCommand.h"
#include "support/FakeExecutables.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "support/WheelInput.h"
#include "ui/sandboxes/SandboxCards.h"
#include "ui/sandboxes/SandboxesView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Routing.h"
#include "ui/shell/ShellModelFixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace corvane;

namespace {

// A Docker engine whose answers the test sets; a build holds until the test lets it finish.
struct ScriptedEngine
{
    DockerInfo info;
    QList<DockerContainer> containers;
    QList<DockerImage> images;
    // Counts the info requests, which is how the refresh loop test sees whether the loop still
    // runs.
    int infoCalls = 0;
    // Read when the build ends, not when it starts, so a test may set it at any time before
    // releaseBuild.
    bool buildSucceeds = true;
    bool releaseBuild = false;
    // Setting it again before the build has taken the former lines replaces them, so tests wait
    // for the last line to appear before giving more.
    QStringList moreLines; // printed by the build under way, then forgotten
    bool holdInfo = false; // the engine's answer waits while set

    // The callbacks hold a pointer to this object, so it must outlive the monitor that is given
    // them. They read the fields at each call, which lets a test change an answer between two
    // refreshes without building a new monitor.
    DockerMonitor::Engine engine()
    {
        DockerMonitor::Engine e;
        e.info = [this]() -> QCoro::Task<DockerInfo> {
            ++infoCalls;
            // Waiting on a short timer returns control to the event loop, so the page can go on
            // painting and animating while the answer is held.
            while (holdInfo) {
                QTimer timer;
                timer.start(5);
                co_await timer;
            }
            co_return DockerInfo(info);
        };
        e.containers = [this](bool) -> QCoro::Task<QList<DockerContainer>> { co_return QList<DockerContainer>(containers); };
        e.images = [this]() -> QCoro::Task<QList<DockerImage>> { co_return QList<DockerImage>(images); };
        e.build = [this](QString, QString, std::function<void(const QString &)> onLine) -> QCoro::Task<bool> {
            onLine(QStringLiteral("#1 [internal] load **build** `definition` $HOME [1/2]"));
            while (!releaseBuild) {
                // The exchange empties moreLines before the first line is handed on, so each line
                // is printed once even though the loop comes round about every 5 ms.
                for (const QString &line : std::exchange(moreLines, {}))
                    onLine(line);
                QTimer timer;
                timer.start(5);
                co_await timer;
            }
            // Printed after the release whether the build succeeds or fails, so "done" is the last
            // line of any finished build.
            onLine(QStringLiteral("done"));
            co_return bool(buildSucceeds);
        };
        return e;
    }
};

// The labels alone set the app's containers apart here: name pattern, image and status text are
// the same for managed and unmanaged ones. With id "a" a managed container gets the name "name-a"
// and the issue label "CRV-a".
DockerContainer container(const QString &id, const QString &state, bool managed)
{
    DockerContainer c;
    c.id = id;
    c.name = "name-" + id;
    c.image = "corvane-agent:latest";
    c.status = "Up 2 minutes";
    c.state = state;
    if (managed)
        c.labels = {{DockerLabel::managed, "true"}, {DockerLabel::issue, "CRV-" + id}, {DockerLabel::project, "alpha"}};
    return c;
}

DockerInfo runningEngine()
{
    DockerInfo info;
    info.available = true;
    info.serverVersion = "27.1";
    info.operatingSystem = "Debian GNU/Linux 12";
    info.cpus = 4;
    // 4 shifted left by 30 is 4,294,967,296 bytes, or 4 GiB. The cast comes first because that
    // value does not fit in a 32-bit int.
    info.memoryBytes = qint64(4) << 30;
    return info;
}

// Changing the list announces nothing by itself: a test sets saved and then emits changed() so
// that the page reads it again.
class ServersRemote : public NoRemoteSource
{
public:
    QList<ServerFacts> saved;
    QList<ServerFacts> servers() const override { return saved; }
};

// A missing pill gives a null string, which fails a comparison with any expected text instead of
// crashing the test.
QString pillText(QWidget *root, const QString &name)
{
    auto *pill = root->findChild<PillWidget *>(name);
    return pill ? pill->pill().text : QString();
}

// Finds the row by its object name and takes its last label as the value, so the row's key label
// has to come before the value label among its children.
QString rowValue(QWidget *card, const QString &key)
{
    auto *row = card->findChild<KeyValueRow *>(key);
    if (!row)
        return {};
    const QList<QLabel *> labels = row->findChildren<QLabel *>();
    return labels.isEmpty() ? QString() : labels.last()->text();
}

// Asks whether the widget would be visible if root were, so it also works on a page that was never
// shown. A widget that does not exist counts as not shown.
bool shown(QWidget *root, const QString &name)
{
    QWidget *widget = root->findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(root);
}

// Handling one event can queue another, such as a signal that leads to a rebuild and then a new
// layout, so a single pass may not be enough. It does not wait for time to pass: whatever depends
// on a timer, such as the scripted build's 5 ms loop, needs a QTRY check first.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one, and
// once for each data row. A slot ending in _data supplies the rows of the test it is named after.
class SandboxesViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void engineCardBeforeAndAfterTheFirstAnswer();
    void buildLogFollowsTheBuild();
    void showAllListsEveryContainer();
    void stopRemovesByIdAndAsksForOthersContainers();
    void logsSheetShowsTheLoadersText();
    void credentialsWarningAndHostHeader();
    void refreshLoopRunsOnlyWhileShown();
    void refreshArrowTurnsWhileRefreshing();
    void dockerfileSheetShowsTheAgentDockerfile();
    void startDockerGoesThroughPkexec_data();
    void startDockerGoesThroughPkexec();

private:
    SandboxesView *makePage();

    // The order of these members matters: they are destroyed from the last to the first, so the
    // page goes before the monitor it points to, and the monitor before the engine its callbacks
    // point to.
    std::unique_ptr<ScriptedEngine> m_engine;
    std::unique_ptr<DockerMonitor> m_monitor;
    FakeDesktopServices m_desktop;
    ServersRemote m_remote;
    // Ids passed to removeContainer, in order of the calls.
    QStringList m_removed;
    QString m_logText;
    int m_startRequests = 0;
    // The answer to a start request: no value means that the engine was started, a text is the
    // problem to show.
    std::optional<QString> m_startProblem;
    // One entry for each log request, as the id and the number of lines asked for, such as "a
    // 200".
    QStringList m_logRequests;
    std::unique_ptr<SandboxesView> m_page;
};

void SandboxesViewTest::init()
{
    m_engine = std::make_unique<ScriptedEngine>();
    m_monitor = std::make_unique<DockerMonitor>(m_engine->engine());
    m_removed.clear();
    m_logRequests.clear();
    m_desktop.calls.clear();
    m_remote.saved.clear();
}

// The page holds a plain pointer to the monitor, so it has to go first. The engine stays until
// init() replaces it, by which time no monitor uses it.
void SandboxesViewTest::cleanup()
{
    m_page.reset();
    m_monitor.reset();
}

// Builds a page on the fixture's fakes. The page belongs to m_page, so the returned pointer is
// good until cleanup() or the next makePage(). No model is set; tests that need one build their
// own context.
SandboxesView *SandboxesViewTest::makePage()
{
    SandboxesContext context;
    context.remote = &m_remote;
    context.docker = m_monitor.get();
    context.desktop = &m_desktop;
    context.removeContainer = [this](QString id) -> QCoro::Task<ShellResult> {
        m_removed << id;
        // Takes the container out of the scripted engine as well, so the next refresh no longer
        // lists it, as with a real removal.
        m_engine->containers.removeIf([&](const DockerContainer &c) { return c.id == id; });
        co_return ShellResult{0, {}, {}, false};
    };
    context.containerLogs = [this](QString id, int tail) -> QCoro::Task<QString> {
        m_logRequests << QStringLiteral("%1 %2").arg(id).arg(tail);
        co_return QString(m_logText);
    };
    context.startDocker = [this]() -> QCoro::Task<std::optional<QString>> {
        ++m_startRequests;
        co_return std::optional<QString>(m_startProblem);
    };
    // One hour, so a page that is shown refreshes once and then not again during the test. Any
    // later change comes from a refresh the test asks for.
    context.refreshIntervalMs = 3600000;
    m_page = std::make_unique<SandboxesView>(context);
    // Gives the widgets a real geometry although the page is not shown, since simulated clicks are
    // sent to positions within them.
    m_page->resize(1100, 900);
    return m_page.get();
}

void SandboxesViewTest::engineCardBeforeAndAfterTheFirstAnswer()
{
    // Nothing refreshes a page that is not shown: the card waits for the first answer.
    SandboxesView *page = makePage();
    QCOMPARE(pillText(page, "status"), "Checking…");
    QCOMPARE(page->findChild<QLabel *>("problem")->text(), "Looking for Docker…");
    // Starting the engine that fails says what failed and what to run instead, until the next try.
    m_startProblem = "Docker could not be started: pkexec is not installed. Start it from a terminal: sudo systemctl start docker";
    QTest::mouseClick(page->findChild<QPushButton *>("openDocker"), Qt::LeftButton);
    QTRY_COMPARE(page->findChild<QLabel *>("startProblem")->text(), *m_startProblem);
    QVERIFY(shown(page, "startProblem"));
    m_startProblem.reset();
    QTest::mouseClick(page->findChild<QPushButton *>("openDocker"), Qt::LeftButton);
    // Waits for the second request itself, because the first one's message may still be on the
    // card right after the click.
    QTRY_COMPARE(m_startRequests, 2);
    QTRY_VERIFY(!shown(page, "startProblem"));

    m_engine->info.error = "Docker daemon is not running.";
    // Runs the event loop until the refresh has ended; the page then needs settle() to take over
    // the new state.
    QCoro::waitFor(m_monitor->refresh());
    settle();
    QCOMPARE(pillText(page, "status"), "Unavailable");
    QCOMPARE(page->findChild<QLabel *>("problem")->text(), "Docker daemon is not running.");
    QVERIFY(!page->findChild<QPushButton *>("buildAgent")->isEnabled());
    QVERIFY(!page->findChild<QPushButton *>("buildBrowser")->isEnabled());

    // Three running of which one is ours, and one stopped of ours: 3 running, 2 of the app.
    m_engine->info = runningEngine();
    m_engine->containers = {container("a", "running", true), container("b", "running", false),
                            container("c", "running", false), container("d", "exited", true)};
    m_engine->images = {{"1", "corvane-agent", "dev", "1GB", "1 day ago"}};
    QCoro::waitFor(m_monitor->refresh());
    settle();
    auto *card = page->findChild<DockerEngineCard *>();
    QCOMPARE(pillText(card, "status"), "Running");
    QCOMPARE(rowValue(card, "Containers"), "3 running · 2 Plindor");
    QCOMPARE(rowValue(card, "Platform"), "Debian GNU/Linux 12");
    QVERIFY(!shown(page, "openDocker"));
    // Another tag of the agent image's repository does not make it ready.
    QCOMPARE(pillText(page, "agentStatus"), "Not built");
    QCOMPARE(page->findChild<QPushButton *>("buildAgent")->text(), "Build Image");
    QVERIFY(page->findChild<QPushButton *>("buildAgent")->isEnabled());
}

// Follows one failing build from its start to its end. The scripted build stays open until
// releaseBuild, so the test can feed it output in portions and look at the panel between them.
void SandboxesViewTest::buildLogFollowsTheBuild()
{
    m_engine->info = runningEngine();
    SandboxesView *page = makePage();
    QCoro::waitFor(m_monitor->refresh());
    settle();
    auto *log = page->findChild<BuildLogCard *>();
    // isHidden() reads the widget's own flag, which works here although the page itself is not yet
    // shown.
    QVERIFY(log->isHidden());

    m_engine->buildSucceeds = false;
    page->findChild<QPushButton *>("buildAgent")->click();
    QTRY_VERIFY(m_monitor->building());
    settle();
    QVERIFY(!log->isHidden());
    // An empty outcome stands for a build that is still going.
    QCOMPARE(log->outcome(), QString());
    QCOMPARE(page->findChild<QPushButton *>("buildAgent")->text(), "Building…");
    QVERIFY(!page->findChild<QPushButton *>("buildAgent")->isEnabled());
    QVERIFY(!page->findChild<QPushButton *>("buildBrowser")->isEnabled());
    // Reading the Dockerfile does not depend on the build, so this button stays usable while both
    // build buttons are off.
    QVERIFY(page->findChild<QPushButton *>("viewDockerfile")->isEnabled());
    QVERIFY(shown(page, "progress"));
    // Output is shown as written, markup characters and all.
    QVERIFY2(log->shownText().contains("#1 [internal] load **build** `definition` $HOME [1/2]"), qPrintable(log->shownText()));

    // New output is added at the end and followed while the user reads the end.
    page->show();
    QScrollBar *bar = log->output()->verticalScrollBar();
    // Eighty lines are more than the panel can show at once, which gives the scroll bar a range.
    // Without one, its value and maximum would both be 0 and the checks for following the end
    // would prove nothing.
    QStringList lines;
    for (int i = 0; i < 80; ++i)
        lines << QStringLiteral("step %1").arg(i);
    m_engine->moreLines = lines;
    QTRY_VERIFY(log->shownText().endsWith("step 79"));
    settle();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // Scrolled back up, the panel stays where the user put it while the build goes on.
    QVERIFY(test::turnWheel(log->output()->viewport(), log->output()->viewport()->rect().center(), 6));
    // The position is compared after more output arrives. It must lie above the end, or staying
    // put could not be told from following.
    const int position = bar->value();
    QVERIFY(position < bar->maximum());
    m_engine->moreLines = {"step 80", "step 81"};
    QTRY_VERIFY(log->shownText().endsWith("step 81"));
    settle();
    QCOMPARE(bar->value(), position);
    QVERIFY(log->shownText().startsWith("$ docker build")); // added to, not set anew
    // Back at the end, it follows again.
    // A wheel event moves a page at most: the user turns it until the end.
    for (int turns = 0; turns < 30 && bar->value() < bar->maximum(); ++turns)
        test::turnWheel(log->output()->viewport(), log->output()->viewport()->rect().center(), -3);
    // Checked before new output arrives, since the loop above also stops after 30 turns.
    QCOMPARE(bar->value(), bar->maximum());
    m_engine->moreLines = {"step 82"};
    QTRY_VERIFY(log->shownText().endsWith("step 82"));
    settle();
    QCOMPARE(bar->value(), bar->maximum());
    // Past the monitor's rolling window of lines the count stops growing: the panel still
    // follows the end at every update.
    QStringList many;
    for (int i = 83; i < DockerMonitor::maxBuildLogLines + 100; ++i)
        many << QStringLiteral("step %1").arg(i);
    m_engine->moreLines = many;
    QTRY_VERIFY(log->shownText().endsWith(many.last()));
    settle();
    QCOMPARE(m_monitor->buildLog().size(), DockerMonitor::maxBuildLogLines);
    QCOMPARE(bar->value(), bar->maximum());
    // With the window full, each new line drops the oldest one and the number of lines stays the
    // same. One line per round makes each update such a case.
    for (int i = 0; i < 3; ++i) {
        const QString line = QStringLiteral("late step %1").arg(i);
        m_engine->moreLines = {line};
        QTRY_VERIFY(log->shownText().endsWith(line));
        settle();
        QCOMPARE(bar->value(), bar->maximum());
    }

    m_engine->releaseBuild = true;
    // The build sees the release at its next 5 ms check, so its end has to be waited for.
    QTRY_VERIFY(!m_monitor->building());
    settle();
    QVERIFY(!log->isHidden());
    QCOMPARE(log->outcome(), "Failed");
    // The ended build's output stays, its last lines the monitor kept.
    QVERIFY(log->shownText().endsWith("late step 2\ndone"));
}

void SandboxesViewTest::showAllListsEveryContainer()
{
    m_engine->info = runningEngine();
    m_engine->containers = {container("b", "running", false), container("a", "running", true),
                            container("c", "exited", false), container("d", "exited", true)};
    // Index 1 is container "a", the first of the app's own, which is also the one changed further
    // down.
    m_engine->containers[1].cpu = "1.0%";
    SandboxesView *page = makePage();
    QCoro::waitFor(m_monitor->refresh());
    settle();
    // A QPointer turns null when its object is deleted, so a card that was rebuilt instead of
    // updated shows up as null and not as a dangling pointer.
    QPointer<ContainersCard> card = page->findChild<ContainersCard *>();
    // Reads the rows anew at each call and returns their ids in the order shown. The filtered list
    // keeps the engine's order: from b, a, c, d remain a and d.
    auto ids = [card] {
        QStringList shown;
        for (QWidget *row : card->rows())
            shown << row->property("containerId").toString();
        return shown;
    };
    QCOMPARE(ids(), (QStringList{"a", "d"}));
    // Taken before the switch is turned on and off, so the checks below also prove that this row
    // outlives both changes of the list.
    QPointer<QWidget> rowA = card->rows().first();
    page->findChild<ToggleSwitch *>("showAll")->click();
    settle();
    QVERIFY(page->showAll());
    QCOMPARE(ids(), (QStringList{"b", "a", "c", "d"}));
    page->findChild<ToggleSwitch *>("showAll")->click();
    settle();
    QCOMPARE(ids(), (QStringList{"a", "d"}));

    // A refresh that changes a row's figures updates that row in place: the pointer's hover and
    // a button's focus stay where they were.
    QPointer<QPushButton> build = page->findChild<QPushButton *>("buildAgent");
    m_engine->containers[1].status = "Up 3 minutes";
    m_engine->containers[1].cpu = "7.5%";
    QCoro::waitFor(m_monitor->refresh());
    settle();
    // Tests for deletion first, because the lines below use these pointers.
    QVERIFY(card && build && rowA);
    QCOMPARE(page->findChild<ContainersCard *>(), card.data());
    QCOMPARE(page->findChild<QPushButton *>("buildAgent"), build.data()); // nothing of the image card changed
    QCOMPARE(card->rows().first(), rowA.data());
    QCOMPARE(rowA->findChild<ElidedLabel *>("detail")->fullText(), QString("corvane-agent:latest · Up 3 minutes"));
    QCOMPARE(rowA->findChild<QWidget *>("cpu")->findChild<QLabel *>("value")->text(), QString("7.5%"));

    // The engine still answers as running, so this is the empty list and not the card for a
    // missing Docker.
    m_engine->containers.clear();
    QCoro::waitFor(m_monitor->refresh());
    settle();
    QVERIFY(page->findChild<QWidget *>("empty")->isVisibleTo(page));
    QVERIFY(card->rows().isEmpty());
    // The empty state names the containers' pattern on one line of its own at any width: it
    // never breaks at a hyphen ("corvane-" at a line's end).
    QLabel *message = nullptr;
    for (QLabel *label : page->findChild<QWidget *>("empty")->findChildren<QLabel *>())
        if (label->text().contains(QStringLiteral("container named")))
            message = label;
    QVERIFY(message);
    // Laid out as the label lays it out: wrapping at word boundaries.
    QTextDocument document;
    document.setDefaultFont(message->font());
    // The default margin would take room from the text and make the lines break at other widths
    // than those in the loop.
    document.setDocumentMargin(0);
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(wrapping);
    document.setHtml(message->text());
    // U+2060 is the word joiner, an invisible character that forbids a line break where it stands.
    // It is taken out here so that the comparison covers only the visible text.
    QCOMPARE(document.toPlainText().remove(QChar(0x2060)), QStringLiteral("Set docker.enabled: true in a project's WORKFLOW.md. Each dispatched issue "
                                                                           "gets a container named corvane-<project>-<issue>."));
    // From the narrowest the label gets (its longest word) to its widest.
    for (int width = message->minimumSizeHint().width(); width <= 400; width += 3) {
        document.setTextWidth(width);
        document.size(); // lays the document out at that width
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                const QTextLine line = block.layout()->lineAt(i);
                // A line knows only its start and length within the block, so its text is cut from
                // the block's. Trimming drops the space at which the line was wrapped, which would
                // otherwise hide a hyphen at the end.
                const QString text = block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed();
                // A break inside "corvane-<project>-<issue>" leaves a hyphen at the end of one
                // line or a placeholder at the start of the next; either one fails, and the
                // message gives the width and the line.
                QVERIFY2(!text.endsWith(QLatin1Char('-')) && !text.startsWith(QStringLiteral("<project>"))
                             && !text.startsWith(QStringLiteral("<issue>")),
                         qPrintable(QStringLiteral("%1 px: \"%2\"").arg(width).arg(text)));
            }
    }
}

void SandboxesViewTest::stopRemovesByIdAndAsksForOthersContainers()
{
    m_engine->info = runningEngine();
    m_engine->containers = {container("ours", "running", true), container("theirs", "running", false)};
    SandboxesView *page = makePage();
    QCoro::waitFor(m_monitor->refresh());
    settle();
    // Without this, "theirs" would have no row and so no button to press.
    page->findChild<ToggleSwitch *>("showAll")->click();
    settle();
    // Searches the page at each call because the rows change when a container goes. Null means
    // that no row has this id, which is also how the test sees that a row is gone.
    auto stopButton = [page](const QString &id) -> QPushButton * {
        for (QWidget *row : page->findChildren<QWidget *>("container"))
            if (row->property("containerId") == id)
                return row->findChild<QPushButton *>("stop");
        return nullptr;
    };

    // Ours goes at once, by its id, and the list follows.
    QSignalSpy stopped(page, &SandboxesView::stopFinished);
    QTest::mouseClick(stopButton("ours"), Qt::LeftButton);
    QTRY_COMPARE(stopped.size(), 1);
    QCOMPARE(m_removed, QStringList{"ours"});
    settle();
    QVERIFY(!stopButton("ours"));

    // Another program's container asks first; cancelling keeps it.
    QTest::mouseClick(stopButton("theirs"), Qt::LeftButton);
    // The question is there as soon as the click returns, so no waiting is needed.
    QVERIFY(page->confirmation());
    QVERIFY(page->confirmation()->isVisible());
    page->confirmation()->findChild<QPushButton *>("cancel")->click();
    settle();
    QCOMPARE(m_removed, QStringList{"ours"});
    QTest::mouseClick(stopButton("theirs"), Qt::LeftButton);
    page->confirmation()->findChild<QPushButton *>("confirm")->click();
    // The count went from 1 to 2 through the confirmed stop alone; the cancelled one emitted
    // nothing that was counted.
    QTRY_COMPARE(stopped.size(), 2);
    QCOMPARE(m_removed, (QStringList{"ours", "theirs"}));
}

void SandboxesViewTest::logsSheetShowsTheLoadersText()
{
    m_engine->info = runningEngine();
    m_engine->containers = {container("a", "running", true)};
    SandboxesView *page = makePage();
    QCoro::waitFor(m_monitor->refresh());
    settle();
    // Blank output counts as none: spaces and line breaks alone bring up the explanation instead
    // of an empty sheet.
    m_logText = " \n\n ";
    QTest::mouseClick(page->findChild<QWidget *>("container")->findChild<QPushButton *>("logs"), Qt::LeftButton);
    ContainerLogsSheet *sheet = page->logsSheet();
    QVERIFY(sheet);
    QTRY_COMPARE(sheet->logs(), "(no output — agent stdio is captured by Plindor; see the session transcript)");
    QCOMPARE(m_logRequests, QStringList{"a 200"});

    // Refresh replaces the text; markup in it stays as written.
    m_logText = "<b>not bold</b> **nor this**\nError: No such container: a\n";
    // Created after the first load has ended, so the one signal it counts comes from the refresh
    // button.
    QSignalSpy loaded(sheet, &ContainerLogsSheet::loaded);
    sheet->findChild<QPushButton *>("refresh")->click();
    QTRY_COMPARE(loaded.size(), 1);
    // The whole text is compared, with its tags and the line break at its end, and an error
    // message from Docker is treated like any other output.
    QCOMPARE(sheet->logs(), m_logText);
    sheet->findChild<QPushButton *>("done")->click();
    QTRY_VERIFY(!page->logsSheet());
}

// Builds its own context because the warning depends on the credentials in a model. The page is
// declared after the fixture, so it is destroyed before the model it uses.
void SandboxesViewTest::credentialsWarningAndHostHeader()
{
    ShellModelFixture fixture;
    SandboxesContext context;
    context.model = fixture.model.get();
    context.remote = &m_remote;
    context.docker = m_monitor.get();
    context.removeContainer = [](QString) -> QCoro::Task<ShellResult> { co_return ShellResult{}; };
    context.containerLogs = [](QString, int) -> QCoro::Task<QString> { co_return QString(); };
    SandboxesView page(context);
    settle();
    QVERIFY(shown(&page, "warning"));
    QCOMPARE(page.findChild<QLabel *>("warning")->text(),
             "Containers need an Anthropic API key or Claude OAuth token (Settings → Credentials).");
    QVERIFY(page.findChild<QWidget *>("hostHeader")->isHidden());

    // The key goes into the fixture's secrets and not to the page, which has to notice the change
    // by itself.
    fixture.secrets->setAnthropicAPIKey("sk-test");
    settle();
    QVERIFY(!shown(&page, "warning"));

    // The header naming this computer appears only once there is another one to tell it from:
    // hidden with no saved server, shown with one.
    m_remote.saved = {ServerFacts{QUuid::createUuid(), "build box", std::nullopt}};
    Q_EMIT m_remote.changed();
    settle();
    QVERIFY(!page.findChild<QWidget *>("hostHeader")->isHidden());
    QCOMPARE(page.findChild<QWidget *>("hostHeader")->findChild<QLabel *>("title")->text(), "This computer");
}

void SandboxesViewTest::refreshLoopRunsOnlyWhileShown()
{
    SandboxesContext context;
    context.docker = m_monitor.get();
    // Short enough for several rounds within the test, unlike the hour that makePage() sets.
    context.refreshIntervalMs = 10;
    context.removeContainer = [](QString) -> QCoro::Task<ShellResult> { co_return ShellResult{}; };
    context.containerLogs = [](QString, int) -> QCoro::Task<QString> { co_return QString(); };
    auto page = std::make_unique<SandboxesView>(context);
    // Building the page must not ask the engine anything; the loop starts when the page is shown.
    QCOMPARE(m_engine->infoCalls, 0);
    page->show();
    QTRY_VERIFY(m_engine->infoCalls >= 3);
    page->hide();
    settle();
    QVERIFY(!page->refreshLoopRunning());
    // Taken after settle(), so that a request made just before hiding is not held against the
    // loop. The 60 ms below would have room for about six rounds.
    const int calls = m_engine->infoCalls;
    QTest::qWait(60);
    QCOMPARE(m_engine->infoCalls, calls);
    // A page gone while a refresh is under way leaves the monitor working.
    page->show();
    page.reset();
    QCoro::waitFor(m_monitor->refresh());
}

// Holds the engine's answer to keep one refresh under way for as long as the test needs, then lets
// it go and checks that the arrow comes to rest.
void SandboxesViewTest::refreshArrowTurnsWhileRefreshing()
{
    // The switch is static and so shared by the tests in this process, which is why the test sets
    // it back at its end.
    AnimationTicker::setAnimatesOffscreen(true);
    SandboxesView *page = makePage();
    page->show();
    // Showing the page starts a refresh of its own. It has to be over before the answer is held,
    // so that the turning seen below comes from the button.
    QTRY_VERIFY(m_monitor->checkedOnce());
    QVERIFY(!page->refreshTurning());
    m_engine->holdInfo = true;
    page->findChild<QPushButton *>("refresh")->click();
    QVERIFY(m_monitor->isRefreshing());
    QVERIFY(page->refreshTurning());
    // The same arrow, turned further on every frame; pressing again neither stops nor restarts it.
    QTRY_VERIFY(page->refreshAngle() > 0);
    // An icon's cache key changes when its contents do, so a new key shows that another frame was
    // drawn.
    const qint64 before = page->findChild<QPushButton *>("refresh")->icon().cacheKey();
    page->findChild<QPushButton *>("refresh")->click();
    QTRY_VERIFY(page->findChild<QPushButton *>("refresh")->icon().cacheKey() != before);
    QVERIFY(page->refreshTurning());
    m_engine->holdInfo = false;
    QTRY_VERIFY(!m_monitor->isRefreshing());
    QVERIFY(!page->refreshTurning());
    // At rest the arrow is back upright and does not stop at the angle it had reached.
    QCOMPARE(page->refreshAngle(), 0.0);
    AnimationTicker::setAnimatesOffscreen(false);
}

void SandboxesViewTest::dockerfileSheetShowsTheAgentDockerfile()
{
    SandboxesView *page = makePage();
    page->findChild<QPushButton *>("viewDockerfile")->click();
    QVERIFY(page->dockerfileSheet());
    QCOMPARE(page->dockerfileSheet()->findChild<QPlainTextEdit *>("dockerfile")->toPlainText(), agentDockerfile());
    // A route to another page gives no sandboxes page, even with an empty context.
    QVERIFY(!sandboxesPage(Route{Route::Page::activity}, {}, nullptr));
}

PLINDOR_GUI_TEST_MAIN(SandboxesViewTest)
// The application's own way of starting the engine: pkexec runs systemctl, and what either
// answers reaches the card.
void SandboxesViewTest::startDockerGoesThroughPkexec_data()
{
    QTest::addColumn<QString>("pkexec");    // the fake's body; empty: none on PATH
    QTest::addColumn<QString>("systemctl"); // what systemctl does when pkexec runs it
    QTest::addColumn<QString>("problem");   // empty: started
    // Added to each expected problem, since a failed start also tells the user how to do it by
    // hand.
    const QString instead = QStringLiteral(" Start it from a terminal: sudo systemctl start docker");
    QTest::newRow("no pkexec") << QString() << QString()
                               << "Docker could not be started: pkexec is not installed." + instead;
    // The fake stops with status 126 before it runs anything, so systemctl must not be called in
    // this row.
    QTest::newRow("password not given") << "exit 126" << QString()
                                        << "Docker could not be started: the administrator's password was not given." + instead;
    // pkexec runs its command by a fixed PATH of its own: the fake runs the fake systemctl.
    const QString runSystemctl = QStringLiteral("[ \"$1\" = systemctl ] || exit 127; shift; exec \"$(dirname \"$0\")/systemctl\" \"$@\"");
    QTest::newRow("systemctl fails") << runSystemctl
                                     << "echo 'Failed to start docker.service: Unit docker.service not found.' >&2; exit 5"
                                     << "Docker could not be started: Failed to start docker.service: Unit docker.service not found."
            + instead;
    QTest::newRow("started") << runSystemctl << "exit 0" << QString();
}

void SandboxesViewTest::startDockerGoesThroughPkexec()
{
    QFETCH(QString, pkexec);
    QFETCH(QString, systemctl);
    QFETCH(QString, problem);
    ShellModelFixture app;
    test::FakeExecutables fakes;
    // The fake is there in each row, also where it must not run, so that an unexpected call is
    // recorded and does not reach the host's systemctl.
    fakes.addScript(QStringLiteral("systemctl"), systemctl.isEmpty() ? QStringLiteral("exit 0") : systemctl);
    if (pkexec.isEmpty()) {
        app.env.setVariable("PATH", fakes.binDirectory()); // the host's own pkexec stays out of reach
        // Unless it is in one of the application's tool folders, which a lookup also searches.
        if (findExecutable(QStringLiteral("pkexec"), childEnvironment(LoginEnvironment::knownNow())))
            QSKIP("this machine's pkexec is in the application's tool folders");
    } else
        fakes.addScript(QStringLiteral("pkexec"), pkexec);
    // The real desktop services, unlike m_desktop in the other tests.
    SystemDesktopServices desktop;
    // Takes the application's own callbacks, startDocker among them. Only the monitor and the
    // interval are replaced below, so the click goes through the code that the user's click does.
    SandboxesContext context = SandboxesContext::of(*app.model, m_remote, desktop);
    // An engine that is down, so that the card offers to start it.
    m_engine->info.error = "Cannot connect to the Docker daemon.";
    context.docker = m_monitor.get();
    context.refreshIntervalMs = 3600000;
    // Refreshed before the page exists, so the page finds the engine's failure when it is built.
    QCoro::waitFor(m_monitor->refresh());
    SandboxesView page(context);
    page.resize(1100, 900);
    settle();

    auto *start = page.findChild<QPushButton *>("openDocker");
    QVERIFY(start && start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    // The button can be used again once the attempt has ended, and the result is read only after
    // that.
    QTRY_VERIFY(start->isEnabled());
    settle();
    auto *shownProblem = page.findChild<QLabel *>("startProblem");
    if (problem.isEmpty()) {
        QVERIFY(!shown(&page, "startProblem"));
    } else {
        QVERIFY(shown(&page, "startProblem"));
        QCOMPARE(shownProblem->text(), problem);
    }
    const QList<test::FakeInvocation> calls = fakes.invocations(QStringLiteral("systemctl"));
    // Only the rows whose pkexec passes the command on contain this word. There one call is
    // expected, with the arguments left after the shift; in the other rows systemctl must stay
    // untouched.
    if (pkexec.contains(QLatin1String("systemctl"))) {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().args, (QStringList{"start", "docker.service"}));
    } else {
        QVERIFY(calls.isEmpty());
    }
}

#include "tst_sandboxesview.moc"
