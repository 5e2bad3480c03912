/*
 * Carries actions and queries for one server project to the REST client of that server's
 * connection, naming the project by m_name where the call needs it. The connection is held weakly,
 * so each operation tests the pointer before it touches the client. Failures come back in three
 * ways: as an optional text from perform and removeWorkspace, as a RemoteResult, or as an empty
 * list where the return type has no room for an error. Only the two optional-text methods also
 * hand the error to the connection's handleError.
 */
#include "remote/RemoteProjectAdapter.h"

#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"

namespace corvane {

RemoteProjectAdapter::RemoteProjectAdapter(RemoteConnection *connection, QString remoteProjectName)
    : m_connection(connection)
    , m_name(std::move(remoteProjectName))
{
}

// The pointer test comes first because a QPointer turns null once its object is deleted. A
// connection that exists but has any status other than connected gives false too.
bool RemoteProjectAdapter::isConnected() const
{
    return m_connection && m_connection->status().kind == RemoteConnection::Status::Kind::connected;
}

bool RemoteProjectAdapter::canOperate() const
{
    return m_connection && m_connection->canOperate();
}

bool RemoteProjectAdapter::isAdmin() const
{
    return m_connection && m_connection->isAdmin();
}

// Maps the action's kind to one client call and waits for it. Returns nullopt on success and the
// error's description otherwise, so an empty optional is the good case here.
QCoro::Task<std::optional<QString>> RemoteProjectAdapter::perform(RemoteProjectAction action)
{
    // The pointer and the name are copied into the coroutine's frame. The connection or this
    // adapter may go while the call is awaited, and nothing after the wait reads a member of the
    // adapter.
    QPointer<RemoteConnection> connection = m_connection;
    if (!connection)
        co_return notConnectedText;
    RemoteClient &client = connection->client();
    const QString p = m_name;
    using K = RemoteProjectAction::Kind;
    // The create and refresh cases assign this only on failure, so a default RemoteDone has to
    // read as ok. A new case that forgets to assign it would report success.
    RemoteDone done;
    switch (action.kind) {
    case K::move: done = co_await client.setIssueState(p, action.issueId, action.state); break;
    case K::create: {
        // An action without a draft sends an empty IssueDraft instead of dereferencing an absent
        // optional. The created value is dropped; only its error matters here.
        const auto created = co_await client.createIssue(p, action.draft.value_or(IssueDraft{}));
        if (!created.ok())
            done = created.error();
        break;
    }
    case K::comment: done = co_await client.addComment(p, action.issueId, action.body); break;
    case K::dispatch: done = co_await client.dispatchIssue(p, action.issueId); break;
    // The only case that passes no project name: the run is addressed by the issue id alone.
    case K::stopRun: done = co_await client.stopRun(action.issueId); break;
    case K::resumeIssue: done = co_await client.resumeIssue(p, action.issueId); break;
    case K::releaseWaits: done = co_await client.releaseWaits(p, action.issueId); break;
    case K::runSignal: done = co_await client.runSignal(p, action.signal); break;
    case K::start: done = co_await client.projectCommand(p, QStringLiteral("start")); break;
    case K::stop: done = co_await client.projectCommand(p, QStringLiteral("stop")); break;
    case K::pause: done = co_await client.projectCommand(p, QStringLiteral("pause")); break;
    case K::resume: done = co_await client.projectCommand(p, QStringLiteral("resume")); break;
    // Goes through the generic send, with the project as a query parameter rather than as part of
    // the path.
    case K::refresh: {
        const QMap<QString, QString> query{{QStringLiteral("project"), p}};
        const auto sent = co_await client.send(QStringLiteral("POST"), QStringLiteral("/api/v1/refresh"), query);
        if (!sent.ok())
            done = sent.error();
        break;
    }
    }
    if (done.ok())
        co_return std::nullopt;
    // Tested again because the connection may have been deleted during the wait. The text is still
    // returned then, as done belongs to this frame.
    if (connection)
        connection->handleError(done.error());
    co_return done.error().description();
}

// Reads the issue and converts its "comments" array. A lost connection, a failed request and a
// missing or non-array member all give an empty list, so a caller can't tell an error from an
// issue without comments.
QCoro::Task<QList<BoardComment>> RemoteProjectAdapter::comments(QString issueId)
{
    if (!m_connection)
        co_return {};
    const auto detail = co_await m_connection->client().issue(m_name, issueId);
    if (!detail.ok())
        co_return {};
    const auto list = detail.value().lookup(QStringLiteral("comments"));
    if (!list || !list->isArray())
        co_return {};
    QList<BoardComment> out;
    // Taken once, so that all undated comments of one answer share the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const JSONValue &element : list->toArray()) {
        BoardComment comment;
        // The id is new on each call and doesn't come from the answer, so it can't be used to
        // match a comment between two reads.
        comment.id = QUuid::createUuid();
        comment.at = now;
        const auto text = [&](const char *key) {
            const auto member = element.lookup(QString::fromLatin1(key));
            return member ? member->stringValue().value_or(QString()) : QString();
        };
        comment.author = text("author");
        comment.body = text("body");
        // A missing, non-text or unparsable "at" leaves the comment in the list with the time of
        // this read.
        if (const auto at = element.lookup(QStringLiteral("at")); at && at->stringValue())
            comment.at = remoteDate(JSONValue(*at->stringValue())).value_or(now);
        out.append(comment);
    }
    co_return out;
}

