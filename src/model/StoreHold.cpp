/*
 * Keeps a store from working on as if empty when its file cannot be used, and keeps what is booked
 * meanwhile until the file can take it. StoreHold::read sorts each read: accepted bytes lift the
 * hold, a passing failure leaves the file in place, and an unusable file is moved aside under a
 * name first noted in a marker. When the file is missing, that marker decides whether the hold
 * stands. StoreSideFiles is driven separately by the caller: load, merge what notTakenBy gives,
 * write the store's file naming tokens(), then removeTaken. The two classes share no state, only
 * the helpers here.
 */
#include "model/StoreHold.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Only an entry that is not there counts as gone: a look that fails for a passing reason (EIO,
// ENOMEM, EACCES on a folder) keeps a hold standing rather than lifting it on a guess.
bool stands(const QString &path)
{
    struct stat info;
    // lstat looks at the entry itself, so a link whose target is gone still counts as standing.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // ENOTDIR means that a parent in the path is no folder, so the entry cannot exist either.
    return errno != ENOENT && errno != ENOTDIR;
}

// The same limits serve the marker's read, its write and the sweep of its temporaries: 64 KiB at
// most, and a link in its place is refused rather than followed.
StoreFileRead markerFile(const QString &path)
{
    return StoreFileRead{QFileInfo(path).fileName(), 64 * 1024, false};
}

QString markerOf(const QString &path)
{
    return path + QStringLiteral(".held");
}

// Names `copy` (a file name beside the store's) as the one that holds the store at `path`.
Result<void, StoreFileError> writeMarker(const QString &path, const QString &copy, const QString &problem)
{
    // The marker for "/d/board.json" is "/d/board.json.held". It keeps the copy's bare file name,
    // which heldWhileMissing resolves against the store's folder.
    const QString marker = markerOf(path);
    // However many entries did not decode, the note stays well within what its read takes.
    const QString said = problem.size() > 2000 ? problem.left(2000) + QStringLiteral("…") : problem;
    const JSONValue note(JSONValue::Object{{QStringLiteral("copy"), JSONValue(copy)}, {QStringLiteral("problem"), JSONValue(said)}});
    return writeStoreFile(marker, note.jsonData(true), markerFile(marker), StoreFileMode::Private);
}

} // namespace

// The marker is written first and the move follows. If the marker cannot be written nothing is
// moved, so the file still stands at its path. On success the marker stays, and the caller lets it
// go with releaseStoreFileHold once a new file is written.
Result<QString, StoreFileError> setStoreFileAsideHeld(const QString &path, const QString &problem, const QDateTime &now)
{
    // Asked for once and used for both the marker and the move: a second call could give another
    // name, and the marker would then tie the hold to a copy that does not exist.
    const QString aside = storeFileAsideName(path, now);
    // Moved before its name is kept, the file would read as missing after a crash in between,
    // and the store would start empty.
    if (auto written = writeMarker(path, QFileInfo(aside).fileName(), problem); !written.ok())
        return written.error();
    if (auto moved = moveStoreFileAside(path, aside); !moved.ok()) {
        // The file still stands in its place, so a marker naming a copy that was never made has
        // nothing to hold.
        releaseStoreFileHold(path);
        return moved.error();
    }
    return aside;
}

// The result of unlink is ignored, so calling this when there is no marker does no harm.
void releaseStoreFileHold(const QString &path)
{
    ::unlink(QFile::encodeName(markerOf(path)).constData());
}

