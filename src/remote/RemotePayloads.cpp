/*
 * Converts the server's JSON payloads to and from typed values and checks user input before it is
 * sent. Reading is all or nothing: each fromJson() fills a local value and returns absent at the
 * first required member that is missing or mistyped, so callers never see a half-filled result.
 * Writing leaves absent optional members out. The problems() methods work the other way round from
 * reading and gather messages for the user, with the validators at the end supplying the rules for
 * names and URLs.
 */
#include "remote/RemotePayloads.h"

#include "browser/TestLogins.h"
#include "model/DateCoding.h"

#include <QUrl>

namespace corvane {

namespace {

// Strict readers for required members: absent when missing or of another type.
std::optional<QString> payloadText(const JSONValue &json, const char *key)
{
    const auto v = json.lookup(QString::fromLatin1(key));
    if (!v || !v->isString())
        return std::nullopt;
    return v->toString();
}

std::optional<bool> payloadBool(const JSONValue &json, const char *key)
{
    const auto v = json.lookup(QString::fromLatin1(key));
    if (!v || !v->isBool())
        return std::nullopt;
    return v->toBool();
}

std::optional<qint64> payloadInt(const JSONValue &json, const char *key)
{
    const auto v = json.lookup(QString::fromLatin1(key));
    if (!v || !v->isInt())
        return std::nullopt;
    return v->toInt();
}

// One element that isn't a string fails the whole list. An empty array is a valid result and gives
// an empty list, not absent.
std::optional<QStringList> payloadTexts(const JSONValue &json, const char *key)
{
    const auto v = json.lookup(QString::fromLatin1(key));
    if (!v || !v->isArray())
        return std::nullopt;
    QStringList out;
    for (const JSONValue &element : v->toArray()) {
        if (!element.isString())
            return std::nullopt;
        out << element.toString();
    }
    return out;
}

// An optional member: absent or null is fine (gives absent), another type fails the value.
template<typename T, typename Reader>
bool optionalMember(const JSONValue &json, const char *key, std::optional<T> &into, Reader reader)
{
    const auto v = json.lookup(QString::fromLatin1(key));
    if (!v || v->isNull())
        return true;
    // The reader looks the key up again and applies its own type check. For a member of the wrong
    // type it returns absent, which is what makes this function report failure.
    into = reader(json, key);
    return into.has_value();
}

JSONValue textsJson(const QStringList &list)
{
    JSONValue::Array out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

JSONValue mapJson(const std::map<QString, QString> &map)
{
    JSONValue::Object out;
    for (const auto &[k, v] : map)
        out.emplace(k, v);
    return out;
}

// Follows the same rule as the list reader: a single value that isn't a string rejects the whole
// map, and an empty object gives an empty map.
std::optional<std::map<QString, QString>> payloadTextMap(const JSONValue &json, const char *key)
{
    const auto v = json.lookup(QString::fromLatin1(key));
    if (!v || !v->isObject())
        return std::nullopt;
    std::map<QString, QString> out;
    for (const auto &[k, value] : v->toObject()) {
        if (!value.isString())
            return std::nullopt;
        out.emplace(k, value.toString());
    }
    return out;
}

// Written out by range because QChar::isLetter() also accepts letters such as é, which the names
// checked below must not contain.
bool isASCIILetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool isASCIIDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Both messages start in mid-sentence because the variable's name is put in front, as in "1ABC
// isn't a valid variable name".
const QString variableValueMessage = QStringLiteral(": the value must be one line, up to 16 KB.");
const QString variableNameMessage = QStringLiteral(" isn't a valid variable name (letters, digits, _).");

// An absent map has no problems. Name and value are tested separately, so one entry can add two
// messages. The flag exists because the callers differ: adding a project accepts a carriage return
// in a value, a settings change refuses it.
void appendVariableProblems(const std::optional<std::map<QString, QString>> &set, bool refuseCarriageReturn,
                            QStringList &out)
{
    if (!set)
        return;
    for (const auto &[name, value] : *set) {
        if (!isValidVariableName(name))
            out << name + variableNameMessage;
        // The limit counts UTF-8 bytes, not characters: 8193 letters like é take 16386 bytes and
        // are refused. An empty value is refused with the same message.
        if (value.isEmpty() || value.toUtf8().size() > 16384 || value.contains(QLatin1Char('\n'))
            || (refuseCarriageReturn && value.contains(QLatin1Char('\r'))))
            out << name + variableValueMessage;
    }
}

bool workflowPathRefused(const std::optional<QString> &workflow)
{
    QString path = workflow.value_or(QString()).trimmed();
    // A missing or blank path stands for the default file name, so it passes the checks below.
    if (path.isEmpty())
        path = QStringLiteral("WORKFLOW.md");
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')) || path.contains(QLatin1Char('\\'))
        || path.size() > 200)
        return true;
    // Compares whole segments, so "a/../b" is refused while "notes..md" passes. Skipping empty
    // parts makes "a//b" count as "a/b".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.contains(QStringLiteral(".."));
}

} // namespace

// An optional member that is absent gets no key at all, whereas one that is present but empty is
// still written, for example "set" as an empty object. The receiver can tell the two apart.
JSONValue RemoteAddProject::toJson() const
{
    JSONValue::Object out{{QStringLiteral("name"), name}, {QStringLiteral("repo"), repo}};
    if (workflow)
        out.emplace(QStringLiteral("workflow"), *workflow);
    if (autoStart)
        out.emplace(QStringLiteral("auto_start"), *autoStart);
    if (set)
        out.emplace(QStringLiteral("set"), mapJson(*set));
    if (logins) {
        JSONValue::Array list;
        for (const TestLogin &login : *logins)
            list.append(login.toJson());
        out.emplace(QStringLiteral("logins"), list);
    }
    if (totp)
        out.emplace(QStringLiteral("totp"), *totp);
    return out;
}

// Gathers every problem found instead of stopping at the first, so the user can correct them in
// one go. An empty list means these checks found nothing.
QStringList RemoteAddProject::problems() const
{
    QStringList out;
    if (const auto p = projectNameProblem(name))
        out << *p;
    if (const auto p = repositoryURLProblem(repo))
        out << *p;
    if (workflowPathRefused(workflow))
        out << QStringLiteral(
            "The workflow path must be inside the repository, like WORKFLOW.md or config/WORKFLOW.md.");
    appendVariableProblems(set, false, out);
    for (const TestLogin &login : logins.value_or(QList<TestLogin>{})) {
        // Each message carries the login's name, because several logins may fail with the same
        // text.
        for (const QString &problem : testLoginProblems(login))
            out << QStringLiteral("Login ") + login.name + QStringLiteral(": ") + problem;
    }
    return out;
}

JSONValue RemoteSandboxes::toJson() const
{
    // Shared by the agent and browser images. Size and build time are left out when unknown, which
    // readImage in fromJson() accepts as absent.
    const auto image = [](const ImageStatus &s) {
        JSONValue::Object o{{QStringLiteral("reference"), s.reference}, {QStringLiteral("present"), s.present}};
        if (s.size)
            o.emplace(QStringLiteral("size"), *s.size);
        if (s.built)
            o.emplace(QStringLiteral("built"), *s.built);
        return JSONValue(o);
    };
    JSONValue::Object b{{QStringLiteral("building"), build.building},
                        {QStringLiteral("browser"), build.browser},
                        {QStringLiteral("log"), textsJson(build.log)}};
    // Written when a result exists; without the key, reading gives an absent value again, so "no
    // result" stays distinct from "failed".
    if (build.succeeded)
        b.emplace(QStringLiteral("succeeded"), *build.succeeded);
    JSONValue::Object c{{QStringLiteral("token_set"), cloudflare.tokenSet},
                        {QStringLiteral("relay_connected"), cloudflare.relayConnected},
                        {QStringLiteral("relay_routes"), cloudflare.relayRoutes},
                        {QStringLiteral("relayed_requests"), cloudflare.relayedRequests},
                        {QStringLiteral("hub"), cloudflare.hub},
                        {QStringLiteral("projects"), textsJson(cloudflare.projects)}};
    if (cloudflare.bridgeURL)
        c.emplace(QStringLiteral("bridge_url"), *cloudflare.bridgeURL);
    if (cloudflare.healthy)
        c.emplace(QStringLiteral("healthy"), *cloudflare.healthy);
    JSONValue::Array containerList;
    for (const DockerContainer &container : containers)
        containerList.append(container.toJson());
    JSONValue::Array workspaceList;
    for (const Workspace &w : workspaces) {
        JSONValue::Object o{{QStringLiteral("project"), w.project}, {QStringLiteral("key"), w.key}};
        // Uses the same ISO 8601 coding that fromJson() decodes, so the two must change together.
        if (w.modified)
            o.emplace(QStringLiteral("modified"), encodeDate(*w.modified, DateCoding::ISO8601));
        workspaceList.append(JSONValue(o));
    }
    return JSONValue{{"docker", docker.toJson()},     {"checked", checked},        {"running_containers", runningContainers},
                     {"agent_image", image(agentImage)}, {"browser_image", image(browserImage)},
                     {"containers", containerList},   {"build", JSONValue(b)},     {"cloudflare", JSONValue(c)},
                     {"workspaces", workspaceList}};
}

// Reads the sections one after another into a local value and gives up at the first bad one. Apart
// from the optional members, each key that toJson() writes is required here, so a payload lacking
// one is rejected as a whole.
std::optional<RemoteSandboxes> RemoteSandboxes::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    RemoteSandboxes out;
    const auto docker = json.lookup(QStringLiteral("docker"));
    // The parser is called just when the member exists; a missing one becomes absent and is caught
    // by the joint check below.
    const auto dockerInfo = docker ? DockerInfo::fromJson(*docker) : std::nullopt;
    const auto checked = payloadBool(json, "checked");
    const auto running = payloadInt(json, "running_containers");
    if (!dockerInfo || !checked || !running)
        return std::nullopt;
    out.docker = *dockerInfo;
    out.checked = *checked;
    out.runningContainers = *running;

