/*
 * Keeps a project's run history, token samples and two ledgers as files in one private folder. A
 * run is trimmed, masked and appended as one JSON line to runs.jsonl, which is cut back once it
 * has grown too long; loading parses the lines and returns the newest run first. The other files
 * are single JSON documents, replaced whole by saveDocument. Writes make sure of the folder first,
 * and a value holding a non-finite number is not written at all.
 */
#include "store/RunHistoryStore.h"

#include "logging/PrivateFiles.h"
#include "model/StoreFile.h"
#include "model/StoreHold.h"
#include "model/Text.h"
#include "platform/Paths.h"
#include "process/ChildProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr qsizetype maxTranscriptItems = 400;
constexpr qsizetype maxTitleCharacters = 500;
constexpr qsizetype maxBodyCharacters = 8000;
// 24 hours.
constexpr qint64 sampleWindowSeconds = 86400;
// Applied when saving, after samples outside the window have been dropped.
constexpr qsizetype maxSamples = 2000;

// Searches arrays and objects to any depth, so one NaN or infinity deep inside a record is enough
// to answer true.
bool hasNonFinite(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Double:
        return !std::isfinite(value.toDouble());
    case JSONValue::Kind::Array:
        return std::any_of(value.toArray().begin(), value.toArray().end(), hasNonFinite);
    case JSONValue::Kind::Object:
        return std::any_of(value.toObject().begin(), value.toObject().end(),
                           [](const auto &member) { return hasNonFinite(member.second); });
    default:
        return false;
    }
}

Result<StoreFileContents, StoreFileError> readQuietly(const QString &path)
{
    return readStoreFile(path, StoreFileRead{QFileInfo(path).fileName(), RunHistoryStore::maxFileBytes, true});
}

// A file of the folder, read the safe way; anything but a missing file is said on the log.
std::optional<QByteArray> readFile(const QString &path)
{
    auto read = readQuietly(path);
    if (!read.ok()) {
        if (!read.error().missing())
            qWarning("action=history_load outcome=failed path=%s reason=%s", qUtf8Printable(path),
                     qUtf8Printable(read.error().message));
        return std::nullopt;
    }
    return std::move(read->bytes);
}

// A file that ends in a line feed yields an empty last piece, which is dropped here along with
// blank lines: "a\n\nb\n" gives a and b.
QList<QByteArray> nonEmptyLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    for (const QByteArray &piece : bytes.split('\n')) {
        if (!piece.isEmpty())
            lines.append(piece);
    }
    return lines;
}

bool isWithinWindow(const TokenSample &sample, const QDateTime &now)
{
    // A sample exactly 24 hours old still counts. One dated after now gives a negative distance
    // and counts as well.
    return sample.at.secsTo(now) <= sampleWindowSeconds;
}

// Appends to an existing file without rewriting it. When the last line was torn (no line feed
// at the end), a line feed goes first so that the new line stays readable on its own.
// Only a regular file is appended to: a FIFO or a device in its place would take the lines
// away, or block once full.
bool appendLine(const QString &path, QByteArray line)
{
    // Without O_CREAT a vanished file makes this fail rather than start a new one. Reading is
    // needed for the look at the last byte below, and O_NONBLOCK keeps the open from hanging on a
    // FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info;
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // will be written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        qWarning("action=history_save outcome=failed path=%s reason=not a regular file", qUtf8Printable(path));
        return false;
    }
    // Starts as a line feed so that an empty file, or a last byte that cannot be read, gets no
    // extra one. After a torn line ending in "}" or half a word, the new line is written with a
    // line feed in front.
    char last = '\n';
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');
    const bool written = writeAll(fd, line);
    ::close(fd); // a failing close is ignored: the bytes were handed over
    return written;
}

} // namespace

// JSON has no form for NaN or infinity, so a value containing one is refused as a whole and the
// caller writes nothing.
std::optional<QByteArray> RunHistoryStore::encode(const JSONValue &value)
{
    if (hasNonFinite(value))
        return std::nullopt;
    return value.jsonData();
}

std::optional<JSONValue> RunHistoryStore::decode(QByteArrayView bytes)
{
    return JSONValue::parse(bytes);
}

std::optional<JSONValue> RunHistoryStore::loadDocument(const char *name) const
{
    const auto bytes = readFile(filePath(name));
    // Absent covers both a file that could not be read and bytes that do not parse; callers cannot
    // tell them apart here.
    return bytes ? decode(*bytes) : std::nullopt;
}

QString RunHistoryStore::projectDirectory(const QUuid &projectId)
{
    return Paths::dataDirectory() + QStringLiteral("/history/") + projectId.toString(QUuid::WithoutBraces).toLower();
}

QString RunHistoryStore::filePath(const char *name) const
{
    return m_directory + QLatin1Char('/') + QLatin1String(name);
}

