#pragma once

#include "model/JSONValue.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// A summary of the local Docker engine. JSON keys: available (always written, required),
// server_version, operating_system, cpus, memory_bytes, error (written only when present).
struct DockerInfo
{
    bool available = false;
    std::optional<QString> serverVersion;
    std::optional<QString> operatingSystem;
    std::optional<qint64> cpus;
    std::optional<qint64> memoryBytes;
    std::optional<QString> error; // why the engine is not available

    JSONValue toJson() const;
    static std::optional<DockerInfo> fromJson(const JSONValue &json);

    friend bool operator==(const DockerInfo &, const DockerInfo &) = default;
};

// The reasons an engine is not available.
namespace DockerInfoText {
QString cliMissing();              // no docker program on the PATH
inline const QString notResponding = QStringLiteral("Docker did not respond.");
inline const QString notRunning = QStringLiteral("Docker daemon is not running.");
} // namespace DockerInfoText

// Reads "docker info" output (one JSON object): available only when ServerVersion is a
// non-blank text.
DockerInfo dockerInfoFromOutput(const QString &output);

// Asks the engine through "docker info" on the login shell's PATH, with a 10 s time-out. Never
// fails: a missing program, an engine that does not answer or is not running give
// `available` false with the reason in `error`.
QCoro::Task<DockerInfo> fetchDockerInfo();

} // namespace corvane
