#pragma once

#include "workflow/AgentSettings.h"

#include <QString>

#include <optional>

namespace corvane {

// Whether an agent's error text says that the model service refused its credentials.
bool isCredentialRejection(const QString &error);

// "credentials_rejected: " and what the user has to do about the credential that was refused.
QString credentialRejectionMessage(RunnerKind runner, const std::optional<QString> &gatewayHost,
                                   const std::optional<QString> &anthropicAPIKey);

} // namespace corvane
