/*
 * Reads a git remote as a host and a path, then decides from them what kind of host it is and
 * whether it names an owner/name repository on a GitHub host. The text is trimmed first, and its
 * prefix chooses between the URL parser and the scp-like reading. Both readings give the host in
 * lower case and the comparisons are exact, so extra hosts must be passed in lower case. No state
 * is kept between calls.
 */
#include "git/RemoteHost.h"

#include "model/Text.h"

#include <QUrl>

namespace corvane {

namespace {

const QString gitHubHost = QStringLiteral("github.com");
const QString gitLabHost = QStringLiteral("gitlab.com");

struct HostAndPath
{
    QString host;
    QString path;
};

// user@host:path, with the at sign before the first colon.
std::optional<HostAndPath> scpLike(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (at < 0 || colon < 0 || at > colon)
        return std::nullopt;
    return HostAndPath{text.mid(at + 1, colon - at - 1).toLower(), text.mid(colon + 1)};
}

std::optional<HostAndPath> parsedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return HostAndPath{url.host().toLower(), url.path()};
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> remoteHost(const QString &remoteURL)
{
    const QString text = text::trimmed(remoteURL);
    const auto parts = startsWithAny(text, {"https://", "ssh://", "http://"}) ? parsedURL(text) : scpLike(text);
    if (!parts)
        return std::nullopt;
    return parts->host;
}

GitHost remoteHostKind(const QString &remoteURL, const QSet<QString> &extraGitHubHosts)
{
    const auto host = remoteHost(remoteURL);
    if (!host)
        return GitHost::none;
    if (*host == gitHubHost || extraGitHubHosts.contains(*host))
        return GitHost::github;
    // "gitlab.example.org" and "code.gitlab.example.org" match, "mygitlab.example.org" doesn't.
    // The extra GitHub hosts were tested before, so a host listed there is github whatever its
    // name.
    if (*host == gitLabHost || host->startsWith(QLatin1String("gitlab.")) || host->contains(QLatin1String(".gitlab.")))
        return GitHost::gitlab;
    return GitHost::none;
}

bool isSafeRepositoryComponent(QStringView component)
{
    if (component.isEmpty() || component.startsWith(QLatin1Char('-')))
        return false;
    for (QChar c : component) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                             || u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<GitHubRepository> GitHubRepository::fromRemote(const QString &remoteURL,
                                                             const QSet<QString> &extraGitHubHosts)
{
    const QString text = text::trimmed(remoteURL);
    // Plain http is never a repository here: it falls to the scp-like reading, which fails.
    const auto parts = startsWithAny(text, {"https://", "ssh://"}) ? parsedURL(text) : scpLike(text);
    if (!parts || (parts->host != gitHubHost && !extraGitHubHosts.contains(parts->host)))
        return std::nullopt;
    QString path = parts->path;
    if (path.endsWith(QLatin1String(".git")))
        path.chop(4);
    // Skipping empty parts absorbs the leading slash of URL paths: "/acme/tool" and "acme/tool"
    // both give two pieces, while "acme/group/tool" gives three and is refused.
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() != 2 || !isSafeRepositoryComponent(pieces[0]) || !isSafeRepositoryComponent(pieces[1]))
        return std::nullopt;
    return GitHubRepository{parts->host, pieces[0], pieces[1]};
}

QString GitHubRepository::repoArgument() const
{
    const QString ownerAndName = owner + QLatin1Char('/') + name;
    return host == gitHubHost ? ownerAndName : host + QLatin1Char('/') + ownerAndName;
}

} // namespace corvane
