/*
 * Reports changes of one file through a callback and keeps the watch alive when the file is
 * replaced. Each change signal runs the callback first, then checks whether the path is still
 * watched; if not, a single timer calls start again, which builds a fresh source.
 */
#include "orchestrator/FileWatcher.h"

#include <QFileSystemWatcher>
#include <QPointer>

namespace corvane {

FileWatcher::FileWatcher(QString path, std::function<void()> onChange, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_onChange(std::move(onChange))
    , m_clock(clock)
{
}

FileWatcher::~FileWatcher()
{
    // The pending timer's callback uses this object, so it must not outlive it.
    if (m_rearm)
        m_clock.cancel(*m_rearm);
}

void FileWatcher::start()
{
    m_source.reset();
    auto source = std::make_unique<QFileSystemWatcher>();
    if (!source->addPath(m_path))
        return;
    connect(source.get(), &QFileSystemWatcher::fileChanged, this, [this] { handleChange(); });
    m_source = std::move(source);
}

bool FileWatcher::isArmed() const
{
    return m_source && m_source->files().contains(m_path);
}

void FileWatcher::handleChange()
{
    // The callback may destroy this watcher, so members are touched afterwards only if self is
    // still set.
    QPointer<FileWatcher> self(this);
    if (m_onChange)
        m_onChange();
    if (!self || !m_source)
        return;
    // The watch on a replaced or removed file is gone; look again at the path shortly.
    if (!m_source->files().contains(m_path)) {
        if (m_rearm)
            m_clock.cancel(*m_rearm);
        m_rearm = m_clock.schedule(rearmDelayMs, this, [this] {
            m_rearm.reset();
            start();
        });
    }
}

} // namespace corvane
