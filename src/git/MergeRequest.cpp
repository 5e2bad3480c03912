// Writing the full description onto the merge request that a push to GitLab named.
#include "git/GitDelivery.h"

#include "git/GitArguments.h"
#include "git/RemoteHost.h"
#include "model/Text.h"
#include "platform/DeleteLater.h"
#include "process/ChildEnvironment.h"
#include "process/Run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

namespace corvane {

namespace {

// Divides a GitLab link into the project path before it and the merge request number after it.
const QString marker = QStringLiteral("/-/merge_requests/");

struct MergeRequestRef
{
    QString host;
    QString projectPath; // group/sub/app
    // The number within the project, as it appears in the link.
    qint64 iid = 0;
};

// The path goes into an API address and a glab argument, so only ASCII letters, digits and ". _ -
// /" pass. An empty path passes as well, which is why parseLink tests for that itself.
bool isSafeProjectPath(const QString &path)
{
    for (QChar c : path) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                             || u == '_' || u == '-' || u == '/';
        if (!allowed)
            return false;
    }
    return true;
}

// https://host/group/sub/app/-/merge_requests/42; nothing for any other shape.
std::optional<MergeRequestRef> parseLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // Decoded before it is checked, so the character test sees the real characters and
    // updateOverRest can encode the path exactly once.
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype at = path.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const auto iid = text::parseSignedDecimal(QStringView(path).mid(at + marker.size()));
    // In "/group/app/-/merge_requests/42" the marker is found at 10 and the leading slash moves
    // start to 1, which leaves "group/app" as the project.
    qsizetype start = 0;
    while (start < at && path.at(start) == QLatin1Char('/'))
        ++start;
    const QString project = path.mid(start, at - start);
    if (!iid || project.isEmpty() || !isSafeProjectPath(project))
        return std::nullopt;
    return MergeRequestRef{url.host(), project, *iid};
}

