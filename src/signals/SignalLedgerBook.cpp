/*
 * Keeps a working ledger within bounds while signals are handled, then puts it in force and on
 * disk. noteSeen and noteCreated change only the ledger passed in; commit prunes it, compares it
 * with the one in force, installs it and calls save. save checks the stored file first, so that a
 * damaged one is set aside and not overwritten.
 */
#include "signals/SignalLedgerBook.h"

#include "model/StoreFile.h"
#include "model/StoreHold.h"
#include "orchestrator/Orchestrator.h"
#include "signals/CronPreset.h"
#include "workflow/SignalSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace corvane::SignalLedgerBook {

namespace {

template<typename T>
void keepNames(QMap<QString, T> &map, const QSet<QString> &names)
{
    // Erasing returns the next entry, so the iterator moves on in exactly one of the two branches.
    for (auto it = map.begin(); it != map.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = map.erase(it);
    }
}

// Whether the ledger file exists and cannot be read back as a ledger.
bool storedLedgerIsDamaged(const QString &path)
{
    const auto read = readStoreFile(path, StoreFileRead{QStringLiteral("signals.json"), RunHistoryStore::maxFileBytes, true});
    // A failed read counts as damage only when the file itself is at fault; other read errors do
    // not get it moved aside.
    if (!read.ok())
        return read.error().fileAtFault();
    const auto json = RunHistoryStore::decode(read->bytes);
    return !json || !SignalLedger::fromJson(*json, RunHistoryStore::dates).ok();
}

} // namespace

void noteSeen(SignalLedger &ledger, const QString &signal, const QStringList &ids)
{
    QStringList list = ledger.seen.value(signal);
    // The set also takes in the ids added below, so an id given twice in one call is stored once.
    QSet<QString> known(list.cbegin(), list.cend());
    for (const QString &id : ids) {
        if (!known.contains(id)) {
            known.insert(id);
            list.append(id);
        }
    }
    // New ids stand at the end, so the oldest go first: 490 stored and 20 new make 510, and the
    // first 10 are dropped.
    if (list.size() > maxSeenPerSignal)
        list.remove(0, list.size() - maxSeenPerSignal);
    ledger.seen.insert(signal, list);
}

void noteCreated(SignalLedger &ledger, const QDateTime &moment)
{
    ledger.created[signalDayKey(moment)] += 1;
    ledger.pruneCreated(moment);
}

void commit(Orchestrator &orchestrator, const SignalSettings &settings, SignalLedger working)
{
    const QStringList names = signalNames(settings);
    const QSet<QString> current(names.cbegin(), names.cend());
    keepNames(working.lastFired, current);
    keepNames(working.lastPolled, current);
    keepNames(working.seen, current);
    keepNames(working.errors, current);
    // Compared after the pruning, so dropping the entries of a removed signal is itself a change
    // that gets saved.
    if (working == orchestrator.signalLedger())
        return;
    orchestrator.setSignalLedger(working);
    QPointer<Orchestrator> weak(&orchestrator);
    save(orchestrator.historyStore(), working, orchestrator.now(), [weak](LogLevel level, const QString &message) {
        if (weak)
            weak->log(level, message);
    });
}

void save(const RunHistoryStore &store, const SignalLedger &ledger, const QDateTime &now, const LogSink &log)
{
    const QString path = QDir(store.directory()).filePath(QStringLiteral("signals.json"));
    // This must be found out before saveSignals replaces the file.
    const bool damaged = storedLedgerIsDamaged(path);
    if (damaged) {
        // Held by that copy until the ledger is written in its place: a crash in between must
        // not leave an empty ledger where it stood, which would have every signal file again.
        const auto aside = setStoreFileAsideHeld(path, QStringLiteral("the signals.json file is no signals ledger"), now);
        if (log) {
            log(aside.ok() ? LogLevel::Warning : LogLevel::Error,
                QStringLiteral("action=signal_ledger outcome=")
                    + (aside.ok() ? QStringLiteral("moved_aside path=") + QFileInfo(*aside).fileName()
                                  : QStringLiteral("failed reason=the unreadable signals.json could not be moved aside: ")
                                        + aside.error().message));
        }
        if (!aside.ok())
            return; // keep the old file rather than overwrite what may still be recovered by hand
    }
    // The hold is released only after a successful write; if that fails, the copy set aside goes
    // on holding the project.
    if (store.saveSignals(ledger) && damaged)
        releaseStoreFileHold(path);
}

} // namespace corvane::SignalLedgerBook
