/*
 * Turns raw link entries of the document and the parsed configuration into the texts, symbols and
 * choices a settings view shows. Rows are built from the raw JSON, so an incomplete entry still
 * gets a row, with "unnamed" or "?" where a text is absent. Both row builders finish with
 * `linkStatus`, which looks the named project up among the other projects. The functions keep no
 * state between calls and hand their results back by value.
 */
#include "ui/sandboxes/LinksSectionLogic.h"

#include "ui/sandboxes/LinkEditorLogic.h"

namespace corvane::LinksSection {

namespace {

using LinkEditor::memberText;

const JSONValue::Object &membersOf(const JSONValue &element)
{
    // The empty object is static so that the returned reference stays valid after the call; an
    // element that is not an object reads as one without members.
    static const JSONValue::Object none;
    return element.isObject() ? element.toObject() : none;
}

QString orUnknown(const std::optional<QString> &text)
{
    return text.value_or(QStringLiteral("?"));
}

QString refOrBase(const JSONValue::Object &members)
{
    return memberText(members, QStringLiteral("ref")).value_or(QStringLiteral("its base branch"));
}

} // namespace

std::optional<LinkStatus> linkStatus(const std::optional<QString> &project, const QString &projectName,
                                     const QList<LinkedProjectInfo> &others)
{
    if (!project)
        return std::nullopt;
    // Existence is settled first, since the sharing test below reads the found project's own
    // configuration. Sharing is granted by the other side: its `shareWith` must contain this
    // project's name exactly.
    const LinkedProjectInfo *other = LinkEditor::selectedProject(*project, others);
    if (!other)
        return LinkStatus{false, QStringLiteral("no project named ") + *project + QStringLiteral(" here")};
    if (other->config.links.shareWith.contains(projectName))
        return LinkStatus{true, QStringLiteral("shared with this project")};
    return LinkStatus{false, *project + QStringLiteral(" doesn't share with ") + projectName + QStringLiteral(" yet")};
}

LinkRow packageRow(const JSONValue &element, const QString &projectName, const QList<LinkedProjectInfo> &others)
{
    const JSONValue::Object &members = membersOf(element);
    const std::optional<QString> from = memberText(members, QStringLiteral("from"));
    const std::optional<QString> tokenEnv = memberText(members, QStringLiteral("token_env"));
    // Empty without a token variable, so the branches can append it unconditionally. A git entry
    // with url U, ref main and token_env T reads "git U @ main · token $T". The source branch
    // leaves the token out.
    const QString token = tokenEnv ? QStringLiteral(" · token $") + *tokenEnv : QString();
    LinkRow row;
    row.title = memberText(members, QStringLiteral("name")).value_or(QStringLiteral("unnamed"));
    // A missing `from` equals none of the three texts and ends in the last branch, like an unknown
    // one.
    if (from == QLatin1String("registry")) {
        row.symbol = QStringLiteral("shippingbox");
        row.detail = QStringLiteral("from ") + orUnknown(memberText(members, QStringLiteral("registry"))) + token;
    } else if (from == QLatin1String("git")) {
        row.symbol = QStringLiteral("arrow.triangle.branch");
        const std::optional<QString> ref = memberText(members, QStringLiteral("ref"));
        row.detail = QStringLiteral("git ") + orUnknown(memberText(members, QStringLiteral("url")))
                     + (ref ? QStringLiteral(" @ ") + *ref : QString()) + token;
    } else if (from == QLatin1String("source")) {
        row.symbol = QStringLiteral("folder");
        row.detail = QStringLiteral("code of ") + orUnknown(memberText(members, QStringLiteral("project"))) + QStringLiteral(" @ ")
                     + refOrBase(members) + QStringLiteral(", read-only");
    } else {
        row.symbol = QStringLiteral("questionmark.square.dashed");
        row.detail = QStringLiteral("from must be registry, git or source");
    }
    // The status depends on `project` alone, whatever `from` says; an entry that names no project
    // has none.
    row.status = linkStatus(memberText(members, QStringLiteral("project")), projectName, others);
    return row;
}

LinkRow serviceRow(const JSONValue &element, const QString &projectName, const QList<LinkedProjectInfo> &others)
{
    const JSONValue::Object &members = membersOf(element);
    const std::optional<QString> project = memberText(members, QStringLiteral("project"));
    LinkRow row;
    // The presence of the key picks the symbol, whatever its value is.
    row.symbol = members.count(QStringLiteral("project")) ? QStringLiteral("server.rack") : QStringLiteral("globe");
    row.title = memberText(members, QStringLiteral("name")).value_or(QStringLiteral("unnamed")) + QStringLiteral(" → $")
                + orUnknown(memberText(members, QStringLiteral("env")));
    // A url takes precedence over the project in the detail line; ref and port are then not shown.
    if (const std::optional<QString> url = memberText(members, QStringLiteral("url"))) {
        row.detail = *url;
    } else {
        row.detail = QStringLiteral("runs ") + orUnknown(project) + QStringLiteral(" @ ") + refOrBase(members)
                     + QStringLiteral(" next to the agent");
        // A port without an integer value is left out. Project api with port 8080 and no ref reads
        // "runs api @ its base branch next to the agent on port 8080".
        if (const auto port = members.find(QStringLiteral("port")); port != members.end())
            if (const std::optional<qint64> number = port->second.intValue())
                row.detail += QStringLiteral(" on port ") + QString::number(*number);
    }
    row.status = linkStatus(project, projectName, others);
    return row;
}

QList<LandingOption> landingOptions(const ServiceConfig &config)
{
    QStringList names = config.tracker.boardStates;
    if (names.isEmpty())
        names = {QStringLiteral("Backlog"), QStringLiteral("Todo"), QStringLiteral("In Progress"), QStringLiteral("Human Review"),
                 QStringLiteral("Done"), QStringLiteral("Canceled")};
    // Terminal states are compared trimmed and in lower case, so a configured " done" also takes
    // "Done" off the list.
    QSet<QString> terminal;
    for (const QString &state : config.tracker.terminalStates)
        terminal.insert(state.trimmed().toLower());
    names.removeIf([&](const QString &name) { return terminal.contains(name.trimmed().toLower()); });
    // The configured state must stay selectable even if the board lacks it or the filter above
    // just removed it, so it goes back in at the front. This comparison is exact, unlike the one
    // for terminal states.
    if (!names.contains(config.links.linkedTaskState))
        names.prepend(config.links.linkedTaskState);
    QList<LandingOption> options;
    for (const QString &name : names)
        options.append({name, config.isActiveState(name) ? name + QStringLiteral(" (agents start right away)") : name});
    return options;
}

bool landingStateRunsUnreviewed(const ServiceConfig &config)
{
    return config.isActiveState(config.links.linkedTaskState);
}

QSet<QString> takenEnv(const JSONValue::Array &services, const LinkDraft &draft)
{
    QSet<QString> taken;
    for (int i = 0; i < services.size(); ++i) {
        // The edited service must not clash with its own variable. A new draft has no index and so
        // skips nothing; a package draft's index counts in another list, hence the test of the
        // kind.
        if (draft.kind == LinkDraft::Kind::service && draft.index == i)
            continue;
        const JSONValue &element = services.at(i);
        if (!element.isObject() || element.toObject().empty())
            continue;
        if (const std::optional<QString> env = memberText(element.toObject(), QStringLiteral("env")))
            taken.insert(*env);
    }
    return taken;
}

QStringList addableProjects(const QStringList &current, const QList<LinkedProjectInfo> &others)
{
    QStringList names;
    for (const LinkedProjectInfo &other : others)
        if (!current.contains(other.project.name))
            names.append(other.project.name);
    return names;
}

QStringList problemList(const QStringList &linkErrors, const QStringList &planProblems)
{
    QStringList list;
    // A repeated text keeps its first place: errors A, B and plan problems B, C give A, B, C.
    for (const QString &text : linkErrors + planProblems)
        if (!list.contains(text))
            list.append(text);
    return list;
}

} // namespace corvane::LinksSection
