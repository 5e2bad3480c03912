#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct ServiceConfig;
struct PreviewSettings;

// The agent's argument vector wrapped in a bash script that runs the setup lines, starts the
// shared browser and the preview dev server (waiting until it answers), runs the agent, stops
// the preview and the browser and exits with the agent's code. Unchanged when there is nothing
// to wrap. `workingDirectory` is the workspace as the agent sees it.
QStringList previewWrapperScript(const QStringList &agentWords, const PreviewSettings &preview,
                                 const QString &workingDirectory, const std::optional<QString> &prelude,
                                 const std::optional<QString> &browserScript);

// The notes about the running preview and the browser for the agent's system prompt.
std::optional<QString> browserPromptNotes(const ServiceConfig &config);

} // namespace corvane
