#pragma once

#include <QString>

namespace corvane {

// One problem that keeps a configuration from running: a stable snake_case code and a
// sentence naming the setting to fix.
struct ConfigValidationError
{
    QString code;
    QString message;

    QString description() const { return code + QStringLiteral(": ") + message; }
    friend bool operator==(const ConfigValidationError &, const ConfigValidationError &) = default;
};

} // namespace corvane
