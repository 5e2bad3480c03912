#pragma once

#include "signals/SignalEvent.h"
#include "store/SignalLedger.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace corvane {

class Orchestrator;
class TrackerAdapter;
struct SignalSettings;

// What one signal event becomes (a new task, a comment on the task an earlier event of the same
// fingerprint created, or nothing), under one open task per fingerprint and a daily cap.
namespace SignalTasks {

// Handles one event against the pass's working ledger, which it changes in place. Never fails:
// a tracker failure is logged and kept as the signal's error.
QCoro::Task<> createSignalTask(Orchestrator &orchestrator, SignalEvent event, SignalSettings settings,
                               std::shared_ptr<TrackerAdapter> tracker, SignalLedger &ledger);
// Asks for a signal to run in the next pass, which is requested at once. True only for a local
// project that is running, not paused, with a configuration naming that signal.
bool nudgeSignal(Orchestrator &orchestrator, const QString &name);

// "daily limit reached (signals.max_tasks_per_day: <limit>)"
QString dailyLimitReason(qint64 limit);

} // namespace SignalTasks

} // namespace corvane
