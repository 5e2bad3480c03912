#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QFileSystemWatcher;

namespace corvane {

// Watches one file and runs `onChange` on every change (write, attributes, rename, delete).
// An editor that saves through a temporary file and a rename replaces the watched file, so
// after a rename or delete the watcher arms itself again on whatever lies at the path 0.3 s
// later; when nothing lies there it stays without a source until `start` is called again.
// Main thread only; destroying it stops the watching.
class FileWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 rearmDelayMs = 300;

    FileWatcher(QString path, std::function<void()> onChange, Clock &clock = Clock::system(),
                QObject *parent = nullptr);
    ~FileWatcher() override;

    const QString &path() const { return m_path; }
    // (Re)arms the watcher; silently inert when the file cannot be watched.
    void start();
    // Whether the file is being watched now.
    bool isArmed() const;

private:
    void handleChange();

    QString m_path;
    std::function<void()> m_onChange;
    Clock &m_clock;
    std::unique_ptr<QFileSystemWatcher> m_source;
    std::optional<Clock::TimerId> m_rearm;
};

} // namespace corvane
