// Publishing a task branch: save, count, push and hand over to the pull or merge request step.
#include "git/GitDelivery.h"

#include "git/GitArguments.h"
#include "git/GitNames.h"
#include "git/RemoteHost.h"
#include "model/Text.h"

#include <QRegularExpression>

namespace corvane {

namespace {

using PublishOutcome = GitDelivery::PublishOutcome;
using SaveOutcome = GitDelivery::SaveOutcome;

// Bounds only the subjects listed in the request body; the true number of commits comes from
// rev-list.
constexpr int commitListLimit = 30;

// "hash<TAB>subject" lines as git log prints them; lines missing either piece are dropped.
QList<CommitLine> commitLines(const QString &output)
{
    QList<CommitLine> commits;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Leading tabs are stepped over, so the hash begins at the first other character.
        qsizetype start = 0;
        while (start < line.size() && line.at(start) == QLatin1Char('\t'))
            ++start;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'), start);
        // The first tab after the hash splits the line, so "a1b2<TAB>Fix<TAB>x" keeps "Fix<TAB>x"
        // as its subject, while "a1b2<TAB>" has an empty subject and is dropped.
        if (tab < 0 || tab == start || tab + 1 == line.size())
            continue;
        commits.append(CommitLine{line.mid(start, tab - start), line.mid(tab + 1)});
    }
    return commits;
}

// The credentials are `-c` options of git itself, so they must stand before the word push.
// --no-verify keeps the repository's pre-push hook from running.
QStringList pushArguments(const QStringList &credentials, const QStringList &options, const QString &remote,
                          const QString &branch)
{
    QStringList arguments = credentials;
    arguments << QStringLiteral("push") << QStringLiteral("--porcelain") << QStringLiteral("--no-verify");
    for (const QString &option : options)
        arguments << QStringLiteral("--push-option=") + option;
    // Both sides are spelled as full refs, so a tag of the same name cannot make the push
    // ambiguous. No leading + is given, so git refuses an update that would drop commits of the
    // remote branch.
    const QString ref = QStringLiteral("refs/heads/") + branch;
    arguments << remote << ref + QLatin1Char(':') + ref;
    return arguments;
}

PublishOutcome rejectedPush(const ShellResult &result, const QString &remote, const QString &branch)
{
    // With --porcelain the ref's status goes to stdout while hints and errors go to stderr, so
    // both are searched. A server hook's refusal reads "[remote rejected]", which does not contain
    // "[rejected]", and normally ends in the general message below.
    const QString output = result.stdout + result.stderr;
    if (output.contains(QLatin1String("non-fast-forward")) || output.contains(QLatin1String("fetch first"))
        || output.contains(QLatin1String("[rejected]")))
        return PublishOutcome::failed(remote + QLatin1Char('/') + branch
                                      + QStringLiteral(" has commits Plindor didn't make; not force-pushing"));
    return PublishOutcome::failed(QStringLiteral("git push failed: ") + oneLine(failureDetail(result)));
}

std::optional<QString> mergeRequestLink(const ShellResult &pushed)
{
    // The number at the end is required, so a link to ".../-/merge_requests/new" does not count as
    // an opened request. The newline between the two streams keeps a link that ends stdout from
    // running into stderr.
    static const QRegularExpression link(QStringLiteral("https?://[^\\s]+/-/merge_requests/[0-9]+"));
    const QRegularExpressionMatch match = link.match(pushed.stdout + QLatin1Char('\n') + pushed.stderr);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured();
}

// A case pattern of the shell that matches `host` whatever the letter case: git passes the
// host as the URL wrote it.
QString anyCasePattern(const QString &host)
{
    // For example "a-1.b" gives "[aA]-1.[bB]"; digits, dots and hyphens stand for themselves in a
    // case pattern.
    QString pattern;
    for (QChar c : host)
        pattern += c.isLetter() ? QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
    return pattern;
}

// Uppercase letters, a colon with a port and an empty name are refused, as is whatever the shell
// would treat specially, since the name becomes part of a script.
bool isPlainHostName(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-'))
            return false;
    }
    return true;
}

