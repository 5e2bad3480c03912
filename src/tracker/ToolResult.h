#pragma once

#include "model/JSONValue.h"

#include <QString>

namespace corvane {

// The outcome of one agent tool call. Tool calls never fail with an error value: a failure is
// a result with `success` false that the agent reads.
struct ToolResult
{
    bool success = false;
    JSONValue output;

    // `success` false and the output {"error": message}.
    static ToolResult failure(const QString &message)
    {
        return ToolResult{false, JSONValue{{QStringLiteral("error"), JSONValue(message)}}};
    }

    friend bool operator==(const ToolResult &, const ToolResult &) = default;
};

} // namespace corvane
