/*
 * Converts a saved server definition to and from JSON, checks what the user typed and puts the
 * certificate and host texts into comparable forms. baseURL() is the shared reading of the typed
 * URL: problems() and trustSummary() both work on it rather than on the raw text. fromJson checks
 * only the shape of an entry, so a definition that problems() would reject can still load. The
 * host helpers decide where plain http is accepted and which hosts can go with a public
 * certificate.
 */
#include "remote/RemoteServer.h"

#include <QHash>

namespace corvane {

namespace {

const QString exampleHostURL = QStringLiteral("https://build-box.example.net:8443");
const QString exampleDomainURL = QStringLiteral("https://corvane.example.com");

QString upperUuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// These words are stored under "trust" and read back by trustFromText, which matches them exactly,
// including case. Changing one here alone would make saved entries unreadable.
QString RemoteServer::trustText(Trust trust)
{
    return trust == Trust::publicCertificate ? QStringLiteral("publicCertificate") : QStringLiteral("pinned");
}

std::optional<RemoteServer::Trust> RemoteServer::trustFromText(const QString &text)
{
    if (text == QLatin1String("pinned"))
        return Trust::pinned;
    if (text == QLatin1String("publicCertificate"))
        return Trust::publicCertificate;
    return std::nullopt;
}

std::optional<QUrl> RemoteServer::baseURL() const
{
    QString text = url.trimmed();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl parsed(text, QUrl::StrictMode);
    // Text without a scheme, such as "example.com", parses as a relative URL and is refused here.
    // "build-box:8443" passes, because "build-box" is read as the scheme; problems() catches it by
    // its empty host.
    if (!parsed.isValid() || parsed.isRelative())
        return std::nullopt;
    return parsed;
}

QString RemoteServer::trustSummary() const
{
    if (trust == Trust::publicCertificate) {
        const auto base = baseURL();
        // Falls back to the URL as typed when no host can be read, so the sentence still names
        // something.
        const QString host = base && !base->host().isEmpty() ? base->host() : url;
        return QStringLiteral("Certificate from a public authority for ") + host + QStringLiteral(", checked by Linux");
    }
    return QStringLiteral("Certificate SHA-256 ") + fingerprint;
}

QStringList RemoteServer::problems() const
{
    QStringList out;
    if (name.trimmed().isEmpty())
        out << QStringLiteral("name is required");

    // The checks on scheme, host and trust run only when the shape is right, so a malformed URL
    // gives one message and base is known to be set in the else branch. A path of "/" can remain
    // when two slashes were typed, as baseURL() drops just one.
    const auto base = baseURL();
    const bool shapeOK = base && !base->scheme().isEmpty() && !base->host().isEmpty() && base->userName().isEmpty()
                         && (base->path().isEmpty() || base->path() == QLatin1String("/"));
    if (!shapeOK) {
        out << QStringLiteral("the URL looks like ") + exampleHostURL;
    } else {
        const QString scheme = base->scheme().toLower();
        const QString host = base->host();
        if (scheme == QLatin1String("http") && !isLoopbackHostName(host))
            out << QStringLiteral("use https (plain http only for a server on this computer)");
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            out << QStringLiteral("the URL must start with https://");
        // Plain http to a loopback host presents no certificate, so the fingerprint is asked for
        // with https only.
        if (scheme == QLatin1String("https") && trust == Trust::pinned && !normalizedFingerprint(fingerprint))
            out << QStringLiteral("the certificate fingerprint is 64 hex digits (corvaned fingerprint)");
        if (trust == Trust::publicCertificate) {
            if (scheme != QLatin1String("https"))
                out << QStringLiteral("a public certificate needs https");
            // QUrl drops the brackets of an IPv6 host; it still holds a ":".
            if (isIPAddressLiteral(host) || isLoopbackHostName(host) || !host.contains(QLatin1Char('.')))
                out << QStringLiteral("a public certificate needs the server's domain name, e.g. ") + exampleDomainURL;
        }
    }
    if (username.trimmed().isEmpty())
        out << QStringLiteral("username is required");
    return out;
}

JSONValue RemoteServer::toJson() const
{
    return JSONValue{{"id", upperUuidText(id)}, {"name", name},         {"url", url},
                     {"fingerprint", fingerprint}, {"username", username}, {"trust", trustText(trust)}};
}

// The first fault ends the reading and its text is returned. The required members are tried in the
// order of the list below, so with several missing the earliest one is named.
Result<RemoteServer, QString> RemoteServer::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return QStringLiteral("server_entry_invalid: not an object");
    RemoteServer server;
    const auto text = [&](const char *key, QString &into) {
        const auto member = json.lookup(QString::fromLatin1(key));
        if (!member || !member->isString())
            return false;
        into = member->toString();
        return true;
    };
    QString idText;
    for (const auto &[key, into] : {std::pair<const char *, QString *>{"id", &idText}, {"name", &server.name},
                                    {"url", &server.url}, {"fingerprint", &server.fingerprint},
                                    {"username", &server.username}}) {
        if (!text(key, *into))
            return QStringLiteral("server_entry_invalid: \"%1\" is missing or not a text").arg(QLatin1String(key));
    }
    // QUuid::fromString gives a null id for text it can't parse, so bad text and the all-zero UUID
    // are refused alike.
    server.id = QUuid::fromString(idText);
    if (server.id.isNull())
        return QStringLiteral("server_entry_invalid: \"id\" is not a UUID");
    // Absent or null keeps the pinned default. An unknown word is an error and doesn't fall back,
    // so an entry is never loaded under a trust mode it didn't state.
    if (const auto trust = json.lookup(QStringLiteral("trust")); trust && !trust->isNull()) {
        const auto mode = trust->isString() ? trustFromText(trust->toString()) : std::nullopt;
        if (!mode)
            return QStringLiteral("server_entry_invalid: unknown trust \"%1\"").arg(trust->description());
        server.trust = *mode;
    }
    return server;
}

// Covers the same six members as operator==, so equal servers hash alike. A member that takes part
// in the hash must take part in the comparison too.
size_t qHash(const RemoteServer &server, size_t seed) noexcept
{
    return qHashMulti(seed, server.id, server.name, server.url, server.fingerprint, server.username,
                      static_cast<int>(server.trust));
}

// Separators and spaces may be anything, but stray hex characters count: a leading "SHA256:" adds
// A, 2, 5 and 6, which makes 68 digits, and the text is refused.
std::optional<QString> normalizedFingerprint(const QString &text)
{
    QString digits;
    for (const QChar c : text.toUpper()) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            digits.append(c);
    }
    if (digits.size() != 64)
        return std::nullopt;
    QStringList pairs;
    for (int i = 0; i < 64; i += 2)
        pairs << digits.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}

// Brackets are stripped first, so "[::1]" and "::1" are treated alike. Expects a host without a
// port, since a ":" anywhere counts as IPv6.
bool isIPAddressLiteral(const QString &host)
{
    QStringView rest(host);
    while (rest.startsWith(QLatin1Char('[')) || rest.startsWith(QLatin1Char(']')))
        rest = rest.mid(1);
    while (rest.endsWith(QLatin1Char('[')) || rest.endsWith(QLatin1Char(']')))
        rest.chop(1);
    if (rest.contains(QLatin1Char(':')))
        return true;
    if (rest.isEmpty())
        return false;
    for (const QChar c : rest) {
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

bool isLoopbackHostName(const QString &host)
{
    const QString lower = host.toLower();
    return lower == QLatin1String("127.0.0.1") || lower == QLatin1String("localhost") || lower == QLatin1String("::1")
           || lower == QLatin1String("[::1]");
}

} // namespace corvane
