/*
 * Takes a LiveBrowserSession through its states, from Connecting through WaitingForPage and Live
 * to Ended, mostly against FakeBrowser. The session's lines go into a fake process whose onWrite
 * hook answers them in memory, so a test supplies only what a browser reports by itself, such as
 * new pages and frames. Other cases use a bridge that fails on each opening, check the cleaning of
 * page titles, and repeat the main path with a real headless Chromium where one can be run. A
 * manual clock steps the retries.
 */
#include "FakeBridgeProcess.h"
#include "HeadlessChromium.h"
#include "browser/CDPChannel.h"
#include "browser/LiveBrowserSession.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// A bridge in memory that answers attach calls with a session per target and every other call
// with an empty result; the test plays the browser's events.
struct FakeBrowser
{
    std::shared_ptr<FakeBridgeProcess> process = std::make_shared<FakeBridgeProcess>();
    // What the session wrote, parsed and in order. Control lines such as take are kept here too,
    // not just numbered requests.
    QList<JSONValue> requests;
    int opened = 0;

    FakeBrowser()
    {
        // The hook holds this, so a FakeBrowser must not be copied or moved and has to outlive the
        // session's writes. The tests declare it before the session, so that the session is
        // destroyed first.
        process->onWrite = [this](const QString &line) {
            const JSONValue request = JSONValue::parse(line).value_or(JSONValue());
            requests.append(request);
            const auto id = request.lookup(QStringLiteral("id"));
            const QString method = request.lookup(QStringLiteral("method")).value_or(JSONValue()).toString();
            // Control lines such as take and release carry no id and expect no reply, so they are
            // recorded above and end here.
            if (!id)
                return;
            JSONValue::Object result;
            // Attaching to target C gives the session id S-C, which lets a test tell from
            // pageSession which page is attached. For other calls the empty object is enough to
            // finish them.
            if (method == u"Target.attachToTarget") {
                const QString target = request.lookupPath(u"params.targetId").value_or(JSONValue()).toString();
                result.emplace(QStringLiteral("sessionId"), JSONValue(QStringLiteral("S-") + target));
            }
            // The id goes back just as it came, because the channel finds the waiting call by it.
            process->out(JSONValue{{QStringLiteral("id"), *id}, {QStringLiteral("result"), JSONValue(result)}}.jsonText());
        };
    }

    // Each opening hands out the same process, so one FakeBrowser serves one connection: after
    // end, a further opening would get the ended process again.
    LiveBrowserTarget target()
    {
        return LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Server, [this]() -> Result<std::shared_ptr<AgentProcess>, QString> {
            ++opened;
            return std::shared_ptr<AgentProcess>(process);
        });
    }

    // Reports a target of type page, as newly created unless method names another event. The title
    // is made from the id, so page A is called "T A".
    void page(const QString &id, const QString &url, const char *method = "Target.targetCreated")
    {
        process->out(JSONValue{{QStringLiteral("method"), JSONValue(method)},
                               {QStringLiteral("params"),
                                JSONValue{{QStringLiteral("targetInfo"),
                                           JSONValue{{QStringLiteral("type"), JSONValue("page")},
                                                     {QStringLiteral("targetId"), id},
                                                     {QStringLiteral("title"), QStringLiteral("T ") + id},
                                                     {QStringLiteral("url"), url}}}}}}
                         .jsonText());
    }
    // The two session ids differ in meaning: the outer one names the attached page, the inner one
    // is the frame's number, which the acknowledgement has to return. The picture travels as
    // base64 text.
    void frame(const QString &session, const QByteArray &bytes, int number = 1)
    {
        process->out(JSONValue{{QStringLiteral("method"), JSONValue("Page.screencastFrame")},
                               {QStringLiteral("sessionId"), session},
                               {QStringLiteral("params"),
                                JSONValue{{QStringLiteral("sessionId"), number},
                                          {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
                                          {QStringLiteral("metadata"),
                                           JSONValue{{QStringLiteral("deviceWidth"), 800}, {QStringLiteral("deviceHeight"), 600}}}}}}
                         .jsonText());
    }
    // A control line has no method to show, so its whole JSON is added, which keeps it
    // recognisable in the list.
    QStringList methods() const
    {
        QStringList out;
        for (const JSONValue &request : requests)
            out << request.lookup(QStringLiteral("method")).value_or(JSONValue()).description()
                    + (request.lookup(QStringLiteral("corvane")) ? request.jsonText() : QString());
        return out;
    }
};