QList<RunRecord> RunHistoryStore::loadRuns() const
{
    removeTemporaries();
    const auto bytes = readFile(filePath("runs.jsonl"));
    return bytes ? runsOf(*bytes) : QList<RunRecord>();
}

// The names below have to match the ones the save methods use: a newly added file needs an entry
// here, or its leftovers stay.
void RunHistoryStore::removeTemporaries() const
{
    // Runs are loaded when the folder's project loads, before any of its saves: what a save cut
    // short by a crash left behind (as large as the whole history) goes then.
    for (const char *name : {"runs.jsonl", "samples.json", "guardrails.json", "signals.json"}) {
        const QString path = filePath(name);
        removeStoreTemporaries(path, StoreFileRead{QFileInfo(path).fileName(), maxFileBytes, true});
    }
}

// The file holds the oldest run first, the result the newest first. A line that does not parse or
// does not form a run is skipped by itself, so one torn line costs one run and not the history.
QList<RunRecord> RunHistoryStore::runsOf(QByteArrayView bytes)
{
    QList<RunRecord> runs;
    for (const QByteArray &line : nonEmptyLines(bytes.toByteArray())) {
        const auto json = decode(line);
        if (!json)
            continue;
        auto run = RunRecord::fromJson(*json, dates);
        if (run) {
            // A file written before the stored transcripts had a size bound is held to it too.
            keepNewestTranscript(run.value().transcript, maxTranscriptItems, maxStoredTranscriptUnits);
            runs.append(std::move(run).value());
        }
    }
    // Counted after the bad lines are gone, so they take no places. The surplus is removed from
    // the front, where the oldest runs are, and only then is the order turned round.
    if (runs.size() > maxLoadedRuns)
        runs.remove(0, runs.size() - maxLoadedRuns);
    std::reverse(runs.begin(), runs.end());
    return runs;
}

// Works on a copy and redacts the error text and the titles and bodies of the transcript; the
// other fields pass through unchanged.
RunRecord RunHistoryStore::masked(const RunRecord &run, const Redactor &redactor)
{
    RunRecord masked = run;
    if (masked.error)
        masked.error = redactor.redact(*masked.error);
    for (TranscriptItem &item : masked.transcript) {
        item.title = redactor.redact(item.title);
        item.body = redactor.redact(item.body);
    }
    return masked;
}

RunRecord RunHistoryStore::trimmedForStorage(const RunRecord &run, const Redactor &redactor)
{
    RunRecord stored = run;
    // Cut from the front before masking, so that redaction runs over at most 400 items: of 450,
    // the first 50 go.
    if (stored.transcript.size() > maxTranscriptItems)
        stored.transcript.remove(0, stored.transcript.size() - maxTranscriptItems);
    // Masking has to come before the texts are shortened. A cut through the middle of a secret
    // could leave a piece that the redactor no longer recognises.
    stored = masked(stored, redactor);
    for (TranscriptItem &item : stored.transcript) {
        if (item.title.size() > maxTitleCharacters)
            item.title = text::graphemePrefix(item.title, maxTitleCharacters);
        item.body = cutTranscriptText(item.body, maxBodyCharacters);
    }
    // Comes last so that the total size is measured on the masked and shortened texts. The item
    // count already fits by now, so only the size bound can drop more items.
    keepNewestTranscript(stored.transcript, maxTranscriptItems, maxStoredTranscriptUnits);
    return stored;
}

void RunHistoryStore::appendRun(const RunRecord &run, const Redactor &redactor) const
{
    appendStoredRun(trimmedForStorage(run, redactor));
}

// Expects a run that has been through trimmedForStorage, as it neither masks nor trims. Failures
// are not reported to the caller.
void RunHistoryStore::appendStoredRun(const RunRecord &stored) const
{
    auto encoded = encode(stored.toJson(dates));
    if (!encoded)
        return;
    encoded->append('\n');
    if (!ensureDirectory())
        return;
    const QString path = filePath("runs.jsonl");
    // With a file present the run is only ever appended. A failed append must not fall through to
    // the write below, which would replace the whole history with this one run.
    if (QFileInfo::exists(path)) {
        if (appendLine(path, *encoded))
            compactRunsIfNeeded();
        return;
    }
    writeAtomically(*encoded, path); // a first write is never compacted
}

// Runs after each successful append and rereads the file, but rewrites it only above
// compactAboveLines. The gap between that limit and maxLoadedRuns decides how many appends pass
// between two rewrites.
void RunHistoryStore::compactRunsIfNeeded() const
{
    const QString path = filePath("runs.jsonl");
    const auto bytes = readFile(path);
    if (!bytes)
        return;
    const QList<QByteArray> lines = nonEmptyLines(*bytes);
    if (lines.size() <= compactAboveLines)
        return;
    QByteArray kept;
    // Keeps the last lines as raw bytes, without parsing them, so unreadable lines count towards
    // the limit here. compactAboveLines must not be below maxLoadedRuns, or this start could turn
    // negative.
    for (const QByteArray &line : lines.mid(lines.size() - maxLoadedRuns))
        kept += line + '\n';
    writeAtomically(kept, path);
}

