/*
 * Decides whether a resolved token may be sent to a given address, and words the refusal when it
 * may not.
 */
#include "tracker/TrackerEnvironment.h"

#include "tracker/TrackerHttp.h"

namespace corvane {

TrackerEnvironment::TrackerEnvironment(Environment variables, Environment projectVariables)
    : variables(std::move(variables)), projectVariables(std::move(projectVariables))
{}

std::optional<TrackerError> TrackerEnvironment::tokenDestinationError(const JSONValue &configured, const QString &token,
                                                                      const QUrl &destination, const QUrl &home) const
{
    if (isSameOrigin(destination, home))
        return std::nullopt;
    // A value that is no reference was written literally in the configuration, so it has no
    // variable to check.
    const auto name = secretReferenceName(&configured);
    if (!name)
        return std::nullopt;
    // The project's own value only counts while it is the one in use.
    if (resolveSecretReference(&configured, projectVariables) == token)
        return std::nullopt;
    return TrackerError{TrackerError::Category::missingTrackerSecret,
                        QStringLiteral("the token in %1 comes from the app's settings, not from the project's "
                                       "variables, and is only sent to %2; set %1 in the project's variables "
                                       "to use %3")
                            .arg(*name, home.host(), destination.host())};
}

} // namespace corvane