// Parameters are taken by value because the coroutine uses them after suspending, when the
// caller's objects may be gone. Each step either ends with an outcome or lets the next one run,
// and nothing is pushed before the save has succeeded.
QCoro::Task<PublishOutcome> publishBranch(GitDelivery self, QString workspace, Issue issue,
                                          std::optional<QString> summary, std::optional<QString> knownReviewLink)
{
    const SaveOutcome saved = co_await self.saveTaskBranch(workspace, issue);
    switch (saved.kind) {
    case SaveOutcome::Kind::saved:
        break;
    case SaveOutcome::Kind::nothingToSave:
        co_return PublishOutcome::skipped(saved.text);
    case SaveOutcome::Kind::diverged:
        co_return PublishOutcome::failed(saved.branch + QStringLiteral(" diverged from the saved copy (kept as ") + saved.ref
                                         + QStringLiteral("); resolve it manually"));
    case SaveOutcome::Kind::failed:
        co_return PublishOutcome::failed(saved.text);
    }
    // The branch name comes from the save, so the push sends the branch that was actually
    // recorded.
    const QString branch = saved.branch;
    const QString headRef = QStringLiteral("refs/heads/") + branch;

    const auto top = co_await self.repositoryTopLevel();
    if (!top)
        co_return PublishOutcome::skipped(QStringLiteral("project is not a git repository"));
    const QString repository = *top;
    const QString base = co_await self.resolveBaseBranch(repository);
    const QString remote = self.settings.remote;

    // Commits already on the remote's base are not the task's, even when the local base lacks them.
    const QString remoteBase = QStringLiteral("refs/remotes/%1/%2").arg(remote, base);
    const auto remoteBaseCommit = co_await self.resolveCommit(remoteBase, repository);
    const QString baseRef = remoteBaseCommit ? remoteBase : QStringLiteral("refs/heads/") + base;
    const QString range = baseRef + QStringLiteral("..") + headRef;

    // The range counts what the branch reaches and the base does not: with 5 commits on the branch
    // of which 2 are in the base, the count is 3.
    const ShellResult counted = co_await self.runGit(argumentList("rev-list", "--count", range), repository,
                                                     self.timeouts.query);
    // A count that could not be made is not "nothing to publish".
    if (!commandSucceeded(counted))
        co_return PublishOutcome::failed(QStringLiteral("git rev-list failed: ") + failureLine(counted));
    const auto total = text::parseSignedDecimal(text::trimmed(counted.stdout));
    if (!total || *total <= 0)
        co_return PublishOutcome::skipped(branch + QStringLiteral(" has no commits beyond ") + base);

    // Tested after the count, so a branch without commits of its own is reported as skipped even
    // when pushing is off.
    if (!self.settings.push)
        co_return PublishOutcome::savedOnly(branch);

    // Merges are left out here but included in the total: 5 commits of which 2 are merges give a
    // list of 3 beside a total of 5.
    const ShellResult listed = co_await self.runGit(
        argumentList("log", "--no-merges", "--format=%h%x09%s", "-n", QString::number(commitListLimit), range),
        repository, self.timeouts.query);
    const QString body = self.pullRequestBody(issue, branch, summary, commitLines(listed.stdout), *total);

    // Checked before the name is handed to git as an argument of its own, here and in the push.
    if (!isSafeRemoteName(remote))
        co_return PublishOutcome::failed(QStringLiteral("invalid remote name \"%1\"").arg(remote));
    const ShellResult remoteQuery = co_await self.runGit(argumentList("remote", "get-url", remote), repository,
                                                         self.timeouts.lookup);
    const QString remoteURL = text::trimmed(remoteQuery.stdout);
    if (!commandSucceeded(remoteQuery) || remoteURL.isEmpty())
        co_return PublishOutcome::skipped(QStringLiteral("the project repo has no \"%1\" remote").arg(remote));

    QSet<QString> extraGitHubHosts;
    if (self.environment.contains(QStringLiteral("GH_HOST")))
        extraGitHubHosts.insert(self.environment.value(QStringLiteral("GH_HOST")).toLower());
    // A configured provider wins over what the URL suggests, which lets a self-hosted server be
    // treated as GitHub or GitLab.
    const GitHost kind = self.settings.provider ? *self.settings.provider : remoteHostKind(remoteURL, extraGitHubHosts);
    const QStringList credentials = self.pushCredentialArguments(remoteURL, kind);
    const bool wantsReview = self.settings.pullRequest != GitSettings::PullRequest::off;
    // Only GitLab opens its request through the push itself; for GitHub the list stays empty and
    // the request is opened after the push.
    QStringList options;
    if (kind == GitHost::gitlab && wantsReview)
        options = self.mergeRequestPushOptions(issue, base, body);

    const ShellResult pushed = co_await self.runGit(pushArguments(credentials, options, remote, branch), repository,
                                                    self.timeouts.transfer);
    if (!commandSucceeded(pushed)) {
        // A second push is worth trying only if options were sent and the output complains about
        // them; other failures are reported at once.
        if (options.isEmpty() || !(pushed.stdout + pushed.stderr).contains(QLatin1String("push options")))
            co_return rejectedPush(pushed, remote, branch);
        // The server refused the options; the branch still goes up, without a merge request.
        const QStringList plainPush = pushArguments(credentials, QStringList(), remote, branch);
        const ShellResult again = co_await self.runGit(plainPush, repository, self.timeouts.transfer);
        if (!commandSucceeded(again))
            co_return rejectedPush(again, remote, branch);
        co_return PublishOutcome::pushed(
            branch, QStringLiteral("the server doesn't accept merge-request push options; open the MR in GitLab"));
    }

    if (!wantsReview)
        co_return PublishOutcome::pushed(branch);
    switch (kind) {
    case GitHost::github: {
        auto opening = self.openGitHubPullRequest(issue, branch, base, body, remoteURL, repository, extraGitHubHosts);
        co_return co_await opening;
    }
    case GitHost::gitlab: {
        // The link is read from the output of the push that carried the options. In the result
        // below, the comparison also holds when no link was known before, so a first request
        // counts as new.
        const auto link = mergeRequestLink(pushed);
        if (!link)
            co_return PublishOutcome::pushed(branch, QStringLiteral("GitLab didn't return a merge request link"));
        co_await self.updateMergeRequestDescription(*link, body, repository, remoteURL);
        // GitLab names the merge request on every push, also one opened by an earlier hand-off.
        co_return PublishOutcome::pullRequest(*link, knownReviewLink != *link, branch);
    }
    case GitHost::none:
        break;
    }
    co_return PublishOutcome::pushed(branch, QStringLiteral("remote isn't GitHub or GitLab; open the pull request there"));
}

} // namespace

