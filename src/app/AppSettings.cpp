#include "app/AppSettings.h"

#include "app/UserDefaults.h"
#include "model/JSONValue.h"

namespace corvane::AppSettings {

qint64 savedServerPort(const UserDefaults &defaults)
{
    const std::optional<JSONValue> value = defaults.value(serverPortKey);
    return value && value->isInt() ? value->toInt() : defaultServerPort;
}

quint16 clampedPort(qint64 port)
{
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
        if (Result<GatewaySettings, QString> read = GatewaySettings::fromJson(*value))
            return *read;
    }
    return {};
}

void write(UserDefaults &defaults, const SandboxDefaults &value)
{
    defaults.setValue(sandboxDefaultsKey, value.toJson());
}

void write(UserDefaults &defaults, const HostLimits &value)
{
    defaults.setValue(hostLimitsKey, value.toJson());
}

void write(UserDefaults &defaults, const GatewaySettings &value)
{
    defaults.setValue(gatewaySettingsKey, value.toJson());
}

} // namespace corvane::AppSettings
