#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace corvane {

// One comment on an issue; every tracker returns its comments in this form.
struct BoardComment
{
    QUuid id;
    QString author;
    QString body; // Markdown
    QDateTime at;

    friend bool operator==(const BoardComment &, const BoardComment &) = default;
};

inline size_t qHash(const BoardComment &comment, size_t seed = 0) noexcept
{
    return qHashMulti(seed, comment.id, comment.author, comment.body, comment.at);
}

} // namespace corvane
