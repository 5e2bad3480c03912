/*
 * Gives the display word for a status; a failure shows only "Error", and its message has to be
 * read separately.
 */
#include "orchestrator/ServiceStatus.h"

namespace corvane {

QString ServiceStatus::label() const
{
    switch (kind) {
    case Kind::stopped:
        return QStringLiteral("Stopped");
    case Kind::starting:
        return QStringLiteral("Starting");
    case Kind::running:
        return QStringLiteral("Running");
    case Kind::paused:
        return QStringLiteral("Paused");
    case Kind::failed:
        return QStringLiteral("Error");
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

} // namespace corvane
