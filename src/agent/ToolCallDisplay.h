#pragma once

#include <QString>

namespace corvane {

class JSONValue;

// One line describing a tool call for the transcript: the interesting member of the input
// by tool name, line feeds turned into spaces, cut to 140 characters plus "…".
QString toolCallSummary(const QString &toolName, const JSONValue &input);

// The icon name of a tool (the transcript shows it beside each row).
QString toolSymbolName(const QString &toolName);

} // namespace corvane
