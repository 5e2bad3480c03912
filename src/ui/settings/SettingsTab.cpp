/*
 * Keeps the name, title and symbol of each settings tab in one constant table and answers lookups
 * from it. Going from a tab to its facts is an array index, while going from a text to a tab scans
 * the table. The table's order is also the order `all` hands out, which tab rows and panes are
 * built from.
 */
#include "ui/settings/SettingsTab.h"

#include <array>

namespace corvane::SettingsTabs {

namespace {

struct TabFacts
{
    SettingsTab tab;
    const char *raw;
    const char *title;
    const char *symbol;
};

// Entries must stand in the order of the SettingsTab enumerators, because `facts` uses the
// enumerator's value as the index.
constexpr std::array<TabFacts, 7> tabFacts{{
    {SettingsTab::general, "general", "General", "gearshape"},
    {SettingsTab::credentials, "credentials", "Credentials", "key.fill"},
    {SettingsTab::gateway, "gateway", "Model Gateway", "point.3.connected.trianglepath.dotted"},
    {SettingsTab::environment, "environment", "Environment", "terminal"},
    {SettingsTab::limits, "limits", "Limits", "gauge.with.dots.needle.33percent"},
    {SettingsTab::sandbox, "sandbox", "Sandbox", "network.badge.shield.half.filled"},
    {SettingsTab::about, "about", "About", "info.circle"},
}};

const TabFacts &facts(SettingsTab tab)
{
    return tabFacts[static_cast<size_t>(tab)];
}

} // namespace

const QList<SettingsTab> &all()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const QList<SettingsTab> tabs = [] {
        QList<SettingsTab> list;
        for (const TabFacts &entry : tabFacts)
            list.append(entry.tab);
        return list;
    }();
    return tabs;
}

QString rawValue(SettingsTab tab)
{
    return QString::fromLatin1(facts(tab).raw);
}

std::optional<SettingsTab> fromRawValue(const QString &raw)
{
    for (const TabFacts &entry : tabFacts) {
        if (raw == QLatin1String(entry.raw))
            return entry.tab;
    }
    return std::nullopt;
}

QString title(SettingsTab tab)
{
    return QString::fromLatin1(facts(tab).title);
}

QString symbol(SettingsTab tab)
{
    return QString::fromLatin1(facts(tab).symbol);
}

std::optional<SettingsTab> namedIn(const QString &message)
{
    static const QString prefix = QStringLiteral("Settings → ");
    std::optional<SettingsTab> found;
    qsizetype foundAt = -1;
    for (const TabFacts &entry : tabFacts) {
        const qsizetype at = message.indexOf(prefix + QLatin1String(entry.title));
        // Keeps the match that stands earliest in the message, whatever the table order: if
        // "Settings → Limits" comes before "Settings → General", Limits wins.
        if (at >= 0 && (foundAt < 0 || at < foundAt)) {
            found = entry.tab;
            foundAt = at;
        }
    }
    return found;
}

} // namespace corvane::SettingsTabs
