#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "tracker/TrackerError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace corvane {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

// One complete HTTP request as a tracker builds it.
struct HttpRequest
{
    QUrl url;
    QByteArray method = "GET";
    HttpHeaderList headers;
    QByteArray body;

    // Sets a header, replacing every earlier value of that name (names match without case).
    void setHeader(const QByteArray &name, const QByteArray &value);
    // First value of a header, or empty; `hasHeader` tells an empty value from none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// The status line and header fields of the final response (after redirects).
struct HttpResponse
{
    int statusCode = 0;
    QUrl url;
    HttpHeaderList headers;

    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// A response as it came off the wire.
struct HttpReplyData
{
    HttpResponse response;
    QByteArray body;
};

// A successful tracker call: the decoded body (null for an empty one) and the response.
struct TrackerReply
{
    JSONValue body;
    HttpResponse response;
};

// Sends a request on the shared tracker client and decodes the answer. No retry happens here;
// the next poll is the retry. The errors, which callers match on:
//  - trackerRequest with the client's description when the transfer fails before a complete
//    response (no connection, time-out, cut-off body, TLS failure);
//  - trackerResponse "non-HTTP response" when the address is not http or https;
//  - trackerRateLimited "rate limited (retry-after: <header or ?>)" for status 429;
//  - trackerResponse "invalid JSON payload" for a 2xx body that is not JSON;
//  - trackerStatus "HTTP <code>: <first 400 bytes of the body>" for every other status;
//  - trackerResponse "response body larger than 32 MiB" for a body over the limit, whatever
//    the status; the transfer stops there.
// Main thread only.
QCoro::Task<Result<TrackerReply, TrackerError>> sendTrackerRequest(HttpRequest request);

// The layer below `sendTrackerRequest`, for fetches that share the client but read the answer
// their own way: gives the final response with its body whatever the status, or the
// trackerRequest / "non-HTTP response" errors above. Redirects are followed within the same
// origin as they are; a hop to another origin keeps only headers that carry no credentials.
QCoro::Task<Result<HttpReplyData, TrackerError>> sendOnTrackerSession(HttpRequest request);

// Whether two addresses reach the same server: the same scheme, host and port.
bool isSameOrigin(const QUrl &a, const QUrl &b);

// The process-wide tracker client: nothing stored on disk, "Corvane-Roduvize/1.0" as the user
// agent of every request that names none, and a request fails when no data arrives for the
// request time-out (30 seconds). Created on first use on the main thread; lives as long as
// the application object.
QNetworkAccessManager &trackerSession();
std::chrono::milliseconds trackerRequestTimeout();
// Tests shorten the time-out; a value of zero or less restores the default.
void setTrackerRequestTimeoutForTesting(std::chrono::milliseconds timeout);

// The largest response body read from a tracker; far beyond any page of issues.
constexpr qint64 kMaxTrackerResponseBytes = 32 * 1024 * 1024;
qint64 trackerResponseLimit();
// Tests lower the limit; a value of zero or less restores the default.
void setTrackerResponseLimitForTesting(qint64 bytes);

// A timestamp of a tracker payload: internet date-time with fractional seconds
// (2024-05-01T09:30:00.250Z), else without them (2024-05-01T09:30:00Z); a "Z" or a "+hh:mm" /
// "-hh:mm" offset. Anything but a text gives nothing.
std::optional<QDateTime> parseISO8601Date(const JSONValue &value);

} // namespace corvane