// Not a coroutine itself: it passes a copy of this object on, so the returned task does not depend
// on the original staying alive.
QCoro::Task<GitDelivery::PublishOutcome> GitDelivery::publish(QString workspace, Issue issue,
                                                              std::optional<QString> summary,
                                                              std::optional<QString> knownReviewLink) const
{
    return publishBranch(*this, std::move(workspace), std::move(issue), std::move(summary), std::move(knownReviewLink));
}

QStringList GitDelivery::pushCredentialArguments(const QString &remoteURL, GitHost host) const
{
    // Other URLs, such as ssh ones, get no arguments, and git authenticates as it is configured
    // to.
    if (!remoteURL.startsWith(QLatin1String("https://")))
        return {};
    QString user;
    QString variable;
    switch (host) {
    case GitHost::github:
        user = QStringLiteral("x-access-token");
        variable = QStringLiteral("GH_TOKEN");
        break;
    case GitHost::gitlab:
        user = QStringLiteral("oauth2");
        variable = QStringLiteral("GITLAB_TOKEN");
        break;
    case GitHost::none:
        return {};
    }
    // Only the variable's name goes into the helper; the shell that git starts expands it, so the
    // token does not appear among the arguments.
    if (environment.value(variable).isEmpty())
        return {};
    // The host is written into the helper's text, so only a plain host name qualifies; the
    // helper answers only when git asks for that host (any port), never for a redirect target.
    const auto expected = remoteHost(remoteURL);
    if (!expected || !isPlainHostName(*expected))
        return {};
    // Git runs a helper starting with ! in a shell and appends the operation, so anything but get
    // returns silently. The loop reads git's lines up to an empty one and keeps the host;
    // `${h%%:*}` cuts the port, so "host=Example.com:8443" is compared as "Example.com". All three
    // values are filled in by one arg call, so a value is not scanned for further markers.
    const QString helper =
        QStringLiteral("!f() { test \"$1\" = get || return 0; h=; "
                       "while IFS= read -r l && test -n \"$l\"; do case \"$l\" in host=*) h=${l#host=};; esac; done; "
                       "case \"${h%%:*}\" in %1) ;; *) return 0;; esac; "
                       "printf 'username=%s\\npassword=%s\\n' %2 \"$%3\"; }; f")
            .arg(anyCasePattern(*expected), user, variable);
    // The empty helper comes first because it clears the helpers gathered from the configuration;
    // without it those would be asked before this one and could also store the token.
    return {QStringLiteral("-c"), QStringLiteral("credential.helper="), QStringLiteral("-c"),
            QStringLiteral("credential.helper=") + helper};
}

} // namespace corvane
