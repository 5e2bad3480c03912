#pragma once

#include "model/JSONValue.h"
#include "workflow/AgentCredentials.h"
#include "workflow/VariableReferences.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct WorkflowDefinition;

// The layering of environment variables: the process environment, the global variables and
// the project's variables, project over global over process. Model credentials and the
// gateway key are never taken from the project layer by a merge; they have rules of their own.
namespace EnvironmentLayers {

// ANTHROPIC_API_KEY, CLAUDE_CODE_OAUTH_TOKEN, OPENAI_API_KEY.
const QSet<QString> &credentialNames();
// CORVANE_GATEWAY_API_KEY, LITELLM_API_KEY.
const QSet<QString> &gatewayKeyNames();
// Both sets together.
const QSet<QString> &reservedNames();

// `base` with every entry of `overlay` laid over it, except the reserved names.
Environment merge(const Environment &base, const Environment &overlay);

// The value trimmed; absent when missing or blank.
std::optional<QString> nonBlankValue(const QString &name, const Environment &environment);

// CORVANE_GATEWAY_API_KEY, else LITELLM_API_KEY (trimmed, non-blank), else `fallback` as is.
std::optional<QString> gatewayKey(const std::optional<QString> &fallback, const Environment &environment);

// The Anthropic pair is overridden as a pair when the environment sets either of them; the
// OpenAI key on its own.
AgentCredentials agentCredentials(const AgentCredentials &base, const Environment &environment);

// Every variable the front matter's texts refer to, then the items of `docker.env`, each once,
// in order of first finding (map members in key order).
QStringList referencedNames(const JSONValue::Object &frontMatter);
QStringList referencedNames(const WorkflowDefinition &workflow);
// Adds the names referred to inside `value` (strings only; member names are not searched).
void collectReferences(const JSONValue &value, QStringList &names);

// Where a referenced variable's value comes from.
enum class Source { project, global, process, missing };
QString sourceText(Source source);
std::optional<Source> sourceFromText(const QString &text);

} // namespace EnvironmentLayers
} // namespace corvane
