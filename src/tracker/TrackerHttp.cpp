/*
 * Sends tracker requests over one shared network session and turns the outcome into JSON or a
 * TrackerError. sendTrackerRequest interprets status and body; below it, sendOnTrackerSession
 * loops over redirects, and sendOnce performs a single exchange. A reply with an HTTP error status
 * still counts as a successful exchange in the lower two layers, and only sendTrackerRequest makes
 * an error of it. Redirects are followed here rather than by Qt, so that redirectRequest can
 * choose the method and drop headers at each hop.
 */
#include "tracker/TrackerHttp.h"

#include "model/DateCoding.h"
#include "platform/DeleteLater.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace corvane {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr int kMaxRedirects = 20;
constexpr qsizetype kStatusExcerptBytes = 400;

// Zero means no override; the getters below then return the default.
std::chrono::milliseconds g_timeoutOverride{0};
qint64 g_responseLimitOverride = 0;

// Uses MiB only for whole multiples: 2097152 gives "2 MiB", while 1500 gives "1500 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? QStringLiteral("%1 MiB").arg(bytes / mebibyte) : QStringLiteral("%1 bytes").arg(bytes);
}

// The first match wins. An empty result can mean a missing header or an empty one; hasHeaderIn
// tells them apart.
QByteArray headerIn(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool hasHeaderIn(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// On a hop to another origin only these headers travel on: none of them can hold a credential,
// whatever header name a caller chose for its token.
bool isSafeAcrossOrigins(const QByteArray &name)
{
    static const char *const safe[] = {"accept", "accept-language", "content-type", "user-agent"};
    for (const char *candidate : safe) {
        if (name.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The request for the next hop of a redirect, or nothing when the response is not one to follow.
std::optional<HttpRequest> redirectRequest(const HttpRequest &request, int status, const QUrl &location)
{
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    // A relative Location is resolved against the URL of the current hop, not that of the first
    // request.
    const QUrl target = request.url.resolved(location);
    if (!location.isValid() || location.isEmpty() || !target.isValid() || !isHttpScheme(target))
        return std::nullopt;

    HttpRequest next = request;
    next.url = target;
    // 307 and 308 repeat the request unchanged. A 303 turns everything but HEAD into GET, while
    // 301 and 302 do so only for POST: a PUT answered with 302 stays a PUT with its body, but
    // answered with 303 it becomes a GET.
    const bool keepsMethod = status == 307 || status == 308;
    const bool becomesGet = !keepsMethod && (status == 303 ? request.method != "HEAD" : request.method == "POST");
    if (becomesGet) {
        next.method = "GET";
        next.body.clear();
        // These headers describe the body that was just dropped.
        next.headers.removeIf([](const auto &header) {
            return header.first.compare("content-type", Qt::CaseInsensitive) == 0
                || header.first.compare("content-length", Qt::CaseInsensitive) == 0;
        });
    }
    if (!isSameOrigin(request.url, target))
        next.headers.removeIf([](const auto &header) { return !isSafeAcrossOrigins(header.first); });
    return next;
}

// Errors after which the response itself is complete: the client only turned the status into an
// error code. Everything else (connection, proxy, protocol, time-out) failed on the way.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt files a 400 Bad Request under its protocol errors; it is still an HTTP status.
    const int code = static_cast<int>(error);
    // Qt numbers content errors from 201 and server errors from 401, so these are its error codes,
    // not HTTP statuses: a 404 arrives as ContentNotFoundError, which is 203.
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
        || error == QNetworkReply::ProtocolInvalidOperationError;
}

// Performs one exchange without following redirects. The request is held by reference across the
// await, so the caller must keep it alive until the task has finished.
QCoro::Task<Result<HttpReplyData, TrackerError>> sendOnce(const HttpRequest &request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt restarts this timer whenever data moves, so it limits silence rather than the total
    // duration, and each redirect hop gets a new one.
    networkRequest.setTransferTimeout(static_cast<int>(trackerRequestTimeout().count()));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    if (!request.hasHeader("User-Agent"))
        networkRequest.setRawHeader("User-Agent", "Corvane-Roduvize/1.0");

    QNetworkAccessManager &session = trackerSession();
    // A POST, PUT or PATCH goes out with a body even when that is empty; GET, HEAD and DELETE
    // carry one only when there is something to send.
    const bool sendsBody = !request.body.isEmpty()
        || (request.method != "GET" && request.method != "HEAD" && request.method != "DELETE");
    DeleteLaterPtr<QNetworkReply> reply(
        sendsBody ? session.sendCustomRequest(networkRequest, request.method, request.body)
                  : session.sendCustomRequest(networkRequest, request.method));
    // The client keeps the whole body in memory: one that announces or reaches more than the
    // limit stops the transfer.
    const qint64 limit = trackerResponseLimit();
    const auto tooLarge = std::make_shared<bool>(false);
    // `total` is -1 while the length is unknown, so then only the bytes received count. The flag
    // is set before abort() because aborting finishes the reply and can run further handlers at
    // once; they must already see the reason.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [tooLarge, limit, raw = reply.get()](qint64 received, qint64 total) {
                         if (*tooLarge || (received <= limit && total <= limit))
                             return;
                         *tooLarge = true;
                         raw->abort();
                     });
    co_await reply.get();
    // Must come before the check for a cancelled operation below: abort() leaves that same error
    // code, and an oversized body would be reported as a time-out.
    if (*tooLarge)
        co_return TrackerError{TrackerError::Category::trackerResponse,
                               QStringLiteral("response body larger than ") + sizeText(limit)};

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Nothing here aborts a request: a cancelled one ran into the transfer time-out, which the
    // client itself only calls "Operation canceled".
    if (error == QNetworkReply::OperationCanceledError)
        co_return TrackerError{TrackerError::Category::trackerRequest, QStringLiteral("The request timed out.")};
    // An error status passes on as data, so that its body can be quoted later. A connection that
    // breaks in the middle of a 200 response fails here, although its status is valid.
    if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error)))
        co_return TrackerError{TrackerError::Category::trackerRequest, reply->errorString()};
    if (!status.isValid())
        co_return TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("non-HTTP response")};

    HttpReplyData data;
    data.response.statusCode = status.toInt();
    data.response.url = reply->url();
    data.response.headers = reply->rawHeaderPairs();
    data.body = reply->readAll();
    co_return data;
}

} // namespace

