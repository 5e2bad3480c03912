#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The seven settings areas, in the order every tab row shows them. Shared by the application's
// Settings window and the server window.
enum class SettingsTab { general, credentials, gateway, environment, limits, sandbox, about };

namespace SettingsTabs {

const QList<SettingsTab> &all();
QString rawValue(SettingsTab tab);
// Exactly one of the seven raw values, compared as is; anything else gives no tab.
std::optional<SettingsTab> fromRawValue(const QString &raw);
QString title(SettingsTab tab);
QString symbol(SettingsTab tab);
// The tab a message sends the user to ("… in Settings → Model Gateway"): the first
// "Settings → <title>" it holds; absent when it names none.
std::optional<SettingsTab> namedIn(const QString &message);

} // namespace SettingsTabs
} // namespace corvane
