/*
 * Moves, writes through and closes one POSIX descriptor; -1 marks an empty handle, for which
 * closing does nothing and writing fails.
 */
#include "git/FileHandle.h"

#include <cerrno>
#include <unistd.h>

namespace corvane {

FileHandle::~FileHandle()
{
    close();
}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    // Without this test a self-move would close the descriptor and leave the handle empty.
    if (this != &other) {
        close();
        m_descriptor = other.release();
    }
    return *this;
}

bool FileHandle::write(QByteArrayView bytes) const
{
    if (m_descriptor < 0)
        return false;
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_descriptor, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

int FileHandle::release()
{
    const int descriptor = m_descriptor;
    // Emptied so that the destructor cannot close what the caller now owns.
    m_descriptor = -1;
    return descriptor;
}

void FileHandle::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

} // namespace corvane
