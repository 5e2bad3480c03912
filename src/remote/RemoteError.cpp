/*
 * Holds the constructors and the two renderings of the error value that server calls return. Each
 * factory starts from a default RemoteError and fills the kind plus the members that belong to it;
 * description() and text() then switch on that kind and read those same members. A new kind
 * therefore needs a factory and a case in both switches. The HTTP phrase lookup at the end stands
 * apart and depends on nothing but the status number.
 */
#include "remote/RemoteError.h"

#include <QHash>

namespace corvane {

RemoteError RemoteError::certificateMismatch(std::optional<QString> presented)
{
    RemoteError e;
    e.kind = Kind::certificateMismatch;
    e.presented = std::move(presented);
    return e;
}

RemoteError RemoteError::certificateUntrusted(QString reason)
{
    RemoteError e;
    e.kind = Kind::certificateUntrusted;
    e.reason = std::move(reason);
    return e;
}

// The status is stored for callers to inspect; neither rendering prints it, so code and message
// must already carry what a reader needs.
RemoteError RemoteError::http(int status, QString code, QString message)
{
    RemoteError e;
    e.kind = Kind::http;
    e.status = status;
    e.code = std::move(code);
    e.message = std::move(message);
    return e;
}

RemoteError RemoteError::network(QString text)
{
    RemoteError e;
    e.kind = Kind::network;
    e.reason = std::move(text);
    return e;
}

RemoteError RemoteError::badResponse()
{
    // Relies on the member default kind = badResponse in the struct; changing that default would
    // change this error too.
    return {};
}

QString RemoteError::description() const
{
    switch (kind) {
    case Kind::certificateMismatch: {
        QString text = QStringLiteral(
            "The server's certificate doesn't match the fingerprint saved for it, so Plindor didn't connect.");
        // Without a presented fingerprint the text ends after the first sentence, since there
        // would be no value to compare on the server.
        if (presented)
            text += QStringLiteral(" It presented ") + *presented
                    + QStringLiteral(". If the certificate was replaced on purpose, check that value with corvaned "
                                     "fingerprint on the server and update it here.");
        return text;
    }
    case Kind::certificateUntrusted:
        return QStringLiteral("Linux doesn't trust the server's certificate for this domain, so Plindor didn't connect. ")
               + reason;
    case Kind::http:
        return message;
    case Kind::network:
        return reason;
    case Kind::badResponse:
        // Leaves the switch for the shared sentence below, which also gives the function a return
        // value on every path.
        break;
    }
    return QStringLiteral("The server's answer couldn't be read.");
}

QString RemoteError::text() const
{
    switch (kind) {
    case Kind::certificateMismatch: return QStringLiteral("certificate_mismatch: ") + presented.value_or(QString());
    case Kind::certificateUntrusted: return QStringLiteral("certificate_untrusted: ") + reason;
    // The code itself is the prefix here, so code "not_found" with message "no such project" is
    // logged as "not_found: no such project".
    case Kind::http: return code + QStringLiteral(": ") + message;
    case Kind::network: return QStringLiteral("network: ") + reason;
    case Kind::badResponse: break;
    }
    return QStringLiteral("bad_response: the server's answer couldn't be read");
}

// Looks for the exact status first and falls back to its hundred: 404 gives "not found", 418 is
// not in the table and gives "client error". Whatever lies outside 300 to 599, such as 200 or 0,
// ends at "informational".
QString httpReasonPhrase(int status)
{
    // Built once on the first call and constant afterwards, so later calls just do a lookup.
    static const QHash<int, QString> phrases{
        {300, QStringLiteral("multiple choices")},    {301, QStringLiteral("moved permanently")},
        {302, QStringLiteral("found")},               {303, QStringLiteral("see other")},
        {304, QStringLiteral("not modified")},        {307, QStringLiteral("temporarily redirected")},
        {308, QStringLiteral("permanent redirect")},  {400, QStringLiteral("bad request")},
        {401, QStringLiteral("unauthorized")},        {402, QStringLiteral("payment required")},
        {403, QStringLiteral("forbidden")},           {404, QStringLiteral("not found")},
        {405, QStringLiteral("method not allowed")},  {406, QStringLiteral("unacceptable")},
        {408, QStringLiteral("request timed out")},   {409, QStringLiteral("conflict")},
        {410, QStringLiteral("no longer exists")},    {412, QStringLiteral("precondition failed")},
        {413, QStringLiteral("request too large")},   {415, QStringLiteral("unsupported media type")},
        {422, QStringLiteral("unprocessable entity")}, {428, QStringLiteral("precondition required")},
        {429, QStringLiteral("too many requests")},   {500, QStringLiteral("internal server error")},
        {501, QStringLiteral("unimplemented")},       {502, QStringLiteral("bad gateway")},
        {503, QStringLiteral("service unavailable")}, {504, QStringLiteral("gateway timed out")},
    };
    if (const auto it = phrases.constFind(status); it != phrases.constEnd())
        return *it;
    if (status >= 300 && status < 400)
        return QStringLiteral("redirected");
    if (status >= 400 && status < 500)
        return QStringLiteral("client error");
    if (status >= 500 && status < 600)
        return QStringLiteral("server error");
    return QStringLiteral("informational");
}

} // namespace corvane
