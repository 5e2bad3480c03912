/*
 * Produces the exact texts and ids under which server data is addressed, stored and recognised
 * again. The binding key hashes a server's definition; storedTokenValue() puts that key in front
 * of a token and tokenFromStoredValue() recomputes it, so a token is given back just when the
 * definition still yields the same key. Project ids come from a hash as well. The byte layout is
 * thus part of the stored data: a change in escaping, letter case or field order makes existing
 * tokens and ids stop matching.
 */
#include "remote/RemoteFormats.h"

#include "remote/RemoteServer.h"

#include <QCryptographicHash>

namespace corvane {

QString percentEncodedPathSegment(const QString &segment)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char byte : segment.toUtf8()) {
        // Plain char may be signed, and a negative value would break the range tests and index
        // outside hex. For example "a/é" becomes "a%2F%C3%A9".
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.append(QLatin1Char(char(c)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[c >> 4]));
            out.append(QLatin1Char(hex[c & 0xF]));
        }
    }
    return out;
}

QByteArray bindingJSONString(const QString &text)
{
    QByteArray out = "\"";
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
                out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')).toLatin1();
            else
                out += QString::fromUcs4(&c, 1).toUtf8();
        }
    }
    out += '"';
    return out;
}

QString sessionBindingKey(const RemoteServer &server)
{
    const auto base = server.baseURL();
    const QString scheme = base ? base->scheme().toLower() : QString();
    // A URL that gives no host is represented by its raw text, so two such definitions still get
    // different keys.
    const QString host = base && !base->host().isEmpty() ? base->host().toLower() : server.url;
    const int port = base && base->port() != -1 ? base->port() : (scheme == QLatin1String("http") ? 80 : 443);
    // The fingerprint counts only under pinned trust; a leftover value in another mode leaves the
    // key alone. One that can't be normalized is hashed as empty text.
    const QString fingerprint = server.trust == RemoteServer::Trust::pinned
                                    ? normalizedFingerprint(server.fingerprint).value_or(QString())
                                    : QString();
    const QString fields[] = {scheme,
                              host,
                              QString::number(port),
                              RemoteServer::trustText(server.trust),
                              fingerprint,
                              server.username.trimmed()};
    QByteArray json = "[";
    for (const QString &field : fields) {
        if (json.size() > 1)
            json += ',';
        json += bindingJSONString(field);
    }
    json += ']';
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

QString storedTokenValue(const RemoteServer &server, const QString &token)
{
    return QStringLiteral("v1:") + sessionBindingKey(server) + QLatin1Char(':') + token;
}

std::optional<QString> tokenFromStoredValue(const std::optional<QString> &stored, const RemoteServer &server)
{
    if (!stored || !stored->startsWith(QLatin1String("v1:")))
        return std::nullopt;
    const QString rest = stored->mid(3);
    // The key is hex and holds no colon, so the first colon ends it and the token may contain
    // more: "v1:<key>:a:b" yields "a:b".
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QByteArray given = rest.left(colon).toUtf8();
    const QByteArray expected = sessionBindingKey(server).toUtf8();
    if (given.size() != expected.size())
        return std::nullopt;
    // Every byte is looked at, so the time taken says nothing about where a forged key differs.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    if (difference != 0)
        return std::nullopt;
    const QString token = rest.mid(colon + 1);
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

QString remoteTokenAccount(const QUuid &serverId)
{
    // QUuid prints lower-case letters, hence the conversion; the account name has to come out the
    // same each time to find the token again.
    return QStringLiteral("remote_token_") + serverId.toString(QUuid::WithoutBraces).toUpper();
}

RemoteProjectIdentity remoteProjectIdentity(const QUuid &serverId, const QString &projectName)
{
    const QByteArray seed = (serverId.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('/') + projectName).toUtf8();
    QByteArray digest = QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
    QByteArray bytes = digest.left(16);
    // Overwrites the high four bits with version 5 (0xAB becomes 0x5B); the line below sets the
    // top two bits of byte 8 to the RFC 4122 variant 10 (0xFF becomes 0xBF).
    bytes[6] = char((uchar(bytes[6]) & 0x0F) | 0x50);
    bytes[8] = char((uchar(bytes[8]) & 0x3F) | 0x80);
    // The colour uses the first digest byte that is not part of the id, and the mask keeps it in 0
    // to 7.
    return {QUuid::fromRfc4122(bytes), uchar(digest[16]) & 7};
}

} // namespace corvane