    // Writes straight into the result. A false return may leave the image partly filled, which
    // does no harm because the caller then discards the whole value.
    const auto readImage = [&](const char *key, ImageStatus &into) {
        const auto v = json.lookup(QString::fromLatin1(key));
        if (!v || !v->isObject())
            return false;
        const auto reference = payloadText(*v, "reference");
        const auto present = payloadBool(*v, "present");
        if (!reference || !present)
            return false;
        into.reference = *reference;
        into.present = *present;
        return optionalMember(*v, "size", into.size, payloadText) && optionalMember(*v, "built", into.built, payloadText);
    };
    if (!readImage("agent_image", out.agentImage) || !readImage("browser_image", out.browserImage))
        return std::nullopt;

    const auto containers = json.lookup(QStringLiteral("containers"));
    if (!containers || !containers->isArray())
        return std::nullopt;
    for (const JSONValue &element : containers->toArray()) {
        const auto container = DockerContainer::fromJson(element);
        // One unreadable container rejects the complete answer; none are skipped silently, so the
        // list can't look shorter than what the server sent.
        if (!container)
            return std::nullopt;
        out.containers.append(*container);
    }

    const auto build = json.lookup(QStringLiteral("build"));
    if (!build || !build->isObject())
        return std::nullopt;
    const auto building = payloadBool(*build, "building");
    const auto browser = payloadBool(*build, "browser");
    const auto log = payloadTexts(*build, "log");
    // The optional member is read last in the condition, after the required ones have passed.
    // Missing or null leaves it absent, while another type, such as the text "yes", rejects the
    // payload.
    if (!building || !browser || !log || !optionalMember(*build, "succeeded", out.build.succeeded, payloadBool))
        return std::nullopt;
    out.build.building = *building;
    out.build.browser = *browser;
    out.build.log = *log;

