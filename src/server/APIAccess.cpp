/*
 * Decides from a request's path, method and headers whether it may be served. The origin and host
 * checks judge where it comes from, the bearer check what it carries; neither implies the other.
 * No state is kept here, so the expected token is passed in. Paths under "/mcp/" skip the host and
 * token checks but not the origin check.
 */
#include "server/APIAccess.h"

#include "model/LoopbackHost.h"

#include <QRandomGenerator>
#include <QUrl>

namespace corvane {

std::optional<APIResponse> checkOrigin(const APIRequest &request)
{
    if (const auto origin = request.header(QStringLiteral("origin"))) {
        const QUrl url(*origin, QUrl::StrictMode);
        QString host = url.isValid() ? url.host() : QString();
        // QUrl gives an IPv6 host without its brackets.
        if (host.contains(u':'))
            host = u'[' + host + u']';
        // An Origin of "null" parses as a relative URL without a host, so the empty host refuses
        // it, just like text that is no valid URL.
        if (host.isEmpty() || !isLoopbackHost(host))
            return APIResponse::error(403, QStringLiteral("origin_not_allowed"),
                                      QStringLiteral("browser origins are not allowed on this API"));
    }
    if (!request.path.startsWith(QStringLiteral("/mcp/"))
        && !isLoopbackHost(request.header(QStringLiteral("host")).value_or(QString())))
        return APIResponse::error(403, QStringLiteral("host_not_allowed"), QStringLiteral("use http://127.0.0.1"));
    return std::nullopt;
}

QString makeLocalAccessToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

bool tokensEqual(const QString &presented, const QString &expected)
{
    const QByteArray a = presented.toUtf8();
    const QByteArray b = expected.toUtf8();
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length without an early exit, so the time does not
    // show where the first mismatch lies.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool isAuthorized(const APIRequest &request, const QString &localToken)
{
    if (request.path.startsWith(QStringLiteral("/mcp/")))
        return true;
    if (request.method == u"GET" && (request.path == u"/" || request.path == u"/index.html"))
        return true;
    const QString authorization = request.header(QStringLiteral("authorization")).value_or(QString());
    // The length is capped because first() must not be asked for more than the string holds.
    // "BEARER abc" passes and leaves "abc" from position 7.
    if (QStringView(authorization).first(std::min<qsizetype>(7, authorization.size()))
            .compare(QLatin1StringView("bearer "), Qt::CaseInsensitive) != 0)
        return false;
    return tokensEqual(authorization.mid(7), localToken);
}

} // namespace corvane
