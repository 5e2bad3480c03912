#pragma once

#include <QString>

namespace corvane::test {

// A FIFO, or a symbolic link to /dev/zero, where a store expects its file: what a store must
// neither wait on nor read without end. When it goes, the FIFO is opened for writing once, so
// that a reader that did block on it is let go and the test can end.
class UnusableFile
{
public:
    UnusableFile(QString path, bool fifo);
    ~UnusableFile();
    UnusableFile(const UnusableFile &) = delete;
    UnusableFile &operator=(const UnusableFile &) = delete;

    bool made() const { return m_made; }
    // Whether `path` is (still) such a FIFO or link.
    bool isOneAt(const QString &path) const;

private:
    QString m_path;
    bool m_fifo;
    bool m_made = false;
};

} // namespace corvane::test
