// Renders the Browser window in its states (connecting, watching a page with three tabs, in
// control with the agent waiting, ended, unavailable) over a bridge in memory into PNG files for
// review by eye: `browser_screenshots <folder>` (scripts/screenshots.sh runs it offscreen).
#include "FakeBrowserSource.h"
#include "browser/LiveBrowserSession.h"
#include "support/Screenshots.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"
#include "ui/browser/BrowserWindow.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

// A sign-in page as the sandbox's browser would paint it.
QString pageFrame()
{
    // The picture is 1280 by 800 to match the deviceWidth and deviceHeight that main puts in the
    // frame's metadata, so one picture pixel is one page pixel. RGB32 has no alpha channel, which
    // suits JPEG.
    QImage page(1280, 800, QImage::Format_RGB32);
    page.fill(QColor(246, 247, 249));
    QPainter painter(&page);
    painter.fillRect(QRect(0, 0, 1280, 64), QColor(32, 41, 64));
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("sans"), 20, QFont::Bold));
    painter.drawText(QRect(32, 0, 400, 64), Qt::AlignVCenter, QStringLiteral("Acme Dashboard"));
    painter.fillRect(QRect(440, 200, 400, 320), Qt::white);
    painter.setPen(QColor(60, 60, 60));
    painter.drawText(QRect(440, 220, 400, 40), Qt::AlignCenter, QStringLiteral("Sign in"));
    painter.setPen(QColor(200, 200, 200));
    painter.drawRect(QRect(480, 290, 320, 40));
    painter.drawRect(QRect(480, 350, 320, 40));
    painter.fillRect(QRect(480, 420, 320, 44), QColor(64, 112, 224));
    // Painting has to be over before the image is encoded: without this the painter would stay
    // active on the page until after the return value is built.
    painter.end();
    return QString::fromLatin1(test::encodedImage(page, "JPEG").toBase64());
}

// Adds page announcements to FakeSource. The event goes out through the bridge, and when the
// session answers it with Target.attachToTarget, the handler in FakeSource replies with session
// "S".
struct Fake : FakeSource
{
    void page(const QString &id, const QString &title, const QString &url) const
    {
        bridge->out(JSONValue{{QStringLiteral("method"), JSONValue("Target.targetCreated")},
                              {QStringLiteral("params"),
                               JSONValue{{QStringLiteral("targetInfo"), JSONValue{{QStringLiteral("type"), JSONValue("page")},
                                                                                  {QStringLiteral("targetId"), JSONValue(id)},
                                                                                  {QStringLiteral("title"), JSONValue(title)},
                                                                                  {QStringLiteral("url"), JSONValue(url)}}}}}}
                        .jsonText());
    }
};

} // namespace

// Walks one window through its states by feeding the bridge, then opens a second one whose source
// fails. Returns 0 when every picture was saved, and 1 when no folder was given or at least one
// picture failed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    const BrowserWindowID key{QUuid::createUuid(), QStringLiteral("id-12"), QStringLiteral("CRV-12")};
    bool ok = true;

    {
        // Declared before the window so that it is destroyed after it: the bridge's write handler
        // and the source both hold a pointer to this object.
        Fake fake;
        BrowserWindow window(key, fake.source());
        window.resize(1180, 860);
        window.show();
        // The save stands left of &&, so it runs even when an earlier picture failed; one failure
        // still leaves the other pictures to look at and shows in the exit code.
        ok = test::saveSettled(window, folder, QStringLiteral("browser-connecting")) && ok;

        fake.bridge->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        // Nothing is polled for here: the event loop simply gets 100 ms to take in the ready line.
        QTest::qWait(100);
        ok = test::saveSettled(window, folder, QStringLiteral("browser-waiting-for-page")) && ok;

        fake.page(QStringLiteral("A"), QStringLiteral("Docs"), QStringLiteral("http://127.0.0.1:3000/docs"));
        fake.page(QStringLiteral("B"), QStringLiteral("Settings"), QStringLiteral("http://127.0.0.1:3000/settings"));
        fake.page(QStringLiteral("P"), QStringLiteral("Sign in · Acme"), QStringLiteral("http://127.0.0.1:3000/login"));
        LiveBrowserSession *session = window.session();
        // The frame below is addressed to session "S", a name the session learns only from the
        // reply to its attach request, so the frame must not go out earlier.
        waitUntil([&] { return session->pageSession().has_value(); });
        // Two different values are called sessionId: the outer "S" names the attached page, the
        // inner 1 is the number of the frame.
        fake.bridge->out(JSONValue{{QStringLiteral("method"), JSONValue("Page.screencastFrame")},
                                   {QStringLiteral("sessionId"), JSONValue("S")},
                                   {QStringLiteral("params"),
                                    JSONValue{{QStringLiteral("sessionId"), 1},
                                              {QStringLiteral("data"), pageFrame()},
                                              {QStringLiteral("metadata"), JSONValue{{QStringLiteral("deviceWidth"), 1280}, {QStringLiteral("deviceHeight"), 800}}}}}}
                             .jsonText());
        waitUntil([&] { return session->state().kind == LiveBrowserSession::State::Kind::Live; });
        ok = test::saveSettled(window, folder, QStringLiteral("browser-watching")) && ok;

        session->takeControl();
        // FakeSource gives no reply to lines without an id, so the status that a bridge would send
        // is written here by hand.
        fake.bridge->out(QStringLiteral(R"j({"corvane":"status","control":true,"waiting":"browser_click"})j"));
        waitUntil([&] { return session->agentWaiting().has_value(); });
        ok = test::saveSettled(window, folder, QStringLiteral("browser-in-control")) && ok;
        // The bridge ends after a frame has arrived, so this picture shows an ended session that
        // still has its last page to display.
        fake.bridge->end(0);
        waitUntil([&] { return session->state().kind == LiveBrowserSession::State::Kind::Ended; });
        ok = test::saveSettled(window, folder, QStringLiteral("browser-ended-with-frame")) && ok;
    }
    {
        // Returning a string fills the error side of the Result, so this window never gets a
        // session and has only the reason to show.
        BrowserWindow window(key, [](const BrowserWindowID &) -> Result<std::unique_ptr<LiveBrowserSession>, QString> {
            return QStringLiteral("the task's sandbox is still starting");
        });
        window.resize(1180, 860);
        window.show();
        ok = test::saveSettled(window, folder, QStringLiteral("browser-unavailable")) && ok;
    }
    return ok ? 0 : 1;
}
