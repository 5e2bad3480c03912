#pragma once

#include "logging/Redactor.h"
#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "store/GuardrailLedger.h"
#include "store/RunRecord.h"
#include "store/SignalLedger.h"
#include "store/TokenSample.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

// One project's history folder: runs.jsonl (one run per line, oldest first), samples.json,
// guardrails.json and signals.json. Keeps nothing in memory and reports no failure: the files
// are a best-effort copy of state that lives in the orchestrator. Folders are private (0700),
// files written whole are 0600 and replaced atomically. Call from one thread per folder.
class RunHistoryStore
{
public:
    // `directory` is the project's folder, inside the "history" folder.
    explicit RunHistoryStore(QString directory) : m_directory(std::move(directory)) {}

    const QString &directory() const { return m_directory; }
    // The folder of a project: "history/<id in lower case>" in the data directory.
    static QString projectDirectory(const QUuid &projectId);

    // The largest file of the folder read. A file that cannot be read (too large, not a regular
    // file) reads as absent, is said on the log and is not written over until it is set aside.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    // The newest 200 runs, newest first; lines that do not decode are skipped. First removes the
    // temporaries of the folder's saves that a crash cut short: call it before the folder's saves.
    QList<RunRecord> loadRuns() const;
    // The newest 200 runs that the bytes of a runs.jsonl hold, newest first; lines that do not
    // decode are skipped.
    static QList<RunRecord> runsOf(QByteArrayView bytes);
    // Removes what saves of the folder left half-written when a crash cut them short; before any save.
    void removeTemporaries() const;
    // Stores the run masked and trimmed as one new line, then compacts the file when needed.
    void appendRun(const RunRecord &run, const Redactor &redactor) const;
    // The same for a run already in its stored form (trimmedForStorage), as it is.
    void appendStoredRun(const RunRecord &stored) const;
    // The samples of the last 24 hours (later ones kept too), oldest first; a damaged file gives none.
    QList<TokenSample> loadSamples(const QDateTime &now) const;
    // The same, or nothing while samples.json stays unread for a passing reason (no save replaces
    // it meanwhile).
    std::optional<QList<TokenSample>> readSamplesAgain(const QDateTime &now) const;
    // Replaces samples.json with the samples of the last 24 hours, at most the last 2000 given.
    void saveSamples(const QList<TokenSample> &samples, const QDateTime &now) const;
    // False when it could not be written. `meanwhileTaken`: the side files of what was booked
    // while it was held that it holds (StoreSideFiles).
    bool saveGuardrails(const GuardrailLedger &ledger, const QStringList &meanwhileTaken = {}) const;
    // False when it could not be written.
    bool saveSignals(const SignalLedger &signals) const;
    // One of the JSON documents of the folder ("guardrails.json", "signals.json"); absent when
    // missing, unreadable or not JSON.
    std::optional<JSONValue> loadDocument(const char *name) const;
    QString filePath(const char *name) const;

    // The files' date form: ISO 8601 in UTC with whole seconds; reading refuses fractions.
    static constexpr DateCoding dates = DateCoding::ISO8601;
    // Compact, sorted keys, "/" unescaped; absent when the value holds a number that is not finite.
    static std::optional<QByteArray> encode(const JSONValue &value);
    static std::optional<JSONValue> decode(QByteArrayView bytes);

    // The run with its error and every transcript title and body masked, nothing cut.
    static RunRecord masked(const RunRecord &run, const Redactor &redactor);
    // The stored form of a run, which is also the form the history keeps in memory: the error
    // masked; of the transcript the last 400 items, each title masked and cut to 500
    // characters, each body masked and cut to 8000 characters with a line feed and
    // "… (trimmed)" after a cut, and of those only the newest that hold maxStoredTranscriptUnits
    // together. Masking comes first, so a secret is never stored half-cut and half-visible.
    static RunRecord trimmedForStorage(const RunRecord &run, const Redactor &redactor);

    // What the texts of one stored transcript may hold together, in UTF-16 code units (twice
    // that in bytes): 200 runs of a project then keep at most about 100 MB in memory.
    static constexpr qsizetype maxStoredTranscriptUnits = 256 * 1024;
    static constexpr int maxLoadedRuns = 200;
    static constexpr int compactAboveLines = 400;

private:
    Result<void, QString> ensureDirectory() const;
    Result<void, QString> writeAtomically(const QByteArray &bytes, const QString &target) const;
    bool saveDocument(const JSONValue &value, const char *name) const;
    void compactRunsIfNeeded() const;

    QString m_directory;
};

} // namespace corvane
