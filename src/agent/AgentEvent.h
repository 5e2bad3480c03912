#pragma once

#include "agent/AgentEventKind.h"
#include "store/TokenUsage.h"
#include "model/JSONValue.h"
#include "store/TranscriptItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// One report of an agent session to its caller. Absent fields carry no news; tokens and cost
// are running totals of the session, never differences.
struct AgentEvent
{
    AgentEventKind kind = AgentEventKind::Notification;
    QDateTime at;
    std::optional<qint32> pid;
    std::optional<QString> message;
    std::optional<TokenUsage> absoluteTokens;
    std::optional<double> costUSD;
    std::optional<JSONValue> rateLimits;
    QList<TranscriptItem> transcript; // rows new with this event
    std::optional<QString> threadId;
    std::optional<QString> turnId;
    std::optional<QString> model;
};

// The session's one callback. Called from the session's reader thread as well as from inside
// start and runTurn: it must not assume the main thread, and must not block, except on the
// reader thread (isAgentReaderThread), where waiting for the events' consumer to catch up holds
// back the agent's output instead of piling it up in memory.
using AgentEventHandler = std::function<void(const AgentEvent &)>;

// True on the thread that reads an agent's output and reports its events.
bool isAgentReaderThread();

} // namespace corvane
