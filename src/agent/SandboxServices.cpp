/*
 * Supplies the fixed model relay address and the list of credential variable names, which is built
 * on first use and then shared by reference among callers.
 */
#include "agent/SandboxServices.h"

namespace corvane {

QString cloudflareModelRelayAddress()
{
    return QStringLiteral("http://198.18.0.1/model");
}

const QStringList &reservedCredentialNames()
{
    static const QStringList names = {
        QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("ANTHROPIC_AUTH_TOKEN"),   QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"),
        QStringLiteral("OPENAI_API_KEY"),    QStringLiteral("LITELLM_API_KEY"),        QStringLiteral("CORVANE_GATEWAY_API_KEY"),
    };
    return names;
}

} // namespace corvane
