/*
 * Recognises a refused model credential from the agent's error text and words the advice shown for
 * it. The two functions share no state: a caller tests the error with the first and, on a match,
 * builds the message with the second.
 */
#include "orchestrator/WorkerCredentials.h"

#include <QStringList>

namespace corvane {

bool isCredentialRejection(const QString &error)
{
    // Entries must be lower case, because they are compared with lower-cased text.
    static const QStringList phrases = {
        QStringLiteral("invalid api key"),         QStringLiteral("invalid x-api-key"),
        QStringLiteral("invalid_api_key"),         QStringLiteral("incorrect api key"),
        QStringLiteral("authentication_error"),    QStringLiteral("authentication error"),
        QStringLiteral("authenticationerror"),     QStringLiteral("oauth token has expired"),
        QStringLiteral("oauth token revoked"),     QStringLiteral("invalid bearer token"),
        QStringLiteral("please run /login"),       QStringLiteral("fix external api key"),
    };
    const QString lower = error.toLower();
    for (const QString &phrase : phrases) {
        // A phrase may stand anywhere in the error: "API Error: Invalid API key" matches the first
        // entry.
        if (lower.contains(phrase))
            return true;
    }
    return false;
}

QString credentialRejectionMessage(RunnerKind runner, const std::optional<QString> &gatewayHost,
                                   const std::optional<QString> &anthropicAPIKey)
{
    QString what;
    // The gateway is tested before the runner, so a codex run behind a gateway is told to update
    // the gateway key, not the OpenAI one.
    if (gatewayHost) {
        what = QStringLiteral("The model gateway (") + *gatewayHost
            + QStringLiteral(") rejected Plindor's gateway key. Update it in Settings \u2192 Model Gateway");
    } else if (runner == RunnerKind::codex) {
        what = QStringLiteral("OpenAI rejected the OpenAI API key. Update it in Settings \u2192 Credentials");
    } else if (anthropicAPIKey) {
        // Only the key's presence matters; its value stays out of the message.
        what = QStringLiteral("Anthropic rejected the API key (ANTHROPIC_API_KEY). Create a new one in the Anthropic "
                              "Console and update it in Settings \u2192 Credentials, or in Settings \u2192 Environment");
    } else {
        what = QStringLiteral("Anthropic rejected the Claude token (CLAUDE_CODE_OAUTH_TOKEN). Run `claude setup-token` "
                              "and update it in Settings \u2192 Credentials");
    }
    return QStringLiteral("credentials_rejected: ") + what
        + QStringLiteral(". Plindor tries again once the credential changes, or when you restart the project.");
}

} // namespace corvane