    const auto cf = json.lookup(QStringLiteral("cloudflare"));
    if (!cf || !cf->isObject())
        return std::nullopt;
    const auto tokenSet = payloadBool(*cf, "token_set");
    const auto relayConnected = payloadBool(*cf, "relay_connected");
    const auto relayRoutes = payloadInt(*cf, "relay_routes");
    const auto relayed = payloadInt(*cf, "relayed_requests");
    const auto hub = payloadText(*cf, "hub");
    const auto projects = payloadTexts(*cf, "projects");
    // The pointers are dereferenced further down, so each required member has to be in this
    // condition. Leaving one out would mean reading an empty optional.
    if (!tokenSet || !relayConnected || !relayRoutes || !relayed || !hub || !projects
        || !optionalMember(*cf, "bridge_url", out.cloudflare.bridgeURL, payloadText)
        || !optionalMember(*cf, "healthy", out.cloudflare.healthy, payloadBool))
        return std::nullopt;
    out.cloudflare.tokenSet = *tokenSet;
    out.cloudflare.relayConnected = *relayConnected;
    out.cloudflare.relayRoutes = *relayRoutes;
    out.cloudflare.relayedRequests = *relayed;
    out.cloudflare.hub = *hub;
    out.cloudflare.projects = *projects;

    const auto workspaces = json.lookup(QStringLiteral("workspaces"));
    if (!workspaces || !workspaces->isArray())
        return std::nullopt;
    for (const JSONValue &element : workspaces->toArray()) {
        Workspace w;
        const auto project = payloadText(element, "project");
        const auto key = payloadText(element, "key");
        if (!project || !key)
            return std::nullopt;
        w.project = *project;
        w.key = *key;
        // Decoded by hand because the optional reader expects a function taking the object and a
        // key, while the date decoder takes the value itself. The rule is the same: missing or
        // null is fine, an unreadable date rejects the payload.
        if (const auto modified = element.lookup(QStringLiteral("modified")); modified && !modified->isNull()) {
            w.modified = decodeDate(*modified, DateCoding::ISO8601);
            if (!w.modified)
                return std::nullopt;
        }
        out.workspaces.append(w);
    }
    return out;
}

