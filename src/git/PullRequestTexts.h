#pragma once

#include <QList>
#include <QString>

namespace corvane {

// One commit of a task branch as a review request lists it.
struct CommitLine
{
    QString shortHash;
    QString subject;

    friend bool operator==(const CommitLine &, const CommitLine &) = default;
};

// The body of a pull request turned into one line that a push option can carry: line breaks
// become "<br>", fenced code lines become inline code, headings become bold, and lines stop
// with "… (full summary on the task)" once `budget` characters (plus 4 per line) are used.
QString mergeRequestDescription(const QString &markdown, qsizetype budget);

} // namespace corvane
