#include "FakeBrowserSource.h"
#include "browser/LiveBrowserSession.h"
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
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

QByteArray jpeg(int width, int height)
{
    return test::solidImage(width, height, Qt::darkGreen, "JPEG");
}

const BrowserWindowID key{QUuid::createUuid(), QStringLiteral("id-12"), QStringLiteral("CRV-12")};

} // namespace

class BrowserWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Spinners are watched on the offscreen platform as if on a display.
    void initTestCase() { AnimationTicker::setAnimatesOffscreen(true); }
    void canvasGeometryAndKeys()
    {
        using namespace CanvasInput;
        QCOMPARE(imageRect(QSizeF(800, 800), QSizeF(1600, 1200)), QRectF(0, 100, 800, 600));
        QCOMPARE(pagePoint(QPointF(400, 400), QSizeF(800, 800), QSizeF(1600, 1200)), QPointF(800, 600));
        QVERIFY(!pagePoint(QPointF(400, 50), QSizeF(800, 800), QSizeF(1600, 1200)));
        QVERIFY(!pagePoint(QPointF(800, 400), QSizeF(800, 800), QSizeF(1600, 1200)));

        QCOMPARE(describeKey(Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier),
                 (KeyDescription{QStringLiteral("a"), QStringLiteral("KeyA"), 65, std::nullopt, 2}));
        QCOMPARE(describeKey(Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier),
                 (KeyDescription{QStringLiteral("A"), QStringLiteral("KeyA"), 65, QStringLiteral("A"), 8}));
        QCOMPARE(describeKey(Qt::Key_Return, QStringLiteral("\r"), Qt::KeypadModifier, true),
                 (KeyDescription{QStringLiteral("Enter"), QStringLiteral("NumpadEnter"), 13, QStringLiteral("\r"), 0}));
        QCOMPARE(describeKey(Qt::Key_Left, {}, Qt::ControlModifier),
                 (KeyDescription{QStringLiteral("ArrowLeft"), QStringLiteral("ArrowLeft"), 37, std::nullopt, 2}));
        QCOMPARE(describeKey(Qt::Key_Minus, QStringLiteral("-"), Qt::NoModifier),
                 (KeyDescription{QStringLiteral("-"), QString(), 0, QStringLiteral("-"), 0}));
        QCOMPARE(describeKey(Qt::Key_Space, QStringLiteral(" "), Qt::NoModifier),
                 (KeyDescription{QStringLiteral(" "), QStringLiteral("Space"), 32, QStringLiteral(" "), 0}));
        QVERIFY(!keyEventParams(*describeKey(Qt::Key_X, QStringLiteral("x"), Qt::NoModifier), false).contains(QStringLiteral("text")));
        QVERIFY(isApplicationShortcut(Qt::Key_W, Qt::ControlModifier));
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
        QVERIFY(!overlay(LiveBrowserSession::State::ended(QStringLiteral("gone")), true));
        QCOMPARE(stateLabel({Kind::Live, {}}, true).text, QStringLiteral("In control"));
        QCOMPARE(stateLabel(LiveBrowserSession::State::ended(QStringLiteral("gone")), true).text, QStringLiteral("Ended: gone"));
        const QList<BrowserPage> pages{{QStringLiteral("b"), QString(), QStringLiteral("http://b.test/"), 3},
                                       {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("http://a.test/"), 1},
                                       {QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("http://c.test/"), 2}};
        QCOMPARE(tabsMenuTitle(pages), QStringLiteral("3 tabs"));
        QVERIFY(!tabsMenuTitle(pages.mid(0, 1)));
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
        QCOMPARE(BrowserWindow::openOrRaise(key, fake.source()), window);
        QCOMPARE(fake.opened, 1);
        QCOMPARE(window->windowTitle(), QStringLiteral("Browser · CRV-12"));
        LiveBrowserSession *session = window->session();
        QVERIFY(session);

        fake.bridge->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        fake.bridge->out(QStringLiteral("{\"method\":\"Target.targetCreated\",\"params\":{\"targetInfo\":{\"type\":\"page\",\"targetId\":\"P\",\"title\":\"Home\",\"url\":\"http://app.test/\"}}}"));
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
        QVERIFY(waitUntil([&] { return canvas->size() == QSize(800, 800); }));
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QVERIFY(fake.sent(QStringLiteral("Input.dispatchMouseEvent")).isEmpty());

        auto *take = window->findChild<QPushButton *>(QString(), Qt::FindChildrenRecursively);
        for (QPushButton *button : window->findChildren<QPushButton *>())
            if (button->text() == u"Take Control")
                take = button;
        QVERIFY(take->isEnabled());
        take->click();
        QVERIFY(fake.bridge->written.contains(QStringLiteral(R"j({"corvane":"take"})j")));
        QVERIFY(waitUntil([&] { return canvas->isInteractive(); }));

        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 50)); // the black bar
        const QList<JSONValue> mouse = fake.sent(QStringLiteral("Input.dispatchMouseEvent"));
        QCOMPARE(mouse.size(), 2);
        QCOMPARE(mouse[0].jsonText(), QStringLiteral(R"j({"button":"left","buttons":1,"clickCount":1,"modifiers":0,"type":"mousePressed","x":800,"y":600})j"));
        QCOMPARE(mouse[1].lookup(QStringLiteral("type"))->toString(), QStringLiteral("mouseReleased"));

        QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(canvas, Qt::Key_B, Qt::ShiftModifier);
        const QList<JSONValue> keys = fake.sent(QStringLiteral("Input.dispatchKeyEvent"));
        QVERIFY(keys.size() >= 2);
        QCOMPARE(keys[0].jsonText(), QStringLiteral(R"j({"code":"KeyA","key":"a","modifiers":2,"nativeVirtualKeyCode":65,"type":"keyDown","windowsVirtualKeyCode":65})j"));
        QVERIFY2(keys.last().jsonText().contains(QStringLiteral(R"j("code":"KeyB")j")), qPrintable(keys.last().jsonText()));

        QGuiApplication::clipboard()->setText(QStringLiteral("pasted text"));
        QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(fake.sent(QStringLiteral("Input.insertText")).size(), 1);

        QWheelEvent wheel(QPointF(400, 400), canvas->mapToGlobal(QPointF(400, 400)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &wheel);
        const QList<JSONValue> wheels = fake.sent(QStringLiteral("Input.dispatchMouseEvent"));
        QCOMPARE(wheels.last().lookup(QStringLiteral("deltaY"))->doubleValue(), -40.0);

        // Closing while in control hands back with the closing note.
        QPointer<BrowserWindow> guard(window);
        window->close();
        QVERIFY(fake.bridge->written.last().contains(QStringLiteral("(the operator closed the browser view)")));
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
    }

    void spinsOnlyWhileConnecting()
    {
        FakeSource fake;
        BrowserWindow window(key, fake.source());
        window.show();
        LiveBrowserSession *session = window.session();
        QVERIFY(session);
        const auto spinning = [&] {
            QList<Spinner *> shown;
            for (Spinner *spinner : window.findChildren<Spinner *>())
                if (spinner->isAnimating())
                    shown << spinner;
            return shown;
        };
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
        QCOMPARE(AnimationTicker::instance().subscriberCount(), 0);
        window.close();
    }

    void spinnerStopsWhenHidden()
    {
        Spinner spinner(20, Qt::white);
        spinner.show();
        QVERIFY(spinner.isAnimating());
        QVERIFY(AnimationTicker::instance().isRunning());
        spinner.hide();
        QVERIFY(!spinner.isAnimating());
        QCOMPARE(AnimationTicker::instance().subscriberCount(), 0);

        // Each step brightens another spoke.
        QImage first(20, 20, QImage::Format_ARGB32_Premultiplied);
        QImage second = first;
        first.fill(Qt::transparent);
        second.fill(Qt::transparent);
        QPainter one(&first);
        Spinner::paint(one, QRectF(0, 0, 20, 20), Qt::white, 0);
        one.end();
        QPainter two(&second);
        Spinner::paint(two, QRectF(0, 0, 20, 20), Qt::white, 3);
        two.end();
        QVERIFY(first != second);
    }

    void showsWhyNoSessionOpened()
    {
        BrowserWindow window(key, [](const BrowserWindowID &) -> Result<std::unique_ptr<LiveBrowserSession>, QString> {
            return QStringLiteral("The project isn't loaded.");
        });
        window.show();
        QCOMPARE(window.error(), QStringLiteral("The project isn't loaded."));
        QVERIFY(!window.session());
        bool shown = false;
        for (QLabel *label : window.findChildren<QLabel *>())
            shown = shown || label->text().contains(QStringLiteral("Browser unavailable"));
        QVERIFY(shown);
    }
};

PLINDOR_GUI_TEST_MAIN(BrowserWindowTest)
#include "tst_browserwindow.moc"
