#pragma once

#include "model/JSONValue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Where a run's agent runs.
enum class SandboxProvider { docker, cloudflare, host };
QString sandboxProviderRawValue(SandboxProvider provider);
std::optional<SandboxProvider> sandboxProviderFromRawValue(const QString &raw);
inline QList<SandboxProvider> allSandboxProviders()
{
    return {SandboxProvider::docker, SandboxProvider::cloudflare, SandboxProvider::host};
}

// The `network` map of a `sandbox:` block.
struct SandboxNetworkSettings
{
    // allowlist: only the effective allowlist is reachable; open: no allowlist applies.
    enum class Mode { allowlist, open };
    static QString modeRawValue(Mode mode);
    static std::optional<Mode> modeFromRawValue(const QString &raw);

    Mode mode = Mode::allowlist;
    QStringList allow;       // trimmed, lowercased, non-empty; not validated here
    bool useDefaults = true; // whether the application-wide defaults join the allowlist

    static SandboxNetworkSettings parse(const JSONValue *value);
    friend bool operator==(const SandboxNetworkSettings &, const SandboxNetworkSettings &) = default;
};

// A project's `sandbox:` block.
struct SandboxSettings
{
    enum class HookPlacement { sandbox, host };
    static QString hookPlacementRawValue(HookPlacement placement);
    static std::optional<HookPlacement> hookPlacementFromRawValue(const QString &raw);

    std::optional<SandboxProvider> provider; // unset: Docker when docker.enabled, else the host
    SandboxNetworkSettings network;
    HookPlacement hooks = HookPlacement::sandbox;
    bool readOnlyRoot = true;

    static SandboxSettings parse(const JSONValue *value);
    friend bool operator==(const SandboxSettings &, const SandboxSettings &) = default;
};

// The application-wide sandbox defaults (user defaults key `sandboxDefaults`).
struct SandboxDefaults
{
    QStringList allow = builtInAllow();
    std::optional<QString> cloudflareBridgeURL;

    // Package registries and source hosts that builds commonly need.
    static const QStringList &builtInAllow();

    JSONValue toJson() const;
    // Absent when a known key holds a value of the wrong type.
    static std::optional<SandboxDefaults> fromJson(const JSONValue &json);

    friend bool operator==(const SandboxDefaults &, const SandboxDefaults &) = default;
};

// Cloud metadata endpoints that no allowlist entry may name.
const QSet<QString> &cloudMetadataHosts();

// A host name or IPv4 address, optionally behind "*." and followed by ":port". An address
// must be a canonical dotted quad: other spellings of an address (one decimal or hexadecimal
// number, octal or hexadecimal parts, fewer than four parts) are refused, so that no
// spelling of a metadata address gets past the check.
bool isValidAllowlistEntry(const QString &entry);

// The entry that admits the host of a URL: the lowercased host, with ":port" only when the
// URL names a port other than its scheme's default (80 for http, 443 otherwise).
std::optional<QString> allowlistEntry(const QString &url);

// One run's allowlist: the extra entries, the project's entries and (when used) the
// defaults, normalised, validated and without repeats, in first-seen order.
QStringList effectiveAllowlist(const SandboxNetworkSettings &network, const QStringList &defaults,
                               const QStringList &extra);

} // namespace corvane
