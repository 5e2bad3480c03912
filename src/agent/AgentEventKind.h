#pragma once

#include <QString>

#include <optional>

namespace corvane {

// What an agent event reports. The text form is used in log lines, the local API and mirrors.
enum class AgentEventKind {
    SessionStarted,
    StartupFailed,
    TurnStarted,
    TurnCompleted,
    TurnFailed,
    TurnCancelled,
    TurnEndedWithError,
    TurnInputRequired,
    ApprovalAutoApproved,
    UnsupportedToolCall,
    ToolCall,
    Notification,
    OtherMessage,
    Malformed,
};

QString agentEventKindText(AgentEventKind kind);
// Exactly one of the fourteen texts; anything else (other case, missing underscore) gives nothing.
std::optional<AgentEventKind> parseAgentEventKind(QStringView text);

} // namespace corvane
