/*
 * Exports a commit of a linked project into a folder named after the commit's full id, and copies
 * such a folder into a sandbox. exportSnapshot resolves the ref, reuses a finished folder or
 * builds one beside it and renames it into place, then prunes older ones. A marker file tells a
 * finished copy from a partial one, in the data directory and in the sandbox. Pruning passes over
 * folders held in a shared table of counts, so whoever uses a snapshot must call retain before and
 * release once after. The table has no lock and lasts only as long as the process.
 */
#include "links/LinkSnapshots.h"

#include "agent/ShellQuote.h"
#include "git/DataDirectory.h"
#include "git/GitDelivery.h"
#include "links/LinkedService.h"
#include "model/SanitizedKey.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShell.h"
#include "process/Run.h"
#include "workflow/RefNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::LinkSnapshots {

namespace {

const QString markerName = QStringLiteral(".corvane-ref");
constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

QHash<QString, int> &holds()
{
    static QHash<QString, int> table;
    return table;
}

// Spellings of one path must give one key, or a hold would be missed: "/d/links/../links/x"
// becomes "/d/links/x". Symbolic links aren't resolved.
QString canonical(const QString &dir)
{
    return QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

bool makeFolder(const QString &path, bool parents)
{
    QDir dir;
    const bool made = parents ? dir.mkpath(path) : dir.mkdir(path);
    // mkdir also reports failure when the folder is already there, so only a path that still isn't
    // a folder counts as failed. The permissions are then set on an existing folder too.
    if (!made && !QFileInfo(path).isDir())
        return false;
    QFile::setPermissions(path, privateFolder);
    return true;
}

// A real folder (not a link) of this user that nobody else may enter.
bool isPrivateFolder(const QString &path)
{
    // lstat describes the path itself without following a link. The mask 0077 refuses any right
    // for group or others: mode 0700 passes, 0750 doesn't.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 0077) == 0;
}

// Accepts full commit ids in lower-case hex, 40 digits for SHA-1 or 64 for SHA-256. This keeps
// pruning away from the ".tmp-" folders of exports still under way.
bool isSnapshotName(const QString &name)
{
    if (name.size() != 40 && name.size() != 64)
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// These options must stand before the git command. They override the linked repository's own
// settings, so reading it starts neither its file monitor nor its hooks.
QStringList gitPrefix(const QString &repository)
{
    return {QStringLiteral("-c"), QStringLiteral("core.fsmonitor="), QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
            QStringLiteral("-C"), repository};
}

} // namespace

QString projectFolder(const QString &name)
{
    return dataDirectory() + QStringLiteral("/links/") + sanitizedKey(name);
}

void retain(const QString &dir)
{
    ++holds()[canonical(dir)];
}

void release(const QString &dir)
{
    const QString key = canonical(dir);
    auto it = holds().find(key);
    // A release without a matching retain does nothing, so the count can't go below zero and
    // cancel a later hold.
    if (it == holds().end())
        return;
    if (--it.value() <= 0)
        holds().erase(it);
}

bool inUse(const QString &dir)
{
    return holds().value(canonical(dir)) > 0;
}

QCoro::Task<Result<Snapshot, LinkError>> exportSnapshot(QString repository, QString name, QString ref)
{
    // The ref is checked before it becomes part of any argument. HEAD is let through by name.
    if (ref != u"HEAD" && !isSafeRevision(ref))
        co_return LinkError{ref + QStringLiteral(" isn't a valid git ref")};
    const LoginEnvironment login = co_await loginEnvironment();
    const QString git = findExecutable(QStringLiteral("git"), childEnvironment(login)).value_or(QStringLiteral("/usr/bin/git"));

    QString sha;
    // The ref is tried as written first, then as a local branch, a branch of origin and a tag. A
    // branch "dev" that was only fetched is thus found as refs/remotes/origin/dev.
    for (const QString &candidate : {ref, QStringLiteral("refs/heads/") + ref, QStringLiteral("refs/remotes/origin/") + ref,
                                     QStringLiteral("refs/tags/") + ref}) {
        QStringList arguments = gitPrefix(repository);
        // The suffix "^{commit}" makes git follow an annotated tag to its commit and refuse a tree
        // or blob. After --end-of-options a candidate can't be read as an option.
        arguments << QStringLiteral("rev-parse") << QStringLiteral("--verify") << QStringLiteral("--quiet")
                  << QStringLiteral("--end-of-options") << candidate + QStringLiteral("^{commit}");
        auto resolving = run(git, arguments, std::nullopt, std::nullopt, std::nullopt, 60000);
        const ShellResult resolved = co_await resolving;
        const QString out = resolved.stdout.trimmed();
        if (resolved.exitCode == 0 && !resolved.timedOut && isFullCommitID(out)) {
            sha = out;
            break;
        }
    }
    if (sha.isEmpty())
        co_return LinkError{name + QStringLiteral(" has no branch, tag or commit ") + ref};

    const QString folder = projectFolder(name);
    const QString final = folder + u'/' + sha;
    // The folder alone proves nothing, as an interrupted export may have left it. Only the marker
    // allows reuse.
    if (QFileInfo::exists(final + u'/' + markerName))
        co_return Snapshot{final, sha};

    const QString linksRoot = dataDirectory() + QStringLiteral("/links");
    // The temporary folder lies beside the final one, so the rename below stays within one file
    // system. The random name keeps two exports of the same commit apart.
    const QString temporary = folder + QStringLiteral("/.tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!makeFolder(linksRoot, true) || !makeFolder(folder, true) || !makeFolder(temporary, false))
        co_return LinkError{QStringLiteral("couldn't create the snapshot folder in ") + folder};

    QStringList words{git};
    words += gitPrefix(repository);
    // The archive is made from the resolved id, not the ref, so a branch that moves meanwhile
    // can't put other files under this name. Uncommitted changes aren't part of it.
    words << QStringLiteral("archive") << QStringLiteral("--format=tar") << sha;
    QStringList quoted;
    for (const QString &word : std::as_const(words))
        quoted.append(shellQuote(word));
    const QString command = quoted.join(u' ') + QStringLiteral(" | tar -x -C ") + shellQuote(temporary);
    auto archiving = runShellLine(command, std::nullopt, std::nullopt, 600000);
    const ShellResult archived = co_await archiving;
    if (archived.exitCode != 0 || archived.timedOut) {
        QDir(temporary).removeRecursively();
        co_return LinkError{QStringLiteral("couldn't export ") + name + QStringLiteral(" at ") + ref + QStringLiteral(": ") + failureDetail(archived)};
    }
    // The marker is written after unpacking and while the folder still has its temporary name, so
    // the rename brings files and marker into view together.
    QSaveFile marker(temporary + u'/' + markerName);
    if (!marker.open(QIODevice::WriteOnly) || marker.write(sha.toUtf8()) != sha.size() || !marker.commit()) {
        QDir(temporary).removeRecursively();
        co_return LinkError{QStringLiteral("couldn't write the snapshot marker: ") + marker.errorString()};
    }
    // Another export of the same commit may have finished while this one ran, and a run may
    // already use it: a complete folder is kept and this copy dropped.
    if (QFileInfo::exists(final + u'/' + markerName)) {
        QDir(temporary).removeRecursively();
        co_return Snapshot{final, sha};
    }
    QDir(final).removeRecursively(); // no marker: left by an interrupted export
    // The rename needs a free target, which is why the leftover folder is removed first.
    if (!QDir().rename(temporary, final)) {
        QDir(temporary).removeRecursively();
        co_return LinkError{QStringLiteral("couldn't move the snapshot into place at ") + final};
    }
    // Keeps this snapshot and the two newest others, apart from any that are held.
    prune(name, sha, 3);
    co_return Snapshot{final, sha};
}

void prune(const QString &name, const QString &current, int keep)
{
    const QString folder = projectFolder(name);
    QDir dir(folder);
    if (!dir.exists())
        return;
    struct Candidate
    {
        QString path;
        QDateTime modified;
    };
    QList<Candidate> candidates;
    for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!isSnapshotName(entry) || entry == current)
            continue;
        const QFileInfo info(folder + u'/' + entry);
        // Without a valid time an entry can't be ranked by age, so it is left alone.
        if (!info.lastModified().isValid())
            continue;
        candidates.append({info.absoluteFilePath(), info.lastModified()});
    }
    // Newest first. The sort is stable, so entries with equal times stay in the name order of the
    // listing.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.modified > b.modified; });
    // The current snapshot counts towards `keep` though it isn't in the list. With keep 3 and five
    // candidates, 0 and 1 stay and 2 to 4 are removed unless held.
    for (qsizetype index = std::max(0, keep - 1); index < candidates.size(); ++index) {
        if (inUse(candidates.at(index).path))
            continue; // a live run has it mounted
        QDir(candidates.at(index).path).removeRecursively();
    }
}

QCoro::Task<Result<void, LinkError>> copyIntoSandbox(Snapshot snapshot, std::shared_ptr<SandboxChannel> sandbox, QString target)
{
    auto checking = sandbox->run({QStringLiteral("cat"), target + u'/' + markerName}, QStringLiteral("/"), QByteArray(), 30);
    const SandboxChannel::RunResult held = co_await checking;
    // The marker travels with the files, so a sandbox that already holds this commit is recognised
    // and the copy skipped.
    if (held.exitCode == 0 && QString::fromUtf8(held.stdoutData).trimmed() == snapshot.sha)
        co_return Result<void, LinkError>{};

    // The archive holds another project's code: it is written where only this user can look,
    // in a new folder (never the shared temporary one); start-up removes what a crash left.
    const QString runsRoot = LinkedService::runsRoot();
    // The result isn't looked at here, because the checks after the scratch folder is made cover
    // both folders.
    makeFolder(runsRoot, true);
    // QTemporaryDir deletes its folder when the coroutine ends, on error returns as well.
    QTemporaryDir scratch(runsRoot + QStringLiteral("/copy-XXXXXX"));
    if (!scratch.isValid() || !isPrivateFolder(runsRoot) || !isPrivateFolder(scratch.path()))
        co_return LinkError{QStringLiteral("couldn't package the linked code: no private folder in ") + runsRoot};
    const QString archive = scratch.filePath(QStringLiteral("code.tar"));
    const auto removeArchive = [&archive] { QFile::remove(archive); };
    auto packing = run(QStringLiteral("/usr/bin/tar"),
                       {QStringLiteral("-c"), QStringLiteral("-f"), archive, QStringLiteral("-C"), snapshot.dir, QStringLiteral(".")},
                       std::nullopt, std::nullopt, std::nullopt, 300000);
    const ShellResult packed = co_await packing;
    QFile file(archive);
    if (packed.exitCode != 0 || packed.timedOut || !file.open(QIODevice::ReadOnly)) {
        removeArchive();
        co_return LinkError{QStringLiteral("couldn't package the linked code")};
    }
    // The size is tested before reading, because the whole archive is then held in memory to be
    // sent as standard input. A file of exactly the limit is refused too.
    if (file.size() >= maxArchiveBytes) {
        removeArchive();
        co_return LinkError{QStringLiteral("the linked code is over 200 MB")};
    }
    const QByteArray data = file.readAll();
    file.close();
    // Removed as soon as it is in memory, so the file isn't kept on disk during the unpacking,
    // which may take up to 600 seconds.
    removeArchive();
    const QString d = shellQuote(target);
    // An earlier copy is read-only, so it gets its write bits back before rm can empty it. That
    // first chmod fails when there is no copy yet, hence the ";" after it. The later steps are
    // joined with "&&", so a failure stops the chain and its status is the script's.
    const QString script = QStringLiteral("chmod -R u+w ") + d + QStringLiteral(" 2>/dev/null; rm -rf ") + d + QStringLiteral(" && mkdir -p ")
        + d + QStringLiteral(" && tar -x -f - -C ") + d + QStringLiteral(" && chmod -R a-w ") + d;
    auto unpacking = sandbox->run({QStringLiteral("sh"), QStringLiteral("-c"), script}, QStringLiteral("/"), data, 600);
    const SandboxChannel::RunResult unpacked = co_await unpacking;
    if (unpacked.exitCode != 0)
        co_return LinkError{QStringLiteral("couldn't copy the linked code into the sandbox: ") + unpacked.stderrTail};
    co_return Result<void, LinkError>{};
}

} // namespace corvane::LinkSnapshots
