/*
 * Copies an orchestrator's state into a plain snapshot and wraps the orchestrator in an API object
 * that takes such snapshots through a callback. Change signals do not build a snapshot, they only
 * invalidate the API object. Both directions use weak pointers, so neither object keeps the other
 * alive. Connections to the live runs are held apart from those to the orchestrator, because they
 * must be renewed whenever the set of runs changes.
 */
#include "app/OrchestratorAPI.h"

#include "orchestrator/ListOrderings.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunPhase.h"
#include "orchestrator/RunningEntry.h"
#include "server/SnapshotAPIOrchestrator.h"
#include "signals/SignalControl.h"
#include "workflow/ServiceConfig.h"

#include <QPointer>

namespace corvane {

namespace {

OrchestratorSnapshot::Status statusOf(const ServiceStatus &status)
{
    switch (status.kind) {
    case ServiceStatus::Kind::stopped:
        return OrchestratorSnapshot::Status::stopped;
    case ServiceStatus::Kind::starting:
        return OrchestratorSnapshot::Status::starting;
    case ServiceStatus::Kind::running:
        return OrchestratorSnapshot::Status::running;
    case ServiceStatus::Kind::paused:
        return OrchestratorSnapshot::Status::paused;
    case ServiceStatus::Kind::failed:
        return OrchestratorSnapshot::Status::failed;
    }
    // A value outside the enum is reported as stopped.
    return OrchestratorSnapshot::Status::stopped;
}

} // namespace

OrchestratorSnapshot snapshotOf(const Orchestrator &orchestrator)
{
    OrchestratorSnapshot snapshot;
    snapshot.projectName = orchestrator.project().name;
    snapshot.status = statusOf(orchestrator.status());
    // Sorted by start date, so the order in the snapshot does not depend on how the orchestrator
    // happens to list its runs.
    const auto running = sortedByDate(orchestrator.running(),
                                      [](const std::shared_ptr<RunningEntry> &entry) { return entry->startedAt(); });
    for (const std::shared_ptr<RunningEntry> &entry : running) {
        OrchestratorSnapshot::Run run;
        run.id = entry->id();
        run.issue = entry->issue();
        run.retryAttempt = entry->retryAttempt();
        run.startedAt = entry->startedAt();
        run.phase = runPhaseRawValue(entry->phase());
        run.threadId = entry->threadId();
        run.turnId = entry->turnId();
        run.turnCount = entry->turnCount();
        run.lastEvent = entry->lastEvent();
        run.lastEventAt = entry->lastEventAt();
        run.lastMessage = entry->lastMessage();
        run.tokens = entry->tokens();
        run.costUSD = entry->costUSD();
        run.runner = entry->runner();
        run.provider = entry->provider();
        for (const RecentEvent &event : entry->recentEvents())
            run.recentEvents.append({event.at, event.kind, event.summary});
        snapshot.running.append(run);
    }
    const auto retries = sortedByDate(orchestrator.retryAttempts(), [](const RetryEntry &retry) { return retry.dueAt; });
    for (const RetryEntry &retry : retries)
        snapshot.retrying.append({retry.issueId, retry.identifier, retry.attempt, retry.dueAt, retry.error, retry.url});
    for (const RunRecord &record : orchestrator.history())
        snapshot.history.append({record.issueId, record.identifier});
    for (auto it = orchestrator.restartCounts().cbegin(); it != orchestrator.restartCounts().cend(); ++it)
        snapshot.restartCounts.insert(it.key(), it.value());
    for (auto it = orchestrator.lastErrors().cbegin(); it != orchestrator.lastErrors().cend(); ++it)
        snapshot.lastErrors.insert(it.key(), it.value());
    snapshot.totals = orchestrator.totals();
    snapshot.endedSeconds = orchestrator.endedSeconds();
    snapshot.totalCostUSD = orchestrator.totalCostUSD();
    snapshot.rateLimits = orchestrator.rateLimits();
    snapshot.configErrors = orchestrator.configErrors();
    // The root is left unset without a configuration, and also for a remote orchestrator even when
    // it has one.
    if (const ServiceConfig *config = orchestrator.config(); config && !orchestrator.remote)
        snapshot.workspaceRoot = config->workspaceRoot;
    // Evaluated at the orchestrator's own time rather than the system's, so the rows agree with
    // the clock it works by.
    for (const SignalStatus &row : SignalControl::signalStatuses(orchestrator, orchestrator.now()))
        snapshot.signalRows.append({row.name, row.kind, row.detail, row.last, row.next, row.openTask, row.error});
    return snapshot;
}

// The orchestrator must not be null, as its name is read at once. It may be destroyed before the
// returned object: from then on snapshots hold just the project name and a refresh request gives
// false.
std::shared_ptr<SnapshotAPIOrchestrator> apiOrchestrator(Orchestrator *orchestrator)
{
    QPointer<Orchestrator> weak(orchestrator);
    // Built now because the name can no longer be read once the orchestrator is gone.
    const OrchestratorSnapshot empty{orchestrator->project().name};
    auto api = std::make_shared<SnapshotAPIOrchestrator>(
        orchestrator->project().name,
        [weak, empty] { return weak ? snapshotOf(*weak) : empty; },
        [weak] { return weak ? weak->requestRefresh() : false; }, orchestrator->clock());

    // The connections below last as long as the orchestrator. A strong pointer in them would keep
    // the API object alive just as long; with this one, signals that arrive after its release do
    // nothing.
    const std::weak_ptr<SnapshotAPIOrchestrator> view = api;
    const auto invalidate = [view] {
        if (const auto api = view.lock())
            api->invalidate();
    };
    // Everything the state document reads of the orchestrator itself.
    for (const auto signal : {&Orchestrator::statusChanged, &Orchestrator::retryAttemptsChanged,
                              &Orchestrator::totalsChanged, &Orchestrator::endedSecondsChanged,
                              &Orchestrator::totalCostUSDChanged, &Orchestrator::rateLimitsChanged,
                              &Orchestrator::configErrorsChanged, &Orchestrator::configChanged,
                              &Orchestrator::signalLedgerChanged, &Orchestrator::mirrorSignalsChanged})
        QObject::connect(orchestrator, signal, orchestrator, invalidate);
    // ...and of its live runs, whose set changes with `running`: the connections to the runs
    // live in one object, replaced with the set.
    auto follow = std::make_shared<QPointer<QObject>>();
    // Deleting the old holder cuts every connection made through it, and a new one is filled from
    // the current set. When the runs go from A and B to B and C, B ends up connected once, not
    // twice, and A no longer invalidates anything. The QPointer matters here: if the holder has
    // already died with its parent, it reads null and the delete does nothing.
    const auto followRuns = [weak, follow, invalidate] {
        delete follow->data();
        if (!weak)
            return;
        // As a child of the orchestrator, the last holder is deleted with it and needs no clean-up
        // of its own.
        auto *runs = new QObject(weak.data());
        *follow = runs;
        // The holder is the context object of each connection, which is what ties their lifetime
        // to it.
        for (const std::shared_ptr<RunningEntry> &entry : weak->running())
            QObject::connect(entry.get(), &RunningEntry::changed, runs, invalidate);
    };
    // The set itself is part of the snapshot, so a change to it invalidates as well as renewing
    // the connections.
    QObject::connect(orchestrator, &Orchestrator::runningChanged, orchestrator, [followRuns, invalidate] {
        invalidate();
        followRuns();
    });
    // Runs already live at this point were announced before the connection above existed, so they
    // are picked up by hand.
    followRuns();
    return api;
}

} // namespace corvane
