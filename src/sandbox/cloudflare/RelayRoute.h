#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace corvane {

struct AgentCredentials;
struct ResolvedGateway;
enum class RunnerKind;

// How the relay serves one sandbox: where its model and tool requests go and which secret
// replaces the placeholder the sandbox holds.
struct RelayRoute
{
    struct Credential
    {
        enum class Kind { apiKey, bearer };
        Kind kind = Kind::bearer;
        QString secret;

        friend bool operator==(const Credential &, const Credential &) = default;
    };

    std::optional<QUrl> model;                   // absent: model requests are refused
    std::optional<Credential> modelCredential;   // absent: placeholder headers are removed
    std::optional<QUrl> tools;                   // origin of the run's tool server

    // The route of one run from its runner, gateway, credentials and tool server address.
    static RelayRoute make(RunnerKind runner, const std::optional<ResolvedGateway> &gateway,
                           const AgentCredentials &credentials, const std::optional<QString> &toolsURL);

    friend bool operator==(const RelayRoute &, const RelayRoute &) = default;
};

// What a sandboxed agent holds wherever a model key belongs.
QString relayPlaceholderCredential();
// The public model APIs used when a run has no gateway.
QUrl anthropicAPIBase();
QUrl openAIAPIBase();

} // namespace corvane
