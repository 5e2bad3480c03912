/*
 * Turns the link configuration into LinkSettings, refusing bad entries one by one instead of
 * failing as a whole. parse() reads packages before services and passes both readers one set of
 * variable names: a package's token variable and an accepted service's address variable go into
 * it, and a service whose variable is already there is refused. A reader either fills its struct
 * and returns nothing, or returns a sentence that goes to `errors` while the entry is dropped.
 * linkedProjects() therefore sees accepted entries alone. The name, URL and token checks at the
 * end depend on nothing but their argument.
 */
#include "workflow/LinkSettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/GitSettings.h"
#include "workflow/RawValues.h"
#include "workflow/RefNames.h"

#include <QSet>
#include <QUrl>

#include <algorithm>

namespace corvane {

namespace {

constexpr RawValue<PackageLink::From> packageSources[] = {
    {PackageLink::From::registry, u"registry"}, {PackageLink::From::git, u"git"}, {PackageLink::From::source, u"source"}};

} // namespace

QString PackageLink::fromRawValue(From from)
{
    return rawValueText(packageSources, from);
}

std::optional<PackageLink::From> PackageLink::fromFromRawValue(const QString &raw)
{
    return rawValueCase(packageSources, raw);
}

namespace {

// Letters and digits in the Unicode sense, plus `extra`.
bool isLetterDigitText(const QString &text, QStringView extra)
{
    // Whole code points are judged, so a letter outside the basic plane isn't seen as two
    // surrogates. The bound on `extra` matters because the cast keeps 16 bits: without it U+1002D
    // would pass as "-" (U+002D). An empty text passes, so callers must rule it out first.
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.begin(), codePoints.end(), [&](uint c) {
        return QChar::isLetterOrNumber(char32_t(c)) || (c < 0x10000 && extra.contains(QChar(char16_t(c))));
    });
}

// `share_with` and `accept_tasks_from`: one scalar, or the scalars of a list, trimmed.
QStringList nameList(const JSONValue *value)
{
    QStringList names;
    if (!value)
        return names;
    if (value->isArray()) {
        // Elements without a scalar text are skipped without an error; order and duplicates are
        // kept.
        for (const JSONValue &element : value->toArray()) {
            if (auto name = trimmedScalarText(&element))
                names.append(*name);
        }
    } else if (auto name = trimmedScalarText(value)) {
        names.append(*name);
    }
    return names;
}

const JSONValue::Array *listMember(const ConfigSection &section, const QString &key)
{
    const JSONValue *value = section.member(key);
    return value && value->isArray() ? &value->toArray() : nullptr;
}

// One `links.packages` entry, or the sentence that refuses it.
std::optional<QString> readPackage(const JSONValue &element, qsizetype index, QSet<QString> &usedNames,
                                   PackageLink &package)
{
    // The package is filled while the checks run, so after a refusal it is half filled and must be
    // thrown away, as parse() does.
    const ConfigSection entry(&element);
    const auto name = entry.trimmedNonBlank(QStringLiteral("name"));
    // Without a name the entry can be pointed out by its position alone, counted from 0; later
    // sentences use the name.
    if (!name)
        return QStringLiteral("links.packages[%1]: name is required").arg(index);
    const QString prefix = QStringLiteral("links.packages ") + *name + QStringLiteral(": ");
    package.name = *name;

    const auto from = entry.trimmedNonBlank(QStringLiteral("from"));
    // A missing `from` and an unknown one are refused alike. The struct's default of registry
    // never stands in for a forgotten key.
    const auto kind = from ? PackageLink::fromFromRawValue(text::lower(*from)) : std::nullopt;
    if (!kind)
        return prefix + QStringLiteral("from must be registry, git or source");
    package.from = *kind;
    package.registry = entry.trimmedNonBlank(QStringLiteral("registry"));
    package.url = entry.trimmedNonBlank(QStringLiteral("url"));
    package.project = entry.trimmedNonBlank(QStringLiteral("project"));
    package.ref = entry.trimmedNonBlank(QStringLiteral("ref"));
    package.tokenEnv = entry.trimmedNonBlank(QStringLiteral("token_env"));
    package.username = entry.trimmedNonBlank(QStringLiteral("username")).value_or(QStringLiteral("oauth2"));

    // Each kind demands just the field it can't do without. The other fields were stored above
    // whether or not the kind uses them.
    switch (*kind) {
    case PackageLink::From::registry:
        if (!package.registry || !isHTTPURL(*package.registry))
            return prefix + QStringLiteral("registry must be an http(s) URL");
        break;
    case PackageLink::From::git: {
        const bool https = package.url && package.url->startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        // The URL is parsed only after the prefix matched, in strict mode, so that malformed text
        // is rejected and not repaired. Plain http is refused here, while a registry may use it.
        const QUrl url = https ? QUrl(*package.url, QUrl::StrictMode) : QUrl();
        if (!https || !url.isValid() || url.host().isEmpty())
            return prefix + QStringLiteral("url must be an https git URL");
        break;
    }
    case PackageLink::From::source:
        if (!package.project)
            return prefix + QStringLiteral("project is required for from: source");
        break;
    }
    // A registry package's `ref` is not checked, so a text that is no git revision doesn't refuse
    // the entry there.
    if (*kind != PackageLink::From::registry && package.ref && !isSafeRevision(*package.ref))
        return prefix + QStringLiteral("ref ") + *package.ref + QStringLiteral(" isn't a valid git ref");
    if (package.tokenEnv) {
        if (const auto problem = tokenEnvProblem(*package.tokenEnv))
            return prefix + QStringLiteral("token_env ") + *package.tokenEnv + u' ' + *problem;
        // Several packages may name the same token variable, since nothing tests the set here. It
        // is recorded for the services, whose address must not replace a token.
        usedNames.insert(*package.tokenEnv);
    }
    if (!isLetterDigitText(package.username, u"-_."))
        return prefix + QStringLiteral("username may only contain letters, digits, - _ .");
    return std::nullopt;
}

// One `links.services` entry, or the sentence that refuses it.
std::optional<QString> readService(const JSONValue &element, qsizetype index, const QSet<QString> &usedNames,
                                   ServiceLink &service)
{
    const ConfigSection entry(&element);
    const auto name = entry.trimmedNonBlank(QStringLiteral("name"));
    if (!name || !isLetterDigitText(*name, u"-_"))
        return QStringLiteral("links.services[%1]: name is required (letters, digits, - and _)").arg(index);
    const QString prefix = QStringLiteral("links.services ") + *name + QStringLiteral(": ");
    service.name = *name;

    const auto env = entry.trimmedNonBlank(QStringLiteral("env"));
    if (!env || !isEnvironmentVariableName(*env))
        return prefix + QStringLiteral("env must be an environment variable name");
    // Writing a service address into one of these variables would displace a credential, so they
    // are refused whatever the service is.
    if (EnvironmentLayers::reservedNames().contains(*env) || hostOnlyTokenNames().contains(*env))
        return prefix + QStringLiteral("env ") + *env + QStringLiteral(" is reserved");
    if (usedNames.contains(*env))
        return prefix + QStringLiteral("env ") + *env + QStringLiteral(" is used twice");
    service.env = *env;

    service.url = entry.trimmedNonBlank(QStringLiteral("url"));
    service.project = entry.trimmedNonBlank(QStringLiteral("project"));
    service.ref = entry.trimmedNonBlank(QStringLiteral("ref"));
    // Equal answers mean both are set or neither is; exactly one of the two must be given.
    if (service.url.has_value() == service.project.has_value())
        return prefix + QStringLiteral("set either url (a hosted service) or project (run it next to the agent)");
    if (service.url && !isHTTPURL(*service.url))
        return prefix + QStringLiteral("url must be an http(s) URL");
    if (service.project && service.ref && !isSafeRevision(*service.ref))
        return prefix + QStringLiteral("ref ") + *service.ref + QStringLiteral(" isn't a valid git ref");

    // A port that is missing, unreadable or out of range leaves the field empty without refusing
    // the service: 65535 is kept, 65536 is dropped.
    if (const auto port = entry.integer(QStringLiteral("port")); port && *port >= 1 && *port <= 65535)
        service.port = int(*port);
    return std::nullopt;
}

} // namespace

