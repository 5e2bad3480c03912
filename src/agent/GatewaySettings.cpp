/*
 * Converts gateway settings to JSON and back. Writing uses snake_case keys, while reading goes
 * through a Reader that also accepts a camelCase spelling and leaves a field at its default when
 * neither key has a value. The Reader remembers a type error instead of stopping, so fromJson
 * makes all its reads and checks once at the end, returning either the settings or a message.
 */
#include "agent/GatewaySettings.h"

#include "model/JSONValue.h"

namespace corvane {

// Each key here must match the first name given to the same field in fromJson, or a saved value
// would be lost on reading.
JSONValue GatewaySettings::toJson() const
{
    return JSONValue{
        {QStringLiteral("enabled_by_default"), JSONValue(enabledByDefault)},
        {QStringLiteral("base_url"), JSONValue(baseURL)},
        {QStringLiteral("auth_header"), JSONValue(authHeader)},
        {QStringLiteral("opus_model"), JSONValue(opusModel)},
        {QStringLiteral("sonnet_model"), JSONValue(sonnetModel)},
        {QStringLiteral("haiku_model"), JSONValue(haikuModel)},
        {QStringLiteral("codex_model"), JSONValue(codexModel)},
        {QStringLiteral("tag_requests"), JSONValue(tagRequests)},
        {QStringLiteral("disable_experimental_betas"), JSONValue(disableExperimentalBetas)},
        {QStringLiteral("wire_api"), JSONValue(wireAPI)},
    };
}

namespace {

class Reader
{
public:
    explicit Reader(const JSONValue &json) : m_json(json) {}

    // The value under the snake_case key, else under the camelCase key; null counts as missing.
    std::optional<JSONValue> find(const char *key, const char *olderKey) const
    {
        // A null falls through to the second key: {"base_url": null, "baseURL": "x"} gives "x". A
        // wrong type does not: with "base_url": 5 the 5 is returned and the read fails.
        for (const char *k : {key, olderKey}) {
            std::optional<JSONValue> value = m_json.lookup(QLatin1String(k));
            if (value && !value->isNull())
                return value;
        }
        return std::nullopt;
    }

    void read(const char *key, const char *olderKey, QString &field)
    {
        read(key, olderKey, field, &JSONValue::isString, &JSONValue::toString);
    }

    void read(const char *key, const char *olderKey, bool &field)
    {
        read(key, olderKey, field, &JSONValue::isBool, &JSONValue::toBool);
    }

    const QString &error() const { return m_error; }

private:
    // Shared by both public overloads, which pass the type test and the getter that belong to the
    // field's type.
    template<typename T, typename Value>
    void read(const char *key, const char *olderKey, T &field, bool (JSONValue::*hasType)() const,
              Value (JSONValue::*get)() const)
    {
        const std::optional<JSONValue> value = find(key, olderKey);
        if (!value)
            return;
        // Tested before the getter runs, so a mismatch leaves the field unchanged.
        if (!((*value).*hasType)())
            return fail(key);
        field = ((*value).*get)();
    }

    void fail(const char *key)
    {
        // Only the first error is kept. It names the snake_case key even if the value came from
        // the other one: "wireAPI": 3 is reported as "wire_api".
        if (m_error.isEmpty())
            m_error = QStringLiteral("gateway settings: \"%1\" has the wrong type").arg(QLatin1String(key));
    }

    // A reference, so the JSON must outlive the Reader.
    const JSONValue &m_json;
    QString m_error;
};

} // namespace

Result<GatewaySettings, QString> GatewaySettings::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return QStringLiteral("gateway settings: expected a JSON object");
    GatewaySettings s;
    Reader r(json);
    r.read("enabled_by_default", "enabledByDefault", s.enabledByDefault);
    r.read("base_url", "baseURL", s.baseURL);
    r.read("auth_header", "authHeader", s.authHeader);
    r.read("opus_model", "opusModel", s.opusModel);
    r.read("sonnet_model", "sonnetModel", s.sonnetModel);
    r.read("haiku_model", "haikuModel", s.haikuModel);
    r.read("codex_model", "codexModel", s.codexModel);
    r.read("tag_requests", "tagRequests", s.tagRequests);
    r.read("disable_experimental_betas", "disableExperimentalBetas", s.disableExperimentalBetas);
    r.read("wire_api", "wireAPI", s.wireAPI);
    if (!r.error().isEmpty())
        return r.error();
    return s;
}

} // namespace corvane
