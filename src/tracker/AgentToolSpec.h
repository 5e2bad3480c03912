#pragma once

#include "model/JSONValue.h"

#include <QString>

namespace corvane {

// One tool a tracker offers to agents through the per-run tool endpoint.
struct AgentToolSpec
{
    QString name;
    QString description;
    JSONValue inputSchema; // a JSON Schema object of the tool's arguments
    bool mutates = false;  // tools that change nothing are marked read-only to the agent

    friend bool operator==(const AgentToolSpec &, const AgentToolSpec &) = default;
};

inline size_t qHash(const AgentToolSpec &spec, size_t seed = 0) noexcept
{
    return qHashMulti(seed, spec.name, spec.description, spec.inputSchema, spec.mutates);
}

} // namespace corvane
