#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// An issue to be filed through a tracker.
struct IssueDraft
{
    QString title;
    std::optional<QString> description;
    std::optional<qint64> priority;
    QString state;
    QStringList labels;
    QStringList blockedBy; // identifiers of the blocking issues, such as "CRV-3"

    friend bool operator==(const IssueDraft &, const IssueDraft &) = default;
};

} // namespace corvane