JSONValue RemoteServerSettings::toJson() const
{
    JSONValue::Array vars;
    for (const Variable &v : variables)
        vars.append(JSONValue{{"name", v.name}, {"source", v.source}});
    return JSONValue{{"gateway", gateway.toJson()}, {"limits", limits.toJson()}, {"sandbox", sandbox.toJson()},
                     {"sources", mapJson(sources)}, {"variables", vars},          {"can_edit", canEdit}};
}

std::optional<RemoteServerSettings> RemoteServerSettings::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    RemoteServerSettings out;
    const auto gateway = json.lookup(QStringLiteral("gateway"));
    const auto limits = json.lookup(QStringLiteral("limits"));
    const auto sandbox = json.lookup(QStringLiteral("sandbox"));
    // Makes sure that all three sections are objects before their own parsers see them.
    if (!gateway || !gateway->isObject() || !limits || !limits->isObject() || !sandbox || !sandbox->isObject())
        return std::nullopt;
    auto g = GatewaySettings::fromJson(*gateway);
    auto l = HostLimits::fromJson(*limits);
    auto s = SandboxDefaults::fromJson(*sandbox);
    const auto sources = payloadTextMap(json, "sources");
    const auto canEdit = payloadBool(json, "can_edit");
    const auto variables = json.lookup(QStringLiteral("variables"));
    // The gateway parser returns a result with ok(), the other two an optional, hence the mixed
    // tests. The value may be taken out only after this line has passed.
    if (!g.ok() || !l || !s || !sources || !canEdit || !variables || !variables->isArray())
        return std::nullopt;
    out.gateway = g.value();
    out.limits = *l;
    out.sandbox = *s;
    out.sources = *sources;
    out.canEdit = *canEdit;
    for (const JSONValue &element : variables->toArray()) {
        const auto name = payloadText(element, "name");
        const auto source = payloadText(element, "source");
        if (!name || !source)
            return std::nullopt;
        // Filled by position, so the order must follow the members of Variable: name, then source.
        out.variables.append({*name, *source});
    }
    return out;
}

// Sends just the sections the user touched. A list or map that is present but empty is written
// too, although isEmpty() counts it as no change, so callers that want to avoid such a request
// should ask isEmpty() first.
JSONValue RemoteSettingsChange::toJson() const
{
    JSONValue::Object out;
    if (gateway)
        out.emplace(QStringLiteral("gateway"), gateway->toJson());
    if (limits)
        out.emplace(QStringLiteral("limits"), limits->toJson());
    if (sandbox)
        out.emplace(QStringLiteral("sandbox"), sandbox->toJson());
    if (reset)
        out.emplace(QStringLiteral("reset"), textsJson(*reset));
    if (set)
        out.emplace(QStringLiteral("set"), mapJson(*set));
    if (remove)
        out.emplace(QStringLiteral("remove"), textsJson(*remove));
    if (totp)
        out.emplace(QStringLiteral("totp"), *totp);
    return out;
}

// A present gateway, limits or sandbox section counts as a change whatever it contains, while
// reset, set and remove need at least one entry. The totp code isn't counted, so a change holding
// nothing else is empty.
bool RemoteSettingsChange::isEmpty() const
{
    return !gateway && !limits && !sandbox && (!reset || reset->isEmpty()) && (!set || set->empty())
           && (!remove || remove->isEmpty());
}

