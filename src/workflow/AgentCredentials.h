#pragma once

#include <QString>

#include <optional>

namespace corvane {

// The model credentials handed to an agent session.
struct AgentCredentials
{
    std::optional<QString> anthropicAPIKey;
    std::optional<QString> claudeOAuthToken;
    std::optional<QString> openAIAPIKey;

    friend bool operator==(const AgentCredentials &, const AgentCredentials &) = default;
};

} // namespace corvane
