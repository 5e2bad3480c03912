#pragma once

#include <QByteArrayView>

namespace corvane {

// Owns one open file descriptor and closes it when released. Movable, not copyable.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor) : m_descriptor(descriptor) {}
    ~FileHandle();

    FileHandle(FileHandle &&other) noexcept : m_descriptor(other.release()) {}
    FileHandle &operator=(FileHandle &&other) noexcept;
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }

    // Writes all of `bytes` (repeating short and interrupted writes); false on an error.
    bool write(QByteArrayView bytes) const;

    // Gives up ownership without closing.
    int release();
    void close();

private:
    int m_descriptor = -1;
};

} // namespace corvane
