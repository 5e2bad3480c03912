/*
 * Talks to a remote server over HTTP and WebSocket on behalf of one signed-in user. The API calls
 * build an encoded path and a JSON body, pass them through send(), and turn the bytes that come
 * back into a strict value, a lenient value or a bare success. A shared state object holds the
 * session token, the network session and the lists of open replies and exec channels, and it
 * outlives the client for as long as a suspended call holds it. login() stores the token that
 * later calls are signed with, and logout() or an "unauthenticated" answer drops it. Exec channels
 * bypass send() but apply the same path, token and certificate checks.
 */
#include "remote/RemoteClient.h"

#include "model/DateCoding.h"
#include "platform/DeleteLater.h"
#include "remote/RemoteFormats.h"
#include "sandbox/cloudflare/CloudflareProcess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>
#include <qcoro/qcoronetworkreply.h>

#include <mutex>

namespace corvane {

// Held through a shared_ptr that coroutines copy before they suspend, so a call that resumes after
// the client is destroyed still finds its session, trust and token.
struct RemoteClient::Shared
{
    RemoteServer server;
    // Declared before the session and so destroyed after it, and exec channels keep their own
    // reference to it.
    std::shared_ptr<PinnedTrust> trust;
    QNetworkAccessManager session;
    mutable std::mutex lock; // guards token
    std::optional<QString> token;
    // Lies outside the lock. The network session and its replies belong to one thread, so this
    // list must stay on that thread too. The entries do not own the replies; send() does.
    QList<QPointer<QNetworkReply>> inFlight;
    // Open exec channels: each carries the session token it was opened with.
    QList<QPointer<CloudflareProcess>> execChannels;

    // Returns a copy, so the caller can go on using the text after another thread has replaced the
    // token.
    std::optional<QString> currentToken() const
    {
        std::lock_guard guard(lock);
        return token;
    }
    void assignToken(std::optional<QString> value)
    {
        std::lock_guard guard(lock);
        token = std::move(value);
    }
    // Drops the session a request was signed with, and only that one: a sign-in that was answered
    // in the meantime keeps its new token.
    void dropToken(const std::optional<QString> &signedWith)
    {
        std::lock_guard guard(lock);
        if (token == signedWith)
            token.reset();
    }
};

namespace {

// This limits silence, not total duration: Qt aborts a transfer when no bytes move for this long,
// so a large answer that keeps arriving may take longer than a minute.
constexpr int requestTimeoutMs = 60000;
// A mirror carries a project's whole run history; anything far beyond that is not an answer.
constexpr qint64 maxAnswerBytes = qint64(64) << 20;

// A missing member and one that is not a string both read as an empty string, so use this only
// where the caller need not tell them apart.
QString remoteTextMember(const JSONValue &json, const char *key)
{
    const auto member = json.lookup(QString::fromLatin1(key));
    return member ? member->stringValue().value_or(QString()) : QString();
}

// Project and id are encoded as one segment each, but the tail is appended as it stands and must
// bring its own leading slash: project "p", id "7" and tail "/state" give
// "/api/v1/projects/p/issues/7/state".
QString issuePath(const QString &project, const QString &id, const char *tail = "")
{
    return QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(project) + QStringLiteral("/issues/")
           + percentEncodedPathSegment(id) + QLatin1String(tail);
}

// The tail is not encoded here, so callers encode each variable part of it before passing it in.
QString projectPath(const QString &project, const QString &tail = {})
{
    return QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(project) + tail;
}

RemoteResult<JSONValue> lenientAnswer(const RemoteResult<QByteArray> &sent);

// Qt sends a request with its path segments normalised: "/runs/../stop" goes out as "/stop", and
// a segment "%2E%2E" is decoded first. A path that normalising would change is not sent at all.
bool pathIsRewritten(const QUrl &url)
{
    // Both sides are compared fully encoded, because a decoded comparison would hide differences
    // in the escapes themselves.
    return url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded) != url.path(QUrl::FullyEncoded);
}

// A typed answer: all or nothing.
template<typename T>
RemoteResult<T> typedAnswer(const RemoteResult<QByteArray> &sent, std::optional<T> (*read)(const JSONValue &))
{
    if (!sent.ok())
        return sent.error();
    // Text that is not JSON and JSON that the reader refuses end in the same bad-response error,
    // so no half-filled value reaches the caller.
    const auto parsed = JSONValue::parse(QByteArrayView(sent.value()));
    auto value = parsed ? read(*parsed) : std::nullopt;
    if (!value)
        return RemoteError::badResponse();
    return std::move(*value);
}

// Keeps only success or failure. The body of a successful answer is ignored, even if it is not
// JSON.
RemoteDone doneOf(const RemoteResult<QByteArray> &sent)
{
    if (!sent.ok())
        return sent.error();
    return {};
}

// Passes a transport or HTTP error on, but a successful answer with an unreadable body becomes a
// default JSONValue rather than an error. Callers must expect members to be absent.
RemoteResult<JSONValue> lenientAnswer(const RemoteResult<QByteArray> &sent)
{
    if (!sent.ok())
        return sent.error();
    return lenientJSON(sent.value());
}

} // namespace