QString storeHoldText(const QString &path, const StoreHoldState &state, const QString &holds)
{
    switch (state.kind) {
    case StoreHoldState::Kind::None:
        return {};
    case StoreHoldState::Kind::Unread:
        return QStringLiteral("store_unreadable: ") + path + QStringLiteral(" could not be read (") + state.problem
            + QStringLiteral("). It holds ") + holds
            + QStringLiteral(", so no new run starts until it reads; it is kept as it is and read again at every poll.");
    case StoreHoldState::Kind::SetAside:
        break;
    }
    const QString wayOut = QStringLiteral(" out of the data folder to start a new one, or Retry once a good file is in place.");
    const QString text = QStringLiteral("store_unreadable: ") + path + QStringLiteral(" cannot be used (") + state.problem
        + QStringLiteral("). It should hold ") + holds + QStringLiteral(", so no new run starts until it reads");
    // With a copy, the user is told to move that copy, since the hold stands while it does.
    // Without one, the unusable file is still at `path` and is itself what has to be moved.
    if (state.copy)
        return text + QStringLiteral(". It was set aside as ") + *state.copy + QStringLiteral(": move that copy") + wayOut;
    return text + QStringLiteral(": move it") + wayOut;
}

StoreHold::StoreHold(QString path, StoreFileRead how, QString action, StoreLog log)
    : m_path(std::move(path))
    , m_how(std::move(how))
    , m_action(std::move(action))
    , m_log(std::move(log))
{
    // Uses the member and not the parameter, which has been moved from. Only the temporaries of
    // the marker are swept here, not those of the store's own file.
    removeStoreTemporaries(markerPath(), markerFile(markerPath()));
}

// Gives a reference to m_state, so the value a caller sees through it changes at the next read;
// copy it to compare before and after. problemOf is called only when the file's bytes were read,
// so what the caller decodes there must not be relied on after any other outcome.
const StoreHoldState &StoreHold::read(const Check &problemOf, const QDateTime &now)
{
    const auto file = readStoreFile(m_path, m_how);
    if (file.ok()) {
        if (const std::optional<QString> problem = problemOf(file->bytes)) {
            setAside(*problem, now);
        } else {
            // The marker goes as soon as a good file stands. Were it left, deleting that file
            // later would bring back the hold of an old copy that may still be in the folder.
            release();
            m_state = {};
        }
        return m_state;
    }
    const StoreFileError &error = file.error();
    // A missing file alone does not mean an empty store: it may have been set aside by an earlier
    // process. Once no hold is found, the marker is removed so that it cannot hold anything later.
    if (error.missing()) {
        m_state = heldWhileMissing();
        if (!m_state.held())
            release();
    } else if (!error.fileAtFault()) {
        // The file may well be fine: it stays, and whatever names a copy set aside stays with it.
        m_state = StoreHoldState{StoreHoldState::Kind::Unread, error.message, std::nullopt};
    } else {
        // What stands here failed by its type or size, so its bytes never reached problemOf and
        // the read's own message serves as the reason.
        setAside(error.message, now);
    }
    return m_state;
}

// After a successful move nothing stands at m_path, so the next read finds the file missing and
// comes to the same hold through the marker. After a failed one the next read meets the same file
// and tries again.
void StoreHold::setAside(const QString &problem, const QDateTime &now)
{
    const auto aside = setStoreFileAsideHeld(m_path, problem, now);
    if (aside.ok()) {
        say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=set_aside path=") + *aside
            + QStringLiteral(" reason=") + problem);
        m_state = StoreHoldState{StoreHoldState::Kind::SetAside, problem, *aside};
        return;
    }
    const QString error = aside.error().message;
    // It stands in the file's place: each read tries again, and says the failure once.
    const StoreHoldState inPlace{StoreHoldState::Kind::SetAside, problem + QStringLiteral("; it could not be set aside: ") + error,
                                 std::nullopt};
    // The comparison takes in the problem and the error text, so a repeated failure is silent
    // while one with a new cause is logged again. It has to come before m_state is assigned.
    if (m_state != inPlace)
        say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=set_aside_failed path=") + m_path
            + QStringLiteral(" reason=") + problem + QStringLiteral(" error=") + error);
    m_state = inPlace;
}

