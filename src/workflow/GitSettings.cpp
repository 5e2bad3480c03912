/*
 * Turns the `git:` block, which may be missing, and the after_create hook into a complete
 * GitSettings. parse() first derives workspace management from the hook, then lets the block
 * override it, and settles the pull request mode before push, because push depends on that mode.
 * The raw value functions look up the same two tables in both directions, so text and enum can't
 * drift apart. Nothing here reports an error: a value that can't be read ends as a default or as
 * absent.
 */
#include "workflow/GitSettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/RawValues.h"

namespace corvane {

namespace {

constexpr RawValue<GitHost> gitHosts[] = {
    {GitHost::github, u"github"}, {GitHost::gitlab, u"gitlab"}, {GitHost::none, u"none"}};
constexpr RawValue<GitSettings::PullRequest> pullRequestModes[] = {{GitSettings::PullRequest::draft, u"draft"},
                                                                   {GitSettings::PullRequest::ready, u"ready"},
                                                                   {GitSettings::PullRequest::off, u"off"}};

} // namespace

QString gitHostRawValue(GitHost host)
{
    return rawValueText(gitHosts, host);
}

std::optional<GitHost> gitHostFromRawValue(const QString &raw)
{
    return rawValueCase(gitHosts, raw);
}

QString GitSettings::pullRequestRawValue(PullRequest mode)
{
    return rawValueText(pullRequestModes, mode);
}

std::optional<GitSettings::PullRequest> GitSettings::pullRequestFromRawValue(const QString &raw)
{
    return rawValueCase(pullRequestModes, raw);
}

namespace {

GitSettings::PullRequest readPullRequest(const JSONValue *value)
{
    using PR = GitSettings::PullRequest;
    if (!value)
        return PR::draft;
    switch (value->kind()) {
    case JSONValue::Kind::Bool:
    case JSONValue::Kind::Int:
        // A value without a boolean reading counts as true here, and true means draft; ready can
        // be had by name alone.
        return value->boolValue().value_or(true) ? PR::draft : PR::off;
    case JSONValue::Kind::String:
        // The boolean reading comes first, then the mode names in any letter case. An unknown word
        // such as "redy" ends as draft.
        if (const auto flag = value->boolValue())
            return *flag ? PR::draft : PR::off;
        return GitSettings::pullRequestFromRawValue(text::lower(value->toString())).value_or(PR::draft);
    default:
        return PR::draft;
    }
}

} // namespace

GitSettings GitSettings::parse(const JSONValue *gitBlock, bool declared, const std::optional<QString> &afterCreate)
{
    GitSettings settings;
    settings.declared = declared;
    // Both scripts are reduced to their command lines, so added comments, blank lines or
    // indentation still count as the stock script. No hook at all means managed, but an empty hook
    // differs from the stock script and means unmanaged.
    settings.manageWorkspace = !afterCreate || scriptCommandLines(*afterCreate) == scriptCommandLines(stockCloneScript());

    const ConfigSection git(gitBlock);
    if (const auto manage = git.boolean(QStringLiteral("manage_workspace")))
        settings.manageWorkspace = *manage;

    if (gitBlock) {
        settings.base = git.trimmedNonBlank(QStringLiteral("base"));
        settings.save = git.boolean(QStringLiteral("save")).value_or(true);
        settings.remote = git.trimmedNonBlank(QStringLiteral("remote")).value_or(QStringLiteral("origin"));
        // An unknown provider name leaves the field absent, which is not the same as
        // GitHost::none.
        if (const auto provider = git.text(QStringLiteral("provider")))
            settings.provider = gitHostFromRawValue(text::lower(*provider));
    }

    if (declared) {
        settings.pullRequest = readPullRequest(git.member(QStringLiteral("pull_request")));
        // Any mode but off forces a push, since `push` is read just when the mode is off: draft
        // with `push: false` still pushes, off with `push: false` does not.
        settings.push = settings.pullRequest != PullRequest::off || git.boolean(QStringLiteral("push")).value_or(true);
    } else {
        settings.pullRequest = PullRequest::off;
        settings.push = false;
    }
    return settings;
}

QString stockCloneScript()
{
    return QStringLiteral("git clone --quiet \"$RODUVIZE_WORKFLOW_DIR\" .\ngit checkout -b \"$RODUVIZE_ISSUE_BRANCH\"");
}

QString stockFetchScript()
{
    return QStringLiteral("git fetch --quiet origin || true");
}

QString scriptCommandLines(const QString &script)
{
    QStringList lines;
    for (const QStringView piece : QStringView(script).split(u'\n', Qt::SkipEmptyParts)) {
        // Trimming comes before the "#" test so that indented comments are dropped too.
        const QString line = text::trimmedHorizontal(piece);
        if (!line.isEmpty() && !line.startsWith(u'#'))
            lines.append(line);
    }
    return lines.join(u'\n');
}

const QSet<QString> &hostOnlyTokenNames()
{
    static const QSet<QString> names{QStringLiteral("CORVANE_GITHUB_TOKEN"), QStringLiteral("CORVANE_GITLAB_TOKEN"),
                                     QStringLiteral("CORVANE_CLOUDFLARE_TOKEN")};
    return names;
}

} // namespace corvane
