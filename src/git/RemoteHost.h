#pragma once

#include "workflow/GitSettings.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace corvane {

// What a remote URL says about where it lives. URLs with a scheme (https, ssh, http) are parsed
// as URLs; anything else is read in the scp-like form user@host:path.

// The remote's host name in lower case, or nothing (a local path, host:path without a user).
std::optional<QString> remoteHost(const QString &remoteURL);

// github for GitHub's public host and the extra hosts (lower case), gitlab for GitLab's public
// host and hosts with a gitlab label in front or inside, else none.
GitHost remoteHostKind(const QString &remoteURL, const QSet<QString> &extraGitHubHosts);

// Not empty, no leading "-", only ASCII letters, digits, ".", "_" and "-".
bool isSafeRepositoryComponent(QStringView component);

// A GitHub repository named by a remote URL.
struct GitHubRepository
{
    QString host; // lower case
    QString owner;
    QString name;

    // https:// or ssh:// URLs and the scp-like form on a GitHub host, with exactly owner and
    // name as the path (".git" dropped once); nothing otherwise.
    static std::optional<GitHubRepository> fromRemote(const QString &remoteURL, const QSet<QString> &extraGitHubHosts);

    // owner/name on GitHub's public host, host/owner/name on any other.
    QString repoArgument() const;

    friend bool operator==(const GitHubRepository &, const GitHubRepository &) = default;
};

} // namespace corvane