QCoro::Task<std::optional<QString>> RemoteProjectAdapter::removeWorkspace(QString key)
{
    QPointer<RemoteConnection> connection = m_connection;
    if (!connection)
        co_return notConnectedText;
    const auto done = co_await connection->client().removeWorkspace(m_name, key);
    if (done.ok())
        co_return std::nullopt;
    // Same second look at the pointer as in perform: the connection may be gone after the wait.
    if (connection)
        connection->handleError(done.error());
    co_return done.error().description();
}

QCoro::Task<RemoteResult<QString>> RemoteProjectAdapter::saveWorkflow(QString text, QString baseVersion,
                                                                      std::optional<QString> totp)
{
    if (!m_connection)
        co_return RemoteError::network(notConnectedText);
    JSONValue::Object body{{QStringLiteral("text"), text}, {QStringLiteral("base_version"), baseVersion}};
    // Without a code the key is left out of the body, not sent as null.
    if (totp)
        body.emplace(QStringLiteral("totp"), *totp);
    // The name is encoded because a raw "/" in it would split it into two path segments and
    // address something else.
    const QString path = QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(m_name) + QStringLiteral("/workflow");
    const auto sent = co_await m_connection->client().send(QStringLiteral("PUT"), path, {}, JSONValue(body));
    if (!sent.ok())
        co_return sent.error();
    // The save has succeeded by now, so an answer without a readable version yields "" rather than
    // an error.
    const auto version = lenientJSON(sent.value()).lookup(QStringLiteral("version"));
    co_return version ? version->stringValue().value_or(QString()) : QString();
}

QCoro::Task<RemoteResult<QByteArray>> RemoteProjectAdapter::artifact(QUuid run, int index)
{
    if (!m_connection)
        co_return RemoteError::network(notConnectedText);
    const QString path = QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(m_name) + QStringLiteral("/runs/")
                         + run.toString(QUuid::WithoutBraces).toLower() + QStringLiteral("/artifacts/")
                         + QString::number(index);
    co_return co_await m_connection->client().send(QStringLiteral("GET"), path);
}

QCoro::Task<QList<WorkspaceSummary>> RemoteProjectAdapter::workspaces()
{
    if (!m_connection)
        co_return {};
    const auto listed = co_await m_connection->client().workspaces(m_name);
    co_return listed.ok() ? listed.value() : QList<WorkspaceSummary>{};
}

QCoro::Task<RemoteResult<QList<TranscriptItem>>> RemoteProjectAdapter::runTranscript(QUuid run)
{
    if (!m_connection)
        co_return RemoteError::network(notConnectedText);
    co_return co_await m_connection->client().runTranscript(m_name, run);
}

// Connection state and role are tested now, the existence of the connection once more when the
// opener is called. A role that changes in between isn't noticed by the opener itself.
std::optional<RemoteProjectAdapter::ExecOpener> RemoteProjectAdapter::execOpener(const QString &runningEntryId) const
{
    if (!isConnected() || !m_connection->canOperate())
        return std::nullopt;
    // The client outlives no connection; the opener checks it is still there when called.
    QPointer<RemoteConnection> connection = m_connection;
    // Captured by value, as the opener can be kept longer than this adapter.
    const QString name = m_name;
    return ExecOpener([connection, name, runningEntryId](JSONValue start, RemoteClient::ByteSink onBytes)
                          -> RemoteResult<std::shared_ptr<CloudflareProcess>> {
        if (!connection)
            return RemoteError::network(notConnectedText);
        return connection->client().openExec(name, runningEntryId, std::move(start), std::move(onBytes));
    });
}

} // namespace corvane
