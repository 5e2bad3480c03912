/*
 * Runs a real Chromium as a child process for browser tests and hands out a target whose bridge is
 * a node process on this machine. The constructor looks up both executables and writes the bridge
 * program. start() launches the browser and learns its port from the profile folder;
 * waitForPageTitle() and target() use that port, so they come after a start() that returned true.
 * Readiness and page titles are both read over loopback HTTP through one blocking helper. The
 * destructor ends the browser before it clears the profile.
 */
#include "HeadlessChromium.h"

#include "browser/BrowserLaunch.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "process/LineProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>

namespace corvane::test {

namespace {

// Blocks in a local event loop until the reply has finished, so that polls can call it like a
// plain function. An error gives nullopt, while a successful answer without content gives an empty
// body.
std::optional<QByteArray> fetch(quint16 port, const QString &path)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + path));
    // The loop below ends only when the reply finishes, so a peer that accepts and stays silent
    // has to turn into an error after a second.
    request.setTransferTimeout(1000);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    std::optional<QByteArray> body;
    if (reply->error() == QNetworkReply::NoError)
        body = reply->readAll();
    reply->deleteLater();
    return body;
}

bool answers(quint16 port)
{
    return fetch(port, QStringLiteral("/json/version")).has_value();
}

} // namespace

HeadlessChromium::HeadlessChromium()
{
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (m_chromium.isEmpty())
        m_skipReason = QStringLiteral("chromium is not installed (scripts/install-deps.sh installs it)");
    else if (m_node.isEmpty())
        m_skipReason = QStringLiteral("node is not installed");
    QFile bridge(m_folder.filePath(QStringLiteral("bridge.js")));
    if (bridge.open(QIODevice::WriteOnly))
        bridge.write(browserBridgeProgram().toUtf8());
}

HeadlessChromium::~HeadlessChromium()
{
    // A clean shutdown takes the renderer and helper processes along, so the profile can go.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Helper processes may still write into the profile for a moment after the browser ended.
    QDir profile(m_profile.path());
    // One pass fails when a file appears while the folder is being emptied, hence the repeats
    // until the folder is really gone.
    waitUntil([&profile] { return profile.removeRecursively() && !profile.exists(); }, 5000);
}

bool HeadlessChromium::start(const QString &url)
{
    m_port = 0;
    const QString activePort = m_profile.filePath(QStringLiteral("DevToolsActivePort"));
    // Left in place, its old port would be read by the poll below before the new browser has
    // written its own.
    QFile::remove(activePort); // an earlier start's
    m_process = std::make_unique<QProcess>();
    // Headless Chromium complains at length about the missing desktop bus; none of it matters here.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start(m_chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                  QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
                                  QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-background-networking"),
                                  QStringLiteral("--disable-sync"), QStringLiteral("--disable-component-update"),
                                  QStringLiteral("--remote-debugging-address=127.0.0.1"),
                                  // Port 0: the browser takes a free one and names it in its profile, so no
                                  // other program can take it between a probe and the start.
                                  QStringLiteral("--remote-debugging-port=0"),
                                  QStringLiteral("--user-data-dir=") + m_profile.path(),
                                  QStringLiteral("--window-size=800,600"), url});
    if (!m_process->waitForStarted(10000))
        return false;
    // A browser starting on a busy machine may take a good while.
    return waitUntil([&] {
        // Read afresh at every poll: a missing or empty file gives port 0, and a port counts only
        // once /json/version answers on it, so a half-written number doesn't end the wait.
        QFile file(activePort);
        m_port = file.open(QIODevice::ReadOnly) ? quint16(file.readLine().trimmed().toUInt()) : 0;
        return m_port && answers(m_port);
    }, 60000);
}

bool HeadlessChromium::waitForPageTitle(const QString &title)
{
    // Compared with the raw JSON text, including the space after the colon, so the title has to be
    // one that JSON writes without escapes.
    const QByteArray wanted = "\"title\": \"" + title.toUtf8() + '"';
    return waitUntil([&] { return fetch(m_port, QStringLiteral("/json/list")).value_or(QByteArray()).contains(wanted); }, 30000);
}

LiveBrowserTarget HeadlessChromium::target() const
{
    // The opener keeps copies instead of this object, with the port known at the time of this
    // call. Each opening starts a bridge process of its own, which learns the folder and the port
    // from its environment.
    const QString node = m_node;
    const QString folder = m_folder.path();
    const quint16 port = m_port;
    return LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Server, [node, folder, port]() -> Result<std::shared_ptr<AgentProcess>, QString> {
        auto process = std::make_shared<LineProcess>(
            node, QStringList{folder + QStringLiteral("/bridge.js")}, folder,
            childEnvironment(LoginEnvironment::knownNow(), {{QStringLiteral("CORVANE_BROWSER_DIR"), folder},
                              {QStringLiteral("CORVANE_BROWSER_PORT"), QString::number(port)}}));
        if (const auto started = process->start(); !started)
            return started.error().description();
        return std::shared_ptr<AgentProcess>(std::move(process));
    });
}

} // namespace corvane::test
