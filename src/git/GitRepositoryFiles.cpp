/*
 * Reads refs from a workspace's .git directory and writes packs and loose refs into it with plain
 * file calls, starting no git process. The ref readers call safeGitDirectory first and then fetch
 * each file through readSmallFile. The writers walk down with openGitDirectory and pass the
 * resulting descriptor to replaceFileAt, which puts a finished file in place. Nothing is
 * remembered between calls, so each ref reader checks the directory again. writeLooseRef does not
 * look whether the commit exists, so a pack that brings the commit has to be installed before the
 * ref is written.
 */
#include "git/GitRepositoryFiles.h"

#include "git/CanonicalPath.h"
#include "git/FileHandle.h"
#include "model/Text.h"
#include "workflow/RefNames.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// A longer file is cut at this length, not refused.
constexpr qint64 readLimit = 1024 * 1024;

// Because lstat does not follow links, a link to a directory has type S_IFLNK and fails a test for
// S_IFDIR. A missing path fails for every type.
bool hasType(const QString &path, mode_t type)
{
    const auto bits = fileTypeBits(path);
    return bits && *bits == type;
}

QString systemError(const QString &what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The directory `relativePath` below the workspace's .git directory, each piece opened relative
// to the one before and never through a link; missing pieces are made when `create`.
Result<FileHandle, QString> openGitDirectory(const QString &workspace, const QString &relativePath, bool create)
{
    // Opened without O_NOFOLLOW, so the workspace path may itself contain links; the rule against
    // links starts at .git.
    FileHandle current(::open(QFile::encodeName(workspace).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen())
        return systemError(workspace, errno);
    // Grows along with the walk, so an error names the piece that failed, such as
    // ".git/objects/pack".
    QString shown = QStringLiteral(".git");
    // "objects/pack" gives the pieces .git, objects and pack. A ".." piece is not filtered here;
    // the callers pass a fixed path or a ref name that went through isSafeRefName.
    const QStringList pieces = QStringList{shown} + relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            shown += QLatin1Char('/') + pieces.at(i);
        const QByteArray name = QFile::encodeName(pieces.at(i));
        // O_NOFOLLOW guards only the last component of a path, which is why the walk opens one
        // piece at a time instead of the whole path at once.
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current.descriptor(), name.constData(), flags);
        // The workspace's own .git is never made here.
        if (next < 0 && errno == ENOENT && create && i > 0 && ::mkdirat(current.descriptor(), name.constData(), 0777) == 0)
            next = ::openat(current.descriptor(), name.constData(), flags);
        if (next < 0)
            return systemError(shown, errno);
        // The next piece is resolved against this descriptor, so swapping a parent folder for a
        // link after this point cannot redirect the walk.
        current = FileHandle(next);
    }
    return current;
}

// Writes a new file under a temporary name in `directory`, then renames it to `name`, so that
// no reader sees it half written. `fill` writes the content; false stops with its error.
Result<void, QString> replaceFileAt(int directory, const QByteArray &temporary, const QByteArray &name, mode_t mode,
                                    const std::function<Result<void, QString>(const FileHandle &)> &fill)
{
    // O_EXCL refuses a temporary name that already exists, and the early return leaves that file
    // alone because it belongs to someone else. The mode applies to later opens only, so writing
    // works even with 0444.
    FileHandle file(::openat(directory, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.isOpen())
        return systemError(QFile::decodeName(temporary), errno);
    Result<void, QString> filled = fill(file);
    // Synced before the rename; otherwise a crash could leave the final name pointing at missing
    // content.
    if (filled && ::fsync(file.descriptor()) != 0)
        filled = systemError(QFile::decodeName(temporary), errno);
    file.close();
    // Both names are in the same directory, so the rename is atomic and replaces an existing file
    // of that name.
    if (filled && ::renameat(directory, temporary.constData(), directory, name.constData()) != 0)
        filled = systemError(QFile::decodeName(name), errno);
    // A leftover temporary would make the O_EXCL open fail on the next try, which matters most for
    // the fixed ".lock" name of a ref.
    if (!filled)
        ::unlinkat(directory, temporary.constData(), 0);
    return filled;
}

// Copies in pieces of 1 MiB, so a large pack is not held in memory as a whole.
Result<void, QString> copyFileInto(const FileHandle &target, const QString &source)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return source + QStringLiteral(": ") + input.errorString();
    for (;;) {
        const QByteArray chunk = input.read(1024 * 1024);
        if (chunk.isEmpty())
            break;
        if (!target.write(chunk))
            return systemError(QFileInfo(source).fileName(), errno);
    }
    // An empty chunk means either the end or a read error. Without this test a copy cut short
    // would count as complete and be renamed into place.
    if (input.error() != QFileDevice::NoError)
        return source + QStringLiteral(": ") + input.errorString();
    return {};
}

} // namespace

