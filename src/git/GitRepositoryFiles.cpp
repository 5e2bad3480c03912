#include "git/GitRepositoryFiles.h"

#include "git/CanonicalPath.h"
#include "model/Text.h"
#include "workflow/RefNames.h"

#include <QFile>
#include <QStringDecoder>

#include <sys/stat.h>

namespace corvane {

namespace {

constexpr qint64 readLimit = 1024 * 1024;

bool hasType(const QString &path, mode_t type)
{
    const auto bits = fileTypeBits(path);
    return bits && *bits == type;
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
    if (!hasType(gitDir, S_IFDIR))
        return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git is missing, a symlink, or a gitdir file"));

    for (const char *name : {"objects", "refs"}) {
        if (!hasType(gitDir + QLatin1Char('/') + QLatin1String(name), S_IFDIR))
            return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git/%1 is not a plain directory").arg(QLatin1String(name)));
    }
    // Each of these makes git read objects or refs from somewhere else.
    for (const char *name : {"objects/info/alternates", "objects/info/http-alternates", "commondir", "gitdir"}) {
        if (fileTypeBits(gitDir + QLatin1Char('/') + QLatin1String(name)))
            return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git/%1 points outside the workspace").arg(QLatin1String(name)));
    }
    for (const char *name : {"HEAD", "packed-refs", "config"}) {
        if (hasType(gitDir + QLatin1Char('/') + QLatin1String(name), S_IFLNK))
            return GitDeliveryError::unsafeWorkspace(QStringLiteral(".git/%1 is a symlink").arg(QLatin1String(name)));
    }
    return gitDir;
}

std::optional<QString> readSmallFile(const QString &file, const QString &root)
{
    if (!hasType(file, S_IFREG))
        return std::nullopt;
    if (!canonicalPath(file).startsWith(canonicalPath(root) + QLatin1Char('/')))
        return std::nullopt;
    QFile handle(file);
    if (!handle.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes;
    while (bytes.size() < readLimit) {
        const QByteArray chunk = handle.read(qMin<qint64>(64 * 1024, readLimit - bytes.size()));
        if (chunk.isEmpty()) {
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
    if (!text.startsWith(prefix))
        return std::nullopt;
    const QString branch = text.mid(prefix.size());
    if (!isSafeRefName(branch))
        return std::nullopt;
    return branch;
}

std::optional<QString> readRefCommit(const QString &workspace, const QString &refName)
{
    if (!refName.startsWith(QLatin1String("refs/")) || refName.contains(QLatin1String("..")))
        return std::nullopt;
    const auto gitDir = safeGitDirectory(workspace);
    if (!gitDir)
        return std::nullopt;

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

} // namespace corvane