LinkSettings LinkSettings::parse(const JSONValue *links, const JSONValue *shareWith, const JSONValue *acceptTasksFrom,
                                 const JSONValue *linkedTaskState)
{
    LinkSettings settings;
    settings.shareWith = nameList(shareWith);
    settings.acceptTasksFrom = nameList(acceptTasksFrom);
    // Without a usable text the struct's own default stays.
    settings.linkedTaskState = trimmedScalarText(linkedTaskState).value_or(settings.linkedTaskState);

    const ConfigSection block(links);
    QSet<QString> usedNames;
    // Packages must be read first: the services are checked against the token variables collected
    // here, and `errors` promises this order.
    if (const JSONValue::Array *packages = listMember(block, QStringLiteral("packages"))) {
        for (qsizetype i = 0; i < packages->size(); ++i) {
            PackageLink package;
            if (auto problem = readPackage(packages->at(i), i, usedNames, package))
                settings.errors.append(*problem);
            else
                settings.packages.append(std::move(package));
        }
    }
    if (const JSONValue::Array *services = listMember(block, QStringLiteral("services"))) {
        for (qsizetype i = 0; i < services->size(); ++i) {
            ServiceLink service;
            if (auto problem = readService(services->at(i), i, usedNames, service)) {
                settings.errors.append(*problem);
            } else {
                // Recorded after acceptance, so a refused service doesn't block a later one with
                // the same variable. It must also come before the move below, which leaves
                // `service` in no state to be read.
                usedNames.insert(service.env);
                settings.services.append(std::move(service));
            }
        }
    }
    return settings;
}

