/*
 * Holds the link editor's rules apart from its widgets. prefill() turns a stored entry into text
 * fields, build() lays those fields back over the stored object, and problems() checks them by
 * building the entry and running it through the parser for link settings. The other functions work
 * out title, choices and captions from the same fields and the list of other projects. No call
 * leaves state behind for the next, apart from compiled patterns, so the caller can run them after
 * each edit.
 */
#include "ui/sandboxes/LinkEditorLogic.h"

#include "model/JSONFields.h"
#include "model/SanitizedKey.h"
#include "workflow/LinkSettings.h"

#include <QRegularExpression>

namespace corvane::LinkEditor {

namespace {

// A base-10 integer with an optional sign, digits only, within 64 bits.
std::optional<qint64> parsedInteger(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    // The pattern comes first because toLongLong() alone would also take surrounding white space.
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // The pattern sets no limit on length: "99999999999999999999" matches it but overflows 64
    // bits, so ok is false and the result is empty.
    return ok ? std::optional(value) : std::nullopt;
}

bool isService(const LinkDraft &draft)
{
    return draft.kind == LinkDraft::Kind::service;
}

} // namespace

std::optional<QString> memberText(const JSONValue::Object &members, const QString &key)
{
    const std::optional<JSONValue> member = JSONValue::lookup(members, key);
    return member ? member->stringValue() : std::nullopt;
}

Fields prefill(const LinkDraft &draft)
{
    Fields fields;
    // A new draft has no stored entry. Only the source is chosen, as Fields starts with
    // "registry", which is no choice for a service.
    if (!draft.raw) {
        fields.from = isService(draft) ? QStringLiteral("url") : QStringLiteral("registry");
        return fields;
    }
    // A stored entry that is not an object counts as having no members here, so the port stays
    // empty and a service falls back to "url".
    const JSONValue::Object members = draft.raw->isObject() ? draft.raw->toObject() : JSONValue::Object();
    const std::optional<JSONValue> &raw = draft.raw;
    fields.name = jsonFieldText(QStringLiteral("name"), raw);
    fields.registry = jsonFieldText(QStringLiteral("registry"), raw);
    fields.url = jsonFieldText(QStringLiteral("url"), raw);
    fields.project = jsonFieldText(QStringLiteral("project"), raw);
    fields.ref = jsonFieldText(QStringLiteral("ref"), raw);
    fields.tokenEnv = jsonFieldText(QStringLiteral("token_env"), raw);
    fields.username = jsonFieldText(QStringLiteral("username"), raw);
    fields.env = jsonFieldText(QStringLiteral("env"), raw);
    if (const auto port = members.find(QStringLiteral("port")); port != members.end())
        if (const auto number = port->second.intValue())
            fields.port = QString::number(*number);
    if (isService(draft)) {
        // For a service the source is not read from a member of its own; the presence of "project"
        // decides it.
        fields.from = members.count(QStringLiteral("project")) ? QStringLiteral("project") : QStringLiteral("url");
    } else {
        const QString from = jsonFieldText(QStringLiteral("from"), raw);
        // An unknown source is kept as stored, so that opening the sheet doesn't silently turn it
        // into another one; only a blank one becomes "registry".
        fields.from = from.trimmed().isEmpty() ? QStringLiteral("registry") : from;
    }
    return fields;
}

JSONValue build(const Fields &f, const LinkDraft &draft)
{
    // Starts from the stored members, so that keys the form knows nothing about survive an edit.
    JSONValue::Object members = draft.raw && draft.raw->isObject() ? draft.raw->toObject() : JSONValue::Object();
    setTrimmedStringField(members, QStringLiteral("name"), f.name, true);
    if (isService(draft)) {
        // The last argument of each call below says whether the member belongs to the chosen
        // source: with "url" that holds for url, with "project" for project and ref, while name
        // and env belong to both.
        const bool hosted = f.from == QLatin1String("url");
        const bool nextToAgent = f.from == QLatin1String("project");
        setTrimmedStringField(members, QStringLiteral("env"), f.env, true);
        setTrimmedStringField(members, QStringLiteral("url"), f.url, hosted);
        setTrimmedStringField(members, QStringLiteral("project"), f.project, nextToAgent);
        setTrimmedStringField(members, QStringLiteral("ref"), f.ref, nextToAgent);
        // A port that is blank or not an integer is left out of the entry, so the parser can't
        // report it; problems() checks the typed text for that reason. The range is not tested
        // here.
        const std::optional<qint64> port = parsedInteger(f.port.trimmed());
        if (nextToAgent && port)
            members[QStringLiteral("port")] = JSONValue(*port);
        else
            members.erase(QStringLiteral("port"));
    } else {
        // Which members belong to a package follows from its source: "registry" uses registry and
        // token_env, "git" uses url, ref, token_env and perhaps username, and "source" uses
        // project and ref.
        members[QStringLiteral("from")] = JSONValue(f.from);
        setTrimmedStringField(members, QStringLiteral("registry"), f.registry, f.from == QLatin1String("registry"));
        setTrimmedStringField(members, QStringLiteral("url"), f.url, f.from == QLatin1String("git"));
        setTrimmedStringField(members, QStringLiteral("project"), f.project, f.from == QLatin1String("source"));
        setTrimmedStringField(members, QStringLiteral("ref"), f.ref, f.from != QLatin1String("registry"));
        setTrimmedStringField(members, QStringLiteral("token_env"), f.tokenEnv, f.from != QLatin1String("source"));
        // "oauth2" is what git gets when no user name is given.
        setTrimmedStringField(members, QStringLiteral("username"), f.username,
                              f.from == QLatin1String("git") && f.username.trimmed() != QLatin1String("oauth2"));
    }
    return JSONValue(members);
}

QStringList problems(const Fields &fields, const LinkDraft &draft, const QSet<QString> &takenEnv)
{
    // A missing name is reported alone, before the other checks run.
    if (fields.name.trimmed().isEmpty())
        return {QStringLiteral("name is required")};
    // Wraps the one entry as a full links object with a single-element list, so that the sheet
    // applies the same rules as the parser of the settings.
    const JSONValue links(JSONValue::Object{
        {isService(draft) ? QStringLiteral("services") : QStringLiteral("packages"), JSONValue(JSONValue::Array{build(fields, draft)})}});
    QStringList out;
    // Cuts the path in front of a message, since the sheet shows just one entry:
    // "links.services[0] " at the start of a text is removed and the rest stays.
    static const QRegularExpression prefix(QStringLiteral("^links\\.(packages|services)(\\[\\d+\\])? ?"));
    for (QString error : LinkSettings::parse(&links, nullptr, nullptr, nullptr).errors)
        out.append(error.remove(prefix));
    if (isService(draft)) {
        // The parser sees this entry alone and can't notice a variable that another service uses,
        // so the caller passes those in.
        const QString env = fields.env.trimmed();
        if (!env.isEmpty() && takenEnv.contains(env))
            out.append(env + QStringLiteral(" is already used by another service"));
        if (fields.from == QLatin1String("project")) {
            const QString port = fields.port.trimmed();
            const std::optional<qint64> number = parsedInteger(port);
            // An empty port is allowed. "abc" gives no number and "70000" is above the range, so
            // both are reported.
            if (!port.isEmpty() && (!number || *number < 1 || *number > 65535))
                out.append(QStringLiteral("port must be 1–65535"));
        }
    }
    // The project comes from a picker, so the parser's wording for a missing one is swapped for a
    // request to choose.
    if ((fields.from == QLatin1String("source") || fields.from == QLatin1String("project")) && fields.project.isEmpty()) {
        out.removeIf([](const QString &text) { return text.contains(QLatin1String("project is required")); });
        out.append(QStringLiteral("choose a project"));
    }
    return out;
}

QString title(const LinkDraft &draft)
{
    const QString verb = draft.index ? QStringLiteral("Edit ") : QStringLiteral("Add ");
    return verb + (isService(draft) ? QStringLiteral("service") : QStringLiteral("package"));
}

QList<PickerOption> projectOptions(const QString &project, const QList<LinkedProjectInfo> &others)
{
    QList<PickerOption> options{{QStringLiteral("Choose…"), QString()}};
    for (const LinkedProjectInfo &other : others)
        options.append({other.project.name, other.project.name});
    // A project that is named but not found gets an entry of its own, so the picker can still show
    // the stored value: "api" appears as "api (not on this computer)" with the value "api".
    // "Choose…" carries an empty value, so picking it clears the project.
    if (!project.isEmpty() && !selectedProject(project, others))
        options.append({project + QStringLiteral(" (not on this computer)"), project});
    return options;
}

// The result points into `others`, so it is valid only while that list lives unchanged. Of two
// projects with the same name the first one wins; no match gives null.
const LinkedProjectInfo *selectedProject(const QString &project, const QList<LinkedProjectInfo> &others)
{
    for (const LinkedProjectInfo &other : others)
        if (other.project.name == project)
            return &other;
    return nullptr;
}

// The permission is read from the chosen project's settings, not from this one's. It only informs:
// problems() doesn't look at it, so a missing permission doesn't block saving.
std::pair<bool, QString> shareCaption(const LinkedProjectInfo &selected, const QString &projectName)
{
    const QString name = selected.project.name;
    if (selected.config.links.shareWith.contains(projectName))
        return {true, name + QStringLiteral(" shares with ") + projectName};
    return {false, name + QStringLiteral(" must list ") + projectName + QStringLiteral(" under Links → Share with before this works")};
}

QString sourceCaption(SandboxProvider provider, const QString &project)
{
    // The placeholder is used as written; only a real project name goes through sanitizedKey().
    const QString key = project.isEmpty() ? QStringLiteral("<project>") : sanitizedKey(project);
    if (provider == SandboxProvider::cloudflare)
        return QStringLiteral("Committed code only, copied read-only to ~/deps/") + key + QStringLiteral(" in the sandbox.");
    return QStringLiteral("Committed code only, mounted read-only at /deps/") + key + QStringLiteral(".");
}

QString startCaption(const LinkedProjectInfo &selected)
{
    const PreviewSettings &preview = selected.config.preview;
    if (!preview.command)
        return selected.project.name + QStringLiteral(" has no Run the app command (Browser & preview), so it can't run here.");
    // The setup part is optional: "npm ci" with the command "npm start" reads "npm ci && npm
    // start", and without a setup just "npm start".
    return QStringLiteral("Starts with ") + (preview.setup ? *preview.setup + QStringLiteral(" && ") : QString()) + *preview.command
           + QStringLiteral(", in its own container with its own environment and network rules.");
}

QString portPrompt(const LinkedProjectInfo *selected)
{
    // Serves as the hint in an empty port field. It is never stored: an empty field leaves the
    // port out of the entry.
    if (selected && selected->config.preview.port)
        return QString::number(*selected->config.preview.port);
    return QStringLiteral("its preview port");
}

std::optional<QString> providerWarning(SandboxProvider provider)
{
    if (provider == SandboxProvider::docker)
        return std::nullopt;
    return QStringLiteral("Running a service next to the agent needs Docker. On ")
           + (provider == SandboxProvider::cloudflare ? QStringLiteral("Cloudflare") : QStringLiteral("None (runs on the host)"))
           + QStringLiteral(", use a hosted URL.");
}

} // namespace corvane::LinkEditor
