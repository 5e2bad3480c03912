// Finding or opening the GitHub pull request of a pushed task branch with gh.
#include "git/GitDelivery.h"

#include "git/GitArguments.h"
#include "git/RemoteHost.h"
#include "model/JSONValue.h"
#include "model/Text.h"
#include "process/ChildEnvironment.h"
#include "process/Run.h"

#include <QFile>
#include <QSaveFile>

namespace corvane {

namespace {

using PublishOutcome = GitDelivery::PublishOutcome;

// Counted in graphemes, so the cut does not split a combined character.
constexpr qsizetype titleLimit = 200;

// The url of the first pull request in gh's JSON listing.
std::optional<QString> listedPullRequest(const ShellResult &listed)
{
    // A failed listing looks the same as an empty one, so openPullRequest goes on to create the
    // pull request and reports whatever gh says then.
    if (!commandSucceeded(listed))
        return std::nullopt;
    const auto json = JSONValue::parse(QStringView(listed.stdout));
    // gh prints an empty array when no pull request matches, and first() must not be called on
    // that.
    if (!json || !json->isArray() || json->toArray().isEmpty())
        return std::nullopt;
    const auto url = json->toArray().first().lookup(QStringLiteral("url"));
    if (!url)
        return std::nullopt;
    return url->stringValue();
}

// The body file, owner-only; gives the reason when it cannot be written.
std::optional<QString> writeBody(const QString &path, const QString &body)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no partial body. The result is reversed from the usual: a value is the problem, and
    // nothing means success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body.toUtf8()) < 0 || !file.commit())
        return file.errorString();
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("cannot set the permissions of ") + path;
    return std::nullopt;
}

// gh never asks, never checks for updates and prints no colours or spinners.
QMap<QString, QString> ghEnvironment(QMap<QString, QString> env)
{
    // insert replaces, so these settings win over values already in the environment.
    for (const char *name : {"GH_PROMPT_DISABLED", "GH_NO_UPDATE_NOTIFIER", "NO_COLOR", "GH_SPINNER_DISABLED"})
        env.insert(QString::fromLatin1(name), QStringLiteral("1"));
    return env;
}

std::optional<QString> lastURLLine(const QString &output)
{
    std::optional<QString> found;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = text::trimmed(line);
        if (trimmed.startsWith(QLatin1String("https://")))
            found = trimmed;
    }
    return found;
}

QCoro::Task<PublishOutcome> openPullRequest(GitDelivery self, Issue issue, QString branch, QString base, QString body,
                                            QString remoteURL, QString repository, QSet<QString> extraGitHubHosts)
{
    const auto gh = findExecutable(QStringLiteral("gh"), self.environment);
    // The branch is already pushed by now, so a missing gh or an unreadable remote is reported as
    // pushed with a hint, not as failed.
    if (!gh)
        co_return PublishOutcome::pushed(branch, QStringLiteral("install the GitHub CLI (gh) to open PRs"));
    const auto repo = GitHubRepository::fromRemote(remoteURL, extraGitHubHosts);
    if (!repo)
        co_return PublishOutcome::pushed(branch, QStringLiteral("couldn't parse the GitHub repository from the remote URL"));

    const QMap<QString, QString> env = ghEnvironment(self.environment);
    // Looked up first because gh refuses to open a second pull request for the same branch. Closed
    // and merged ones do not count, and one result is enough since only the first is read.
    const QStringList list = argumentList("pr", "list", "--repo", repo->repoArgument(), "--head", branch, "--state",
                                          "open", "--json", "url", "--limit", "1");
    const ShellResult listed = co_await run(*gh, list, repository, env, std::nullopt, self.timeouts.query);
    // The flag is false for a pull request that was found and true below for one just opened.
    if (const auto open = listedPullRequest(listed))
        co_return PublishOutcome::pullRequest(*open, false, branch);

    // No guard object removes this folder, so every exit from here on has to do it; a new
    // co_return before the removal below would leave it behind.
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return PublishOutcome::failed(QStringLiteral("could not create a scratch directory"));
    const QString bodyFile = *scratch + QStringLiteral("/body.md");
    if (const auto problem = writeBody(bodyFile, body)) {
        GitDelivery::removeScratchDirectory(*scratch);
        co_return PublishOutcome::failed(QStringLiteral("could not write the PR body: ") + *problem);
    }

    // Redacted before it is cut: a secret split at the limit might no longer be recognised, and
    // part of it would end up in the title.
    const QString title = text::graphemePrefix(oneLine(self.redactor.redact(issue.identifier + QStringLiteral(": ") + issue.title)),
                                               titleLimit);
    // The body goes through a file, so its length does not count against the system's limit on
    // arguments.
    QStringList create = argumentList("pr", "create", "--repo", repo->repoArgument(), "--head", branch, "--base", base,
                                      "--title", title, "--body-file", bodyFile);
    if (self.settings.pullRequest == GitSettings::PullRequest::draft)
        create << QStringLiteral("--draft");
    const ShellResult created = co_await run(*gh, create, repository, env, std::nullopt, self.timeouts.openPullRequest);
    // gh has finished reading the body, and removing the folder before the result is examined
    // covers success and failure alike.
    GitDelivery::removeScratchDirectory(*scratch);

    // Success without an https line also ends in the failure below, since there is no address to
    // return.
    if (commandSucceeded(created)) {
        if (const auto url = lastURLLine(created.stdout))
            co_return PublishOutcome::pullRequest(*url, true, branch);
    }
    co_return PublishOutcome::failed(QStringLiteral("gh pr create failed: ") + failureLine(created));
}

} // namespace

QCoro::Task<GitDelivery::PublishOutcome> GitDelivery::openGitHubPullRequest(Issue issue, QString branch, QString base,
                                                                            QString body, QString remoteURL,
                                                                            QString repository,
                                                                            QSet<QString> extraGitHubHosts) const
{
    // The coroutine receives a copy of *this and so does not depend on the caller's object while
    // gh runs.
    return openPullRequest(*this, std::move(issue), std::move(branch), std::move(base), std::move(body),
                           std::move(remoteURL), std::move(repository), std::move(extraGitHubHosts));
}

} // namespace corvane
