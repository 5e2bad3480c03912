/*
 * Places a FIFO or an endless link at a path, and later tells by file type whether it still stands
 * there.
 */
#include "UnusableFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {

UnusableFile::UnusableFile(QString path, bool fifo) : m_path(std::move(path)), m_fifo(fifo)
{
    m_made = fifo ? ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0
                  : QFile::link(QStringLiteral("/dev/zero"), m_path);
}

UnusableFile::~UnusableFile()
{
    if (!m_fifo)
        return;
    // Without O_NONBLOCK this open would itself wait for a reader. With no reader it fails at
    // once; a blocked reader wakes and gets end of file on close.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

bool UnusableFile::isOneAt(const QString &path) const
{
    struct stat info;
    // lstat looks at the link itself; stat would follow it and report the device.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return m_fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode);
}

} // namespace corvane::test