JSONValue lenientJSON(const QByteArray &body)
{
    return JSONValue::parse(QByteArrayView(body)).value_or(JSONValue());
}

std::optional<QDateTime> remoteDate(const JSONValue &value)
{
    return decodeDate(value, DateCoding::ISO8601);
}

// Cannot fail: what is missing or malformed gets a fallback. The id is made up on each call, so
// reading the same transcript twice gives items with different ids.
TranscriptItem remoteTranscriptItem(const JSONValue &element, const QDateTime &now)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.at = now;
    item.kind = TranscriptItem::Kind::system;
    // An element that is not an object still yields an empty system item, so the list keeps its
    // length and order.
    if (!element.isObject())
        return item;
    // A date that is absent, not a string or not readable leaves the item at the time the caller
    // passed in.
    if (const auto at = element.lookup(QStringLiteral("at")); at && at->stringValue())
        item.at = remoteDate(JSONValue(*at->stringValue())).value_or(now);
    item.kind = transcriptKindFromText(remoteTextMember(element, "kind")).value_or(TranscriptItem::Kind::system);
    item.title = remoteTextMember(element, "title");
    item.body = remoteTextMember(element, "body");
    return item;
}

RemoteClient::RemoteClient(RemoteServer server, std::optional<QString> token, PinnedTrust::RootProvider roots)
    : m_shared(std::make_shared<Shared>())
{
    // The trust object has to be built before the next line moves the server description away.
    m_shared->trust = std::make_shared<PinnedTrust>(server, std::move(roots));
    m_shared->server = std::move(server);
    m_shared->token = std::move(token);
    // No cookies are kept and no answer is cached: requests opt out of both below.
    m_shared->session.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // send() owns its reply through a smart pointer, so the session must not delete replies as
    // well.
    m_shared->session.setAutoDeleteReplies(false);
}

RemoteClient::~RemoteClient()
{
    endExecChannels();
    // Calls in flight hold the shared state; aborting lets them finish with a network error.
    const auto replies = m_shared->inFlight;
    // The loop runs over a copy because abort() emits the finished signal at once, which can
    // resume send() and remove the reply from the original list during the iteration.
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply)
            reply->abort();
    }
}

const RemoteServer &RemoteClient::server() const
{
    return m_shared->server;
}

std::optional<QString> RemoteClient::token() const
{
    return m_shared->currentToken();
}

// Affects later calls only. Requests under way and open exec channels keep the token they were
// given when they started.
void RemoteClient::setToken(std::optional<QString> token)
{
    m_shared->assignToken(std::move(token));
}

PinnedTrust &RemoteClient::trust()
{
    return *m_shared->trust;
}

