#pragma once

#include "browser/LiveBrowserTarget.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace corvane::test {

// A real headless Chromium on a loopback DevTools port, with the bridge program written into
// a private control folder, as the sandbox's start script would leave them.
class HeadlessChromium
{
public:
    HeadlessChromium();
    ~HeadlessChromium();

    // Empty when the browser runs; else why it could not (the test skips with it).
    QString skipReason() const { return m_skipReason; }

    // Starts the browser with `url` as its first page; false (with a warning) when it never answers.
    bool start(const QString &url);
    // Waits until a page target carries `title` (its document has loaded).
    bool waitForPageTitle(const QString &title);
    quint16 port() const { return m_port; }
    QString controlFolder() const { return m_folder.path(); }
    // A target whose bridge runs on this machine with node.
    LiveBrowserTarget target() const;

private:
    QString m_skipReason;
    QString m_chromium;
    QString m_node;
    QTemporaryDir m_folder;
    QTemporaryDir m_profile;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace corvane::test