// Removes every spelling of the name first, so that "accept" replaces "Accept" instead of joining
// it.
void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    return headerIn(headers, name);
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    return headerIn(headers, name);
}

bool HttpResponse::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

// Compares scheme, host and port, filling in the default port: an https URL without a port equals
// the same one with 443, but never its http counterpart.
bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) {
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

QNetworkAccessManager &trackerSession()
{
    // Becomes null when the application object deletes the session, so a later application object
    // gets a new one instead of a dangling pointer. The parent requires the session to be created
    // on the application object's thread.
    static QPointer<QNetworkAccessManager> session;
    if (!session) {
        // Owned by the application object so it goes before the event loop's thread data does.
        session = new QNetworkAccessManager(QCoreApplication::instance());
        // sendOnce owns each reply through DeleteLaterPtr and still reads it after it has
        // finished, so the session must not delete it too.
        session->setAutoDeleteReplies(false);
    }
    return *session;
}

std::chrono::milliseconds trackerRequestTimeout()
{
    return g_timeoutOverride.count() > 0 ? g_timeoutOverride : kDefaultTimeout;
}

void setTrackerRequestTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_timeoutOverride = timeout;
}

qint64 trackerResponseLimit()
{
    return g_responseLimitOverride > 0 ? g_responseLimitOverride : kMaxTrackerResponseBytes;
}

void setTrackerResponseLimitForTesting(qint64 bytes)
{
    g_responseLimitOverride = bytes;
}

// Follows redirects until a response is not one to follow, and returns that response whatever its
// status. A redirect without a usable Location therefore comes back as it is.
QCoro::Task<Result<HttpReplyData, TrackerError>> sendOnTrackerSession(HttpRequest request)
{
    if (!isHttpScheme(request.url))
        co_return TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("non-HTTP response")};

    for (int hop = 0;; ++hop) {
        auto reply = co_await sendOnce(request);
        if (!reply.ok())
            co_return reply;
        const HttpResponse &response = reply->response;
        const auto location = QUrl(QString::fromUtf8(response.header("Location")));
        auto next = redirectRequest(request, response.statusCode, location);
        if (!next)
            co_return reply;
        // The first request is hop 0, so the twentieth response that asks for another hop ends the
        // chain and at most 20 requests are sent.
        if (hop + 1 >= kMaxRedirects)
            co_return TrackerError{TrackerError::Category::trackerRequest, QStringLiteral("too many redirects")};
        // The next hop is built from this reduced request, so headers dropped on the way to
        // another origin stay dropped even if the chain returns to the first one.
        request = std::move(*next);
    }
}

QCoro::Task<Result<TrackerReply, TrackerError>> sendTrackerRequest(HttpRequest request)
{
    auto reply = co_await sendOnTrackerSession(std::move(request));
    if (!reply.ok())
        co_return reply.error();
    const HttpResponse &response = reply->response;
    const QByteArray &body = reply->body;
    const int status = response.statusCode;

    // Handled apart from the other statuses so that callers can recognise the category; the wait
    // is passed on as the server's own text, or "?" without the header.
    if (status == 429) {
        const QString retryAfter = response.hasHeader("Retry-After")
            ? QString::fromUtf8(response.header("Retry-After"))
            : QStringLiteral("?");
        co_return TrackerError{TrackerError::Category::trackerRateLimited,
                               QStringLiteral("rate limited (retry-after: %1)").arg(retryAfter)};
    }
    if (status >= 200 && status <= 299) {
        // An empty body, as with a 204, is a success with a default JSONValue; parsing it would
        // fail as invalid JSON.
        if (body.isEmpty())
            co_return TrackerReply{JSONValue(), response};
        auto json = JSONValue::parse(QByteArrayView(body));
        if (!json)
            co_return TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("invalid JSON payload")};
        co_return TrackerReply{std::move(*json), response};
    }
    // Also reached by redirects that were not followed. The excerpt is cut by bytes, so a
    // character split at the end decodes to a replacement character.
    co_return TrackerError{TrackerError::Category::trackerStatus,
                           QStringLiteral("HTTP %1: ").arg(status)
                               + QString::fromUtf8(body.left(kStatusExcerptBytes))};
}

std::optional<QDateTime> parseISO8601Date(const JSONValue &value)
{
    // Fractional seconds or none, "Z" or an offset; a Boolean or number never reads as a date.
    return decodeDate(value, DateCoding::ISO8601WithFractionalSeconds);
}

} // namespace corvane