// The session takes a frame that starts with these bytes as a JPEG. It doesn't decode the rest, so
// a test can append plain text such as "frame" and compare it later.
const QByteArray jpegHead("\xFF\xD8\xFF\xE0", 4);

} // namespace

class LiveBrowserSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheNewestRealPageAndFollowsItsFrames()
    {
        FakeBrowser browser;
        ManualClock clock;
        LiveBrowserSession session(QStringLiteral("CRV-1"), browser.target(), clock);
        session.start();
        // Opening the bridge isn't enough to leave Connecting: the session waits for the ready
        // line, and then has no page to show yet.
        QCOMPARE(session.state().kind, LiveBrowserSession::State::Kind::Connecting);
        browser.process->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        QVERIFY(waitUntil([&] { return session.state().kind == LiveBrowserSession::State::Kind::WaitingForPage; }));

        browser.page(QStringLiteral("A"), QStringLiteral("about:blank"));
        browser.page(QStringLiteral("B"), QStringLiteral("http://one.test/"));
        browser.page(QStringLiteral("C"), QStringLiteral("http://two.test/"));
        // The newest page wins. C is the third to arrive, so its order is 3, and its session S-C
        // replaces those of the pages before it.
        QVERIFY(waitUntil([&] { return session.pageSession() == QStringLiteral("S-C"); }));
        QCOMPARE(session.pages().size(), 3);
        QCOMPARE(session.currentPage()->order, 3);

        // A frame of another session is neither acknowledged nor shown; a non-JPEG one is
        // acknowledged and dropped; a JPEG one is shown.
        browser.frame(QStringLiteral("S-B"), jpegHead + "x", 1);
        browser.frame(QStringLiteral("S-C"), QByteArray("PNG..."), 2);
        browser.frame(QStringLiteral("S-C"), jpegHead + "frame", 3);
        QVERIFY(waitUntil([&] { return session.state().kind == LiveBrowserSession::State::Kind::Live; }));
        QCOMPARE(session.frame()->jpeg, jpegHead + "frame");
        QCOMPARE(session.frame()->width, 800.0);
        // Frames 2 and 3 belong to S-C and are acknowledged, frame 1 belongs to S-B and is not,
        // hence two. A screencast waits for acknowledgements before it sends more, so even a
        // dropped frame has to be answered.
        const QStringList acks = browser.methods().filter(QStringLiteral("screencastFrameAck"));
        QCOMPARE(acks.size(), 2);

        // The shown page closes: back to waiting, and the earlier page is shown.
        browser.process->out(QStringLiteral(R"j({"method":"Target.targetDestroyed","params":{"targetId":"C"}})j"));
        QVERIFY(waitUntil([&] { return session.pageSession() == QStringLiteral("S-B"); }));
        // The picture goes with the page it showed. B has had no frame accepted, so the state is
        // WaitingForPage although a page is attached.
        QVERIFY(!session.frame());
        QCOMPARE(session.state().kind, LiveBrowserSession::State::Kind::WaitingForPage);

        // A page the operator picked stays shown when new pages open.
        session.select(session.pages().first());
        QVERIFY(waitUntil([&] { return session.pageSession() == QStringLiteral("S-A"); }));
        // Counted first, so that the wait below proves D has been taken in. Without it, the check
        // on the current page could pass merely because D had not arrived yet.
        const qsizetype pagesBefore = session.pages().size();
        browser.page(QStringLiteral("D"), QStringLiteral("http://three.test/"));
        QVERIFY2(waitUntil([&] { return session.pages().size() == pagesBefore + 1; }), "the new page never arrived");
        QCOMPARE(session.currentPageId(), QStringLiteral("A"));

        // Once the bridge has been ready, its end is final: the session goes to Ended without the
        // clock being advanced for another attempt.
        browser.process->end();
        QVERIFY(waitUntil([&] { return session.state().kind == LiveBrowserSession::State::Kind::Ended; }));
        QCOMPARE(session.state().reason, QStringLiteral("the browser closed (the agent's run ended)"));
    }

    void controlLinesAndPageCommandsNeedControl()
    {
        FakeBrowser browser;
        ManualClock clock;
        LiveBrowserSession session(QStringLiteral("CRV-1"), browser.target(), clock);
        // One entry for each report: whether control was taken, and the note of a hand-back if
        // there was one.
        QList<std::pair<bool, std::optional<QString>>> changes;
        session.onControlChange = [&](bool taken, std::optional<QString> note) { changes.append({taken, note}); };
        session.start();
        browser.process->out(QStringLiteral(R"j({"corvane":"ready"})j"));
        browser.page(QStringLiteral("P"), QStringLiteral("http://app.test/home"));
        QVERIFY(waitUntil([&] { return session.pageSession().has_value(); }));
        // Attaching to the page writes lines as well, so only those after this count belong to the
        // commands below.
        const qsizetype before = browser.process->written.size();

        session.navigate(QStringLiteral("app.test/x")); // watching: nothing is sent
        session.reload();
        QCOMPARE(browser.process->written.size(), before);

        session.takeControl();
        session.takeControl(); // a second take writes nothing
        session.navigate(QStringLiteral("  app.test/x "));
        session.navigate(QStringLiteral("about:blank"));
        // A note of spaces reaches the bridge as an empty string but is reported to
        // onControlChange as nullopt. The url is still /home, because the fake browser sends no
        // event for the two navigations.
        session.handBack(QStringLiteral("   "));
        const QStringList tail = browser.process->written.mid(before);
        // Five calls give four lines: one take, two navigations and one release.
        QCOMPARE(tail.size(), 4);
        QCOMPARE(tail[0], QStringLiteral(R"j({"corvane":"take"})j"));
        QVERIFY(tail[1].contains(QStringLiteral("\"url\":\"http://app.test/x\"")));
        QVERIFY(tail[2].contains(QStringLiteral("\"url\":\"about:blank\"")));
        QCOMPARE(tail[3], QStringLiteral("{\"corvane\":\"release\",\"note\":\"\",\"url\":\"http://app.test/home\"}"));
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0].first, true);
        QCOMPARE(changes[1].second, std::nullopt);

        // The bridge's status overrules the local flag without reporting a change.
        browser.process->out(QStringLiteral(R"j({"corvane":"status","control":true,"waiting":"browser_click"})j"));
        QVERIFY(waitUntil([&] { return session.inControl(); }));
        QCOMPARE(session.agentWaiting(), QStringLiteral("browser_click"));
        QCOMPARE(changes.size(), 2);

        // Closing while in control hands back with the closing note and ends the bridge.
        session.close();
        // The release has to be the last line written and must go out before the input closes, or
        // the bridge would not learn that control was given back.
        QVERIFY(browser.process->written.last().contains(QStringLiteral("(the operator closed the browser view)")));
        QVERIFY(browser.process->inputClosed);
        QVERIFY(browser.process->terminated);
    }

    void aBridgeThatFailsIsRetriedUntilTheDeadline()
    {
        ManualClock clock;
        int opened = 0;
        // Each opening succeeds but hands over a new process that has already ended with code 3,
        // so the failure lies in the bridge and not in the launch.
        LiveBrowserTarget target = LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Server, [&]() -> Result<std::shared_ptr<AgentProcess>, QString> {
            ++opened;
            auto process = std::make_shared<FakeBridgeProcess>();
            // Only the first attempt says why it failed. Later ones end silently, and the session
            // must still give this message when it stops trying.
            if (opened == 1)
                process->err(QStringLiteral("browser not available: connect ECONNREFUSED"));
            process->end(3);
            return std::shared_ptr<AgentProcess>(process);
        });
        LiveBrowserSession session(QStringLiteral("CRV-1"), target, clock);
        session.start();
        // Each round waits until the session has set its retry timer and then advances by one
        // delay; advancing earlier would be lost on a timer not yet set. The limit of 30 ends the
        // loop if the session never gives up.
        for (int i = 0; i < 30 && session.state().kind != LiveBrowserSession::State::Kind::Ended; ++i) {
            QVERIFY(waitUntil([&] { return clock.pendingTimers() > 0 || session.state().kind == LiveBrowserSession::State::Kind::Ended; }));
            clock.advance(LiveBrowserSession::reconnectDelayMs);
        }
        QCOMPARE(session.state(), LiveBrowserSession::State::ended(QStringLiteral("browser not available: connect ECONNREFUSED")));
        // The deadline bounds the attempts. Both 23 and 24 are accepted, so the test doesn't fix
        // on which side of the deadline the last one falls.
        QVERIFY(opened >= 23 && opened <= 24);

        // An error from the launcher itself is not retried: the session is at Ended as soon as
        // start returns, with the error's text as the reason.
        LiveBrowserSession refused(QStringLiteral("CRV-2"), LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Server, [] {
            return Result<std::shared_ptr<AgentProcess>, QString>(QStringLiteral("launch_failed: docker: not found"));
        }), clock);
        refused.start();
        QCOMPARE(refused.state(), LiveBrowserSession::State::ended(QStringLiteral("launch_failed: docker: not found")));
    }

    void cleansAndCutsPageTexts()
    {
        // The right-to-left mark, the tab and the line separator are removed, not replaced by
        // spaces, so "abcd" remains.
        QCOMPARE(cleanPageTitle(QStringLiteral("a\u200Fb\tc\u2028d")), QStringLiteral("abcd"));
        const QString long301(301, QLatin1Char('x'));
        // The limit is 300 characters before the ellipsis, so 301 become 300 plus "…", while a
        // title of exactly 300 stays whole.
        QCOMPARE(cleanPageTitle(long301), QString(300, QLatin1Char('x')) + QStringLiteral("…"));
        QCOMPARE(cleanPageTitle(long301.left(300)), long301.left(300));
    }

    void watchesAndDrivesARealBrowser()
    {
        HeadlessChromium chromium;
        if (!chromium.skipReason().isEmpty())
            QSKIP(qPrintable(chromium.skipReason()));
        ScriptedHttpServer site;
        const auto page = [](const char *title) {
            return ScriptedResponse::text(QByteArray("<html><head><title>") + title
                                          + "</title></head><body style='background:#3a6'><h1>hello</h1></body></html>")
                .withHeader("Content-Type", "text/html");
        };
        site.on("GET", "/one", page("First"));
        site.on("GET", "/two", page("Second"));
        // Whatever else the browser asks for, such as an icon, gets an empty 404, so only the two
        // pages have content.
        site.setFallback([](const RecordedRequest &) { return ScriptedResponse::text("", 404); });
        QVERIFY(chromium.start(site.url(QStringLiteral("/one")).toString()));

        // No clock is passed, so the session runs on its default one: a real browser's timing
        // can't be stepped by hand.
        LiveBrowserSession session(QStringLiteral("CRV-7"), chromium.target());
        QList<bool> changes;
        session.onControlChange = [&](bool taken, std::optional<QString>) { changes.append(taken); };
        session.start();
        QVERIFY2(waitUntil([&] { return session.state().kind == LiveBrowserSession::State::Kind::Live; }, 30000),
                 qPrintable(session.state().reason));
        QVERIFY(session.frame()->jpeg.startsWith("\xFF\xD8\xFF"));
        QVERIFY(session.currentPage()->url.endsWith(QStringLiteral("/one")));

        session.takeControl();
        // This file stands for the operator's control: it appears after takeControl and goes after
        // handBack. Neither happens within the call itself, so both are waited for.
        const QString control = QDir(chromium.controlFolder()).filePath(QStringLiteral("control"));
        QVERIFY(waitUntil([&] { return QFile::exists(control); }));
        session.navigate(site.url(QStringLiteral("/two")).toString());
        // The page is tested before its title is read, as currentPage may be empty. The title
        // "Second" shows that the new page has loaded and that the session has heard of it.
        QVERIFY(waitUntil([&] { return session.currentPage() && session.currentPage()->title == u"Second"; }, 15000));

        session.handBack(QStringLiteral("checked the second page"));
        // The hand-back file is read only once the control file is gone, which relies on the
        // bridge writing the one before it removes the other.
        QVERIFY(waitUntil([&] { return !QFile::exists(control); }));
        QFile handback(QDir(chromium.controlFolder()).filePath(QStringLiteral("handback.json")));
        QVERIFY(handback.open(QIODevice::ReadOnly));
        const JSONValue written = JSONValue::parse(QByteArrayView(handback.readAll())).value_or(JSONValue());
        QCOMPARE(written.lookup(QStringLiteral("note"))->toString(), QStringLiteral("checked the second page"));
        QVERIFY(written.lookup(QStringLiteral("url"))->toString().endsWith(QStringLiteral("/two")));
        QCOMPARE(changes, (QList<bool>{true, false}));
        session.close();
    }
};

PLINDOR_TEST_MAIN(LiveBrowserSessionTest)
#include "tst_livebrowsersession.moc"
