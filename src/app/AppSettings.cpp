/*
 * Reads and writes application settings as JSON values under fixed keys, keeping no copy of its
 * own. Plain values are type-checked here, while the structured ones go through their own fromJson
 * and toJson, so a change to a stored form belongs in those types.
 */
#include "app/AppSettings.h"

#include "app/UserDefaults.h"
#include "model/JSONValue.h"

namespace corvane::AppSettings {

qint64 savedServerPort(const UserDefaults &defaults)
{
    // The range is not checked here: a stored 70000 comes back as 70000, and clampedPort() makes
    // it 65535.
    const std::optional<JSONValue> value = defaults.value(serverPortKey);
    return value && value->isInt() ? value->toInt() : defaultServerPort;
}

quint16 clampedPort(qint64 port)
{
    // Clamped before narrowing, since quint16 would wrap: 70000 would become 4464.
    return quint16(std::clamp<qint64>(port, 0, 65535));
}

bool notificationsEnabled(const UserDefaults &defaults)
{
    const std::optional<JSONValue> value = defaults.value(notificationsEnabledKey);
    return value && value->isBool() ? value->toBool() : true;
}

SandboxDefaults readSandboxDefaults(const UserDefaults &defaults)
{
    if (const std::optional<JSONValue> value = defaults.value(sandboxDefaultsKey)) {
        if (std::optional<SandboxDefaults> read = SandboxDefaults::fromJson(*value))
            return *read;
    }
    return {};
}

HostLimits readHostLimits(const UserDefaults &defaults)
{
    if (const std::optional<JSONValue> value = defaults.value(hostLimitsKey)) {
        if (std::optional<HostLimits> read = HostLimits::fromJson(*value))
            return *read;
    }
    return {};
}

GatewaySettings readGatewaySettings(const UserDefaults &defaults)
{
    if (const std::optional<JSONValue> value = defaults.value(gatewaySettingsKey); value && value->isObject()) {
        // A failed conversion drops the whole stored object, so no half-read settings come back.
        if (Result<GatewaySettings, QString> read = GatewaySettings::fromJson(*value))
            return *read;
    }
    return {};
}

bool write(UserDefaults &defaults, const SandboxDefaults &value)
{
    return defaults.setValue(sandboxDefaultsKey, value.toJson());
}

bool write(UserDefaults &defaults, const HostLimits &value)
{
    return defaults.setValue(hostLimitsKey, value.toJson());
}

bool write(UserDefaults &defaults, const GatewaySettings &value)
{
    return defaults.setValue(gatewaySettingsKey, value.toJson());
}

} // namespace corvane::AppSettings
