#pragma once

#include <QString>

namespace corvane {

// The state of one orchestrator. Only a failure carries a text; two failures are equal when
// their messages are.
struct ServiceStatus
{
    enum class Kind { stopped, starting, running, paused, failed };

    Kind kind = Kind::stopped;
    QString message; // the failure's message; empty for every other kind

    static ServiceStatus stopped() { return {Kind::stopped, {}}; }
    static ServiceStatus starting() { return {Kind::starting, {}}; }
    static ServiceStatus running() { return {Kind::running, {}}; }
    static ServiceStatus paused() { return {Kind::paused, {}}; }
    static ServiceStatus failed(QString message) { return {Kind::failed, std::move(message)}; }

    bool is(Kind other) const { return kind == other; }

    // What the views show: "Stopped", "Starting", "Running", "Paused", or "Error" for a failure.
    QString label() const;

    friend bool operator==(const ServiceStatus &a, const ServiceStatus &b)
    {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

} // namespace corvane
