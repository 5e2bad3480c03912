/*
 * Drives a session's browser button from the click to the bridge, with a fake process at the far
 * end. The test first puts a factory for openers into the shared BrowserExecPaths, then passes the
 * context to provideLiveBrowser, and only then builds the views from that context. The hook and
 * the opened windows outlive the test function, so they are cleared between tests.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "AgentsFixture.h"
#include "browser/BrowserControl.h"
#include "browser/FakeBridgeProcess.h"
#include "support/TestMain.h"
#include "ui/agents/AgentsBrowser.h"
#include "ui/agents/SessionView.h"
#include "ui/browser/BrowserWindow.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using A = SessionButton::Action;

namespace {

// The test gets no pointer to the window a click opens, so it searches the application's top-level
// widgets. Hidden windows that still exist are counted too.
QList<BrowserWindow *> browserWindows()
{
    QList<BrowserWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<BrowserWindow *>(widget))
            windows.append(window);
    return windows;
}

} // namespace

class AgentsBrowserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function, also after a failed check. The hook captured
    // that function's locals by reference, so it is dropped before the windows are deleted and
    // nothing they do on the way out can call it.
    void cleanup()
    {
        BrowserExecPaths::shared().server = nullptr;
        qDeleteAll(browserWindows());
    }

    // The app's wiring: a server run sharing its browser shows the button, and clicking it
    // twice opens one window whose session reaches the run's bridge through the browser control.
    void browserButtonOpensOneWindowOnTheRunsBridge()
    {
        AgentsFixture f;
        f.addProject("mirror");
        Orchestrator *mirror = f.orchestrator(0);
        mirror->remote = std::make_shared<FakeProjectLink>();
        f.setRunning(mirror, {"S-1", "S-2"});
        mirror->running().value("id-S-1")->setRemoteBrowser(true);

        auto bridge = std::make_shared<test::FakeBridgeProcess>();
        int bridgesOpened = 0;
        QStringList openedFor;
        BrowserExecPaths::shared().server = [&](Orchestrator &, const QString &issueId) -> std::optional<LiveBrowserTarget::Opener> {
            openedFor << issueId;
            // The outer function records who asked, while this opener counts actual openings, so a
            // mere lookup does not raise bridgesOpened. The bridge is captured by value and stays
            // alive as long as the opener does.
            return LiveBrowserTarget::Opener([&bridgesOpened, bridge]() {
                ++bridgesOpened;
                return Result<std::shared_ptr<AgentProcess>, QString>(std::shared_ptr<AgentProcess>(bridge));
            });
        };

        AgentsContext context = f.context();
        provideLiveBrowser(context, [&f](const QUuid &id) { return f.model->orchestratorFor(id); });

        // The control case: S-2 has the same project and context but was never marked as sharing a
        // browser.
        SessionView without(mirror->running().value("id-S-2"), mirror, context);
        QVERIFY(!without.action(A::browser));

        SessionView view(mirror->running().value("id-S-1"), mirror, context);
        QToolButton *button = view.action(A::browser);
        QVERIFY(button);
        button->click();
        button->click();
        QTRY_COMPARE(bridgesOpened, 1);
        const QList<BrowserWindow *> windows = browserWindows();
        QCOMPARE(windows.size(), 1);
        QVERIFY(windows.first()->isVisible());
        QVERIFY(windows.first()->windowTitle().contains("S-1"));
        QVERIFY(openedFor.contains("id-S-1"));
        mirror->remote.reset();
    }
};

PLINDOR_GUI_TEST_MAIN(AgentsBrowserTest)
#include "tst_agentsbrowser.moc"