// Makes the request for the API calls and sorts its outcome: a 2xx status gives the raw body,
// another status an http error, and no status a certificate, network or bad-response error. The
// path must arrive percent-encoded. Parameters are taken by value because the caller's originals
// may be gone while the coroutine is suspended.
QCoro::Task<RemoteResult<QByteArray>> RemoteClient::send(QString method, QString path, QMap<QString, QString> query,
                                                        std::optional<JSONValue> body, bool authorized,
                                                        CancellationToken cancel)
{
    // From here on only this copy is used, not the member, since the client may have been
    // destroyed by the time the reply finishes.
    const std::shared_ptr<Shared> shared = m_shared;
    const auto base = shared->server.baseURL();
    if (!base)
        co_return RemoteError::network(invalidServerURLText);
    QUrl url = *base;
    // Strict mode takes the path as already encoded and keeps its escapes. It replaces any path
    // the base URL had instead of extending it.
    url.setPath(path, QUrl::StrictMode);
    if (pathIsRewritten(url))
        co_return RemoteError::network(dotSegmentText);
    // A path that needed decoding to fit would be sent differently from what was encoded.
    if (url.path(QUrl::FullyEncoded) != path)
        co_return RemoteError::network(invalidServerURLText);
    // Names and values are encoded separately, so separators inside them stay data: name "a b"
    // with value "1&2" becomes "a%20b=1%262".
    if (!query.isEmpty()) {
        QStringList items;
        for (auto it = query.cbegin(); it != query.cend(); ++it) // QMap iterates in name order
            items << QString::fromLatin1(QUrl::toPercentEncoding(it.key())) + QLatin1Char('=')
                         + QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
        url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    } else {
        // A null string removes any query the base URL carried, so it does not leak into API
        // calls.
        url.setQuery(QString());
    }
    if (!url.isValid())
        co_return RemoteError::network(invalidServerURLText);

    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    // A redirect is not followed but handled as the answer itself, so a 302 ends as an http error
    // and the bearer token is not carried on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The pinned TLS configuration only has meaning for https; a plain http base goes out without
    // it.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(shared->trust->configuration());
    QByteArray data;
    if (body) {
        data = body->jsonData();
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // The token is read once and kept, because the shared one may change while the request is
    // under way and the later drop has to compare against the one that was sent.
    const std::optional<QString> signedWith = authorized ? shared->currentToken() : std::nullopt;
    if (signedWith)
        request.setRawHeader("Authorization", "Bearer " + signedWith->toUtf8());

    DeleteLaterPtr<QNetworkReply> reply(
        shared->session.sendCustomRequest(request, method.toLatin1(), data));
    // Each request has its own refusal record, registered before control returns to the event
    // loop, so a parallel request's certificate trouble cannot be mistaken for this one's.
    auto refusal = std::make_shared<PinnedTrust::Refusal>();
    shared->trust->watch(reply.get(), refusal);
    shared->inFlight.append(reply.get());
    // Shared between the callbacks and this coroutine, so that an abort for size can be told apart
    // from a cancellation or a lost connection.
    auto oversized = std::make_shared<bool>(false);
    const auto cutOff = [r = QPointer<QNetworkReply>(reply.get()), oversized](qint64 bytes) {
        // Exactly 67108864 bytes still pass; one more aborts. The flag is set before abort()
        // because aborting emits signals at once, which may re-enter this callback or resume the
        // coroutine.
        if (bytes > maxAnswerBytes && r && !*oversized) {
            *oversized = true;
            r->abort();
        }
    };
    // Stops an answer that announces too large a size before its body is loaded. Without a
    // Content-Length the value is 0, and the progress check below has to catch it.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [r = reply.get(), cutOff] {
        cutOff(r->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    // Counts what really arrives, which also covers answers that announce no length.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [cutOff](qint64 received, qint64) { cutOff(received); });
    // The callback holds a guarded pointer, so a cancellation that comes after the reply is gone
    // does nothing.
    const int cancelId = cancel.onCancel([r = QPointer<QNetworkReply>(reply.get())] {
        if (r)
            r->abort();
    });
    // Resumes when the reply finishes in whatever way: answered, failed, timed out or aborted by
    // one of the callbacks above.
    co_await reply.get();
    // The cancellation token can outlive this request, so the callback is taken back rather than
    // left to pile up.
    cancel.removeCallback(cancelId);
    shared->inFlight.removeAll(QPointer<QNetworkReply>(reply.get()));

    // Must come before the status check: the headers may already have delivered a 200, and the
    // truncated body would then pass as a complete answer.
    if (*oversized)
        co_return RemoteError::badResponse();
    // Without a status no HTTP answer arrived, so the cause lies in the connection, with
    // certificate refusals reported ahead of Qt's general error text.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        // Only the refusal of this very connection explains its failure.
        if (refusal->presented)
            co_return RemoteError::certificateMismatch(refusal->presented);
        if (refusal->untrusted)
            co_return RemoteError::certificateUntrusted(*refusal->untrusted);
        if (reply->error() != QNetworkReply::NoError)
            co_return RemoteError::network(reply->errorString());
        co_return RemoteError::badResponse();
    }
    const int status = statusAttribute.toInt();
    const QByteArray answer = reply->readAll();
    if (status >= 200 && status <= 299)
        co_return answer;

    // Reads an error body of the form {"error": {"code": ..., "message": ...}} leniently. A 502
    // with an HTML page has neither member, so it gets the code "http_502" and the standard reason
    // phrase as its message.
    const JSONValue json = lenientJSON(answer);
    const auto codeValue = json.lookupPath(u"error.code");
    QString code = codeValue ? codeValue->stringValue().value_or(QString()) : QString();
    if (!codeValue || !codeValue->stringValue())
        code = QStringLiteral("http_") + QString::number(status);
    // The code decides, not the status: a bare 401 becomes "http_401" and leaves the session
    // alone. If this request was signed with A and a sign-in has since stored B, B stays.
    if (code == QLatin1String("unauthenticated") && signedWith)
        shared->dropToken(signedWith);
    const auto messageValue = json.lookupPath(u"error.message");
    const auto message = messageValue ? messageValue->stringValue() : std::nullopt;
    co_return RemoteError::http(status, code, message.value_or(httpReasonPhrase(status)));
}

// --- Sign-in -------------------------------------------------------------------------------

QCoro::Task<RemoteResult<RemoteClient::Login>> RemoteClient::login(QString password, std::optional<QString> totp)
{
    JSONValue::Object body{{QStringLiteral("username"), m_shared->server.username},
                           {QStringLiteral("password"), password}};
    // An empty one-time code is treated like none and left out of the body.
    if (totp && !totp->isEmpty())
        body.emplace(QStringLiteral("totp"), *totp);
    const std::shared_ptr<Shared> shared = m_shared;
    // Sent unsigned, so a rejected password cannot drop a session that is still stored.
    const auto sent = co_await send(QStringLiteral("POST"), QStringLiteral("/auth/login"), {}, JSONValue(body), false);
    if (!sent.ok())
        co_return sent.error();
    const JSONValue json = lenientJSON(sent.value());
    const auto token = json.lookup(QStringLiteral("token"));
    const auto role = json.lookup(QStringLiteral("role"));
    const auto tokenText = token ? token->stringValue() : std::nullopt;
    const auto roleText = role ? role->stringValue() : std::nullopt;
    // Both members are required before anything is stored, so an incomplete answer leaves the
    // previous token in place.
    if (!tokenText || !roleText)
        co_return RemoteError::badResponse();
    shared->assignToken(*tokenText);
    co_return Login{*tokenText, *roleText};
}

// Ends the session locally whatever the server answers, even if it cannot be reached. The token is
// noted before the wait, so a sign-in completed in the meantime survives.
QCoro::Task<> RemoteClient::logout()
{
    const std::shared_ptr<Shared> shared = m_shared;
    const std::optional<QString> ending = shared->currentToken();
    co_await send(QStringLiteral("POST"), QStringLiteral("/auth/logout"));
    shared->dropToken(ending);
}

QCoro::Task<RemoteResult<JSONValue>> RemoteClient::whoami()
{
    co_return lenientAnswer(co_await send(QStringLiteral("GET"), QStringLiteral("/api/v1/whoami")));
}

QCoro::Task<RemoteResult<JSONValue>> RemoteClient::serverInfo()
{
    co_return lenientAnswer(co_await send(QStringLiteral("GET"), QStringLiteral("/api/v1/server")));
}

QCoro::Task<RemoteResult<RemoteServerSettings>> RemoteClient::settings()
{
    co_return typedAnswer(co_await send(QStringLiteral("GET"), QStringLiteral("/api/v1/server/settings")),
                          &RemoteServerSettings::fromJson);
}

// --- Server administration ------------------------------------------------------------------

QCoro::Task<RemoteResult<RemoteServerSettings>> RemoteClient::updateSettings(RemoteSettingsChange change)
{
    const JSONValue body = change.toJson();
    // Returns the settings as the server answers them, not the change that was sent.
    co_return typedAnswer(co_await send(QStringLiteral("PUT"), QStringLiteral("/api/v1/server/settings"), {}, body),
                          &RemoteServerSettings::fromJson);
}

QCoro::Task<RemoteResult<RemoteClient::GatewayTest>> RemoteClient::testGateway(QString baseURL, QString authHeader,
                                                                              std::optional<QString> key)
{
    JSONValue::Object body{{QStringLiteral("base_url"), baseURL}, {QStringLiteral("auth_header"), authHeader}};
    // An absent key and an empty one produce the same request, without the member.
    if (key && !key->isEmpty())
        body.emplace(QStringLiteral("key"), *key);
    const auto sent = co_await send(QStringLiteral("POST"), QStringLiteral("/api/v1/server/gateway/test"), {}, JSONValue(body));
    if (!sent.ok())
        co_return sent.error();
    const JSONValue json = lenientJSON(sent.value());
    GatewayTest out;
    // Entries that are not strings are skipped, and an answer without a model list gives an empty
    // list rather than an error.
    if (const auto models = json.lookup(QStringLiteral("models")); models && models->isArray()) {
        for (const JSONValue &model : models->toArray()) {
            if (const auto text = model.stringValue())
                out.models << *text;
        }
    }
    if (const auto latency = json.lookup(QStringLiteral("latency_ms")))
        out.latencyMs = latency->intValue().value_or(0);
    co_return out;
}

QCoro::Task<RemoteResult<RemoteClient::BridgeTest>> RemoteClient::testSandboxBridge(std::optional<QString> bridgeURL)
{
    JSONValue::Object body;
    // Only an absent address is left out. An empty one is sent, unlike the empty key in
    // testGateway().
    if (bridgeURL)
        body.emplace(QStringLiteral("bridge_url"), *bridgeURL);
    const auto sent = co_await send(QStringLiteral("POST"), QStringLiteral("/api/v1/server/sandbox/test"), {}, JSONValue(body));
    if (!sent.ok())
        co_return sent.error();
    const JSONValue json = lenientJSON(sent.value());
    BridgeTest out;
    out.message = remoteTextMember(json, "message");
    // The test's own verdict is separate from the call's: a successful result can still carry ok
    // as false, with the reason in the message.
    if (const auto ok = json.lookup(QStringLiteral("ok")))
        out.ok = ok->boolValue().value_or(false);
    co_return out;
}

QCoro::Task<RemoteResult<JSONValue>> RemoteClient::secrets(std::optional<QString> project)
{
    // Without a project the server-wide path is used.
    const QString path = project ? projectPath(*project, QStringLiteral("/secrets")) : QStringLiteral("/api/v1/secrets");
    co_return lenientAnswer(co_await send(QStringLiteral("GET"), path));
}

QCoro::Task<RemoteResult<RemoteSandboxes>> RemoteClient::sandboxes()
{
    co_return typedAnswer(co_await send(QStringLiteral("GET"), QStringLiteral("/api/v1/server/sandboxes")),
                          &RemoteSandboxes::fromJson);
}

QCoro::Task<RemoteDone> RemoteClient::buildImage(bool browser)
{
    JSONValue body{{"browser", browser}};
    co_return doneOf(co_await send(QStringLiteral("POST"), QStringLiteral("/api/v1/server/images/build"), {}, body));
}

QCoro::Task<RemoteDone> RemoteClient::stopContainer(QString id)
{
    const QString path = QStringLiteral("/api/v1/server/containers/") + percentEncodedPathSegment(id) + QStringLiteral("/stop");
    co_return doneOf(co_await send(QStringLiteral("POST"), path));
}

QCoro::Task<RemoteResult<QString>> RemoteClient::containerLogs(QString id)
{
    const QString path = QStringLiteral("/api/v1/server/containers/") + percentEncodedPathSegment(id) + QStringLiteral("/logs");
    const auto sent = co_await send(QStringLiteral("GET"), path);
    if (!sent.ok())
        co_return sent.error();
    // An answer without log text gives an empty string, the same as a container that has written
    // nothing.
    co_return remoteTextMember(lenientJSON(sent.value()), "logs");
}

// --- Server projects -----------------------------------------------------------------------

QCoro::Task<RemoteResult<JSONValue>> RemoteClient::addProject(RemoteAddProject project)
{
    co_return lenientAnswer(co_await send(QStringLiteral("POST"), QStringLiteral("/api/v1/projects"), {}, project.toJson()));
}

QCoro::Task<RemoteDone> RemoteClient::removeProject(QString name, QString totp)
{
    JSONValue body{{"totp", totp}};
    co_return doneOf(co_await send(QStringLiteral("DELETE"), projectPath(name), {}, body));
}

QCoro::Task<RemoteResult<QList<WorkspaceSummary>>> RemoteClient::workspaces(QString project)
{
    const auto sent = co_await send(QStringLiteral("GET"), projectPath(project, QStringLiteral("/workspaces")));
    if (!sent.ok())
        co_return sent.error();
    const auto parsed = JSONValue::parse(QByteArrayView(sent.value()));
    if (!parsed || !parsed->isArray())
        co_return RemoteError::badResponse();
    QList<WorkspaceSummary> out;
    for (const JSONValue &element : parsed->toArray()) {
        auto summary = WorkspaceSummary::fromJson(element, DateCoding::ISO8601);
        // One unreadable entry rejects the whole list, so a caller never takes a shortened list
        // for the complete one.
        if (!summary.ok())
            co_return RemoteError::badResponse();
        out.append(summary.value());
    }
    co_return out;
}

QCoro::Task<RemoteDone> RemoteClient::removeWorkspace(QString project, QString key)
{
    co_return doneOf(co_await send(QStringLiteral("DELETE"),
                                   projectPath(project, QStringLiteral("/workspaces/") + percentEncodedPathSegment(key))));
}

QCoro::Task<RemoteResult<QList<TranscriptItem>>> RemoteClient::runTranscript(QString project, QUuid run)
{
    // The path carries the run id in lower case without braces.
    const QString path = projectPath(project, QStringLiteral("/runs/") + run.toString(QUuid::WithoutBraces).toLower());
    const auto sent = co_await send(QStringLiteral("GET"), path);
    if (!sent.ok())
        co_return sent.error();
    const JSONValue json = lenientJSON(sent.value());
    QList<TranscriptItem> out;
    // Taken once, so that all items without a readable date share the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const auto items = json.lookup(QStringLiteral("transcript")); items && items->isArray()) {
        for (const JSONValue &element : items->toArray())
            out.append(remoteTranscriptItem(element, now));
    }
    co_return out;
}

