/*
 * Combines environment layers and picks the agent's credentials out of them. merge() lays one
 * environment over another but leaves the reserved key names to the base, while gatewayKey() and
 * agentCredentials() read those names from the environment they are given. referencedNames() lists
 * the variables a workflow's front matter mentions. The last two functions convert a Source to
 * text and back.
 */
#include "workflow/EnvironmentLayers.h"

#include "model/Text.h"
#include "workflow/RawValues.h"
#include "workflow/WorkflowDefinition.h"

namespace corvane::EnvironmentLayers {

const QSet<QString> &credentialNames()
{
    static const QSet<QString> names{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"),
                                     QStringLiteral("OPENAI_API_KEY")};
    return names;
}

const QSet<QString> &gatewayKeyNames()
{
    static const QSet<QString> names{QStringLiteral("CORVANE_GATEWAY_API_KEY"), QStringLiteral("LITELLM_API_KEY")};
    return names;
}

const QSet<QString> &reservedNames()
{
    // Built once from the two sets above, so a name added to either is also held back by merge().
    static const QSet<QString> names = credentialNames() | gatewayKeyNames();
    return names;
}

// The overlay wins for ordinary names. An overlay's OPENAI_API_KEY is skipped, so the result has
// the base's value, or none if the base lacks it.
Environment merge(const Environment &base, const Environment &overlay)
{
    Environment merged = base;
    for (auto it = overlay.constBegin(); it != overlay.constEnd(); ++it) {
        if (!reservedNames().contains(it.key()))
            merged.insert(it.key(), it.value());
    }
    return merged;
}

// A variable that is set but blank counts as unset, so it can't hide a lower-priority key or a
// fallback.
std::optional<QString> nonBlankValue(const QString &name, const Environment &environment)
{
    const auto it = environment.constFind(name);
    if (it == environment.constEnd())
        return std::nullopt;
    QString value = text::trimmed(*it);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// The first non-blank name wins, in the order tested; the fallback is returned as given, without
// trimming.
std::optional<QString> gatewayKey(const std::optional<QString> &fallback, const Environment &environment)
{
    if (auto key = nonBlankValue(QStringLiteral("CORVANE_GATEWAY_API_KEY"), environment))
        return key;
    if (auto key = nonBlankValue(QStringLiteral("LITELLM_API_KEY"), environment))
        return key;
    return fallback;
}

AgentCredentials agentCredentials(const AgentCredentials &base, const Environment &environment)
{
    AgentCredentials result = base;
    const auto apiKey = nonBlankValue(QStringLiteral("ANTHROPIC_API_KEY"), environment);
    const auto oauthToken = nonBlankValue(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), environment);
    // These two are replaced as a pair. If the environment has only the OAuth token, the base's
    // API key is cleared, so credentials from two layers never mix.
    if (apiKey || oauthToken) {
        result.anthropicAPIKey = apiKey;
        result.claudeOAuthToken = oauthToken;
    }
    // Stands apart from the pair above: when it is unset, the base's key stays.
    if (auto openAI = nonBlankValue(QStringLiteral("OPENAI_API_KEY"), environment))
        result.openAIAPIKey = openAI;
    return result;
}

// Walks nested maps and lists, adding each name once in the order first met. Only values are
// scanned, not map keys. The caller's list is extended, so repeated calls share the duplicate
// check.
void collectReferences(const JSONValue &value, QStringList &names)
{
    switch (value.kind()) {
    case JSONValue::Kind::Object:
        for (const auto &member : value.toObject())
            collectReferences(member.second, names);
        break;
    case JSONValue::Kind::Array:
        for (const JSONValue &element : value.toArray())
            collectReferences(element, names);
        break;
    case JSONValue::Kind::String:
        forEachVariableReference(value.toString(), [&](QStringView name, qsizetype, qsizetype) {
            if (!names.contains(name))
                names.append(name.toString());
        });
        break;
    default:
        break;
    }
}

QStringList referencedNames(const JSONValue::Object &frontMatter)
{
    QStringList names;
    for (const auto &member : frontMatter)
        collectReferences(member.second, names);
    const auto docker = JSONValue::lookup(frontMatter, QStringLiteral("docker"));
    const auto env = docker ? docker->lookup(QStringLiteral("env")) : std::nullopt;
    // Items of a `docker.env` list are variable names themselves, not references, so the walk
    // above doesn't pick up a plain "FOO". Items without a text form and empty ones are skipped.
    if (env && env->isArray()) {
        for (const JSONValue &item : env->toArray()) {
            const auto name = item.stringValue();
            if (name && !name->isEmpty() && !names.contains(*name))
                names.append(*name);
        }
    }
    return names;
}

namespace {

// Both conversions below read this table, so a new Source value needs a row here.
constexpr RawValue<Source> sources[] = {
    {Source::project, u"project"}, {Source::global, u"global"}, {Source::process, u"process"}, {Source::missing, u"missing"}};

} // namespace

QStringList referencedNames(const WorkflowDefinition &workflow)
{
    return referencedNames(workflow.config);
}

QString sourceText(Source source)
{
    return rawValueText(sources, source);
}

std::optional<Source> sourceFromText(const QString &text)
{
    return rawValueCase(sources, text);
}

} // namespace corvane::EnvironmentLayers
