/*
 * Drives the browser window, its canvas and its decision functions against a scripted bridge, and
 * checks both what is shown and what is written back. Tests that need a picture follow one path:
 * the bridge says ready, a page is announced, the session attaches to it as "S", and then a frame
 * turns the session Live. Each step is awaited before the next, since the session works through
 * the event loop. Windows from openOrRaise live on the heap in a registry shared by all tests, so
 * a test has to close its own; the others are locals and go with their scope.
 */
#include "FakeBrowserSource.h"
#include "browser/LiveBrowserSession.h"
#include "support/ContrastAudit.h"
#include "support/DarkPalette.h"
#include "support/TestImages.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/browser/BrowserCanvas.h"
#include "ui/browser/BrowserWindow.h"
#include "ui/browser/BrowserWindowLogic.h"
#include "ui/browser/CanvasInput.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/Spinner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

QByteArray jpeg(int width, int height)
{
    return test::solidImage(width, height, Qt::darkGreen, "JPEG");
}

// Two tests pass this key to openOrRaise. A window left open by the first would be raised in the
// second, still tied to a bridge that is gone.
const BrowserWindowID key{QUuid::createUuid(), QStringLiteral("id-12"), QStringLiteral("CRV-12")};

QString pageCreated(const QString &id, const QString &title)
{
    return JSONValue{{QStringLiteral("method"), JSONValue("Target.targetCreated")},
                     {QStringLiteral("params"),
                      JSONValue{{QStringLiteral("targetInfo"),
                                 JSONValue{{QStringLiteral("type"), JSONValue("page")}, {QStringLiteral("targetId"), id},
                                           {QStringLiteral("title"), title}, {QStringLiteral("url"), QStringLiteral("http://app.test/") + id}}}}}}
        .jsonText();
}

