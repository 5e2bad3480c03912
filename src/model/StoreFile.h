#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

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

} // namespace corvane
