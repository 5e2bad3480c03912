/*
 * Builds responses and turns them into the bytes of an HTTP/1.1 answer. The factories fill in
 * status, type and body, with error() going through json(); serialized() then puts the head in
 * front of the body. A response may carry those bytes ready-made in `wire`, and serialized()
 * prefers them, so the other fields have to be final before `wire` is filled.
 */
#include "server/APIMessage.h"

namespace corvane {

std::optional<QString> APIRequest::header(const QString &lowerCaseName) const
{
    // The lookup is exact and the stored names are lower-cased, so a name passed with capitals is
    // not found.
    const auto found = headers.constFind(lowerCaseName);
    if (found == headers.cend())
        return std::nullopt;
    return *found;
}

APIResponse APIResponse::json(qint64 status, const JSONValue &value, QList<std::pair<QString, QString>> headers)
{
    return APIResponse{status, QStringLiteral("application/json"), value.jsonData(true), std::move(headers)};
}

APIResponse APIResponse::html(qint64 status, const QString &text)
{
    return APIResponse{status, QStringLiteral("text/html; charset=utf-8"), text.toUtf8(), {}};
}

APIResponse APIResponse::error(qint64 status, const QString &code, const QString &message)
{
    const JSONValue body{{QStringLiteral("error"),
                          JSONValue{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    return json(status, body);
}

const APIResponse &APIResponse::accepted()
{
    static const APIResponse response{202, QStringLiteral("application/json"), {}, {}};
    return response;
}

const APIResponse &APIResponse::methodNotAllowed()
{
    static const APIResponse response =
        error(405, QStringLiteral("method_not_allowed"), QStringLiteral("method not allowed"));
    return response;
}

APIResponse APIResponse::encodedOnce() const
{
    // The copy carries over an existing `wire`, in which case serialized() returns those bytes
    // again instead of encoding anew.
    APIResponse response = *this;
    response.wire = serialized();
    return response;
}

QByteArray APIResponse::serialized() const
{
    if (!wire.isEmpty())
        return wire;
    // Content-Length counts bytes, not characters: the body is already encoded here, so an "é"
    // from html() counts as 2.
    QString head = QStringLiteral("HTTP/1.1 ") + QString::number(status) + u' ' + reasonPhrase(status)
                   + QStringLiteral("\r\nContent-Type: ") + contentType
                   + QStringLiteral("\r\nContent-Length: ") + QString::number(body.size())
                   + QStringLiteral("\r\nConnection: close\r\nCache-Control: no-store\r\n");
    for (const auto &[name, value] : headers)
        head += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    head += QStringLiteral("\r\n");
    QByteArray bytes = head.toUtf8();
    // Makes room for head and body at once, so that appending a large body does not reallocate.
    bytes.reserve(bytes.size() + body.size());
    bytes += body;
    return bytes;
}

QString reasonPhrase(qint64 status)
{
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 202: return QStringLiteral("Accepted");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QStringLiteral("Status");
    }
}

} // namespace corvane
