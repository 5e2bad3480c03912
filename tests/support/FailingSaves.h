#pragma once

#include "model/StoreFile.h"

#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <climits>

#include <unistd.h>

namespace corvane::test {

// While it lives, every save of the file named `name` fails before its temporary replaces the
// file, as a failing disk makes it fail and as a kill at that point leaves the disk; saves of
// every other file (those of a file beside it, "<name>.held", included) go on.
class FailingSaves
{
public:
    explicit FailingSaves(const QString &name)
        : m_previous(setStoreFileSync([prefix = u'.' + name + u'.'](int fd) {
            char target[PATH_MAX];
            const ssize_t length = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target);
            const QString file = length > 0 ? QFileInfo(QString::fromLocal8Bit(target, length)).fileName() : QString();
            // A save's temporary is ".<name>.<UUID>", and a UUID has no dot.
            if (file.startsWith(prefix) && !file.mid(prefix.size()).contains(u'.')) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        }))
    {
    }
    ~FailingSaves() { setStoreFileSync(m_previous); }
    FailingSaves(const FailingSaves &) = delete;
    FailingSaves &operator=(const FailingSaves &) = delete;

private:
    StoreFileSync m_previous;
};

} // namespace corvane::test
