#pragma once

#include "platform/Result.h"

#include <QString>

namespace corvane {

class JSONValue;

// The application-wide model gateway settings (Settings → Model Gateway), kept as JSON with
// snake_case keys under the user-defaults key "gatewaySettings". The gateway key is not part of it.
struct GatewaySettings
{
    bool enabledByDefault = false;   // projects without a gateway: block use the gateway
    QString baseURL;                 // root address; "/v1" and "/v1/models" are appended
    QString authHeader = QStringLiteral("bearer"); // "x-api-key", or anything else for a bearer token
    QString opusModel;
    QString sonnetModel;
    QString haikuModel;
    QString codexModel;
    bool tagRequests = true;         // add the usage-tag header to model requests
    bool disableExperimentalBetas = false;
    QString wireAPI = QStringLiteral("responses");

    friend bool operator==(const GatewaySettings &, const GatewaySettings &) = default;

    JSONValue toJson() const;
    // Reads each snake_case key, else its older camelCase form, else the default. A present key of
    // the wrong type fails the whole reading with a text naming it.
    static Result<GatewaySettings, QString> fromJson(const JSONValue &json);

    static constexpr const char *userDefaultsKey = "gatewaySettings";
};

} // namespace corvane
