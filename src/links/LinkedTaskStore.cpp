/*
 * Keeps the linked task records in memory as one list per file and writes that list back whole
 * after a change. A store is created on first use and reads its file in the constructor; it reads
 * again only while held, through readAgain() or save(), and then merges the file's records into
 * the list. StoreHold decides whether the file may be used. Records that fail to decode are noted
 * as problems and make the next save move the old file aside before it writes.
 */
#include "links/LinkedTaskStore.h"

#include "git/DataDirectory.h"
#include "logging/PrivateFiles.h"
#include "model/DateCoding.h"
#include "model/JSONRecordReader.h"
#include "model/StoreFile.h"
#include "model/StoreHold.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <memory>

namespace corvane {

namespace {

using StoreTable = QHash<QString, std::shared_ptr<LinkedTaskStore>>;

StoreTable &storeTable()
{
    static StoreTable table;
    return table;
}

const QString recordId = QStringLiteral("id");
const StoreFileRead linkedTasksFile{QStringLiteral("linked-tasks.json"), 64 * 1024 * 1024, true,
                                    QStringLiteral("the linked tasks")};

} // namespace

JSONValue linkedTaskRecordToJson(const LinkedTaskRecord &record)
{
    JSONValue::Object object;
    object[QStringLiteral("id")] = JSONValue(record.id.toString(QUuid::WithoutBraces).toUpper());
    object[QStringLiteral("fromProject")] = JSONValue(record.fromProject);
    object[QStringLiteral("fromIssueId")] = JSONValue(record.fromIssueId);
    object[QStringLiteral("fromIdentifier")] = JSONValue(record.fromIdentifier);
    object[QStringLiteral("toProject")] = JSONValue(record.toProject);
    object[QStringLiteral("toIdentifier")] = JSONValue(record.toIdentifier);
    object[QStringLiteral("title")] = JSONValue(record.title);
    object[QStringLiteral("wait")] = JSONValue(record.wait);
    object[QStringLiteral("createdAt")] = JSONValue(encodeDate(record.createdAt, DateCoding::ISO8601));
    if (record.lastState)
        object[QStringLiteral("lastState")] = JSONValue(*record.lastState);
    if (record.resolvedAt)
        object[QStringLiteral("resolvedAt")] = JSONValue(encodeDate(*record.resolvedAt, DateCoding::ISO8601));
    return JSONValue(std::move(object));
}

// Asks the reader for the fields first and checks ok() once after them, so the values must not be
// relied on before that check. The id and the dates are decoded last, each with an error that
// names its key.
Result<LinkedTaskRecord, QString> linkedTaskRecordFromJson(const JSONValue &json)
{
    JSONRecordReader reader(json);
    LinkedTaskRecord record;
    const QString id = reader.requiredString(recordId);
    record.fromProject = reader.requiredString(QStringLiteral("fromProject"));
    record.fromIssueId = reader.requiredString(QStringLiteral("fromIssueId"));
    record.fromIdentifier = reader.requiredString(QStringLiteral("fromIdentifier"));
    record.toProject = reader.requiredString(QStringLiteral("toProject"));
    record.toIdentifier = reader.requiredString(QStringLiteral("toIdentifier"));
    record.title = reader.requiredString(QStringLiteral("title"));
    record.wait = reader.requiredBool(QStringLiteral("wait"));
    const std::optional<JSONValue> created = reader.requiredValue(QStringLiteral("createdAt"));
    record.lastState = reader.optionalString(QStringLiteral("lastState"));
    const std::optional<JSONValue> resolved = reader.optionalValue(QStringLiteral("resolvedAt"));
    if (!reader.ok())
        return reader.error();
    record.id = QUuid::fromString(id);
    // QUuid also parses the 38-character form in braces; the length test leaves only the
    // 36-character form that linkedTaskRecordToJson writes. Text that does not parse gives the
    // null id, so an all-zero UUID is refused with it.
    if (record.id.isNull() || id.size() != 36)
        return QStringLiteral("key \"id\" is not a UUID");
    const std::optional<QDateTime> createdAt = created ? decodeDate(*created, DateCoding::ISO8601) : std::nullopt;
    if (!createdAt)
        return QStringLiteral("key \"createdAt\" is not a date");
    record.createdAt = *createdAt;
    // A `resolvedAt` that is there but does not decode fails the record: taken as absent, it would
    // turn a finished task into an open one.
    if (resolved) {
        record.resolvedAt = decodeDate(*resolved, DateCoding::ISO8601);
        if (!record.resolvedAt)
            return QStringLiteral("key \"resolvedAt\" is not a date");
    }
    return record;
}

void markLinkedTaskReleased(LinkedTaskRecord &record, const QDateTime &now)
{
    record.resolvedAt = now;
    record.lastState = record.lastState.value_or(QStringLiteral("open")) + QStringLiteral(" (released)");
}

// For lib LIB-7 and api API-3 the text is " Still waiting on lib LIB-7, api API-3.". The list must
// not be empty, or the sentence names nothing.
QString stillWaitingNote(const QList<LinkedTaskRecord> &records)
{
    QStringList names;
    for (const LinkedTaskRecord &record : records)
        names.append(record.toProject + u' ' + record.toIdentifier);
    return QStringLiteral(" Still waiting on ") + names.join(QStringLiteral(", ")) + u'.';
}

// `m_url` is declared before `m_hold`, so it is set when the hold is built from it. The callback
// asks logger() at each line, so a log installed later is used as well.
LinkedTaskStore::LinkedTaskStore(QString path)
    : m_url(std::move(path))
    , m_hold(std::make_unique<StoreHold>(m_url, linkedTasksFile, QStringLiteral("linked_tasks"),
                                         [](const QString &line) { logger()(line); }))
{
    load();
}

LinkedTaskStore::~LinkedTaskStore() = default;

LinkedTaskStore &LinkedTaskStore::shared()
{
    return at(dataDirectory() + QStringLiteral("/linked-tasks.json"));
}

LinkedTaskStore &LinkedTaskStore::at(const QString &path)
{
    StoreTable &table = storeTable();
    auto found = table.constFind(path);
    if (found != table.constEnd())
        return **found;
    auto store = std::make_shared<LinkedTaskStore>(path);
    table.insert(path, store);
    return *store;
}

void LinkedTaskStore::resetTable()
{
    storeTable().clear();
}

std::function<void(const QString &)> &LinkedTaskStore::logger()
{
    static std::function<void(const QString &)> log = [](const QString &line) { qWarning("%s", qUtf8Printable(line)); };
    return log;
}

void LinkedTaskStore::load()
{
    // One store per file, loaded before its first save: what a save cut short left is stale.
    removeStoreTemporaries(m_url, linkedTasksFile);
    Read read = readFile();
    records = std::move(read.records);
    m_loadProblems = std::move(read.problems);
    m_setAsideBeforeSave = read.setAside;
}

bool LinkedTaskStore::held() const
{
    return m_hold->state().held();
}

const StoreHoldState &LinkedTaskStore::hold() const
{
    return m_hold->state();
}

bool LinkedTaskStore::torn() const
{
    return m_hold->state().kind == StoreHoldState::Kind::SetAside;
}

std::optional<QString> LinkedTaskStore::heldBecause() const
{
    const StoreHoldState &hold = m_hold->state();
    if (!hold.held())
        return std::nullopt;
    return hold.copy ? hold.problem + QStringLiteral("; it is set aside as ") + *hold.copy : hold.problem;
}

// Costs no read when the store isn't held. An empty result means that the file has been read, not
// that the save after the merge succeeded: save() reports its failures to the log.
std::optional<QString> LinkedTaskStore::readAgain()
{
    if (!held())
        return std::nullopt;
    mergeIfReadable();
    if (held())
        return heldBecause();
    // What this run changed meanwhile reaches the file beside what it held.
    save();
    return std::nullopt;
}

// A text returned by the callback rejects the whole file, while nothing returned accepts it even
// if single records failed. Those are listed by their index from 0, so a bad second element starts
// with "record 1: ". The store's own list is left to the caller.
LinkedTaskStore::Read LinkedTaskStore::readFile()
{
    Read result;
    // Taken before the read, which may change the state: the failure is then logged when the store
    // becomes unread, not at each further try.
    const bool wasUnread = m_hold->state().kind == StoreHoldState::Kind::Unread;
    const StoreHoldState &hold = m_hold->read(
        [&result](QByteArrayView bytes) -> std::optional<QString> {
            const std::optional<JSONValue> parsed = JSONValue::parse(bytes);
            // Torn (or something else altogether): no record of it can be used.
            if (!parsed || !parsed->isArray())
                return QStringLiteral("not a JSON array");
            const JSONValue::Array &elements = parsed->toArray();
            for (qsizetype index = 0; index < elements.size(); ++index) {
                Result<LinkedTaskRecord, QString> record = linkedTaskRecordFromJson(elements.at(index));
                if (record)
                    result.records.append(std::move(record).value());
                else
                    result.problems.append(QStringLiteral("record ") + QString::number(index) + QStringLiteral(": ")
                                           + record.error());
            }
            return std::nullopt;
        },
        QDateTime::currentDateTimeUtc());
    if (hold.kind == StoreHoldState::Kind::Unread && !wasUnread)
        logger()(QStringLiteral("action=linked_tasks outcome=load_failed file=") + m_url + QStringLiteral(" error=") + hold.problem);
    if (hold.held()) {
        result.records.clear();
        result.problems = QStringList{hold.problem};
        return result;
    }
    // The records that decode are kept; the file goes aside before the first save writes them,
    // so that those that did not stay on disk for the user.
    result.setAside = !result.problems.isEmpty();
    return result;
}

// With A, B and C in the file, and B (changed) and D in this run after it dropped C, the list
// becomes A, B as changed here, D, and the log line says from_file=1. While the file still does
// not read, the list is left untouched.
void LinkedTaskStore::mergeIfReadable()
{
    Read read = readFile();
    if (held())
        return;
    // The file's records that this run neither has nor dropped come first, as the older ones; a
    // record in both is taken as this run last changed it.
    QList<LinkedTaskRecord> merged;
    for (LinkedTaskRecord &record : read.records) {
        const bool ours = std::any_of(records.cbegin(), records.cend(), [&](const LinkedTaskRecord &mine) { return mine.id == record.id; });
        if (!ours && !m_droppedWhileHeld.contains(record.id))
            merged.append(std::move(record));
    }
    const qsizetype fromFile = merged.size();
    merged.append(records);
    records = std::move(merged);
    m_loadProblems = std::move(read.problems);
    m_setAsideBeforeSave = read.setAside;
    m_saidHeld = false;
    m_droppedWhileHeld.clear();
    logger()(QStringLiteral("action=linked_tasks outcome=merged file=") + m_url + QStringLiteral(" from_file=")
             + QString::number(fromFile) + QStringLiteral(" detail=the file reads again; its records are kept beside the "
                                                          "changes made since"));
}

std::optional<QString> LinkedTaskStore::setAsideDamagedFile()
{
    // Held by that copy until the records that loaded are written in its place: a crash in
    // between leaves no empty store where they were.
    const auto aside = setStoreFileAsideHeld(m_url, m_loadProblems.join(QStringLiteral("; ")), QDateTime::currentDateTimeUtc());
    if (!aside.ok()) {
        logger()(QStringLiteral("action=linked_tasks outcome=set_aside_failed file=") + m_url + QStringLiteral(" error=")
                 + aside.error().message);
        return std::nullopt; // a save goes on: the records that loaded must still reach the disk
    }
    logger()(QStringLiteral("action=linked_tasks outcome=set_aside file=") + *aside + QStringLiteral(" problems=")
             + m_loadProblems.join(QStringLiteral("; ")));
    return *aside;
}

// Tries a held file once more first, so that the list written includes its records. A store still
// held after that stops here only when torn; otherwise held() on the write's error tells a hold
// from other failures.
void LinkedTaskStore::save()
{
    if (held())
        mergeIfReadable();
    // What a torn file held is for the user to mend or let go: until then this run's records stay
    // in memory, as they do while a read fails.
    if (torn())
        return;
    JSONValue::Array elements;
    elements.reserve(records.size());
    for (const LinkedTaskRecord &record : std::as_const(records))
        elements.append(linkedTaskRecordToJson(record));
    const QByteArray data = JSONValue(std::move(elements)).jsonData(true);

    const QString folder = QFileInfo(m_url).absolutePath();
    makePrivateDirectories(folder);
    // The move is judged by whether a file still stands at the path. On the early return the flag
    // stays set, so the next save tries again; with no file there, nothing needs moving and the
    // flag is cleared.
    if (m_setAsideBeforeSave && QFileInfo::exists(m_url)) {
        setAsideDamagedFile();
        if (QFileInfo::exists(m_url))
            return; // it could not be moved; rather no save than losing what it held
    }
    m_setAsideBeforeSave = false;
    const auto written = writeStoreFile(m_url, data, linkedTasksFile, StoreFileMode::Private);
    if (written.ok()) {
        // Comes after the write: the hold taken when the damaged file was set aside must last
        // until the new file stands in its place.
        releaseStoreFileHold(m_url);
        return;
    }
    // Each ordinary failure is logged. A held one is logged the first time and then kept quiet by
    // `m_saidHeld` until a merge resets it, so repeated saves don't fill the log.
    if (!written.error().held())
        logger()(QStringLiteral("action=linked_tasks outcome=save_failed file=") + m_url + QStringLiteral(" error=")
                 + written.error().message);
    else if (!std::exchange(m_saidHeld, true))
        logger()(QStringLiteral("action=linked_tasks outcome=held file=") + m_url + QStringLiteral(" error=")
                 + written.error().message + QStringLiteral(" detail=the changes made meanwhile are kept and saved once the file reads"));
}

// Includes resolved records, so callers that want the open ones must test isOpen().
QList<LinkedTaskRecord> LinkedTaskStore::recordsFiledBy(const QString &project, const QString &issueId) const
{
    QList<LinkedTaskRecord> found;
    for (const LinkedTaskRecord &record : records) {
        if (record.fromProject == project && record.fromIssueId == issueId)
            found.append(record);
    }
    return found;
}

// Gives copies, so advanceLinkedTasks can walk them across awaits while it updates the stored
// records.
QList<LinkedTaskRecord> LinkedTaskStore::openRecordsFrom(const QString &project) const
{
    QList<LinkedTaskRecord> found;
    for (const LinkedTaskRecord &record : records) {
        if (record.fromProject == project && isOpen(record))
            found.append(record);
    }
    return found;
}

void LinkedTaskStore::update(const QUuid &id, const std::function<void(LinkedTaskRecord &)> &change)
{
    for (LinkedTaskRecord &record : records) {
        if (record.id != id)
            continue;
        const LinkedTaskRecord before = record;
        change(record);
        if (!(record == before))
            save();
        // Leaves at once: save() may merge a held file and replace `records`, and then `record`
        // and the loop's iterators no longer point into the list.
        return;
    }
}

// The comparison is strict: a record resolved on 1 January at 00:00:00 is kept at 31 January
// 00:00:00, exactly 2592000 seconds later, and goes one second after. Open records have no
// `resolvedAt` and stay whatever their age.
void LinkedTaskStore::pruneResolved(const QDateTime &now)
{
    const qsizetype before = records.size();
    records.removeIf([&](const LinkedTaskRecord &record) {
        const bool old = record.resolvedAt && record.resolvedAt->secsTo(now) > retentionSeconds;
        // Noted before the save below, whose merge would otherwise bring the record back from the
        // file.
        if (old && held())
            m_droppedWhileHeld.insert(record.id);
        return old;
    });
    if (records.size() != before)
        save();
}

} // namespace corvane
