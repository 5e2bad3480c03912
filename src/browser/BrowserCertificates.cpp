/*
 * Builds the browser's import of one certificate file on first use and returns that same string
 * afterwards.
 */
#include "browser/BrowserCertificates.h"

namespace corvane {

const QString &cloudflareBrowserCAScript()
{
    static const QString text =
        browserCertificateImport(QStringLiteral("/etc/cloudflare/certs/cloudflare-containers-ca.crt"), QStringLiteral("cloudflare-containers"));
    return text;
}

} // namespace corvane
