#include "agent/AgentError.h"

namespace corvane {

QString AgentError::codeText() const
{
    switch (m_code) {
    case Code::AgentNotFound: return QStringLiteral("agent_not_found");
    case Code::InvalidWorkspaceCwd: return QStringLiteral("invalid_workspace_cwd");
    case Code::ResponseTimeout: return QStringLiteral("response_timeout");
    case Code::PortExit: return QStringLiteral("port_exit");
    case Code::ResponseError: return QStringLiteral("response_error");
    case Code::TurnFailed: return QStringLiteral("turn_failed");
    case Code::TurnInputRequired: return QStringLiteral("turn_input_required");
    case Code::StartupFailed: return QStringLiteral("startup_failed");
    case Code::TurnTimeout: return QStringLiteral("turn_timeout");
    case Code::TurnCancelled: return QStringLiteral("turn_cancelled");
    }
    return {};
}

QString AgentError::text() const
{
    switch (m_code) {
    case Code::PortExit: {
        QString text = QStringLiteral("port_exit: agent exited with status ") + QString::number(m_status);
        if (!m_detail.isEmpty())
            text += QStringLiteral(" \u2014 ") + m_detail;
        return text;
    }
    case Code::TurnTimeout:
        return QStringLiteral("turn_timeout: no agent output within turn_timeout_ms");
    case Code::TurnCancelled:
        return QStringLiteral("turn_cancelled: turn was cancelled");
    default:
        return codeText() + QStringLiteral(": ") + m_detail;
    }
}

} // namespace corvane
