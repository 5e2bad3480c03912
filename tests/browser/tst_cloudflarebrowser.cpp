// The browser's Cloudflare exec paths against the fake bridge, whose exec channel runs programs
// for real in a folder standing in for the sandbox.
#include "InstalledBrowserServices.h"
#include "browser/BrowserCertificates.h"
#include "browser/BrowserControl.h"
#include "browser/CloudflareBrowser.h"
#include "browser/ScreenshotArtifacts.h"
#include "orchestrator/Worker.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "support/FakeBridge.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class CloudflareBrowserTest : public QObject
{
    Q_OBJECT

    static std::shared_ptr<const CloudflareRun> runOn(const FakeBridge &fake)
    {
        return cloudflareRunOn(fake, QStringLiteral("hub-web-web-1"));
    }

    // An optional, so that it can be built and destroyed around each test: QTest runs init before
    // and cleanup after every test function, and what one test leaves in it goes before the next
    // starts.
    std::optional<InstalledBrowserServices> m_services;

private Q_SLOTS:
    void init() { m_services.emplace(); }
    void cleanup() { m_services.reset(); }

    // The run's finish step takes the sandbox's new screenshots, as PNG, and nothing else.
    void collectsScreenshotsFromTheSandbox()
    {
        FakeBridge fake;
        const auto run = runOn(fake);
        // The real folder behind the sandbox's path, so the test can put files there directly and
        // the script that runs in the sandbox finds them.
        const QString artifacts = fake.hostPath(run->sandbox, QStringLiteral("/workspace/.corvane/artifacts"));
        QVERIFY(saveScreenshotAndAFake(artifacts));

        QTemporaryDir destination;
        // The start time lies 60 seconds back, so that the files written just now count as new for
        // this run. The folder shots doesn't exist yet when its path is passed.
        const QStringList written = runTask(WorkerServices::shared().collectSandboxArtifacts(
            run, QDateTime::currentDateTimeUtc().addSecs(-60), destination.filePath(QStringLiteral("shots"))));
        QCOMPARE(written.size(), 1);
        QCOMPARE(QFileInfo(written.first()).fileName(), QStringLiteral("checkout.png"));
        // Loading with the format named checks the content and not just the file name, and the
        // size of 8 by 6 shows that the picture came through whole.
        QImage stored;
        QVERIFY(stored.load(written.first(), "PNG"));
        QCOMPARE(stored.size(), QSize(8, 6));
        QCOMPARE(fake.execs.last().start.value(QStringLiteral("cwd")).toString(), QStringLiteral("/workspace"));
    }

    // A sandbox that fails the script, or no bridge at all, gives no screenshots and no error.
    void failingSandboxGivesNoScreenshots()
    {
        FakeBridge fake;
        // The script names a file and then exits with 1, so the exit code has to void output that
        // by itself looks like the start of a screenshot.
        fake.execScript = [](const QString &, const QJsonObject &) -> std::optional<QList<FakeBridge::Frame>> {
            return QList<FakeBridge::Frame>{FakeBridge::Frame::output(1, "FILE a.png\n"), FakeBridge::Frame::exit(1)};
        };
        QTemporaryDir destination;
        QCOMPARE(runTask(WorkerServices::shared().collectSandboxArtifacts(runOn(fake), QDateTime::currentDateTimeUtc(),
                                                                          destination.path())),
                 QStringList());
        // With the bridge stopped, the same call has nothing to run its script on, and must still
        // return an empty list.
        fake.stop();
        QCOMPARE(runTask(WorkerServices::shared().collectSandboxArtifacts(runOn(fake), QDateTime::currentDateTimeUtc(),
                                                                          destination.path())),
                 QStringList());
    }

    // The live view's bridge program starts in the sandbox and its lines come back as events.
    void bridgeProgramStartsInTheSandbox()
    {
        FakeBridge fake;
        // There is output but no exit frame, so the program appears to be still running, as a live
        // bridge would be; the test ends it with terminate.
        fake.execScript = [](const QString &, const QJsonObject &) -> std::optional<QList<FakeBridge::Frame>> {
            return QList<FakeBridge::Frame>{FakeBridge::Frame::output(1, "{\"corvane\":\"ready\"}\n")};
        };
        const auto run = runOn(fake);
        // The call to cloudflare(run) gives a launcher, and the second pair of parentheses runs
        // it, which yields a process or an error.
        const auto opened = BrowserExecPaths::shared().cloudflare(run)();
        // The message may be built even when the check holds, so error() is asked for only if
        // opening failed.
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
        LineEventStream events = opened.value()->events();
        std::optional<LineEvent> line;
        // tryNext returns at once with or without a line, so the condition polls it and keeps the
        // line it gets for the checks below.
        QVERIFY(waitUntil([&] { return (line = events.tryNext()).has_value(); }, 10000));
        QCOMPARE(line->text(), QStringLiteral("{\"corvane\":\"ready\"}"));
        const QJsonObject start = fake.execs.last().start;
        QCOMPARE(start.value(QStringLiteral("argv")).toArray(),
                 (QJsonArray{QStringLiteral("node"), QStringLiteral("/tmp/corvane-browser/bridge.js")}));
        QCOMPARE(start.value(QStringLiteral("cwd")).toString(), QStringLiteral("/"));
        QCOMPARE(start.value(QStringLiteral("env")).toObject().value(QStringLiteral("HOME")).toString(), QStringLiteral("/home/node"));
        // The bridge speaks in lines of JSON, which a terminal's echo and changed line endings
        // would disturb, so the start message must not ask for one.
        QVERIFY(!start.contains(QStringLiteral("pty")));
        opened.value()->terminate();
    }

    // Cloudflare agents with the browser trust the containers' authority through the browser's import.
    void agentsGetTheBrowserTrustScript()
    {
        const QString script = WorkerServices::shared().agentServices.sandbox->cloudflareBrowserTrustScript();
        QCOMPARE(script, cloudflareBrowserCAScript());
        // The comparison above would also hold for two empty scripts; this check rules that out.
        QVERIFY(script.contains(QStringLiteral("cloudflare-containers")));
    }

private:
};

PLINDOR_TEST_MAIN(CloudflareBrowserTest)
#include "tst_cloudflarebrowser.moc"