// Checks the sections that are present and gathers the messages in a fixed order. Absent sections
// are skipped, so a change without content has no problems.
QStringList RemoteSettingsChange::problems() const
{
    QStringList out;
    if (gateway) {
        const QString base = gateway->baseURL.trimmed();
        // A blank base URL is accepted; the http(s) rule applies once something other than spaces
        // was entered.
        if (!base.isEmpty() && !isHTTPBaseURL(base))
            out << QStringLiteral("The gateway base URL must be an http(s) URL.");
        if (gateway->authHeader != QLatin1String("bearer") && gateway->authHeader != QLatin1String("x-api-key"))
            out << QStringLiteral("The gateway auth header must be bearer or x-api-key.");
        if (gateway->wireAPI != QLatin1String("responses") && gateway->wireAPI != QLatin1String("chat"))
            out << QStringLiteral("The Codex wire API must be responses or chat.");
        // Pointers avoid copying the four names. An empty name passes, and the break keeps it to
        // one message even when several names are bad.
        for (const QString *model : {&gateway->opusModel, &gateway->sonnetModel, &gateway->haikuModel,
                                     &gateway->codexModel}) {
            if (model->size() > 200 || model->contains(QLatin1Char('\n'))) {
                out << QStringLiteral("Model names must be one line, up to 200 characters.");
                break;
            }
        }
    }
    if (limits) {
        // An absent limit passes; a present one must lie in 1 to 50, both ends included.
        if (limits->maxConcurrentAgents && (*limits->maxConcurrentAgents < 1 || *limits->maxConcurrentAgents > 50))
            out << QStringLiteral("Agents at once must be between 1 and 50.");
        // Written so that NaN fails too.
        if (limits->dailyBudgetUSD && !(*limits->dailyBudgetUSD > 0 && *limits->dailyBudgetUSD <= 1000000))
            out << QStringLiteral("The daily budget must be between $0 and $1,000,000.");
        if (limits->dailyTokenBudget && *limits->dailyTokenBudget < 1)
            out << QStringLiteral("The daily token budget must be positive.");
    }
    if (sandbox) {
        if (sandbox->allow.size() > 500)
            out << QStringLiteral("At most 500 hosts.");
        // Invalid hosts are collected into one message that names at most the first five, so a
        // long pasted list doesn't flood the dialog: with eight bad entries, three go unnamed.
        QStringList bad;
        for (const QString &entry : sandbox->allow) {
            if (!isValidAllowlistEntry(entry))
                bad << entry;
        }
        if (!bad.isEmpty())
            out << QStringLiteral("Not valid hosts: ") + bad.mid(0, 5).join(QStringLiteral(", "));
        // Missing and blank are treated alike and pass. Anything else has to parse strictly, use
        // https and name a host.
        const QString bridge = sandbox->cloudflareBridgeURL.value_or(QString()).trimmed();
        if (!bridge.isEmpty()) {
            const QUrl parsed(bridge, QUrl::StrictMode);
            if (!parsed.isValid() || parsed.scheme().toLower() != QLatin1String("https") || parsed.host().isEmpty())
                out << QStringLiteral("The Cloudflare bridge URL must be an https URL.");
        }
    }
    if (reset) {
        // Stops at the first unknown name, since the message doesn't say which section it was and
        // repeating it would add nothing.
        for (const QString &section : *reset) {
            if (!resettableSettingsSections().contains(section)) {
                out << QStringLiteral("Unknown settings section to reset.");
                break;
            }
        }
    }
    // Passes true, so here a carriage return in a value is refused as well as a newline.
    appendVariableProblems(set, true, out);
    if (remove) {
        // Unlike the reset check this names each bad entry, so there is one message per invalid
        // name.
        for (const QString &name : *remove) {
            if (!isValidVariableName(name))
                out << name + QStringLiteral(" isn't a valid variable name.");
        }
    }
    return out;
}

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QSet<QString> &serverCredentialNames()
{
    static const QSet<QString> names{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"),
                                     QStringLiteral("OPENAI_API_KEY"), QStringLiteral("CORVANE_GATEWAY_API_KEY"),
                                     QStringLiteral("CORVANE_CLOUDFLARE_TOKEN")};
    return names;
}

const QSet<QString> &resettableSettingsSections()
{
    static const QSet<QString> names{QStringLiteral("gateway"), QStringLiteral("limits"), QStringLiteral("sandbox")};
    return names;
}

const QString &productWebsiteURL()
{
    static const QString url = QStringLiteral("https://corvane.example.com");
    return url;
}

