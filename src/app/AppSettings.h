#pragma once

#include "agent/GatewaySettings.h"
#include "workflow/ProjectLimits.h"
#include "workflow/SandboxSettings.h"

namespace corvane {

class UserDefaults;

// The five application-wide settings and their stored forms. A value that is missing or of the
// wrong form reads as its default, silently; the stored value stays until the next write.
namespace AppSettings {

inline const QString serverPortKey = QStringLiteral("serverPort");
inline const QString notificationsEnabledKey = QStringLiteral("notificationsEnabled");
inline const QString sandboxDefaultsKey = QStringLiteral("sandboxDefaults");
inline const QString hostLimitsKey = QStringLiteral("hostLimits");
inline const QString gatewaySettingsKey = QStringLiteral("gatewaySettings");

inline constexpr int defaultServerPort = 7878;

// The stored integer (any size), else 7878.
qint64 savedServerPort(const UserDefaults &defaults);
// The port to listen on: below 0 gives 0 (any free port), above 65535 gives 65535.
quint16 clampedPort(qint64 port);
// The stored Boolean, else true.
bool notificationsEnabled(const UserDefaults &defaults);

SandboxDefaults readSandboxDefaults(const UserDefaults &defaults);
HostLimits readHostLimits(const UserDefaults &defaults);
GatewaySettings readGatewaySettings(const UserDefaults &defaults);

// Each value is stored as its JSON object.
bool write(UserDefaults &defaults, const SandboxDefaults &value);
bool write(UserDefaults &defaults, const HostLimits &value);
bool write(UserDefaults &defaults, const GatewaySettings &value);

} // namespace AppSettings
} // namespace corvane
