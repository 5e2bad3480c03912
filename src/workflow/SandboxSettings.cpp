/*
 * Reads sandbox settings from configuration, stores and reloads the application's sandbox
 * defaults, and builds the list of hosts a sandbox may reach. Configuration parsing is lenient and
 * keeps allow entries without judging them, whereas SandboxDefaults::fromJson refuses wrongly
 * typed values. Entries are judged in effectiveAllowlist, which merges the extra, project and
 * default lists and keeps what isValidAllowlistEntry accepts. That check works on lower-cased,
 * trimmed text, and the helpers below it rely on this.
 */
#include "workflow/SandboxSettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/RawValues.h"

#include <QUrl>

#include <algorithm>

namespace corvane {

namespace {

// These tables drive both directions of the conversions below. A case without a row would be
// written as empty text and could not be read back, so a new enumeration case needs a row here.
constexpr RawValue<SandboxProvider> providers[] = {
    {SandboxProvider::docker, u"docker"}, {SandboxProvider::cloudflare, u"cloudflare"}, {SandboxProvider::host, u"host"}};
constexpr RawValue<SandboxNetworkSettings::Mode> networkModes[] = {{SandboxNetworkSettings::Mode::allowlist, u"allowlist"},
                                                                   {SandboxNetworkSettings::Mode::open, u"open"}};
constexpr RawValue<SandboxSettings::HookPlacement> hookPlacements[] = {
    {SandboxSettings::HookPlacement::sandbox, u"sandbox"}, {SandboxSettings::HookPlacement::host, u"host"}};

} // namespace

QString sandboxProviderRawValue(SandboxProvider provider)
{
    return rawValueText(providers, provider);
}

// The match is exact, so "Docker" finds nothing here; SandboxSettings::parse lower-cases the text
// before it calls this.
std::optional<SandboxProvider> sandboxProviderFromRawValue(const QString &raw)
{
    return rawValueCase(providers, raw);
}

QString SandboxNetworkSettings::modeRawValue(Mode mode)
{
    return rawValueText(networkModes, mode);
}

std::optional<SandboxNetworkSettings::Mode> SandboxNetworkSettings::modeFromRawValue(const QString &raw)
{
    return rawValueCase(networkModes, raw);
}

QString SandboxSettings::hookPlacementRawValue(HookPlacement placement)
{
    return rawValueText(hookPlacements, placement);
}

std::optional<SandboxSettings::HookPlacement> SandboxSettings::hookPlacementFromRawValue(const QString &raw)
{
    return rawValueCase(hookPlacements, raw);
}

SandboxNetworkSettings SandboxNetworkSettings::parse(const JSONValue *value)
{
    SandboxNetworkSettings network;
    const ConfigSection section(value);
    // Any text other than "open", in whatever letter case, leaves the mode that a new
    // SandboxNetworkSettings starts with.
    if (const auto mode = section.text(QStringLiteral("mode")); mode && text::lower(*mode) == u"open")
        network.mode = Mode::open;
    // Only a list counts here; a single text is not split.
    if (const JSONValue *allow = section.member(QStringLiteral("allow")); allow && allow->isArray()) {
        for (const JSONValue &element : allow->toArray()) {
            const auto entry = element.stringValue();
            // An element that yields no text is skipped and the rest of the list still counts.
            if (!entry)
                continue;
            const QString normalised = text::lower(text::trimmed(*entry));
            if (!normalised.isEmpty())
                network.allow.append(normalised);
        }
    }
    // Comparing with false makes an absent value count as true, so only an explicit false turns
    // the defaults off.
    network.useDefaults = section.boolean(QStringLiteral("use_defaults")) != false;
    return network;
}

SandboxSettings SandboxSettings::parse(const JSONValue *value)
{
    SandboxSettings settings;
    const ConfigSection section(value);
    // A text outside the table assigns an empty provider, so a misspelt name is not reported as an
    // error here.
    if (const auto provider = section.text(QStringLiteral("provider")))
        settings.provider = sandboxProviderFromRawValue(text::lower(*provider));
    settings.network = SandboxNetworkSettings::parse(section.member(QStringLiteral("network")));
    if (const auto hooks = section.text(QStringLiteral("hooks")); hooks && text::lower(*hooks) == u"host")
        settings.hooks = HookPlacement::host;
    // As with `use_defaults`, absence means true: the root stays read-only unless the setting is
    // explicitly false.
    settings.readOnlyRoot = section.boolean(QStringLiteral("read_only_root")) != false;
    return settings;
}

const QStringList &SandboxDefaults::builtInAllow()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList hosts{
        QStringLiteral("registry.npmjs.org"),
        QStringLiteral("registry.yarnpkg.com"),
        QStringLiteral("repo.yarnpkg.com"),
        QStringLiteral("pypi.org"),
        QStringLiteral("files.pythonhosted.org"),
        QStringLiteral("proxy.golang.org"),
        QStringLiteral("sum.golang.org"),
        QStringLiteral("crates.io"),
        QStringLiteral("index.crates.io"),
        QStringLiteral("static.crates.io"),
        QStringLiteral("rubygems.org"),
        QStringLiteral("index.rubygems.org"),
        QStringLiteral("repo.maven.apache.org"),
        QStringLiteral("repo1.maven.org"),
        QStringLiteral("github.com"),
        QStringLiteral("codeload.github.com"),
        QStringLiteral("objects.githubusercontent.com"),
        QStringLiteral("raw.githubusercontent.com"),
    };
    return hosts;
}