std::optional<mode_t> fileTypeBits(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info.st_mode & S_IFMT;
}

Result<QString, GitDeliveryError> safeGitDirectory(const QString &workspace)
{
    const QString gitDir = workspace + QStringLiteral("/.git");
    // Has to come first: lstat still follows links in the leading parts of a path, so the checks
    // below mean something only once .git itself is known to be a real directory.
    if (!hasType(gitDir, S_IFDIR))
        return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git is missing, a symlink, or a gitdir file"));

    // Both must exist; a missing one is refused just like a link.
    for (const char *name : {"objects", "refs"}) {
        if (!hasType(gitDir + QLatin1Char('/') + QLatin1String(name), S_IFDIR))
            return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git/%1 is not a plain directory").arg(QLatin1String(name)));
    }
    // Each of these makes git read objects or refs from somewhere else.
    for (const char *name : {"objects/info/alternates", "objects/info/http-alternates", "commondir", "gitdir"}) {
        // Presence alone is enough to refuse, whatever the type, and lstat finds a dangling link
        // too.
        if (fileTypeBits(gitDir + QLatin1Char('/') + QLatin1String(name)))
            return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git/%1 points outside the workspace").arg(QLatin1String(name)));
    }
    for (const char *name : {"HEAD", "packed-refs", "config"}) {
        // Only a link is refused here. A missing file passes, since packed-refs, for one, need not
        // exist.
        if (hasType(gitDir + QLatin1Char('/') + QLatin1String(name), S_IFLNK))
            return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git/%1 is a symlink").arg(QLatin1String(name)));
    }
    return gitDir;
}

