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
    // Found by the audits that now read each run of text on its own, not yet mended: texts a
    // little under 4.5:1 on their own tinted capsules, and the light palette's placeholder grey.
    {"", "QLabel \"statusText\""},                      // the project header's status word, 4.2:1
    {"", "IdentifierChipWidget"},                        // a session's identifier chip, 4.1-4.4:1
    {"", "PillWidget \""},                               // pills' words on their own tint, 3.95-4.5:1
    {"", "QLabel \"text\" \"Pinned\""},                  // a server's Pinned pill, 4.3:1
    {"", "GradientTitle \"sectionTitle\""},             // the settings form's gradient headings, 3.7-4.4:1
    {"light", "#7f7f7f on #fefefe"},                     // placeholders in the light palette, 3.97:1
    {"light", "#808080 on #fefefe"},
    {"settings at 50% (dark", "QLabel \"\" \"Run agents in\""}, // dark on dark in the dark form, 1.2:1
    {"1100×700", "\"tracker_error: board"},     // a card's last line at the window's foot, 1.4:1
    // Links take the palette's link colour straight; the dark scheme here names none, so they
    // show in the default blue (a transcript's link, the About tab's links), 1.5-2.3:1.
    {"dark", "#0000ff on #"},
    // The workflow editor at the smallest window: its tabs pile up and a row of its form runs
    // past the list's width.
    {"1100×700", "Button#tab:"},
    {"workflow editor", "runs out of sight"},
};

inline bool isKnownAuditFinding(const QString &page, const QString &finding)
{
    for (const KnownAuditFinding &known : knownAuditFindings)
        if (page.contains(QString::fromUtf8(known.page)) && finding.contains(QString::fromUtf8(known.finding)))
            return true;
    return false;
}

} // namespace corvane::test