// Only the frame number changes between calls; picture and size stay the same, so a run of these
// frames changes nothing but the fact that frames arrive.
QString screencastFrame(int number)
{
    return JSONValue{{QStringLiteral("method"), JSONValue("Page.screencastFrame")},
                     {QStringLiteral("sessionId"), JSONValue("S")},
                     {QStringLiteral("params"),
                      JSONValue{{QStringLiteral("sessionId"), number},
                                {QStringLiteral("data"), QString::fromLatin1(jpeg(160, 120).toBase64())},
                                {QStringLiteral("metadata"), JSONValue{{QStringLiteral("deviceWidth"), 160}, {QStringLiteral("deviceHeight"), 120}}}}}}
        .jsonText();
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase once before them. All
// share one process, so the clipboard, the animation ticker and the window registry carry over
// from one test to the next.
class BrowserWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Spinners are watched on the offscreen platform as if on a display.
    void initTestCase() { AnimationTicker::setAnimatesOffscreen(true); }
    void canvasGeometryAndKeys()
    {
        using namespace CanvasInput;
        // The page is fitted whole and centred: 1600 by 1200 into 800 by 800 scales by the smaller
        // ratio, 0.5, to 800 by 600, and the 200 left over in height become two bars of 100.
        QCOMPARE(imageRect(QSizeF(800, 800), QSizeF(1600, 1200)), QRectF(0, 100, 800, 600));
        // Takes off the bar, then undoes the scale: x is 400 / 0.5 = 800 and y is (400 - 100) /
        // 0.5 = 600.
        QCOMPARE(pagePoint(QPointF(400, 400), QSizeF(800, 800), QSizeF(1600, 1200)), QPointF(800, 600));
        // y = 50 lies in the upper bar, which ends at 100, so there is no page point to give.
        QVERIFY(!pagePoint(QPointF(400, 50), QSizeF(800, 800), QSizeF(1600, 1200)));
        // The right edge is outside: x = 800 would map to 1600, one past the page's last column,
        // 1599.
        QVERIFY(!pagePoint(QPointF(800, 400), QSizeF(800, 800), QSizeF(1600, 1200)));

        // With Control held Qt delivers a control character as text. The description names the
        // plain key instead and has no text, so the page sees a shortcut and no typed character.
        // Control counts as 2 in the modifiers and Shift, below, as 8.
        QCOMPARE(describeKey(Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier),
                 (KeyDescription{QStringLiteral("a"), QStringLiteral("KeyA"), 65, std::nullopt, 2}));
        QCOMPARE(describeKey(Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier),
                 (KeyDescription{QStringLiteral("A"), QStringLiteral("KeyA"), 65, QStringLiteral("A"), 8}));
        // The keypad shows in the code, NumpadEnter, and not in the modifiers, which stay 0.
        QCOMPARE(describeKey(Qt::Key_Return, QStringLiteral("\r"), Qt::KeypadModifier, true),
                 (KeyDescription{QStringLiteral("Enter"), QStringLiteral("NumpadEnter"), 13, QStringLiteral("\r"), 0}));
        QCOMPARE(describeKey(Qt::Key_Left, {}, Qt::ControlModifier),
                 (KeyDescription{QStringLiteral("ArrowLeft"), QStringLiteral("ArrowLeft"), 37, std::nullopt, 2}));
        // A minus gets no code name and key number 0, yet its text is kept, so the character can
        // still be typed.
        QCOMPARE(describeKey(Qt::Key_Minus, QStringLiteral("-"), Qt::NoModifier),
                 (KeyDescription{QStringLiteral("-"), QString(), 0, QStringLiteral("-"), 0}));
        QCOMPARE(describeKey(Qt::Key_Space, QStringLiteral(" "), Qt::NoModifier),
                 (KeyDescription{QStringLiteral(" "), QStringLiteral("Space"), 32, QStringLiteral(" "), 0}));
        // With false as the second argument the params leave out the text, although x is a
        // printable key.
        QVERIFY(!keyEventParams(*describeKey(Qt::Key_X, QStringLiteral("x"), Qt::NoModifier), false).contains(QStringLiteral("text")));
        QVERIFY(isApplicationShortcut(Qt::Key_W, Qt::ControlModifier));
        // Ctrl+W belongs to the application, but the same key with Shift added does not, so the
        // modifiers have to match and not merely include Control.
        QVERIFY(!isApplicationShortcut(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier));
    }

    void windowDecisions()
    {
        using namespace BrowserWindowLogic;
        using Kind = LiveBrowserSession::State::Kind;
        QCOMPARE(windowTitle(QStringLiteral("CRV-12")), QStringLiteral("Browser · CRV-12"));
        QVERIFY(!canTakeControl({Kind::Connecting, {}}));
        QVERIFY(canTakeControl({Kind::Live, {}}));
        QVERIFY(!canTakeControl(LiveBrowserSession::State::ended(QStringLiteral("x"))));
        QCOMPARE(overlay(LiveBrowserSession::State::ended(QStringLiteral("gone")), false)->text, QStringLiteral("Browser session ended: gone"));
        // Once there is a frame, an ended session gets no overlay, so the last picture stays in
        // view; the reason is then told by the state label, checked below.
        QVERIFY(!overlay(LiveBrowserSession::State::ended(QStringLiteral("gone")), true));
        QCOMPARE(stateLabel({Kind::Live, {}}, true).text, QStringLiteral("In control"));
        // The end outranks control: the label says Ended even though the second argument still
        // claims control.
        QCOMPARE(stateLabel(LiveBrowserSession::State::ended(QStringLiteral("gone")), true).text, QStringLiteral("Ended: gone"));
        // The pages' last values run 3, 1, 2 in this list, while the menu items are expected in
        // the order 1, 2, 3. The page "b" has an empty title, so its address has to stand in for
        // it.
        const QList<BrowserPage> pages{{QStringLiteral("b"), QString(), QStringLiteral("http://b.test/"), 3},
                                       {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("http://a.test/"), 1},
                                       {QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("http://c.test/"), 2}};
        QCOMPARE(tabsMenuTitle(pages), QStringLiteral("3 tabs"));
        // A single page leaves nothing to switch to, so there is no menu title at all.
        QVERIFY(!tabsMenuTitle(pages.mid(0, 1)));
        // The second argument names the current page, and that item alone gets the checkmark in
        // place of the doc icon.
        QCOMPARE(tabItems(pages, QStringLiteral("b")),
                 (QList<TabItem>{{QStringLiteral("A"), QStringLiteral("doc"), QStringLiteral("a")},
                                 {QStringLiteral("C"), QStringLiteral("doc"), QStringLiteral("c")},
                                 {QStringLiteral("http://b.test/"), QStringLiteral("checkmark"), QStringLiteral("b")}}));
        QCOMPARE(waitingText(true, QStringLiteral("browser_click")), QStringLiteral("The agent is waiting to run browser_click"));
        QVERIFY(!waitingText(false, QStringLiteral("browser_click")));
    }

    void showsFramesAndSendsMappedInput()
    {
        FakeSource fake;
        BrowserWindow *window = BrowserWindow::openOrRaise(key, fake.source());
        // The same key gives back the same window, and the count of 1 shows that the source wasn't
        // asked for a second session.
        QCOMPARE(BrowserWindow::openOrRaise(key, fake.source()), window);
        QCOMPARE(fake.opened, 1);
        QCOMPARE(window->windowTitle(), QStringLiteral("Browser · CRV-12"));
        LiveBrowserSession *session = window->session();
        QVERIFY(session);

        fake.bridge->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        fake.bridge->out(QStringLiteral("{\"method\":\"Target.targetCreated\",\"params\":{\"targetInfo\":{\"type\":\"page\",\"targetId\":\"P\",\"title\":\"Home\",\"url\":\"http://app.test/\"}}}"));
        // The attach reply must have arrived first, since the frame below is addressed to the
        // session "S" that it names.
        QVERIFY(waitUntil([&] { return session->pageSession().has_value(); }));
        fake.bridge->out(JSONValue{{QStringLiteral("method"), JSONValue("Page.screencastFrame")},
                                   {QStringLiteral("sessionId"), JSONValue("S")},
                                   {QStringLiteral("params"),
                                    JSONValue{{QStringLiteral("sessionId"), 1},
                                              {QStringLiteral("data"), QString::fromLatin1(jpeg(1600, 1200).toBase64())},
                                              {QStringLiteral("metadata"), JSONValue{{QStringLiteral("deviceWidth"), 1600}, {QStringLiteral("deviceHeight"), 1200}}}}}}
                             .jsonText());
        QVERIFY(waitUntil([&] { return session->state().kind == LiveBrowserSession::State::Kind::Live; }));
        BrowserCanvas *canvas = window->canvas();
        QVERIFY(waitUntil([&] { return canvas->isVisible(); }));

        // Watching: a click sends nothing.
        canvas->setFixedSize(800, 800);
        // The mouse points below count on this size: the 1600 by 1200 frame is then drawn at half
        // scale with bars of 100 above and below.
        QVERIFY(waitUntil([&] { return canvas->size() == QSize(800, 800); }));
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QVERIFY(fake.sent(QStringLiteral("Input.dispatchMouseEvent")).isEmpty());

        // The first button found is only a starting value; the loop replaces it with the one
        // labelled Take Control.
        auto *take = window->findChild<QPushButton *>(QString(), Qt::FindChildrenRecursively);
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->text() == u"Take Control")
                take = button;
        QVERIFY(take->isEnabled());
        take->click();
        // FakeSource sends nothing back for this line, so the canvas has to become interactive
        // without a status from the bridge.
        QVERIFY(fake.bridge->written.contains(QStringLiteral(R"j({"corvane":"take"})j")));
        QVERIFY(waitUntil([&] { return canvas->isInteractive(); }));

        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 50)); // the black bar
        const QList<JSONValue> mouse = fake.sent(QStringLiteral("Input.dispatchMouseEvent"));
        // Two events and not four: the press and release at (400, 400) count, while the click at y
        // = 50 falls in the bar and is dropped in both halves.
        QCOMPARE(mouse.size(), 2);
        // The canvas point (400, 400) arrives as page point (800, 600), the same sum as in
        // canvasGeometryAndKeys. The bit in buttons is set because the left button is down during
        // the press.
        QCOMPARE(mouse[0].jsonText(), QStringLiteral(R"j({"button":"left","buttons":1,"clickCount":1,"modifiers":0,"type":"mousePressed","x":800,"y":600})j"));
        QCOMPARE(mouse[1].lookup(QStringLiteral("type"))->toString(), QStringLiteral("mouseReleased"));

        QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(canvas, Qt::Key_B, Qt::ShiftModifier);
        const QList<JSONValue> keys = fake.sent(QStringLiteral("Input.dispatchKeyEvent"));
        // Only the first and the last event are looked at, so the exact number is left open.
        QVERIFY(keys.size() >= 2);
        // The whole object is compared, which also proves that no text member goes along with
        // Ctrl+A.
        QCOMPARE(keys[0].jsonText(), QStringLiteral(R"j({"code":"KeyA","key":"a","modifiers":2,"nativeVirtualKeyCode":65,"type":"keyDown","windowsVirtualKeyCode":65})j"));
        QVERIFY2(keys.last().jsonText().contains(QStringLiteral(R"j("code":"KeyB")j")), qPrintable(keys.last().jsonText()));

        // Tab and Shift+Tab move through the page's fields; the canvas keeps the keyboard, so a
        // Space after them goes to the page too, not to a toolbar button.
        QCOMPARE(window->focusWidget(), canvas);
        // Marks where the earlier key events end, so that mid() below leaves just those of Tab,
        // Shift+Tab and Space.
        const qsizetype keysBefore = fake.sent(QStringLiteral("Input.dispatchKeyEvent")).size();
        // Keys go to whichever widget has the focus, not straight to the canvas. If Tab moved the
        // focus, the following keys would land on another widget, as they would for a user.
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QCOMPARE(window->focusWidget(), canvas);
        QTest::keyClick(window->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(window->focusWidget(), canvas);
        QTest::keyClick(window->focusWidget(), Qt::Key_Space);
        const QList<JSONValue> tabs = fake.sent(QStringLiteral("Input.dispatchKeyEvent")).mid(keysBefore);
        // Three keys with a down and an up each make 6 events, so the even indexes 0, 2 and 4 are
        // the key-downs.
        QCOMPARE(tabs.size(), 6);
        QCOMPARE(tabs[0].jsonText(), QStringLiteral(R"j({"code":"Tab","key":"Tab","modifiers":0,"nativeVirtualKeyCode":9,"type":"keyDown","windowsVirtualKeyCode":9})j"));
        // Qt reports Shift+Tab as a key of its own, Backtab; the page must get it as Tab with the
        // Shift bit, 8.
        QCOMPARE(tabs[2].jsonText(), QStringLiteral(R"j({"code":"Tab","key":"Tab","modifiers":8,"nativeVirtualKeyCode":9,"type":"keyDown","windowsVirtualKeyCode":9})j"));
        QCOMPARE(tabs[4].lookup(QStringLiteral("code"))->toString(), QStringLiteral("Space"));
        QVERIFY(session->inControl());
        // A Space on a focused toolbar button would press it. That no release line was written
        // shows, with inControl() above, that control wasn't given up on the way.
        QVERIFY(!fake.bridge->written.join(u'\n').contains(QStringLiteral(R"j("corvane":"release")j")));

        // The banner names no platform's dialogs.
        QStringList banner;
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("can be faked")))
                banner << label->text();
        // A short phrase finds the label, then the list comparison pins the full wording and that
        // exactly one label carries it.
        QCOMPARE(banner, QStringList{QStringLiteral("Anything you type is visible to the agent: use test accounts, not your own passwords. "
                                                    "This is a picture from the sandbox: the address and anything that looks like a "
                                                    "system dialog can be faked.")});

        QGuiApplication::clipboard()->setText(QStringLiteral("pasted text"));
        QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
        // Ctrl+V is turned into one Input.insertText request, so a paste travels as text and not
        // as a key press that the page would have to interpret.
        QCOMPARE(fake.sent(QStringLiteral("Input.insertText")).size(), 1);

        QWheelEvent wheel(QPointF(400, 400), canvas->mapToGlobal(QPointF(400, 400)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &wheel);
        const QList<JSONValue> wheels = fake.sent(QStringLiteral("Input.dispatchMouseEvent"));
        // One wheel notch is 120 in Qt, positive when turned away from the user, while a page's
        // deltaY grows downwards. So the sign flips and the step is divided by 3: 120 becomes -40.
        QCOMPARE(wheels.last().lookup(QStringLiteral("deltaY"))->doubleValue(), -40.0);

        // Closing while in control hands back with the closing note.
        QPointer<BrowserWindow> guard(window);
        window->close();
        // Read straight after close() with no waiting, so the note has to be written during the
        // close itself and be the last line sent.
        QVERIFY(fake.bridge->written.last().contains(QStringLiteral("(the operator closed the browser view)")));
        // The window is deleted some time after close(). Waiting for that keeps the fake, a local,
        // alive until the window that uses it is gone.
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
    }

    // The status texts and the take-control warning read in light, and again once the desktop
    // turned dark while the window was open.
    void statusAndWarningFollowTheScheme()
    {
        FakeSource fake;
        BrowserWindow *window = BrowserWindow::openOrRaise(key, fake.source());
        // A failing check returns from the test at once, so the close sits in a guard; otherwise
        // the window would stay registered under the shared key. The QPointer covers a window that
        // has already been deleted.
        const auto closing = qScopeGuard([open = QPointer<BrowserWindow>(window)] {
            if (open)
                open->close();
        });
        window->resize(1000, 700);
        LiveBrowserSession *session = window->session();
        fake.bridge->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        fake.bridge->out(pageCreated(QStringLiteral("P"), QStringLiteral("Home")));
        QVERIFY(waitUntil([&] { return session->pageSession().has_value(); }));
        fake.bridge->out(screencastFrame(1));
        QVERIFY(waitUntil([&] { return session->state().kind == LiveBrowserSession::State::Kind::Live; }));
        // Asks for the exact text in a label that isn't hidden inside the window; isVisibleTo
        // gives that answer whether or not the window itself is on screen.
        const auto shown = [window](const QString &text) {
            for (QLabel *label : window->findChildren<QLabel *>())
                if (label->text() == text && label->isVisibleTo(window))
                    return true;
            return false;
        };
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("Watching")); }));
        // An empty description means that the audit had nothing to report. It is repeated for up
        // to 10 seconds, so colours may still settle after the label has appeared.
        QTRY_COMPARE_WITH_TIMEOUT(describe(auditContrast(window)), QString(), 10000);

        // The bridge's status alone puts the window in control, with no click on Take Control, and
        // brings up the waiting text and the warning for the second audit.
        fake.bridge->out(QStringLiteral(R"j({"corvane":"status","control":true,"waiting":"browser_click"})j"));
        QVERIFY(waitUntil([&] { return shown(QStringLiteral("The agent is waiting to run browser_click")); }));
        QTRY_COMPARE_WITH_TIMEOUT(describe(auditContrast(window)), QString(), 10000);

        // The scheme turns dark while the labels already exist, so colours picked once at creation
        // would fail the audit that follows.
        const DarkScheme dark;
        QTRY_COMPARE_WITH_TIMEOUT(describe(auditContrast(window)), QString(), 10000);
    }

    // Frames keep coming while the tabs menu is open: it keeps its items (and the one the
    // keyboard is on); a new page shows in it once it closes.
    void tabsMenuIsRebuiltOnlyWhenTheTabsChange()
    {
        FakeSource fake;
        BrowserWindow window(key, fake.source());
        window.show();
        LiveBrowserSession *session = window.session();
        fake.bridge->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        fake.bridge->out(pageCreated(QStringLiteral("P1"), QStringLiteral("One")));
        fake.bridge->out(pageCreated(QStringLiteral("P2"), QStringLiteral("Two")));
        QVERIFY(waitUntil([&] { return session->pageSession().has_value() && session->pages().size() == 2; }));
        fake.bridge->out(screencastFrame(1));
        QVERIFY(waitUntil([&] { return session->state().kind == LiveBrowserSession::State::Kind::Live; }));
        // The button is found by its text, so this also checks that two pages give the title "2
        // tabs".
        QToolButton *tabs = nullptr;
        for (QToolButton *button : window.findChildren<QToolButton *>())
            if (button->text() == u"2 tabs")
                tabs = button;
        QVERIFY(tabs);
        QMenu *menu = tabs->menu();
        QVERIFY(waitUntil([&] { return menu->actions().size() == 2; }));
        // The lists compared below hold pointers. A rebuilt menu would have new actions even with
        // the same texts, so equal lists mean that the menu was left alone.
        const QList<QAction *> items = menu->actions();

        menu->popup(QPoint(0, 0));
        QVERIFY(waitUntil([&] { return menu->isVisible(); }));
        // Stands for the item the keyboard has reached; clearing and refilling the menu would lose
        // it.
        menu->setActiveAction(items[1]);
        // Frames 2 to 5 follow the frame 1 sent above, with a short turn of the event loop after
        // each so that the window handles them one by one.
        for (int frame = 2; frame < 6; ++frame) {
            fake.bridge->out(screencastFrame(frame));
            QTest::qWait(5);
        }
        QCOMPARE(menu->activeAction(), items[1]);
        fake.bridge->out(pageCreated(QStringLiteral("P3"), QStringLiteral("Three")));
        // The session knows the third page at once; only the open menu is to hold back.
        QVERIFY(waitUntil([&] { return session->pages().size() == 3; }));
        // Gives the window a chance to react to the new page. Without it, the unchanged menu could
        // merely mean that nothing had been processed yet.
        QTest::qWait(5);
        QCOMPARE(menu->actions(), items);
        QCOMPARE(menu->activeAction(), items[1]);

        menu->hide();
        // Hiding the menu is what brings in the change held back: the third item must appear
        // without another event from the bridge.
        QVERIFY(waitUntil([&] { return menu->actions().size() == 3; }));
        QCOMPARE(tabs->text(), QStringLiteral("3 tabs"));
        const QList<QAction *> three = menu->actions();
        // The same rule with the menu closed: a frame that changes no tab must leave the very same
        // actions in place.
        fake.bridge->out(screencastFrame(7));
        QTest::qWait(20);
        QCOMPARE(menu->actions(), three);
        window.close();
    }

    // A sandbox whose browser start hangs: the window stops waiting 45 s after it opened, and a
    // closed window stops the start step and leaves the registry of open windows.
    void aHangingStartEndsAtTheDeadlineAndWithTheWindow()
    {
        // Time moves only through advance(), so the waits of 45 seconds and five minutes cost no
        // real time. The clock and the counters are captured by reference and come first, so they
        // outlive the sessions that use them.
        ManualClock clock;
        int starts = 0;
        int stopped = 0;
        // Answers only after five minutes, or when told to stop.
        const LiveBrowserTarget::Starter hanging = [&](CancellationToken stop) -> QCoro::Task<std::optional<QString>> {
            ++starts;
            // The sleep gives false when the token stops it before the time is up, so stopped
            // counts cancelled starts and not those that ran out.
            const bool ranOut = co_await clock.sleep(300'000, stop);
            if (!ranOut)
                ++stopped;
            co_return QStringLiteral("browser_unavailable: the agent's browser in the task's sandbox is still starting");
        };
        const BrowserSessionSource source = [&](const BrowserWindowID &key) -> Result<std::unique_ptr<LiveBrowserSession>, QString> {
            // Opening the process would fail with a text of its own, "never opened". The reason
            // expected further down is a different one, so it has to come from the deadline.
            LiveBrowserTarget target = LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Cloudflare, [] {
                return Result<std::shared_ptr<AgentProcess>, QString>(QStringLiteral("never opened"));
            });
            // Replaces the start step with the hanging one, which the session must get through
            // before it can use the process.
            target.ensureRunning = hanging;
            return std::make_unique<LiveBrowserSession>(key.identifier, target, clock);
        };
        // Counted beforehand and compared as a difference, so windows left by other tests don't
        // matter.
        const qsizetype registered = BrowserWindow::registeredWindowCount();

        QPointer<BrowserWindow> window =
            BrowserWindow::openOrRaise(BrowserWindowID{QUuid::createUuid(), QStringLiteral("id-1"), QStringLiteral("CRV-1")}, source);
        QCOMPARE(BrowserWindow::registeredWindowCount(), registered + 1);
        QCOMPARE(starts, 1);
        // Tests both sides of the limit: 1 ms before it the session still connects, and the 2 ms
        // added below bring it 1 ms past. For 45 s that is 44,999 ms and then 45,001 ms.
        clock.advance(LiveBrowserSession::connectDeadlineMs - 1);
        QTest::qWait(5);
        QCOMPARE(window->session()->state().kind, LiveBrowserSession::State::Kind::Connecting);
        clock.advance(2);
        QVERIFY(waitUntil([&] { return window->session()->state().kind == LiveBrowserSession::State::Kind::Ended; }));
        QCOMPARE(window->session()->state(), LiveBrowserSession::State::ended(QStringLiteral("the browser didn't start")));
        // The deadline has to cancel the start step too: at about 45 s its five minutes are far
        // from over, so only the token can have ended the sleep.
        QVERIFY(waitUntil([&] { return stopped == 1; }));
        window->close();
        QVERIFY(waitUntil([&] { return window.isNull(); }));
        QCOMPARE(BrowserWindow::registeredWindowCount(), registered);

        // This window is closed without moving the clock, so here the close, and not the deadline,
        // has to stop the start step.
        QPointer<BrowserWindow> other =
            BrowserWindow::openOrRaise(BrowserWindowID{QUuid::createUuid(), QStringLiteral("id-2"), QStringLiteral("CRV-2")}, source);
        QCOMPARE(starts, 2);
        other->close();
        QVERIFY(waitUntil([&] { return stopped == 2 && other.isNull(); }));
        QCOMPARE(BrowserWindow::registeredWindowCount(), registered);
        // Checked again after both windows are gone: neither the deadline nor a close may set off
        // another start.
        QCOMPARE(starts, 2);
    }

    void spinsOnlyWhileConnecting()
    {
        FakeSource fake;
        BrowserWindow window(key, fake.source());
        window.show();
        LiveBrowserSession *session = window.session();
        QVERIFY(session);
        // Collects the spinners that are running and not merely present, since a spinner may exist
        // in the window without turning.
        const auto spinning = [&] {
            QList<Spinner *> shown;
            for (Spinner *spinner : window.findChildren<Spinner *>())
                if (spinner->isAnimating())
                    shown << spinner;
            return shown;
        };
        // The bridge hasn't said anything yet, so the session is still connecting, and exactly one
        // spinner may turn.
        QVERIFY(waitUntil([&] { return spinning().size() == 1; }));
        QVERIFY(spinning().first()->isVisible());
        QVERIFY(AnimationTicker::instance().isRunning());

        // Waiting for a page shows the hourglass, and nothing spins any more.
        fake.bridge->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        QVERIFY(waitUntil([&] { return session->state().kind == LiveBrowserSession::State::Kind::WaitingForPage; }));
        QVERIFY(waitUntil([&] { return spinning().isEmpty(); }));
        bool waitingShown = false;
        for (QLabel *label : window.findChildren<QLabel *>())
            waitingShown = waitingShown || (label->isVisible() && label->text() == u"The agent hasn't opened a page yet.");
        QVERIFY(waitingShown);
        // The ticker is shared by the whole application. A count of 0 proves that no spinner
        // stayed subscribed while out of sight, which would keep the timer running for nothing.
        QCOMPARE(AnimationTicker::instance().subscriberCount(), 0);
        window.close();
    }

    void spinnerStopsWhenHidden()
    {
        Spinner spinner(20, Qt::white);
        spinner.show();
        QVERIFY(spinner.isAnimating());
        QVERIFY(AnimationTicker::instance().isRunning());
        // Hiding alone must end the subscription, with no call to stop and before the spinner is
        // destroyed.
        spinner.hide();
        QVERIFY(!spinner.isAnimating());
        QCOMPARE(AnimationTicker::instance().subscriberCount(), 0);

        // Each step brightens another spoke.
        QImage first(20, 20, QImage::Format_ARGB32_Premultiplied);
        QImage second = first;
        // A new QImage has undefined pixels. Both are cleared so that any difference found below
        // comes from the spinner's step.
        first.fill(Qt::transparent);
        second.fill(Qt::transparent);
        QPainter one(&first);
        Spinner::paint(one, QRectF(0, 0, 20, 20), Qt::white, 0);
        one.end();
        QPainter two(&second);
        // Same size and colour as the first, only step 3 in place of step 0, so the pictures may
        // differ through the step alone.
        Spinner::paint(two, QRectF(0, 0, 20, 20), Qt::white, 3);
        two.end();
        QVERIFY(first != second);
    }

    void showsWhyNoSessionOpened()
    {
        // The string fills the error side of the Result. The window must still come up, without a
        // session, and keep the text for error().
        BrowserWindow window(key, [](const BrowserWindowID &) -> Result<std::unique_ptr<LiveBrowserSession>, QString> {
            return QStringLiteral("The project isn't loaded.");
        });
        window.show();
        QCOMPARE(window.error(), QStringLiteral("The project isn't loaded."));
        QVERIFY(!window.session());
        bool shown = false;
        // Looks for a part of the text, as the label may go on with the reason.
        for (QLabel *label : window.findChildren<QLabel *>())
            shown = shown || label->text().contains(QStringLiteral("Browser unavailable"));
        QVERIFY(shown);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file:
// its generated meta-object code has to be compiled where the class is known.
PLINDOR_GUI_TEST_MAIN(BrowserWindowTest)
#include "tst_browserwindow.moc"