QStringList LinkSettings::linkedProjects() const
{
    QStringList projects;
    const auto add = [&](const std::optional<QString> &project) {
        // Searching the list, and not a set, keeps the order of first mention.
        if (project && !projects.contains(*project))
            projects.append(*project);
    };
    for (const PackageLink &package : packages)
        add(package.project);
    for (const ServiceLink &service : services)
        add(service.project);
    return projects;
}

bool isEnvironmentVariableName(const QString &name)
{
    if (name.isEmpty())
        return false;
    const char16_t first = name.front().unicode();
    const bool startsWell = first == u'_' || (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z');
    // The word test alone would let a leading digit through, so the first character is tested
    // apart: "A2" passes, "2A" does not.
    return startsWell && isAsciiWordText(name, u"_");
}

bool isHTTPURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = text::lower(url.scheme());
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty() && url.userName().isEmpty()
        && url.password().isEmpty();
}

std::optional<QString> tokenEnvProblem(const QString &name)
{
    static const QSet<QString> trackerOrPush{QStringLiteral("CLICKUP_API_TOKEN"), QStringLiteral("LINEAR_API_KEY"),
                                             QStringLiteral("GITHUB_TOKEN"), QStringLiteral("GH_TOKEN"),
                                             QStringLiteral("GITLAB_TOKEN")};
    // The answers are sentence endings: readPackage() puts "token_env NAME" in front of them. The
    // first test that matches decides the wording.
    if (!isEnvironmentVariableName(name))
        return QStringLiteral("isn't an environment variable name");
    if (EnvironmentLayers::reservedNames().contains(name))
        return QStringLiteral("is an agent credential");
    if (hostOnlyTokenNames().contains(name))
        return QStringLiteral("is reserved for Plindor's own git and Cloudflare access");
    if (trackerOrPush.contains(name))
        return QStringLiteral("looks like a tracker or push credential");
    return std::nullopt;
}

} // namespace corvane
