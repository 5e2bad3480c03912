#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QDateTime;
struct stat;

namespace corvane {

// How every store of the application reads its file: a regular file only, opened without
// waiting (a FIFO or a device in its place would block or never end), a link followed only
// where the store allows it and its target a regular file too, and at most `maxBytes`. Whatever
// else stands there is a clear error, so that the store can set it aside instead of hanging,
// running out of memory or writing over it.
struct StoreFileRead
{
    QString what;                       // how messages name the file, such as "board"
    qint64 maxBytes = 64 * 1024 * 1024; // a larger file is refused
    bool followLinks = true;            // false: a symbolic link is refused
};

// The identity of the file that was read: it changed when any of these did.
struct StoreFileStamp
{
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    friend bool operator==(const StoreFileStamp &, const StoreFileStamp &) = default;
};

// The stamp of what lstat or fstat found.
StoreFileStamp storeFileStamp(const struct stat &info);

struct StoreFileContents
{
    QByteArray bytes;
    StoreFileStamp stamp;
};

struct StoreFileError
{
    enum class Kind { Missing, SymbolicLink, NotRegularFile, TooLarge, Unreadable };
    Kind kind = Kind::Unreadable;
    QString message;

    bool missing() const { return kind == Kind::Missing; }
};

Result<StoreFileContents, StoreFileError> readStoreFile(const QString &path, const StoreFileRead &how);

// How a store's file is written, the counterpart of the reading above: whole and atomically (a
// temporary file beside the target, then renamed over it), and only where a regular file or
// nothing stands. A link is followed where the reader would follow it, and only to a regular
// file, which is then replaced in its own folder; a FIFO, a device, a folder or a link to
// anything else is an error and stays as it is. Nothing larger than the reader takes is written.
enum class StoreFileMode {
    Kept,    // the mode of the file replaced; a new one gets 0666 less the umask
    Private, // 0600 (owner only)
};
Result<void, StoreFileError> writeStoreFile(const QString &path, QByteArrayView bytes, const StoreFileRead &how,
                                            StoreFileMode mode = StoreFileMode::Kept);

// Moves what stands at `path` (a file that could not be read, a FIFO, a link) out of the way to
// "<path>.unreadable-<UTC time>", numbered when that name is taken, so that no save can write over
// what it held. A link is moved, not what it points to. Gives the new path.
Result<QString, StoreFileError> setStoreFileAside(const QString &path, const QDateTime &now);

// Where a store says what it found wrong with its file and what it did about it.
using StoreLog = std::function<void(const QString &line)>;

// The bytes without a leading UTF-8 byte order mark, which editors may put before the JSON of a
// file edited by hand.
QByteArrayView withoutByteOrderMark(QByteArrayView bytes);

} // namespace corvane
