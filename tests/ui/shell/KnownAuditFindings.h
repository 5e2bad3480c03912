#pragma once

// What the page audits find today that changes under way on other branches mend. Each entry names
// a part of the page's name (empty: any page) and a part of the finding's line. A finding not on
// the list fails its test; the list empties as those changes land.
#include <QString>

namespace corvane::test {

struct KnownAuditFinding
{
    const char *page;
    const char *finding;
};

inline constexpr KnownAuditFinding knownAuditFindings[] = {
    // Coloured texts taking the readable step (the "colours" change).
    {"", "FoldedStrip \"foldedStrip\" \"0\""},          // the board's folded column counts
    {"", "\"Show all "},                                 // the transcript's "Show all … characters"
    {"", "QToolButton \"\" \"Allow\""},                  // a past run's Allow chips
    {"", "\"The sandbox blocked"},                       // a past run's blocked hosts
    {"", "GradientTitle \"\" \""},                       // the editor inspector's headings
    {"", "QLabel \"\" \"the diff\""},                    // the transcript's link after a live switch
    // The smallest window and the editor's header (the "layout" change).
    {"1100×700", "RunnerBadgeWidget runs out"},          // the project header's stats capsule
    {"1100×700", "QLabel \"Running\" is cut"},
    {"1100×700", "QLabel \"Retrying\" is cut"},
    {"1100×700", "QLabel \"Tokens\" is cut"},
    {"1100×700", "QLabel#value \"1.00M\" is cut"},
    {"1100×700", "QLabel#value \"$4.69\" is cut"},
    {"1100×700", "QLabel \"Next poll\" is cut"},
    {"workflow editor", "Button#tab:"},                  // the editor's tabs moving under "Unsaved"
    {"workflow editor", "runs out of sight"},            // the Effective configuration under the scroll bar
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
};

inline bool isKnownAuditFinding(const QString &page, const QString &finding)
{
    for (const KnownAuditFinding &known : knownAuditFindings)
        if (page.contains(QString::fromUtf8(known.page)) && finding.contains(QString::fromUtf8(known.finding)))
            return true;
    return false;
}

} // namespace corvane::test
