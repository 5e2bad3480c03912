#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Spend.h"
#include "orchestrator/Worker.h"

#include "model/Text.h"

#include <QCoreApplication>

#include <cmath>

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

    if (event.absoluteTokens) {
        const TokenUsage &reported = *event.absoluteTokens;
        const TokenUsage &last = entry.lastReported();
        const TokenUsage delta = tokenIncrease(reported, last);
        entry.setLastReported(reported);
        if (delta.input > 0 || delta.output > 0 || delta.total > 0) {
            const TokenUsage run = entry.tokens();
            entry.setTokens({run.input + delta.input, run.output + delta.output, run.total + delta.total});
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
        if (!std::isnan(current) && *event.costUSD > current)
            entry.setCostUSD(*event.costUSD);
    }
    if (event.rateLimits)
        orchestrator.setRateLimits(event.rateLimits);
    if (!event.transcript.isEmpty()) {
        QList<TranscriptItem> transcript = entry.transcript();
        transcript.append(event.transcript);
        if (transcript.size() > RunningEntry::maxTranscriptItems)
            transcript.remove(0, transcript.size() - RunningEntry::maxTranscriptItems);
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

AgentEventHandler agentEventForwarder(QPointer<Orchestrator> orchestrator, std::weak_ptr<RunningEntry> entry)
{
    return [orchestrator, entry](const AgentEvent &event) {
        // The application object lives as long as the event loop, so the call is never posted
        // to a receiver that is gone; the orchestrator and the entry are looked at on arrival.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [orchestrator, entry, event] {
                const auto live = entry.lock();
                if (orchestrator && live)
                    handleAgentEvent(*orchestrator, event, *live);
            },
            Qt::QueuedConnection);
    };
}

} // namespace corvane
