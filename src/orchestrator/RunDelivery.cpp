/*
 * Prepares what a run's git work needs: the variables its commands see and the delivery object
 * that carries them. The environment is built in layers, where host-only tokens are removed before
 * forge tokens are handed on and the commit identity comes last. The finished map is then moved
 * into the delivery along with settings, masking and log.
 */
#include "orchestrator/RunDelivery.h"

#include "model/Text.h"
#include "orchestrator/Preflight.h"
#include "process/ChildEnvironment.h"
#include "workflow/EnvironmentLayers.h"

namespace corvane {

QMap<QString, QString> runGitEnvironment(const LoginEnvironment &login, const std::optional<Environment> &global,
                                         const Environment &project, const QMap<QString, QString> &identity)
{
    const Environment layered = EnvironmentLayers::merge(global.value_or(Environment()), project);
    QMap<QString, QString> overrides;
    for (auto it = layered.cbegin(); it != layered.cend(); ++it)
        overrides.insert(it.key(), it.value());
    QMap<QString, QString> environment = childEnvironment(login, overrides);
    for (const QString &name : hostOnlyTokenNames())
        environment.remove(name);

    // Looks in the layered variables, which the removal above leaves untouched. A non-blank
    // CORVANE_GITHUB_TOKEN replaces an existing GH_TOKEN, while a blank or absent one leaves it as
    // it was.
    const auto handOn = [&](const QString &from, const QString &to) {
        const auto it = layered.constFind(from);
        if (it != layered.cend() && text::nonBlank(it.value()))
            environment.insert(to, it.value());
    };
    handOn(QStringLiteral("CORVANE_GITHUB_TOKEN"), QStringLiteral("GH_TOKEN"));
    handOn(QStringLiteral("CORVANE_GITLAB_TOKEN"), QStringLiteral("GITLAB_TOKEN"));

    for (auto it = identity.cbegin(); it != identity.cend(); ++it) {
        if (!environment.contains(it.key()))
            environment.insert(it.key(), it.value());
    }
    return environment;
}

GitDelivery makeRunGitDelivery(const ServiceConfig &config, QMap<QString, QString> environment,
                               const QStringList &secretValues, GitDelivery::LogFunction log)
{
    GitDelivery delivery;
    delivery.settings = config.git;
    delivery.projectDirectory = config.workflowDirectory;
    // Any provider other than the host counts, not Docker alone.
    delivery.dockerized = effectiveSandboxProvider(config) != SandboxProvider::host;
    delivery.dockerImage = config.docker.image;
    delivery.environment = std::move(environment);
    delivery.redactor = Redactor{secretValues};
    delivery.log = std::move(log);
    return delivery;
}

} // namespace corvane
