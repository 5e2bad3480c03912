/*
 * Turns the project's workflow file into what the orchestrator runs on: the definition, the
 * configuration, its errors and the tracker, replaced in that order. A file that fails to read
 * leaves the previous configuration and tracker in use and adds its error, while one that reads
 * but has findings still replaces them. The poll tick reloads before it dispatches, so an
 * unchanged file takes a short way out. The result is true only when no configuration errors
 * remain.
 */
#include "orchestrator/Orchestrator.h"

#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/ProjectEnvironment.h"
#include "orchestrator/WorkflowFileCache.h"

#include "model/SanitizedKey.h"
#include "tracker/TrackerAdapter.h"
#include "tracker/TrackerFactory.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <QDir>

namespace corvane {

// With quiet, the outcome logs, the preflight and the request for a tick are left out. Either
// quiet or force also skips the unchanged-file shortcut, so the tracker is built anew.
bool Orchestrator::reloadWorkflow(bool quiet, bool force)
{
    if (remote)
        return m_configErrors.isEmpty();

    const auto loaded = m_workflowFile->load(m_project.workflowPath, m_subsystems->loadWorkflow);
    if (!loaded.ok()) {
        const QString message = loaded.error().description();
        // Without a configuration the read error stands alone. Otherwise it joins the current
        // errors, once only, because a later reload may fail with the same message.
        if (!m_config) {
            setConfigErrors({message});
        } else if (!m_configErrors.contains(message)) {
            setConfigErrors(m_configErrors + QStringList{message});
        }
        if (!quiet)
            log(LogLevel::Error, QStringLiteral("action=workflow_reload outcome=failed reason=") + message);
        return false;
    }

    const std::shared_ptr<const WorkflowDefinition> definition = loaded.value();
    // Read once: the process's variables are many, and the tracker below reads the same ones.
    const Environment environment = projectEnvironment().configEnvironment();
    ServiceConfig config(*definition, environment);
    // Only the default root gets a folder per project; a configured one is used as written. This
    // must precede the comparison below, since the stored configuration already carries that
    // folder.
    if (config.workspaceRootIsDefault)
        config.workspaceRoot = QDir(config.workspaceRoot).filePath(sanitizedKey(m_project.name.toLower()));
    const auto findings = config.validate(supportedTrackerKinds());

    // A file whose text and configuration are unchanged changes nothing, unless the last read
    // failed: a successful read always recomputes the findings, so a transient read error
    // (an editor's non-atomic save) does not linger once the file is back.
    const bool sameDefinition = m_workflow && (m_workflow == definition || *m_workflow == *definition);
    if (!quiet && !force && sameDefinition && m_config && *m_config == config) {
        QStringList errors;
        for (const auto &finding : findings)
            errors.append(finding.description());
        // The tracker is not rebuilt on this path, so its last error is carried over or it would
        // drop out of the list.
        if (!m_tracker && m_trackerError)
            errors.append(*m_trackerError);
        setConfigErrors(errors);
        return m_configErrors.isEmpty();
    }

    setWorkflow(definition);
    setConfig(std::make_shared<const ServiceConfig>(config));
    QStringList errors;
    for (const auto &finding : findings)
        errors.append(finding.description());
    setConfigErrors(errors);

    auto tracker = m_subsystems->makeTracker(
        config, TrackerEnvironment(environment, projectEnvironment().projectVariables()));
    if (!tracker.ok()) {
        // A tracker built from the earlier configuration must not go on serving the new one.
        m_tracker.reset();
        setTrackerError(tracker.error().description());
        setConfigErrors(m_configErrors + QStringList{*m_trackerError});
    } else {
        m_tracker = tracker.value();
        setTrackerScope(m_tracker->scopeLabel());
        setTrackerError(std::nullopt);
    }
    if (m_discoveredStates)
        setDiscoveredStates(std::nullopt);

    if (const auto warning = config.hostHooksWarning())
        log(LogLevel::Warning, QStringLiteral("action=config_warning reason=") + *warning);

    if (!quiet) {
        preflight(config);
        const bool valid = findings.isEmpty();
        log(valid ? LogLevel::Info : LogLevel::Warning,
            QStringLiteral("action=workflow_reload outcome=") + (valid ? QStringLiteral("completed") : QStringLiteral("invalid"))
                + QStringLiteral(" path=") + m_project.workflowPath);
        // During a tick, scheduleTick would keep the request and finishTick would then start
        // another tick at once instead of after the poll interval.
        if (m_status.is(ServiceStatus::Kind::running) && !m_reloadingInTick)
            scheduleTick(0);
    }
    return m_configErrors.isEmpty();
}

} // namespace corvane
