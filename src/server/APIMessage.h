#pragma once

#include "model/JSONValue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace corvane {

// One request of the local HTTP server, as parsed from the wire.
struct APIRequest
{
    QString method;                 // upper-cased
    QString path;                   // percent-decoded, without the query
    QHash<QString, QString> query;  // a name without a value maps to ""; the last of a repeated name wins
    QHash<QString, QString> headers; // names lower-cased; the last of a repeated name wins
    QByteArray body;                // exactly content-length bytes

    std::optional<QString> header(const QString &lowerCaseName) const;
};

// One response; `serialized` gives its bytes on the wire.
struct APIResponse
{
    qint64 status = 200;
    QString contentType;
    QByteArray body;
    QList<std::pair<QString, QString>> headers; // written after the fixed ones, in order
    // The bytes on the wire when they were made ahead (see encodedOnce); empty otherwise.
    QByteArray wire;

    // Pretty-printed JSON with sorted keys, "application/json".
    static APIResponse json(qint64 status, const JSONValue &value, QList<std::pair<QString, QString>> headers = {});
    static APIResponse html(qint64 status, const QString &text);
    // {"error": {"code": code, "message": message}}
    static APIResponse error(qint64 status, const QString &code, const QString &message);
    // 202 with an empty JSON body; built once.
    static const APIResponse &accepted();
    // 405 method_not_allowed, without an Allow header; built once.
    static const APIResponse &methodNotAllowed();

    // The same response with its bytes on the wire made now, for a response served many times:
    // each send then hands the kernel these bytes without building or copying them again.
    APIResponse encodedOnce() const;

    // Status line, Content-Type, Content-Length, "Connection: close", "Cache-Control: no-store",
    // the extra headers, a blank line and the body.
    QByteArray serialized() const;

    friend bool operator==(const APIResponse &, const APIResponse &) = default;
};

// The reason phrase of the statuses this server sends; "Status" for any other.
QString reasonPhrase(qint64 status);

} // namespace corvane