// --- Projects and issues --------------------------------------------------------------------

QCoro::Task<RemoteResult<QList<JSONValue>>> RemoteClient::projects()
{
    const auto sent = co_await send(QStringLiteral("GET"), QStringLiteral("/api/v1/projects"));
    if (!sent.ok())
        co_return sent.error();
    const auto list = lenientJSON(sent.value()).lookup(QStringLiteral("projects"));
    // The entries stay raw JSON for the caller to read, and a missing or malformed list counts as
    // no projects.
    co_return list && list->isArray() ? list->toArray() : QList<JSONValue>{};
}

QCoro::Task<RemoteResult<JSONValue>> RemoteClient::issue(QString project, QString id)
{
    co_return lenientAnswer(co_await send(QStringLiteral("GET"), issuePath(project, id)));
}

// Returns the new issue's identifier. It is empty when a successful answer does not name one, so
// an empty result does not mean that creation failed.
QCoro::Task<RemoteResult<QString>> RemoteClient::createIssue(QString project, IssueDraft draft)
{
    JSONValue::Array labels;
    for (const QString &label : draft.labels)
        labels.append(label);
    JSONValue::Array blockedBy;
    for (const QString &blocker : draft.blockedBy)
        blockedBy.append(blocker);
    JSONValue::Object body{{QStringLiteral("title"), draft.title},
                           {QStringLiteral("state"), draft.state},
                           {QStringLiteral("labels"), labels},
                           {QStringLiteral("blocked_by"), blockedBy}};
    // Labels and blockers are sent even as empty arrays, while an empty description or an unset
    // priority is left out.
    if (draft.description && !draft.description->isEmpty())
        body.emplace(QStringLiteral("description"), *draft.description);
    if (draft.priority)
        body.emplace(QStringLiteral("priority"), *draft.priority);
    const auto sent = co_await send(QStringLiteral("POST"), projectPath(project, QStringLiteral("/issues")), {}, JSONValue(body));
    if (!sent.ok())
        co_return sent.error();
    co_return remoteTextMember(lenientJSON(sent.value()), "identifier");
}

