#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QDateTime;
struct stat;

namespace corvane {

// How every store of the application reads its file: a regular file only, opened without
// waiting (a FIFO or a device in its place would block or never end), a link followed only
// where the store allows it and its target a regular file too, and at most `maxBytes`. Whatever
// else stands there is a clear error, so that the store can set it aside instead of hanging,
// running out of memory or writing over it. A read that fails for a passing reason (descriptors or
// memory used up, an I/O error, a permission) is not the file's fault: until a later read of the
// same path succeeds, finds nothing or the file is set aside, no write replaces it, so that what
// could not be read now is not lost to what was loaded without it.
struct StoreFileRead
{
    QString what;                       // how messages name the file, such as "board"
    qint64 maxBytes = 64 * 1024 * 1024; // a larger file is refused
    bool followLinks = true;            // false: a symbolic link is refused
    // What a failed save says it did not save, such as "the run statistics"; empty: "the <what> file".
    QString saved;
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
    enum class Kind {
        Missing,
        SymbolicLink,   // a link where none is followed
        NotRegularFile, // a FIFO, a device, a folder, a link to nothing or to such a thing
        TooLarge,
        Unreadable,     // the read or write failed for a passing reason; the file may well be fine
        NotWritable,    // made read-only by its owner, or not ours to write
        Changed,        // what the path leads to changed while it was being written
        Held,           // not written: the last read of the file failed for a passing reason
    };
    Kind kind = Kind::Unreadable;
    QString message;

    bool missing() const { return kind == Kind::Missing; }
    bool held() const { return kind == Kind::Held; }
    // What stands at the path can never be the store's file (its type or its size): setting it
    // aside is the only way a save can go on. Any other failure leaves the file where it is.
    bool fileAtFault() const
    {
        return kind == Kind::SymbolicLink || kind == Kind::NotRegularFile || kind == Kind::TooLarge;
    }
};

Result<StoreFileContents, StoreFileError> readStoreFile(const QString &path, const StoreFileRead &how);

// The same read for a file that is no store of the application's (a cache, a desktop file, a file
// of a project a view shows): a failed read holds no later write of the path.
Result<StoreFileContents, StoreFileError> readRegularFile(const QString &path, const StoreFileRead &how);

// Whether the last read of `path` failed for a passing reason, so that no write replaces it: a
// store whose load found the file held reads it again before its next save and, once it reads,
// merges what it holds with the changes made meanwhile.
bool storeFileHeld(const QString &path);

// How a store's file is written, the counterpart of the reading above: whole and atomically (a
// temporary file ".<name>.<UUID>" beside the target, created 0600 and given its final mode only
// once it is whole, then renamed over it), and only where a regular file or nothing stands. A link
// is followed where the reader would follow it, and only to a regular file, which is then replaced
// in its own folder; a FIFO, a device, a folder or a link to anything else is an error and stays as
// it is. The target is decided once: a link that leads elsewhere by the time of the rename is
// refused. A file without write permission is not replaced. Nothing larger than the reader takes
// is written. A file with more than one name loses its other names' content at the save, which is
// said on the log. Once renamed, the folder is synced too, or a power cut could bring back the
// previous file. A failure names the file and what was not saved: "Could not save the run
// statistics to /path/stats.json: Permission denied".
enum class StoreFileMode {
    Kept,    // the mode of the file replaced; a new one gets 0666 less the umask
    Private, // 0600 (owner only)
};
Result<void, StoreFileError> writeStoreFile(const QString &path, QByteArrayView bytes, const StoreFileRead &how,
                                            StoreFileMode mode = StoreFileMode::Kept);

// Removes the temporaries that saves of the file at `path` left behind when the process died
// mid-way (by name: ".<name>.<UUID>" beside the file a save would replace). A temporary that a
// save of this process is writing now stays. Gives how many went.
int removeStoreTemporaries(const QString &path, const StoreFileRead &how);

// What makes a temporary's content durable before it replaces the file; fsync unless a test puts
// a stand-in that looks at the temporary (whole, still private) or fails. Gives the previous one.
using StoreFileSync = std::function<int(int fd)>;
StoreFileSync setStoreFileSync(StoreFileSync sync);
// The same for the folder once the temporary is renamed in it: fsync unless a test puts a
// stand-in. EINVAL (a file system that cannot sync a folder) is no failure.
StoreFileSync setStoreFolderSync(StoreFileSync sync);

// Moves what stands at `path` (a file that could not be read, a FIFO, a link) out of the way to
// "<path>.unreadable-<UTC time>", numbered when that name is taken, so that no save can write over
// what it held. A link is moved, not what it points to. Gives the new path.
Result<QString, StoreFileError> setStoreFileAside(const QString &path, const QDateTime &now);
// The name setStoreFileAside would give what stands at `path` now (free when asked), and the move
// to it, for a caller that must note the name before the move.
QString storeFileAsideName(const QString &path, const QDateTime &now);
Result<void, StoreFileError> moveStoreFileAside(const QString &path, const QString &aside);
// The names of what was set aside so beside `path` and is still there, oldest first.
QStringList storeFilesSetAside(const QString &path);

// Where a store says what it found wrong with its file and what it did about it.
using StoreLog = std::function<void(const QString &line)>;

// The bytes without a leading UTF-8 byte order mark, which editors may put before the JSON of a
// file edited by hand.
QByteArrayView withoutByteOrderMark(QByteArrayView bytes);

} // namespace corvane