QList<TokenSample> RunHistoryStore::loadSamples(const QDateTime &now) const
{
    const auto bytes = readFile(filePath("samples.json"));
    const auto json = bytes ? decode(*bytes) : std::nullopt;
    if (!json || !json->isArray())
        return {};
    QList<TokenSample> samples;
    for (const JSONValue &element : json->toArray()) {
        auto sample = TokenSample::fromJson(element, dates);
        // Stricter than the run history, where a bad line is merely skipped.
        if (!sample)
            return {}; // one bad entry discards the file
        if (isWithinWindow(*sample, now))
            samples.append(std::move(sample).value());
    }
    // Oldest first; samples with the same time keep their order in the file.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const TokenSample &a, const TokenSample &b) { return a.at < b.at; });
    return samples;
}

// An empty list from loadSamples can mean no samples or a failed read. Checking the hold
// afterwards separates a held file, returned as absent, from a list that may be used.
std::optional<QList<TokenSample>> RunHistoryStore::readSamplesAgain(const QDateTime &now) const
{
    QList<TokenSample> samples = loadSamples(now);
    if (storeFileHeld(filePath("samples.json")))
        return std::nullopt;
    return samples;
}

void RunHistoryStore::saveSamples(const QList<TokenSample> &samples, const QDateTime &now) const
{
    JSONValue::Array kept;
    for (const TokenSample &sample : samples) {
        if (isWithinWindow(sample, now))
            kept.append(sample.toJson(dates));
    }
    // Drops from the front, so the list must come in oldest first for the newest to survive: of
    // 2100 samples the first 100 go.
    if (kept.size() > maxSamples)
        kept.remove(0, kept.size() - maxSamples);
    saveDocument(JSONValue(std::move(kept)), "samples.json");
}

bool RunHistoryStore::saveGuardrails(const GuardrailLedger &ledger, const QStringList &meanwhileTaken) const
{
    // The taken names go into the same document as the ledger, so a single write stores both or
    // neither.
    return saveDocument(StoreSideFiles::withTaken(ledger.toJson(dates), meanwhileTaken), "guardrails.json");
}

bool RunHistoryStore::saveSignals(const SignalLedger &signals) const
{
    return saveDocument(signals.toJson(dates), "signals.json");
}

// False when the value could not be encoded as well as when the write failed; in the first case
// the existing file is not touched.
bool RunHistoryStore::saveDocument(const JSONValue &value, const char *name) const
{
    const auto encoded = encode(value);
    return encoded && writeAtomically(*encoded, filePath(name)).ok();
}

Result<void, QString> RunHistoryStore::ensureDirectory() const
{
    // The parent goes first, then the project's own folder, so both end up accessible to the owner
    // only. The first failure ends the loop, and its message names the folder concerned.
    for (const QString &folder : {QFileInfo(m_directory).path(), m_directory}) {
        const QByteArray name = QFile::encodeName(folder);
        if (!makePrivateDirectories(folder))
            return QStringLiteral("directory_create_failed: ") + folder;
        // Narrow a folder that was made earlier with wider rights.
        if (::chmod(name.constData(), 0700) != 0)
            return QStringLiteral("directory_mode_failed: ") + folder;
    }
    return {};
}

Result<void, QString> RunHistoryStore::writeAtomically(const QByteArray &bytes, const QString &target) const
{
    // Repeated for every write, so a folder deleted while the application runs is made again.
    if (auto made = ensureDirectory(); !made)
        return made;
    // What a failed save says it did not save.
    const QString name = QFileInfo(target).fileName();
    const QString saved = name == QLatin1String("runs.jsonl")        ? QStringLiteral("the run history")
                          : name == QLatin1String("samples.json")    ? QStringLiteral("the token samples")
                          : name == QLatin1String("guardrails.json") ? QStringLiteral("the guardrail ledger")
                          : name == QLatin1String("signals.json")    ? QStringLiteral("the signals ledger")
                                                                     : QString();
    // Only over a regular file: a FIFO or a device in its place is left for the user to see.
    const auto written = writeStoreFile(target, bytes, StoreFileRead{name, maxFileBytes, true, saved}, StoreFileMode::Private);
    if (!written.ok()) {
        qWarning("action=history_save outcome=failed path=%s reason=%s", qUtf8Printable(target),
                 qUtf8Printable(written.error().message));
        return QStringLiteral("file_write_failed: ") + target;
    }
    return {};
}

} // namespace corvane
