#pragma once

#include <QString>

namespace corvane {

// Shell lines that make a sandbox's Chromium trust `certificate` (a CA file) for TLS servers,
// in the user's NSS database, under `nickname`. They never fail: without the file or certutil
// they do nothing; an existing database is kept and the certificate added again. Every
// sandbox's agent command and the browser's own trust scripts take them from here.
QString browserCertificateImport(const QString &certificate, const QString &nickname);

} // namespace corvane
