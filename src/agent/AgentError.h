#pragma once

#include <QString>

namespace corvane {

// Why a session operation failed. Its text is "<code>: <detail>", with the special forms of
// port_exit, turn_timeout and turn_cancelled.
class AgentError
{
public:
    enum class Code {
        AgentNotFound,
        InvalidWorkspaceCwd,
        ResponseTimeout,
        PortExit,
        ResponseError,
        TurnFailed,
        TurnInputRequired,
        StartupFailed,
        TurnTimeout,
        TurnCancelled,
    };

    static AgentError agentNotFound(QString detail) { return {Code::AgentNotFound, std::move(detail)}; }
    static AgentError invalidWorkspaceCwd(QString detail) { return {Code::InvalidWorkspaceCwd, std::move(detail)}; }
    static AgentError responseTimeout(QString detail) { return {Code::ResponseTimeout, std::move(detail)}; }
    static AgentError portExit(qint32 status, QString detail) { return {Code::PortExit, std::move(detail), status}; }
    static AgentError responseError(QString detail) { return {Code::ResponseError, std::move(detail)}; }
    static AgentError turnFailed(QString detail) { return {Code::TurnFailed, std::move(detail)}; }
    static AgentError turnInputRequired(QString detail) { return {Code::TurnInputRequired, std::move(detail)}; }
    static AgentError startupFailed(QString detail) { return {Code::StartupFailed, std::move(detail)}; }
    static AgentError turnTimeout() { return {Code::TurnTimeout, {}}; }
    static AgentError turnCancelled() { return {Code::TurnCancelled, {}}; }

    AgentError() = default; // turn_cancelled; lets results default-construct

    Code code() const { return m_code; }
    // The snake_case code ("port_exit").
    QString codeText() const;
    const QString &detail() const { return m_detail; }
    // Exit status of port_exit; 0 for the other codes.
    qint32 status() const { return m_status; }

    // The text shown, logged and stored wherever the error appears.
    QString text() const;

    friend bool operator==(const AgentError &, const AgentError &) = default;

private:
    AgentError(Code code, QString detail, qint32 status = 0)
        : m_code(code), m_detail(std::move(detail)), m_status(status) {}

    Code m_code = Code::TurnCancelled;
    QString m_detail;
    qint32 m_status = 0;
};

} // namespace corvane
