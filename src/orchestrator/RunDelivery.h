#pragma once

#include "git/GitDelivery.h"
#include "process/LoginShellPath.h"
#include "workflow/SandboxSettings.h"
#include "workflow/ServiceConfig.h"
#include "workflow/VariableReferences.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The environment of a run's git, gh and glab commands, on the login shell's answer. `global` is the application's
// variables (absent once the application is gone), `project` the project's own, `identity`
// the commit identity. The host-only tokens are taken out wherever they came from; the forge
// tokens of the layered variables are handed on under the names gh and glab read; the identity
// fills only names that are still missing.
QMap<QString, QString> runGitEnvironment(const LoginEnvironment &login, const std::optional<Environment> &global,
                                         const Environment &project,
                                         const QMap<QString, QString> &identity);

// A run's git delivery for a configuration: its git settings, the project repository, git in
// throwaway containers whenever the agent is sandboxed, the given environment, masking and log.
GitDelivery makeRunGitDelivery(const ServiceConfig &config, QMap<QString, QString> environment,
                               const QStringList &secretValues, GitDelivery::LogFunction log);

} // namespace corvane