// Decides by the marker: none means no hold, one that names a standing copy holds by that copy,
// and one that is damaged falls back to the newest copy. An empty state given here makes read()
// remove the marker.
StoreHoldState StoreHold::heldWhileMissing()
{
    const QString marker = markerPath();
    const auto read = readStoreFile(marker, markerFile(marker));
    if (!read.ok() && read.error().missing())
        return {};
    // Whether a copy holds the store cannot be told now, so it counts as held. Taking this for "no
    // hold" would start the store empty and remove the marker as well.
    if (!read.ok() && !read.error().fileAtFault())
        return StoreHoldState{StoreHoldState::Kind::Unread, QFileInfo(marker).fileName() + QStringLiteral(": ") + read.error().message,
                              std::nullopt};
    const QDir folder = QFileInfo(m_path).dir();
    const QString copyPrefix = QFileInfo(m_path).fileName() + QStringLiteral(".unreadable-");
    std::optional<JSONValue> json;
    if (read.ok())
        json = JSONValue::parse(read->bytes);
    // From here a marker that is of the wrong type, too large or not JSON leaves `json` empty, and
    // so ends with an empty copy name and the stock problem text.
    const std::optional<JSONValue> named = json ? json->lookup(QStringLiteral("copy")) : std::nullopt;
    const QString copyName = named && named->isString() ? named->toString() : QString();
    QString problem = json ? json->lookup(QStringLiteral("problem")).value_or(JSONValue()).toString() : QString();
    if (problem.isEmpty())
        problem = QStringLiteral("a file that could not be used was set aside");
    // The name must be one that setting this file aside gives, in the same folder. For
    // "board.json", "board.json.unreadable-X" passes; an empty name, "other.json" or
    // "board.json.unreadable-X/../y" does not.
    if (!copyName.startsWith(copyPrefix) || copyName.contains(u'/')) {
        // Whatever it says cannot tie the hold to a copy: the newest copy that stands holds it,
        // and is named from now on, so that moving it lifts the hold.
        const QStringList copies = storeFilesSetAside(m_path);
        if (copies.isEmpty()) {
            say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=released path=") + marker
                + QStringLiteral(" reason=it names no copy set aside, and none stands"));
            return {};
        }
        // storeFilesSetAside lists the oldest first, so last() is the newest. If the marker cannot
        // be rewritten, the hold still stands for this read and the next one comes through here
        // again. The added error does not pile up, as `problem` is built anew each time.
        if (auto written = writeMarker(m_path, copies.last(), problem); !written.ok())
            problem += QStringLiteral("; ") + written.error().message;
        say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=held path=") + folder.filePath(copies.last())
            + QStringLiteral(" reason=") + marker + QStringLiteral(" names no copy set aside; the newest one holds"));
        return StoreHoldState{StoreHoldState::Kind::SetAside, problem, folder.filePath(copies.last())};
    }
    const QString copy = folder.filePath(copyName);
    // The copy went (moved out, or deleted): the store starts a new file.
    if (!stands(copy))
        return {};
    return StoreHoldState{StoreHoldState::Kind::SetAside, problem, copy};
}

QString StoreHold::markerPath() const
{
    return markerOf(m_path);
}

void StoreHold::release()
{
    releaseStoreFileHold(m_path);
}

void StoreHold::say(const QString &line) const
{
    if (m_log)
        m_log(line);
}

// ---- Side files

const QString StoreSideFiles::tokenKey = QStringLiteral("meanwhileToken");
// Both keys are part of the form on disk. Under another name, the tokens already written would not
// be found, and side files taken in before would be added a second time.
const QString StoreSideFiles::takenKey = QStringLiteral("meanwhileTaken");

namespace {

// The last text completes the message of a failed save: for "stats.json" it names "what was booked
// while stats.json could not be read" as the thing not saved.
StoreFileRead sideFile(const QString &path, const QString &storePath)
{
    return StoreFileRead{QFileInfo(path).fileName(), 64 * 1024 * 1024, true,
                         QStringLiteral("what was booked while %1 could not be read").arg(QFileInfo(storePath).fileName())};
}

} // namespace

// m_stem is derived from the member, as the parameter has been moved from; this relies on
// m_storePath being declared before it. For "/d/stats.json" the stem is "stats".
StoreSideFiles::StoreSideFiles(QString storePath, QString action, StoreLog log)
    : m_storePath(std::move(storePath))
    , m_stem(QFileInfo(m_storePath).completeBaseName())
    , m_action(std::move(action))
    , m_log(std::move(log))
{
}

