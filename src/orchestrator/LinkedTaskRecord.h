#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

// One task an agent of one project filed in another project.
struct LinkedTaskRecord
{
    QUuid id = QUuid::createUuid();
    QString fromProject;
    QString fromIssueId;
    QString fromIdentifier;
    QString toProject;
    QString toIdentifier;
    QString title;
    bool wait = false;
    QDateTime createdAt;
    std::optional<QString> lastState;
    std::optional<QDateTime> resolvedAt; // absent while the task is open

    friend bool operator==(const LinkedTaskRecord &, const LinkedTaskRecord &) = default;
};

} // namespace corvane
