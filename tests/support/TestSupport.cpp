#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::test {

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    if (predicate())
        return true;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    // The timers only exist to wake the loop below; they have no handlers.
    QTimer poll;
    poll.start(10);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    limit.start(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (predicate())
            return true;
    }
    return predicate();
}

DescriptorsUsedUp::DescriptorsUsedUp()
{
    ::getrlimit(RLIMIT_NOFILE, &m_limit);
    // A few thousand to take rather than the system's allowance, which can run into millions.
    rlimit lowered = m_limit;
    lowered.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
        const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            m_taken = errno == EMFILE;
            break;
        }
        m_held.push_back(fd);
    }
}

DescriptorsUsedUp::~DescriptorsUsedUp()
{
    for (const int fd : m_held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &m_limit);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FailingRead::FailingRead(QString path) : m_path(std::move(path))
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile::remove(m_path);
    // A name longer than any folder takes: every look through the link fails with "File name too
    // long", as root too, while the link itself stands and nothing is missing.
    m_made = QFile::link(QStringLiteral("/tmp/") + QString(300, u'x') + QStringLiteral("/file"), m_path);
}

FailingRead::~FailingRead()
{
    if (QFileInfo(m_path).isSymLink())
        QFile::remove(m_path);
}

bool FailingRead::replaceWith(const QByteArray &bytes)
{
    QFile::remove(m_path);
    QFile file(m_path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace corvane::test
