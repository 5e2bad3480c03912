#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// What a person does in a task's terminal: look while the agent works, or hold the task and work
// in its place. The raw values travel in log lines and on the server wire.
enum class TerminalMode { inspect, takeOver };

QString terminalModeRawValue(TerminalMode mode);
std::optional<TerminalMode> terminalModeFromRawValue(const QString &raw);
const QList<TerminalMode> &allTerminalModes();

// Why a terminal could not be planned. Unlike the other errors of the app its text is the message
// alone: it is written for the person who asked, in the sheet.
struct TerminalError
{
    QString message;
    QString description() const { return message; }
    friend bool operator==(const TerminalError &, const TerminalError &) = default;
};

} // namespace corvane
