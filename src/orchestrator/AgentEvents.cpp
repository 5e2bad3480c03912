#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Spend.h"
#include "orchestrator/Worker.h"

#include "model/Text.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace corvane {

namespace {

std::optional<LogLevel> loggedLevel(AgentEventKind kind)
{
    switch (kind) {
    case AgentEventKind::SessionStarted:
    case AgentEventKind::TurnCompleted:
        return LogLevel::Info;
    case AgentEventKind::StartupFailed:
    case AgentEventKind::TurnFailed:
    case AgentEventKind::TurnEndedWithError:
    case AgentEventKind::TurnInputRequired:
        return LogLevel::Warning;
    default:
        return std::nullopt;
    }
}

} // namespace

void handleAgentEvent(Orchestrator &orchestrator, const AgentEvent &event, RunningEntry &entry)
{
    const auto live = orchestrator.runningEntry(entry.id());
    if (!live || live->runToken() != entry.runToken())
        return;

    entry.setLastEvent(event.kind);
    entry.setLastEventAt(event.at);
    if (event.pid && event.pid != entry.pid())
        entry.setPid(event.pid);
    const std::optional<QString> message = event.message ? text::nonBlank(*event.message) : std::nullopt;
    if (message)
        entry.setLastMessage(*message);
    if (event.threadId)
        entry.setThreadId(event.threadId);
    if (event.turnId)
        entry.setTurnId(event.turnId);
    if (event.model)
        entry.setModel(event.model);

    bool spent = false; // the run's tokens or cost grew
    if (event.absoluteTokens) {
        const TokenUsage &reported = *event.absoluteTokens;
        const TokenUsage &last = entry.lastReported();
        const TokenUsage delta = tokenIncrease(reported, last);
        entry.setLastReported(reported);
        if (delta.input > 0 || delta.output > 0 || delta.total > 0) {
            const TokenUsage run = entry.tokens();
            entry.setTokens({run.input + delta.input, run.output + delta.output, run.total + delta.total});
            spent = true;
            const TokenUsage project = orchestrator.totals();
            orchestrator.setTotals(
                {project.input + delta.input, project.output + delta.output, project.total + delta.total});
        }
        if (delta.total > 0 && tokenSampleDue(orchestrator.tokenSeries(), orchestrator.now()))
            orchestrator.recordTokenSample();
    }

    if (event.costUSD) {
        const double current = entry.costUSD();
        // A cost that is not a number stays: max() would pass it along or drop it by position.
        if (!std::isnan(current) && *event.costUSD > current) {
            entry.setCostUSD(*event.costUSD);
            spent = true;
        }
    }
    if (spent)
        Q_EMIT orchestrator.runSpendChanged();
    if (event.rateLimits)
        orchestrator.setRateLimits(event.rateLimits);
    if (!event.transcript.isEmpty()) {
        QList<TranscriptItem> transcript = entry.transcript();
        transcript.append(event.transcript);
        keepNewestTranscript(transcript, RunningEntry::maxTranscriptItems, RunningEntry::maxTranscriptUnits);
        entry.setTranscript(transcript);
    }
    if (message)
        entry.appendRecentEvent(RecentEvent{event.at, event.kind, *message});

    if (const auto level = loggedLevel(event.kind)) {
        orchestrator.log(*level, QStringLiteral("action=agent_event event=") + agentEventKindText(event.kind)
                                     + QStringLiteral(" issue_id=") + entry.id() + QStringLiteral(" issue_identifier=")
                                     + entry.issue().identifier + QStringLiteral(" session_id=")
                                     + (entry.threadId() ? entry.sessionId() : QStringLiteral("-"))
                                     + QStringLiteral(" message=") + event.message.value_or(QString()));
    }
}

namespace {

// What one run's events hold while they wait for the main thread, which takes them in far more
// slowly than an agent can print: without a bound, the output of a fast agent would pile up
// there as events several times its own size.
struct EventsInFlight
{
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;
    // Past this the reader goes on anyway: the main thread may be quitting and never take them.
    static constexpr std::chrono::seconds maxWait{2};

    std::mutex lock;
    std::condition_variable taken;
    qint64 bytes = 0;

    static qint64 sizeOf(const AgentEvent &event)
    {
        qint64 units = event.message ? event.message->size() : 0;
        for (const TranscriptItem &item : event.transcript)
            units += item.title.size() + item.body.size();
        return 2 * units + 256;
    }
};

} // namespace

AgentEventHandler agentEventForwarder(QPointer<Orchestrator> orchestrator, std::weak_ptr<RunningEntry> entry)
{
    auto inFlight = std::make_shared<EventsInFlight>();
    return [orchestrator, entry, inFlight](const AgentEvent &event) {
        const qint64 size = EventsInFlight::sizeOf(event);
        {
            std::unique_lock locker(inFlight->lock);
            // Only the reader may wait: that holds back the agent's output in its pipe.
            if (isAgentReaderThread())
                inFlight->taken.wait_for(locker, EventsInFlight::maxWait,
                                         [&] { return inFlight->bytes < EventsInFlight::maxBytes; });
            inFlight->bytes += size;
        }
        // The application object lives as long as the event loop, so the call is never posted
        // to a receiver that is gone; the orchestrator and the entry are looked at on arrival.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [orchestrator, entry, event, inFlight, size] {
                {
                    std::lock_guard locker(inFlight->lock);
                    inFlight->bytes -= size;
                }
                inFlight->taken.notify_all();
                const auto live = entry.lock();
                if (orchestrator && live)
                    handleAgentEvent(*orchestrator, event, *live);
            },
            Qt::QueuedConnection);
    };
}

} // namespace corvane
