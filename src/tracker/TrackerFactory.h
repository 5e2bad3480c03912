#pragma once

#include "platform/Result.h"
#include "tracker/TrackerAdapter.h"
#include "tracker/TrackerEnvironment.h"
#include "tracker/TrackerError.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace corvane {

struct ServiceConfig;

using TrackerResult = Result<std::shared_ptr<TrackerAdapter>, TrackerError>;

// The constructor of each tracker kind. The local board needs the configuration only; the
// network trackers also resolve their token references against the environment.
struct TrackerConstructors
{
    std::function<TrackerResult(const ServiceConfig &)> local;
    std::function<TrackerResult(const ServiceConfig &, const TrackerEnvironment &)> clickup;
    std::function<TrackerResult(const ServiceConfig &, const TrackerEnvironment &)> github;

    // The adapters built into the application.
    static TrackerConstructors builtIn();
};

// The kinds `makeTracker` can build: "local", "clickup", "github".
const QStringList &supportedTrackerKinds();

// Builds the adapter for the configured `tracker.kind`, or fails with unsupportedTrackerKind
// ("unsupported tracker kind '<kind>'"); a constructor's error is passed on unchanged.
TrackerResult makeTracker(const ServiceConfig &config, const TrackerEnvironment &environment,
                          const TrackerConstructors &constructors = TrackerConstructors::builtIn());

} // namespace corvane
