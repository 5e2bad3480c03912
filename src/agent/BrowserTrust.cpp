#include "agent/BrowserTrust.h"

#include "agent/ShellQuote.h"

namespace corvane {

QString browserCertificateImport(const QString &certificate, const QString &nickname)
{
    return QStringLiteral(
               "export HOME=\"${HOME:-/home/node}\" PLAYWRIGHT_BROWSERS_PATH=\"${PLAYWRIGHT_BROWSERS_PATH:-/ms-playwright}\"\n"
               "ca=%1\n"
               "if [ -f \"$ca\" ] && command -v certutil >/dev/null 2>&1; then\n"
               "  mkdir -p \"$HOME/.pki/nssdb\"\n"
               "  [ -f \"$HOME/.pki/nssdb/cert9.db\" ] || certutil -d \"sql:$HOME/.pki/nssdb\" -N --empty-password 2>/dev/null || true\n"
               "  certutil -d \"sql:$HOME/.pki/nssdb\" -A -t \"C,,\" -n %2 -i \"$ca\" 2>/dev/null || true\n"
               "fi")
        .arg(shellQuote(certificate), shellQuote(nickname));
}

} // namespace corvane
