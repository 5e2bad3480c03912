/*
 * Turns amounts and addresses into short text for messages.
 */
#include "orchestrator/OrchestratorMessages.h"

#include <QUrl>

namespace corvane {

QString money(double usd)
{
    return QString::asprintf("$%.2f", usd);
}

// A bare "example.org" parses as a path, so its host is empty and it comes back whole.
QString hostOfAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    return host.isEmpty() ? address : host;
}

} // namespace corvane
