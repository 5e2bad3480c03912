#include "agent/AgentEventKind.h"

#include <array>

namespace corvane {

namespace {

constexpr std::array<const char16_t *, 14> kindTexts = {
    u"session_started", u"startup_failed", u"turn_started", u"turn_completed", u"turn_failed",
    u"turn_cancelled", u"turn_ended_with_error", u"turn_input_required", u"approval_auto_approved",
    u"unsupported_tool_call", u"tool_call", u"notification", u"other_message", u"malformed",
};

} // namespace

QString agentEventKindText(AgentEventKind kind)
{
    return QString::fromUtf16(kindTexts[size_t(kind)]);
}

std::optional<AgentEventKind> parseAgentEventKind(QStringView text)
{
    for (size_t i = 0; i < kindTexts.size(); ++i) {
        if (text == QStringView(kindTexts[i]))
            return AgentEventKind(i);
    }
    return std::nullopt;
}

} // namespace corvane