// Built as a JSON object so that quotes, backslashes and line breaks in the description are
// escaped.
QByteArray descriptionPayload(const QString &description)
{
    QJsonObject object;
    object.insert(QStringLiteral("description"), description);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The log callback is optional, so it is tested before each call.
void writeMergeRequestLog(const GitDelivery &self, LogLevel level, const QString &message)
{
    if (self.log)
        self.log(level, message);
}

// The HTTP status of one PUT, 0 when no HTTP response came back.
QCoro::Task<int> putDescription(QUrl url, QByteArray token, QByteArray payload, qint64 timeoutMs)
{
    // The coroutine ends inside the reply's finished signal: the manager, which owns the reply,
    // and the reply go to the event loop rather than being destroyed under that signal.
    DeleteLaterPtr<QNetworkAccessManager> manager(new QNetworkAccessManager);
    // A redirect must not carry the token anywhere; it simply counts as a failed update.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    // The request is aborted when no data moves for this long, so a silent server cannot keep the
    // coroutine suspended forever.
    request.setTransferTimeout(int(timeoutMs));
    request.setRawHeader("PRIVATE-TOKEN", token);
    request.setRawHeader("Content-Type", "application/json");
    // Declared after the manager, so it is released first on the way out, ahead of the manager
    // that owns it.
    DeleteLaterPtr<QNetworkReply> reply(manager->put(request, payload));
    co_await reply.get();
    // An HTTP error such as 404 still returns its own code; a refused connection leaves the
    // attribute unset and gives 0.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    co_return status.isValid() ? status.toInt() : 0;
}

// The parameters are taken by value so that the coroutine frame keeps its own copies while the
// request is under way.
QCoro::Task<> updateOverRest(GitDelivery self, MergeRequestRef target, QString description, QString token,
                             QString remoteURL)
{
    // The token belongs to the configured remote's server; a link printed by that server that
    // names another host does not get it.
    const auto expected = remoteHost(remoteURL);
    // An absent expected host compares unequal to any string, so a remote without a recognised
    // host is skipped as well.
    if (expected != target.host.toLower()) {
        writeMergeRequestLog(self, LogLevel::Warning,
                 QStringLiteral("action=gitlab_mr_description outcome=skipped reason=the merge request link is on %1, "
                                "not on the remote's host %2")
                     .arg(target.host, expected.value_or(QStringLiteral("(none)"))));
        co_return;
    }
    // GitLab expects the project path as a single segment of the address, so its slashes are
    // encoded too: "group/sub/app" becomes "group%2Fsub%2Fapp".
    QByteArray encoded = QUrl::toPercentEncoding(target.projectPath, QByteArray(), QByteArrayLiteral("~"));
    QUrl url;
    // Scheme and port come from the settings; only the host is taken from the link, after the
    // comparison above.
    url.setScheme(self.gitLabApi.scheme);
    url.setHost(target.host);
    url.setPort(self.gitLabApi.port);
    // StrictMode keeps the "%2F" sequences as they are. The default mode would encode the percent
    // sign again and send "%252F".
    url.setPath(QStringLiteral("/api/v4/projects/") + QString::fromLatin1(encoded) + QStringLiteral("/merge_requests/")
                    + QString::number(target.iid),
                QUrl::StrictMode);
    if (!url.isValid())
        co_return;

    const int status = co_await putDescription(url, token.toUtf8(), descriptionPayload(description),
                                               self.timeouts.restRequest);
    // A redirect is not followed, so its 3xx status is logged as failed, as is 0 for no response.
    const bool completed = status == 200;
    writeMergeRequestLog(self, completed ? LogLevel::Info : LogLevel::Warning,
             QStringLiteral("action=gitlab_mr_description outcome=%1 status=%2")
                 .arg(completed ? QStringLiteral("completed") : QStringLiteral("failed"))
                 .arg(status));
}

// The way taken when no token is set, leaving the login to glab. Without glab the description
// stays as the push left it.
QCoro::Task<> updateWithGlab(GitDelivery self, MergeRequestRef target, QString description, QString repository)
{
    const auto glab = findExecutable(QStringLiteral("glab"), self.environment);
    if (!glab)
        co_return;
    QMap<QString, QString> env = self.environment;
    // Nobody is there to answer a prompt, and colour codes or update notices would clutter the
    // output that failureLine reads.
    env.insert(QStringLiteral("GLAB_NO_PROMPT"), QStringLiteral("1"));
    env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("GLAB_CHECK_UPDATE"), QStringLiteral("false"));
    // The host is part of --repo, so glab does not have to work out the server from the folder it
    // runs in. The description travels as one argument and needs no quoting.
    const QStringList arguments = argumentList("mr", "update", QString::number(target.iid), "--repo",
                                               target.host + QLatin1Char('/') + target.projectPath, "--description",
                                               description);
    const ShellResult result = co_await run(*glab, arguments, repository, env, std::nullopt, self.timeouts.query);
    if (commandSucceeded(result)) {
        writeMergeRequestLog(self, LogLevel::Info, QStringLiteral("action=gitlab_mr_description outcome=completed via=glab"));
        co_return;
    }
    writeMergeRequestLog(self, LogLevel::Warning,
             QStringLiteral("action=gitlab_mr_description outcome=failed via=glab reason=") + failureLine(result));
}

QCoro::Task<> updateDescription(GitDelivery self, QString link, QString description, QString repository,
                                QString remoteURL)
{
    // A link of another shape ends the update quietly.
    const auto target = parseLink(link);
    if (!target)
        co_return;
    const QString token = self.environment.value(QStringLiteral("GITLAB_TOKEN"));
    // A blank token counts as unset. Once a token is there the REST path is final: a failure or a
    // skipped host does not fall back to glab.
    if (!text::isBlank(token)) {
        auto rest = updateOverRest(self, *target, description, token, remoteURL);
        co_await rest;
        co_return;
    }
    auto glab = updateWithGlab(self, *target, description, repository);
    co_await glab;
}

} // namespace

QCoro::Task<> GitDelivery::updateMergeRequestDescription(QString link, QString description, QString repository,
                                                         QString remoteURL) const
{
    // Passing *this copies the GitDelivery into the coroutine's parameters, so the caller's object
    // may go away while the update runs. Were this method a coroutine itself, its frame would hold
    // only the pointer.
    return updateDescription(*this, std::move(link), std::move(description), std::move(repository),
                             std::move(remoteURL));
}

} // namespace corvane
