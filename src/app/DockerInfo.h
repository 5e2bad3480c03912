#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// A summary of the local Docker engine.
struct DockerInfo
{
    bool available = false;
    std::optional<QString> serverVersion;
    std::optional<QString> operatingSystem;
    std::optional<qint64> cpus;
    std::optional<qint64> memoryBytes;
    std::optional<QString> error; // why the engine is not available

    friend bool operator==(const DockerInfo &, const DockerInfo &) = default;
};

// Asks the engine through the docker command-line client ("docker info"), with a 10 s time-out.
// Never fails: a missing client, an engine that does not answer or is not running give
// `available` false with the reason in `error`.
QCoro::Task<DockerInfo> fetchDockerInfo();

} // namespace corvane
