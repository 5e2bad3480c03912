#pragma once

// What the page audits find today and nothing has mended yet. Each entry names a part of the
// page's name (empty: any page) and a part of the finding's line. A finding not on the list fails
// its test; an entry goes when its text is mended.
#include <QString>

namespace corvane::test {

struct KnownAuditFinding
{
    const char *page;
    const char *finding;
};

inline constexpr KnownAuditFinding knownAuditFindings[] = {
    {"\x01never", "\x01never"},
};

inline bool isKnownAuditFinding(const QString &page, const QString &finding)
{
    for (const KnownAuditFinding &known : knownAuditFindings)
        if (page.contains(QString::fromUtf8(known.page)) && finding.contains(QString::fromUtf8(known.finding)))
            return true;
    return false;
}

} // namespace corvane::test