// Gives an empty list when the key is absent or holds no array; entries that are not strings, or
// are empty, are skipped.
QStringList StoreSideFiles::takenBy(const JSONValue &storeFile)
{
    QStringList tokens;
    if (const auto taken = storeFile.lookup(takenKey); taken && taken->isArray()) {
        for (const JSONValue &token : taken->toArray()) {
            if (token.isString() && !token.toString().isEmpty())
                tokens.append(token.toString());
        }
    }
    return tokens;
}

// The list replaces the one the object had, so `tokens` must name every side file still to be
// recognised. With no tokens the object comes back unchanged, including any list already in it.
JSONValue StoreSideFiles::withTaken(JSONValue storeFile, const QStringList &tokens)
{
    if (!storeFile.isObject() || tokens.isEmpty())
        return storeFile;
    JSONValue::Object members = storeFile.toObject();
    JSONValue::Array array;
    for (const QString &token : tokens)
        array.append(JSONValue(token));
    members[takenKey] = JSONValue(std::move(array));
    return JSONValue(std::move(members));
}

// Starts from an empty list, so a second call does not double the entries. Only files that read
// and decode enter m_files; one left out is neither named by tokens() nor deleted by removeTaken.
void StoreSideFiles::load(const std::function<bool(const JSONValue &)> &decodes, const QDateTime &now)
{
    m_files.clear();
    const QDir folder = QFileInfo(m_storePath).dir();
    const QString older = m_stem + QStringLiteral("-meanwhile.json");
    const QString own = m_stem + QStringLiteral("-meanwhile-");
    // What a save cut short by a crash left: ".<side file>.<UUID>", whether or not the side file
    // itself was ever written.
    QSet<QString> swept;
    for (const QString &name : folder.entryList({u'.' + m_stem + QStringLiteral("-meanwhile*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // Takes off the leading dot and the last part: ".stats-meanwhile-T.json.U" gives
        // "stats-meanwhile-T.json". A name with no further dot gives an empty string and is
        // skipped. One sweep covers all temporaries of a side file, hence the set.
        const QString side = name.mid(1).section(u'.', 0, -2);
        if (side.isEmpty() || swept.contains(side))
            continue;
        swept.insert(side);
        removeStoreTemporaries(folder.filePath(side), sideFile(folder.filePath(side), m_storePath));
    }
    // Folders, FIFOs and broken links are listed too, so that the read can refuse them and they
    // are set aside. Copies set aside earlier end in ".unreadable-…" and not in ".json", so they
    // do not match again.
    const QStringList names = folder.entryList({older, own + QStringLiteral("*.json")},
                                               QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        const auto read = readStoreFile(path, sideFile(path, m_storePath));
        // It went between the listing and the read.
        if (!read.ok() && read.error().missing())
            continue;
        if (!read.ok() && !read.error().fileAtFault()) {
            // Not taken in now, so not removed either: a later start takes it in.
            say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_kept path=") + path
                + QStringLiteral(" reason=") + read.error().message);
            continue;
        }
        const std::optional<JSONValue> json = read.ok() ? JSONValue::parse(withoutByteOrderMark(read->bytes)) : std::nullopt;
        if (!json || !json->isObject() || !decodes(*json)) {
            const QString problem = read.ok() ? QStringLiteral("it does not hold what was booked") : read.error().message;
            const auto aside = setStoreFileAside(path, now);
            if (aside.ok())
                say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_set_aside path=") + *aside
                    + QStringLiteral(" reason=") + problem);
            else
                say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_set_aside_failed path=") + path
                    + QStringLiteral(" reason=") + problem + QStringLiteral(" error=") + aside.error().message);
            continue;
        }
        // A token that is absent, empty or no string is replaced by the digest. That is taken over
        // the bytes as read, byte order mark included, so any edit of such a file makes it count
        // as a new one.
        const std::optional<JSONValue> named = json->lookup(tokenKey);
        QString token = named && named->isString() ? named->toString() : QString();
        // A side file of the older form is the same bytes until it goes: their digest names it.
        if (token.isEmpty())
            token = QStringLiteral("older-")
                + QString::fromLatin1(QCryptographicHash::hash(read->bytes, QCryptographicHash::Sha256).toHex());
        m_files.append(File{path, token, *json});
    }
}

