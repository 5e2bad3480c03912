#pragma once

#include <QStringView>

namespace corvane {

// Names that reach a git command line or a ref path come from trackers, agents and
// configuration files, so only names of a narrow shape are accepted.

// Non-empty, at most 200 characters of A-Z a-z 0-9 . _ - /; no leading "-" or "/"; no
// trailing "/", "." or ".lock"; no "..", "//" or "@{"; not "@"; no component that begins
// with "." or ends with ".lock".
bool isSafeRefName(QStringView name);
// A safe ref name, or an abbreviated or full commit id (7 to 64 lower-case hex digits).
bool isSafeRevision(QStringView revision);
// Exactly 40 or 64 lower-case hex digits.
bool isFullCommitID(QStringView text);

} // namespace corvane
