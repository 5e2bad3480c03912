/*
 * Builds the tracker a configuration asks for by picking a constructor by its kind. The
 * constructors come in as a parameter, so a caller can replace them, and builtIn supplies the
 * application's own. Errors from a constructor pass through, while a kind that matches none gets
 * its own error.
 */
#include "tracker/TrackerFactory.h"

#include "tracker/ClickUpTracker.h"
#include "tracker/GitHubTracker.h"
#include "tracker/LocalTracker.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

namespace {

TrackerError unsupportedKind(const QString &kind)
{
    return TrackerError{TrackerError::Category::unsupportedTrackerKind,
                        QStringLiteral("unsupported tracker kind '%1'").arg(kind)};
}

} // namespace

TrackerConstructors TrackerConstructors::builtIn()
{
    // Each adapter is wired in here as it is built; a kind without one is not supported yet.
    TrackerConstructors constructors;
    constructors.local = [](const ServiceConfig &config) -> TrackerResult {
        // Unwraps and rewraps the result, because a Result of a derived pointer is a different
        // type from TrackerResult.
        auto tracker = LocalTracker::create(config);
        if (!tracker.ok())
            return tracker.error();
        return std::shared_ptr<TrackerAdapter>(std::move(tracker).value());
    };
    constructors.clickup = &ClickUpTracker::make;
    constructors.github = [](const ServiceConfig &config, const TrackerEnvironment &environment) -> TrackerResult {
        auto tracker = GitHubTracker::create(config, environment);
        if (!tracker)
            return std::move(tracker).error();
        return std::shared_ptr<TrackerAdapter>(std::move(tracker).value());
    };
    return constructors;
}

// The list lives in a function static, so the returned reference stays valid after the call. Keep
// it in step with the branches of makeTracker.
const QStringList &supportedTrackerKinds()
{
    static const QStringList kinds{QStringLiteral("local"), QStringLiteral("clickup"), QStringLiteral("github")};
    return kinds;
}

TrackerResult makeTracker(const ServiceConfig &config, const TrackerEnvironment &environment,
                          const TrackerConstructors &constructors)
{
    // A missing kind becomes an empty text, which matches no branch and is reported as
    // unsupported. So is a known kind whose constructor is empty, since calling an empty
    // std::function would throw. Kinds are compared with their case.
    const QString kind = config.tracker.kind.value_or(QString());
    if (kind == QLatin1String("local") && constructors.local)
        return constructors.local(config);
    if (kind == QLatin1String("clickup") && constructors.clickup)
        return constructors.clickup(config, environment);
    if (kind == QLatin1String("github") && constructors.github)
        return constructors.github(config, environment);
    return unsupportedKind(kind);
}

} // namespace corvane
