#pragma once

#include <QString>

namespace corvane {

// The one failure of the Docker layer: a full sentence, shown or logged as it is.
struct DockerError
{
    QString message;

    QString description() const { return message; }
    friend bool operator==(const DockerError &, const DockerError &) = default;
};

} // namespace corvane