QCoro::Task<RemoteDone> RemoteClient::setIssueState(QString project, QString id, QString state)
{
    JSONValue body{{"state", state}};
    co_return doneOf(co_await send(QStringLiteral("POST"), issuePath(project, id, "/state"), {}, body));
}

QCoro::Task<RemoteDone> RemoteClient::addComment(QString project, QString id, QString body)
{
    JSONValue json{{"body", body}};
    co_return doneOf(co_await send(QStringLiteral("POST"), issuePath(project, id, "/comments"), {}, json));
}

QCoro::Task<RemoteDone> RemoteClient::dispatchIssue(QString project, QString id)
{
    co_return doneOf(co_await send(QStringLiteral("POST"), issuePath(project, id, "/dispatch")));
}

QCoro::Task<RemoteDone> RemoteClient::releaseWaits(QString project, QString id)
{
    co_return doneOf(co_await send(QStringLiteral("POST"), issuePath(project, id, "/release-waits")));
}

QCoro::Task<RemoteDone> RemoteClient::resumeIssue(QString project, QString id)
{
    co_return doneOf(co_await send(QStringLiteral("POST"), issuePath(project, id, "/resume")));
}

QCoro::Task<RemoteDone> RemoteClient::runSignal(QString project, QString name)
{
    const QString path = projectPath(project, QStringLiteral("/signals/") + percentEncodedPathSegment(name) + QStringLiteral("/run"));
    co_return doneOf(co_await send(QStringLiteral("POST"), path));
}