// Works on the trimmed name, so spaces around it don't count towards the 64. Returns the first
// problem, or absent when the name is fine: "my app-2" passes, ".env" fails on its first
// character.
std::optional<QString> projectNameProblem(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 64)
        return QStringLiteral("The project name must be 1 to 64 characters.");
    // Starts with the stricter rule for the first character, a letter or digit. The loop can only
    // turn the result to false, so a good later character doesn't make up for a bad first one.
    bool ok = isASCIILetter(trimmed.front()) || isASCIIDigit(trimmed.front());
    for (const QChar c : trimmed) {
        if (!(isASCIILetter(c) || isASCIIDigit(c) || c == QLatin1Char(' ') || c == QLatin1Char('.')
              || c == QLatin1Char('_') || c == QLatin1Char('-')))
            ok = false;
    }
    if (!ok)
        return QStringLiteral("Use letters, digits, spaces, dots, dashes and underscores in the project name.");
    return std::nullopt;
}

std::optional<QString> repositoryURLProblem(const QString &url)
{
    const QString m1 = QStringLiteral("Use an https:// or SSH (git@host:org/repo.git) repository URL.");
    const QString m2 = QStringLiteral(
        "Don't put credentials in the URL: set CORVANE_GITHUB_TOKEN or CORVANE_GITLAB_TOKEN in the server's variables.");
    const QString u = url.trimmed();
    // A leading dash is refused because a command-line tool such as git would take the text for an
    // option.
    if (u.isEmpty() || u.size() > 500 || u.startsWith(QLatin1Char('-')))
        return m1;
    // Git reads "name::address" as a call to a remote helper, so a double colon is refused in
    // every form. Non-ASCII text is refused too, which means that international host names need
    // their xn-- spelling.
    if (u.contains(QLatin1Char(' ')) || u.contains(QLatin1String("::")) || containsNonPrintableASCII(u))
        return m1;
    if (u.startsWith(QLatin1String("https://")) || u.startsWith(QLatin1String("ssh://"))) {
        const QUrl parsed(u, QUrl::StrictMode);
        // A path of "/" names no repository, so it is treated like a missing one.
        if (!parsed.isValid() || parsed.host().isEmpty() || parsed.path().isEmpty() || parsed.path() == QLatin1String("/"))
            return m1;
        if (parsed.scheme() == QLatin1String("https") && (!parsed.userName().isEmpty() || !parsed.password().isEmpty()))
            return m2;
        return std::nullopt;
    }
    const qsizetype at = u.indexOf(QLatin1Char('@'));
    const qsizetype colon = u.indexOf(QLatin1Char(':'));
    // The @ must come before the first colon, and something must follow that colon. In
    // "git@host:org/repo.git" they sit at 3 and 8, so the user is "git" and the host is the four
    // characters from position 4.
    if (at < 0 || colon < 0 || at > colon || colon + 1 >= u.size())
        return m1;
    const QString user = u.left(at);
    const QString host = u.mid(at + 1, colon - at - 1);
    if (user.isEmpty() || host.isEmpty())
        return m1;
    for (const QChar c : user) {
        if (!(isASCIILetter(c) || isASCIIDigit(c) || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-')))
            return m1;
    }
    // Same characters as for the user except the underscore, which is not allowed in a host here.
    for (const QChar c : host) {
        if (!(isASCIILetter(c) || isASCIIDigit(c) || c == QLatin1Char('.') || c == QLatin1Char('-')))
            return m1;
    }
    return std::nullopt;
}

// Takes 1 to 128 characters, with a letter or underscore first and digits allowed after that:
// "_A1" passes, "1A" and "A-B" don't.
bool isValidVariableName(const QString &name)
{
    if (name.isEmpty() || name.size() > 128)
        return false;
    if (!(name.front() == QLatin1Char('_') || isASCIILetter(name.front())))
        return false;
    for (const QChar c : name) {
        if (!(c == QLatin1Char('_') || isASCIILetter(c) || isASCIIDigit(c)))
            return false;
    }
    return true;
}

bool containsNonPrintableASCII(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        // The range starts at 0x21, so a plain space counts as non-printable here, along with
        // tabs, control characters and everything beyond ASCII.
        if (c < 0x21 || c > 0x7E)
            return true;
    }
    return false;
}

bool isHTTPBaseURL(const QString &text)
{
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty()
           && parsed.userName().isEmpty() && parsed.password().isEmpty();
}

} // namespace corvane