// Not filtered by token: while the store's file is unreadable, nothing tells which of these it
// already holds.
QList<JSONValue> StoreSideFiles::loaded() const
{
    QList<JSONValue> values;
    for (const File &file : m_files)
        values.append(file.value);
    return values;
}

// A file already taken in is left out of the result but stays in m_files. So tokens() goes on
// naming it and removeTaken deletes it; dropping it from the list here would leave it on disk with
// its token no longer named.
QList<JSONValue> StoreSideFiles::notTakenBy(const QStringList &taken)
{
    QList<JSONValue> values;
    for (const File &file : std::as_const(m_files)) {
        if (file.token.isEmpty() || !taken.contains(file.token)) {
            values.append(file.value);
            continue;
        }
        say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_dropped path=") + file.path
            + QStringLiteral(" reason=") + QFileInfo(m_storePath).fileName() + QStringLiteral(" holds it already"));
    }
    return values;
}

// Needs m_ownToken to be set, which keep() does at its first call.
QString StoreSideFiles::ownPath() const
{
    return QFileInfo(m_storePath).dir().filePath(m_stem + QStringLiteral("-meanwhile-") + m_ownToken + QStringLiteral(".json"));
}

// Each call replaces the whole side file, so `booked` must hold everything booked during this hold
// and not just the latest addition. The token is kept even when the write fails, so pending() is
// true from the first call on.
Result<void, StoreFileError> StoreSideFiles::keep(const JSONValue &booked)
{
    if (m_ownToken.isEmpty())
        m_ownToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    JSONValue::Object members = booked.isObject() ? booked.toObject() : JSONValue::Object();
    // Set last, so that it wins over a token that `booked` may carry from elsewhere.
    members[tokenKey] = JSONValue(m_ownToken);
    const auto written = writeStoreFile(ownPath(), JSONValue(std::move(members)).jsonData(), sideFile(ownPath(), m_storePath),
                                        StoreFileMode::Private);
    if (!written.ok())
        say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_save_failed reason=") + written.error().message);
    return written;
}

QStringList StoreSideFiles::tokens() const
{
    QStringList tokens;
    for (const File &file : m_files) {
        if (!file.token.isEmpty())
            tokens.append(file.token);
    }
    if (!m_ownToken.isEmpty())
        tokens.append(m_ownToken);
    return tokens;
}

// Call it only once the store's file has been written with tokens(): before that, the side files
// may be the only place that holds what was booked.
void StoreSideFiles::removeTaken()
{
    QList<File> left;
    for (const File &file : std::as_const(m_files)) {
        // A removal that fails because the file is already gone counts as done; only one that
        // still stands is kept for another try.
        if (QFile::remove(file.path) || !stands(file.path))
            continue;
        // Named by the store's file, it is dropped at a later start if not here.
        say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_remove_failed path=") + file.path);
        left.append(file);
    }
    m_files = left;
    if (!m_ownToken.isEmpty()) {
        const QString own = ownPath();
        if (!QFile::remove(own) && stands(own)) {
            say(QStringLiteral("action=") + m_action + QStringLiteral(" outcome=side_file_remove_failed path=") + own);
            // Kept in the list so that later saves go on naming its token and the next removeTaken
            // tries again. The value is left empty because the store's file holds the content by
            // now.
            m_files.append(File{own, m_ownToken, JSONValue()});
        }
        // A later hold keeps a side file of its own: this token is named as taken in from now on.
        m_ownToken.clear();
    }
}

void StoreSideFiles::say(const QString &line) const
{
    if (m_log)
        m_log(line);
}

} // namespace corvane