QCoro::Task<RemoteDone> RemoteClient::stopRun(QString id)
{
    const QString path = QStringLiteral("/api/v1/runs/") + percentEncodedPathSegment(id) + QStringLiteral("/stop");
    co_return doneOf(co_await send(QStringLiteral("POST"), path));
}

QCoro::Task<RemoteDone> RemoteClient::projectCommand(QString project, QString command)
{
    // The command is not encoded here and must be ready for use in a path. One containing a space,
    // for instance, is turned down by the path comparison in send().
    co_return doneOf(co_await send(QStringLiteral("POST"), projectPath(project, QLatin1Char('/') + command)));
}

// Saves the login when one is given and deletes it when none is. The same condition fills the body
// and picks PUT or DELETE, so the two must stay in step. Both forms carry the one-time code.
QCoro::Task<RemoteResult<JSONValue>> RemoteClient::saveLogin(QString project, QString name,
                                                            std::optional<TestLogin> login, QString totp)
{
    JSONValue::Object body{{QStringLiteral("totp"), totp}};
    if (login) {
        JSONValue::Array origins;
        for (const QString &origin : login->origins)
            origins.append(origin);
        body.emplace(QStringLiteral("origins"), origins);
        body.emplace(QStringLiteral("username"), login->username);
        body.emplace(QStringLiteral("password"), login->password);
        if (login->totpSecret)
            body.emplace(QStringLiteral("totp_secret"), *login->totpSecret);
    }
    const QString path = projectPath(project, QStringLiteral("/logins/") + percentEncodedPathSegment(name));
    co_return lenientAnswer(co_await send(login ? QStringLiteral("PUT") : QStringLiteral("DELETE"), path, {}, JSONValue(body)));
}