JSONValue SandboxDefaults::toJson() const
{
    JSONValue::Array hosts;
    for (const QString &host : allow)
        hosts.append(host);
    // The list is written even when empty. fromJson can then tell a list that was emptied on
    // purpose from a missing key, which keeps the initial list.
    JSONValue::Object object{{QStringLiteral("allow"), JSONValue(std::move(hosts))}};
    if (cloudflareBridgeURL)
        object.emplace(QStringLiteral("cloudflare_bridge_url"), *cloudflareBridgeURL);
    return JSONValue(std::move(object));
}

namespace {

// A known key's optional string: absent when missing or null; false when of another type.
bool readOptionalString(const JSONValue &json, const QString &key, std::optional<QString> &out)
{
    const auto value = json.lookup(key);
    if (!value || value->isNull())
        return true;
    if (!value->isString())
        return false;
    out = value->toString();
    return true;
}

} // namespace

// One wrongly typed known field rejects the whole object, including a single non-string element in
// `allow`. Missing or null fields keep the values of a new SandboxDefaults.
std::optional<SandboxDefaults> SandboxDefaults::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    SandboxDefaults defaults;
    if (const auto allow = json.lookup(QStringLiteral("allow")); allow && !allow->isNull()) {
        if (!allow->isArray())
            return std::nullopt;
        // The stored list replaces the initial one instead of adding to it, so a stored empty
        // array stays empty.
        defaults.allow.clear();
        for (const JSONValue &host : allow->toArray()) {
            if (!host.isString())
                return std::nullopt;
            defaults.allow.append(host.toString());
        }
    }
    if (!readOptionalString(json, QStringLiteral("cloudflare_bridge_url"), defaults.cloudflareBridgeURL))
        return std::nullopt;
    // The older key is read only when the first gave nothing, so a wrongly typed value under it
    // does no harm once the first is set.
    if (!defaults.cloudflareBridgeURL
        && !readOptionalString(json, QStringLiteral("cloudflareBridgeURL"), defaults.cloudflareBridgeURL))
        return std::nullopt;
    return defaults;
}

// Names and addresses at which cloud platforms serve instance metadata, which can include
// credentials. isValidAllowlistEntry refuses them even when a user lists them. The comparison is
// exact, so entries here must be lower case and carry no port.
const QSet<QString> &cloudMetadataHosts()
{
    static const QSet<QString> hosts{
        QStringLiteral("169.254.169.254"), QStringLiteral("169.254.170.2"),
        QStringLiteral("fd00:ec2::254"),   QStringLiteral("100.100.100.200"),
        QStringLiteral("metadata.google.internal"), QStringLiteral("metadata.goog"),
        QStringLiteral("metadata"),
    };
    return hosts;
}