std::optional<QString> readSmallFile(const QString &file, const QString &root)
{
    // Tested before opening, since opening a FIFO could block.
    if (!hasType(file, S_IFREG))
        return std::nullopt;
    // The type test sees only the last component, so a linked parent folder is caught by comparing
    // canonical paths. The added slash keeps "/w/.git2/x" from counting as below "/w/.git".
    if (!canonicalPath(file).startsWith(canonicalPath(root) + QLatin1Char('/')))
        return std::nullopt;
    QFile handle(file);
    if (!handle.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes;
    while (bytes.size() < readLimit) {
        // The last read is shortened to what is left, so the total cannot pass readLimit.
        const QByteArray chunk = handle.read(qMin<qint64>(64 * 1024, readLimit - bytes.size()));
        if (chunk.isEmpty()) {
            // A read error gives an empty text, not an absent one, so readRefCommit treats the
            // loose file as present and does not turn to packed-refs.
            if (handle.error() != QFileDevice::NoError)
                return QString();
            break;
        }
        bytes += chunk;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readHeadBranch(const QString &workspace)
{
    const auto gitDir = safeGitDirectory(workspace);
    if (!gitDir)
        return std::nullopt;
    const auto head = readSmallFile(*gitDir + QStringLiteral("/HEAD"), *gitDir);
    if (!head)
        return std::nullopt;
    const QString text = text::trimmed(*head);
    const QLatin1String prefix("ref: refs/heads/");
    // A detached HEAD holds a bare commit id and so names no branch; "ref: refs/heads/main" gives
    // "main".
    if (!text.startsWith(prefix))
        return std::nullopt;
    const QString branch = text.mid(prefix.size());
    if (!isSafeRefName(branch))
        return std::nullopt;
    return branch;
}

std::optional<QString> readRefCommit(const QString &workspace, const QString &refName)
{
    // The name becomes part of a file path, so ".." could climb out of .git. Git allows no ".." in
    // ref names either.
    if (!refName.startsWith(QLatin1String("refs/")) || refName.contains(QLatin1String("..")))
        return std::nullopt;
    const auto gitDir = safeGitDirectory(workspace);
    if (!gitDir)
        return std::nullopt;

    // The loose file wins because git leaves the old line in packed-refs when it updates a ref. A
    // loose file without a full id, such as a symbolic ref, ends the search too, so a stale packed
    // value is not returned.
    if (const auto loose = readSmallFile(*gitDir + QLatin1Char('/') + refName, *gitDir)) {
        const QString id = text::trimmed(*loose);
        if (isFullCommitID(id))
            return id;
        return std::nullopt;
    }

    const auto packed = readSmallFile(*gitDir + QStringLiteral("/packed-refs"), *gitDir);
    if (!packed)
        return std::nullopt;
    for (const QStringView line : QStringView(*packed).split(u'\n', Qt::SkipEmptyParts)) {
        // A "#" line is the file's header, and a "^" line gives the object that the annotated tag
        // on the line above points to.
        if (line.startsWith(u'#') || line.startsWith(u'^'))
            continue;
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QStringView id = line.left(space);
        const QStringView name = line.mid(space + 1);
        if (name == refName && isFullCommitID(id))
            return id.toString();
    }
    return std::nullopt;
}

std::optional<quint32> packObjectCount(const QString &packFile)
{
    QFile file(packFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A pack starts with "PACK", a four-byte version and a four-byte object count. The version is
    // not checked.
    const QByteArray header = file.read(12);
    if (header.size() != 12 || !header.startsWith("PACK"))
        return std::nullopt;
    // char may be signed, so without quint8 a byte from 0x80 up would be sign-extended and spoil
    // the higher bits.
    const auto byte = [&header](int i) { return quint32(quint8(header.at(i))); };
    // The count is big-endian: bytes 00 00 01 02 give 258.
    return byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
}

Result<void, QString> installPack(const QString &workspace, const QString &packFile, const QString &hash)
{
    // The hash goes into file names, and the stem below is cut on the assumption of a
    // five-character ".pack" ending.
    if (!isFullCommitID(hash) || !packFile.endsWith(QLatin1String(".pack")))
        return packFile + QStringLiteral(": not a pack git made");
    const auto directory = openGitDirectory(workspace, QStringLiteral("objects/pack"), false);
    if (!directory)
        return directory.error();
    const QString stem = packFile.chopped(5);
    // Random, so two installs do not collide. One name serves all the files in turn, since each is
    // renamed away before the next is created.
    const QString temporary = QStringLiteral("tmp_corvane_") + QUuid::createUuid().toString(QUuid::Id128);
    // The index last: git looks for packs through their index files.
    for (const char *extension : {".pack", ".rev", ".idx"}) {
        const QString source = stem + QLatin1String(extension);
        // Only .rev may be absent; a missing .pack or .idx fails in the copy.
        if (qstrcmp(extension, ".rev") == 0 && !QFile::exists(source))
            continue;
        const QByteArray name = QFile::encodeName(QStringLiteral("pack-") + hash + QLatin1String(extension));
        const auto copied = replaceFileAt(directory->descriptor(), QFile::encodeName(temporary), name, 0444,
                                          [&source](const FileHandle &file) { return copyFileInto(file, source); });
        // Files already renamed stay behind, but without the index git does not use the pack.
        if (!copied)
            return copied.error();
    }
    return {};
}

Result<void, QString> writeLooseRef(const QString &workspace, const QString &refName, const QString &commit)
{
    const qsizetype slash = refName.lastIndexOf(QLatin1Char('/'));
    // The "refs/" test also guarantees that a slash was found, so the cuts at `slash` below are
    // valid.
    if (!refName.startsWith(QLatin1String("refs/")) || !isSafeRefName(refName.mid(5)) || !isFullCommitID(commit))
        return refName + QStringLiteral(": not a ref to write");
    // For "refs/heads/feature/x" this opens or makes refs/heads/feature, and the file name is "x".
    const auto directory = openGitDirectory(workspace, refName.left(slash), true);
    if (!directory)
        return directory.error();
    const QByteArray name = QFile::encodeName(refName.mid(slash + 1));
    const QByteArray content = commit.toLatin1() + '\n';
    // Git locks a ref under this same name, so an existing lock makes the write fail instead of
    // racing with git. The ref's old value is not compared, only replaced.
    return replaceFileAt(directory->descriptor(), name + ".lock", name, 0666, [&content](const FileHandle &file) {
        return file.write(content) ? Result<void, QString>() : systemError(QStringLiteral("ref"), errno);
    });
}

} // namespace corvane