// --- Exec channel ---------------------------------------------------------------------------

std::optional<QUrl> RemoteClient::execURL(const QString &project, const QString &run) const
{
    // Swaps https for wss and anything else for ws, then replaces the base path. Dot segments are
    // not checked here; openExec() does that before connecting.
    const auto base = m_shared->server.baseURL();
    if (!base)
        return std::nullopt;
    QUrl url = *base;
    url.setScheme(base->scheme().toLower() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(projectPath(project, QStringLiteral("/running/") + percentEncodedPathSegment(run) + QStringLiteral("/exec")),
                QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Returns as soon as the process is started, without waiting for the connection. Only the checks
// before that show up as an error here.
RemoteResult<std::shared_ptr<CloudflareProcess>> RemoteClient::openExec(QString project, QString run, JSONValue start,
                                                                        ByteSink onBytes)
{
    const auto url = execURL(project, run);
    if (!url)
        return RemoteError::network(invalidServerURLText);
    if (pathIsRewritten(*url))
        return RemoteError::network(dotSegmentText);
    const auto token = m_shared->currentToken();
    // Refused locally in the shape of a server's 401, so callers can handle both alike, and no
    // connection is attempted.
    if (!token)
        return RemoteError::http(401, QStringLiteral("unauthenticated"), QStringLiteral("sign in to the server first"));
    QNetworkRequest request(*url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    std::shared_ptr<CloudflareProcess> process = makeCloudflareProcess(request, start.jsonText());
    CloudflareProcess *raw = process.get();
    QWebSocket *socket = raw->socket();
    // The socket is judged like every request of this client, before the upgrade (and the
    // token in it) is written. A refusal ends the process with the judge's reason rather than
    // Qt's wording of the failed handshake. The judge lives as long as the socket needs it.
    const std::shared_ptr<PinnedTrust> trust = m_shared->trust;
    socket->setSslConfiguration(trust->configuration());
    auto refusal = std::make_shared<PinnedTrust::Refusal>();
    trust->watch(socket, refusal);
    // Captures the process as a raw pointer, since a shared one would keep it alive through its
    // own socket's connection. Capturing the trust object keeps the judge alive as long as the
    // connection exists.
    QObject::connect(socket, &QWebSocket::sslErrors, raw, [raw, refusal, trust] {
        if (refusal->presented)
            raw->finish(-1, RemoteError::certificateMismatch(refusal->presented).text());
        else if (refusal->untrusted)
            raw->finish(-1, RemoteError::certificateUntrusted(*refusal->untrusted).text());
    });
    // The sink is set before the start so that the first bytes already have somewhere to go.
    process->setOnBytes(std::move(onBytes));
    process->start();
    // Guarded pointers to destroyed processes have turned null, and clearing them on each open
    // keeps the list from growing. The list does not own the processes; the returned pointer does.
    m_shared->execChannels.removeAll(QPointer<CloudflareProcess>());
    m_shared->execChannels.append(raw);
    return process;
}

void RemoteClient::endExecChannels()
{
    // The shared list is emptied first, so whatever finish() sets off cannot change the list being
    // walked.
    const QList<QPointer<CloudflareProcess>> channels = std::exchange(m_shared->execChannels, {});
    for (const QPointer<CloudflareProcess> &channel : channels) {
        if (!channel)
            continue;
        // Finishing before the abort gives the process this reason ahead of whatever the broken
        // socket would report.
        channel->finish(-1, notConnectedText);
        // Nothing more goes over it, not even the closing handshake.
        channel->socket()->abort();
    }
}

} // namespace corvane
