#pragma once

#include "model/JSONValue.h"
#include "tracker/TrackerError.h"
#include "workflow/VariableReferences.h"

#include <QUrl>

#include <optional>

namespace corvane {

// What the "$NAME" references of a tracker's configuration resolve against, and which of
// those variables the project sets itself. A token read from any other variable (the app's
// global variables, the environment of this process) is the user's own: it only ever goes to
// the tracker's own service, so that a cloned repository cannot send it to a host of its
// choosing through its WORKFLOW.md.
struct TrackerEnvironment
{
    // The process environment overlaid by the global and then the project's variables.
    Environment variables;
    // The project's own variables.
    Environment projectVariables;

    // Counts none of `variables` as the project's.
    TrackerEnvironment(Environment variables = {}, Environment projectVariables = {});

    operator const Environment &() const { return variables; }

    // Why `token`, resolved from the configured value `configured`, may not be sent to
    // `destination`; absent when it may. Any token may go to `home`'s service; elsewhere only a
    // token written into WORKFLOW.md itself or taken from one of the project's own variables.
    std::optional<TrackerError> tokenDestinationError(const JSONValue &configured, const QString &token,
                                                      const QUrl &destination, const QUrl &home) const;
};

} // namespace corvane
