/*
 * Fetches bytes or JSON for the signal watchers and checks the signatures of webhook bodies.
 * fetchSignalJSON builds on fetchSignalData and passes its errors on unchanged;
 * verifySignalSignature recomputes the digest with signalSignature and compares it with the one in
 * the headers.
 */
#include "signals/SignalHttp.h"

#include "tracker/TrackerHttp.h"

#include <QMessageAuthenticationCode>

namespace corvane {

QCoro::Task<Result<QByteArray, TrackerError>> fetchSignalData(QUrl url, QMap<QString, QString> headers)
{
    HttpRequest request;
    request.url = url;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setHeader("User-Agent", "Plindor-Signals/1.0");
    auto sending = sendOnTrackerSession(request);
    auto reply = co_await sending;
    if (!reply.ok())
        co_return reply.error();
    const int status = reply.value().response.statusCode;
    // The error names only host and status; the path, the query and the answer's body are left
    // out.
    if (status < 200 || status > 299)
        co_return TrackerError{TrackerError::Category::trackerStatus,
                               url.host() + QStringLiteral(" HTTP ") + QString::number(status)};
    co_return std::move(reply).value().body;
}

QCoro::Task<Result<JSONValue, TrackerError>> fetchSignalJSON(QUrl url, QMap<QString, QString> headers)
{
    auto fetching = fetchSignalData(url, headers);
    auto body = co_await fetching;
    if (!body.ok())
        co_return body.error();
    auto json = JSONValue::parse(QByteArrayView(body.value()));
    if (!json)
        co_return TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("invalid JSON from ") + url.host()};
    co_return std::move(*json);
}

QString signalSignature(const QByteArray &body, const QString &secret)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(body, secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool verifySignalSignature(const QByteArray &body, const SignalHeaders &headers, const QString &secret)
{
    if (secret.isEmpty())
        return false;
    QMap<QString, QString> lowered;
    for (const auto &[name, value] : headers) {
        const QString key = name.toLower();
        // When a header is repeated, the first one counts.
        if (!lowered.contains(key))
            lowered.insert(key, value);
    }
    std::optional<QString> header;
    // The order of this list decides, not the order of the headers. Only the first name present is
    // used: if its value does not match, the others are not tried.
    for (const char *name : {"x-hub-signature-256", "x-signature-256", "sentry-hook-signature"}) {
        if (const auto found = lowered.constFind(QLatin1String(name)); found != lowered.cend()) {
            header = *found;
            break;
        }
    }
    if (!header)
        return false;
    QString provided = header->trimmed().toLower();
    if (provided.startsWith(QLatin1String("sha256=")))
        provided.remove(0, 7);
    const QByteArray expected = signalSignature(body, secret).toUtf8();
    const QByteArray given = provided.toUtf8();
    // The loop below indexes both texts by the length of the expected one, 64 digits for SHA-256,
    // so equal sizes are required first.
    if (expected.size() != given.size())
        return false;
    // Gathers the differing bits of every pair instead of stopping at the first mismatch; one
    // differing character leaves it non-zero for good.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return difference == 0;
}

} // namespace corvane