namespace {

bool isDigits(QStringView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

// A label that an address parser would read as a number: decimal digits, or "0x" followed by
// hexadecimal digits (none at all included).
bool looksNumeric(QStringView label)
{
    if (isDigits(label))
        return true;
    if (!label.startsWith(u"0x"))
        return false;
    // Only lower-case digits and a lower-case "0x" are recognised, which suffices because
    // isValidAllowlistEntry lower-cases the entry first.
    return std::all_of(label.begin() + 2, label.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
}

// Four decimal parts of 0 to 255, none with a leading zero.
bool isCanonicalDottedQuad(const QList<QStringView> &labels)
{
    if (labels.size() != 4)
        return false;
    for (const QStringView label : labels) {
        // Some address parsers read a leading zero as octal, so "010" could mean 8 to one and 10
        // to another. The limit of three digits also keeps the conversion below from overflowing.
        if (!isDigits(label) || label.size() > 3 || (label.size() > 1 && label.front() == u'0'))
            return false;
        if (label.toInt() > 255)
            return false;
    }
    return true;
}

// One dot-separated part of a host name, with the DNS limit of 63 characters. Empty parts fail,
// which also rules out "a..b" and a trailing dot.
bool isValidLabel(QStringView label)
{
    return !label.isEmpty() && label.size() <= 63 && !label.startsWith(u'-') && !label.endsWith(u'-')
        && isAsciiWordText(label, u"-");
}

} // namespace

// Accepts a host name or an IPv4 address, optionally with a leading "*." and a trailing port.
// Input is normalised only for the check; the caller has to store the normalised form itself, as
// effectiveAllowlist does.
bool isValidAllowlistEntry(const QString &rawEntry)
{
    const QString entry = text::lower(text::trimmed(rawEntry));
    if (entry.isEmpty() || entry.size() > 253)
        return false;
    if (entry.contains(u'/') || entry.contains(u'@') || entry.contains(u' '))
        return false;
    QStringView host = entry;
    // "example.com:8443" splits into the host example.com and the port 8443, which must lie in 1
    // to 65535.
    if (const qsizetype colon = entry.lastIndexOf(u':'); colon >= 0) {
        const auto port = parseDecimalInteger(QStringView(entry).mid(colon + 1));
        if (!port || *port < 1 || *port > 65535)
            return false;
        host = host.left(colon);
    }
    // Dropped before the metadata check, so a wildcard directly above a listed host, such as
    // "*.metadata.google.internal", is refused as well. One wildcard at the front is the limit: a
    // "*" still left fails the next test.
    if (host.startsWith(u"*."))
        host = host.mid(2);
    if (host.isEmpty() || host.contains(u'*'))
        return false;
    if (cloudMetadataHosts().contains(host.toString()))
        return false;
    const QList<QStringView> labels = host.split(u'.');
    // An IPv6 literal ends here: the split above removes just its last colon, and the ones that
    // remain are not allowed in a label.
    if (!std::all_of(labels.begin(), labels.end(), isValidLabel))
        return false;
    if (looksNumeric(labels.back()))
        return isCanonicalDottedQuad(labels);
    return true;
}

// Reduces a URL to the host, or host and port, form that an allowlist holds; path, query and user
// name are dropped. Gives nothing when the URL is invalid or has no host.
std::optional<QString> allowlistEntry(const QString &urlText)
{
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString host = text::lower(url.host());
    if (host.isEmpty())
        return std::nullopt;
    const int defaultPort = url.scheme() == u"http" ? 80 : 443;
    const int port = url.port();
    // QUrl reports -1 when the URL names no port. With https on example.com, port 443 gives
    // "example.com" and port 8443 gives "example.com:8443"; with http, port 80 is the one left
    // out.
    if (port < 0 || port == defaultPort)
        return host;
    return host + u':' + QString::number(port);
}

// Merges the lists in the order extra, project, defaults, and the first occurrence of an entry
// fixes its place. Invalid entries are dropped without a report.
QStringList effectiveAllowlist(const SandboxNetworkSettings &network, const QStringList &defaults,
                               const QStringList &extra)
{
    QStringList result;
    QSet<QString> taken;
    const auto take = [&](const QStringList &entries) {
        for (const QString &entry : entries) {
            const QString normalised = text::lower(text::trimmed(entry));
            // Duplicates are found by normalised text: " PyPI.org" and "pypi.org" become one
            // entry, but "pypi.org" and "pypi.org:443" remain two.
            if (!taken.contains(normalised) && isValidAllowlistEntry(normalised)) {
                taken.insert(normalised);
                result.append(normalised);
            }
        }
    };
    take(extra);
    take(network.allow);
    // Turning the defaults off leaves the extra and project entries in force.
    if (network.useDefaults)
        take(defaults);
    return result;
}

} // namespace corvane
