/*
 * Picks the built-in workspace folder and makes a given folder private to the current user. Both
 * functions keep no state between calls and can be used in either order: `defaultPath` only
 * computes a string, while `preparePrivate` touches the disk. The latter creates what is not
 * there, opens the folder once, and does its owner and mode checks on that open descriptor rather
 * than on the path.
 */
#include "workflow/WorkspaceRoot.h"

#include "platform/Paths.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::WorkspaceRoot {

namespace {

const QString folderName = QStringLiteral("roduvize_workspaces");

QString absoluteEnvironmentPath(const char *variable)
{
    const QString value = qEnvironmentVariable(variable);
    // An unset or relative variable gives an empty string, which sends `defaultPath` on to its
    // next choice.
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString unsafe(const QString &path, const QString &reason)
{
    return QStringLiteral("workspace_root_unsafe: ") + path + u' ' + reason;
}

QString unavailable(const QString &path, int error)
{
    return QStringLiteral("workspace_root_unavailable: cannot create ") + path + QStringLiteral(": ")
        + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString defaultPath()
{
    if (const QString temporary = absoluteEnvironmentPath("TMPDIR"); !temporary.isEmpty())
        return temporary + u'/' + folderName;
    QString cache = absoluteEnvironmentPath("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = Paths::homeDirectory() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/Corvane/") + folderName;
}

Result<void, QString> preparePrivate(const QString &path)
{
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent))
        return unavailable(parent, errno ? errno : ENOENT);
    const QByteArray native = QFile::encodeName(path);
    // An entry that already exists is no error here, because the checks on the opened descriptor
    // decide whether it may be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return unavailable(path, errno);

    // Open without following a link, then judge what was opened, so nothing can be swapped
    // in between the check and the use.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The link test comes before the `ENOTDIR` test because opening a link with these flags
        // can also fail with `ENOTDIR`, and the user should be told about the link.
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return unsafe(path, QStringLiteral("is a symbolic link; remove it or set workspace.root"));
        if (errno == ENOTDIR)
            return unsafe(path, QStringLiteral("is not a folder; remove it or set workspace.root"));
        return unavailable(path, errno);
    }
    struct stat info {};
    Result<void, QString> result;
    if (::fstat(fd, &info) != 0)
        result = unavailable(path, errno);
    else if (info.st_uid != ::geteuid())
        result = unsafe(path, QStringLiteral("belongs to another user; remove it or set workspace.root"));
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        result = unavailable(path, errno);
    ::close(fd);
    return result;
}

} // namespace corvane::WorkspaceRoot
