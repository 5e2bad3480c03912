#pragma once

#include <QString>

namespace corvane {

// Shell lines that make the sandbox's Chromium trust `certificate` (a CA file) for TLS servers,
// in the user's NSS database, under `nickname`. They never fail: without the file or certutil
// they do nothing; an existing database is kept and the certificate added again.
QString browserCertificateImport(const QString &certificate, const QString &nickname);
// The import of the authority Cloudflare places in its containers.
const QString &cloudflareBrowserCAScript();

} // namespace corvane
