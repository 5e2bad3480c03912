#pragma once

#include "model/JSONValue.h"

#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

enum class GitHost { github, gitlab, none };
QString gitHostRawValue(GitHost host);
// Exact, case-sensitive match of "github", "gitlab" or "none".
std::optional<GitHost> gitHostFromRawValue(const QString &raw);

// The `git:` block: how task branches are made, saved, pushed and proposed.
struct GitSettings
{
    enum class PullRequest { draft, ready, off };
    static QString pullRequestRawValue(PullRequest mode);
    // Exact, case-sensitive match of "draft", "ready" or "off".
    static std::optional<PullRequest> pullRequestFromRawValue(const QString &raw);
    static QList<PullRequest> allPullRequestModes() { return {PullRequest::draft, PullRequest::ready, PullRequest::off}; }

    bool declared = false;        // the front matter has a `git` key at all
    bool manageWorkspace = true;  // delivery clones and refreshes the workspace itself
    std::optional<QString> base;
    bool save = true;
    bool push = false;
    QString remote = QStringLiteral("origin");
    PullRequest pullRequest = PullRequest::off;
    std::optional<GitHost> provider;

    // Never fails; values of the wrong kind take their defaults. `afterCreate` is the
    // `hooks.after_create` script: a project whose hook is the stock clone script (or has no
    // hook) gets a managed workspace unless `manage_workspace` says otherwise.
    static GitSettings parse(const JSONValue *gitBlock, bool declared, const std::optional<QString> &afterCreate);

    friend bool operator==(const GitSettings &, const GitSettings &) = default;
};

// The clone script that older generated workflows put into `hooks.after_create`.
QString stockCloneScript();
// The fetch script that older generated workflows put into `hooks.before_run`.
QString stockFetchScript();

// A script's command lines: split at line feeds, each line trimmed of spaces and tabs, empty
// lines and "#" comment lines dropped, joined with single line feeds. Two scripts with equal
// command lines count as the same script.
QString scriptCommandLines(const QString &script);

// Token variables that only the application itself uses (git delivery, the sandbox bridge)
// and that never reach an agent.
const QSet<QString> &hostOnlyTokenNames();

} // namespace corvane
