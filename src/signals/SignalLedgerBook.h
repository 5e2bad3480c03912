#pragma once

#include "logging/LogLevel.h"
#include "store/RunHistoryStore.h"
#include "store/SignalLedger.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane {

class Orchestrator;
struct SignalSettings;

// The bookkeeping of a working signal ledger during a pass, and its commit.
namespace SignalLedgerBook {

constexpr int maxSeenPerSignal = 500;

// Appends the ids not yet seen for `signal` in their order, keeping the newest 500; the entry
// is stored even when nothing was added (it marks the watch as polled once).
void noteSeen(SignalLedger &ledger, const QString &signal, const QStringList &ids);
// Counts one created task on the local day of `moment` and drops days older than a week.
void noteCreated(SignalLedger &ledger, const QDateTime &moment);
// Drops the per-signal entries of names that are no longer signals (open tasks and day
// counts stay), then puts the result in force and saves it, but only when it changed.
void commit(Orchestrator &orchestrator, const SignalSettings &settings, SignalLedger working);

using LogSink = std::function<void(LogLevel, const QString &)>;
// Writes signals.json. A file that came to stand there since the project loaded and does not
// decode as a ledger (one that did not at the load holds the project until it does) is first set
// aside beside it and logged: overwriting it would lose the seen ids and open tasks for good. Until
// the ledger is written in its place, that copy holds the project (a crash in between included).
void save(const RunHistoryStore &store, const SignalLedger &ledger, const QDateTime &now, const LogSink &log);

} // namespace SignalLedgerBook

} // namespace corvane
