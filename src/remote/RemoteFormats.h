#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

struct RemoteServer;

// One variable path segment: unreserved characters stay, every other UTF-8 byte becomes %XX
// (upper-case hex), "/" included, so the server sees it as one segment.
QString percentEncodedPathSegment(const QString &segment);

// SHA-256 (lower-case hex) of the JSON array [scheme, host, port, trust, fingerprint, username]
// that ties a stored session token to the definition it was issued for.
QString sessionBindingKey(const RemoteServer &server);
// "v1:" + binding key + ":" + token.
QString storedTokenValue(const RemoteServer &server, const QString &token);
// The token inside a stored value when it was bound to this definition; the key is compared
// without stopping at the first difference.
std::optional<QString> tokenFromStoredValue(const std::optional<QString> &stored, const RemoteServer &server);
// The vault account of a server's session token: "remote_token_" + upper-case UUID text.
QString remoteTokenAccount(const QUuid &serverId);

// The id and colour of a server project: a name-based UUID (version 5 bits over SHA-256) of
// "<server id>/<project name>", and byte 16 of the digest modulo 8.
struct RemoteProjectIdentity
{
    QUuid id;
    int colorIndex = 0;
};
RemoteProjectIdentity remoteProjectIdentity(const QUuid &serverId, const QString &projectName);

// Compact JSON text of one string as the binding key writes it: "/" escaped, non-ASCII kept.
QByteArray bindingJSONString(const QString &text);

} // namespace corvane
