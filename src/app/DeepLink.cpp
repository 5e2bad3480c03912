#include "app/DeepLink.h"

#include <QUrl>

namespace corvane {

std::optional<DeepLink> DeepLink::parse(const QString &url)
{
    // The scheme is compared on the text as given: the URL parser lower-cases it.
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0 || url.left(colon) != QLatin1String(scheme))
        return std::nullopt;
    const QUrl parsed(url);
    if (!parsed.isValid())
        return std::nullopt;

    DeepLink link;
    if (const QString host = parsed.host(QUrl::FullyDecoded); !host.isEmpty())
        link.parts << host;
    // Split before decoding, so that an encoded "/" stays inside its component.
    const QString path = parsed.path(QUrl::FullyEncoded);
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        link.parts << QUrl::fromPercentEncoding(piece.toUtf8());
    if (link.parts.isEmpty())
        return std::nullopt;
    return link;
}

} // namespace corvane
