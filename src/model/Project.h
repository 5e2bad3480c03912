#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace corvane {

// One project the application manages, local or mirrored from a server.
struct Project
{
    static inline const QString defaultSymbol = QStringLiteral("square.stack.3d.up.fill");

    QUuid id = QUuid::createUuid();
    QString name;
    QString repoPath;
    QString workflowPath;
    qint64 colorIndex = 0;        // into the views' palette
    QString symbol = defaultSymbol;
    bool autoStart = false;       // start its orchestrator when the application starts
    QDateTime createdAt = now();
    bool allowAgentsOnHost = false; // agents and hooks may run on this machine, outside a sandbox

    // All nine keys; the id as upper-case UUID text; `createdAt` in `dates`.
    JSONValue toJson(DateCoding dates = DateCoding::SecondsSince2001) const;
    // Needs "name", "repoPath" and "workflowPath"; every other key may be missing or null and
    // then takes its default (a fresh id; `readingTime`, else the current time, for
    // `createdAt`). A present key of the wrong type or an id that is no UUID fails the record.
    static Result<Project, QString> fromJson(const JSONValue &json,
                                             DateCoding dates = DateCoding::SecondsSince2001,
                                             const QDateTime &readingTime = {});

    friend bool operator==(const Project &, const Project &) = default;

private:
    static QDateTime now();
};

size_t qHash(const Project &project, size_t seed = 0) noexcept;

} // namespace corvane
