#pragma once

#include "model/JSONValue.h"

#include <QHash>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

namespace corvane {

// cpu and memory texts of running containers, by the first 12 characters of their id.
using DockerStatsTable = QHash<QString, QPair<QString, QString>>;

// One container as docker lists it. JSON keys: id, name, image, status, state, created_at,
// labels (always written, required), cpu and memory (only when present).
struct DockerContainer
{
    QString id;
    QString name;
    QString image;
    QString status;    // "Up 5 minutes"
    QString state;     // "running", "exited"
    QString createdAt;
    QMap<QString, QString> labels;
    std::optional<QString> cpu;    // only for containers that had a statistics entry
    std::optional<QString> memory;

    // The com.corvane.managed label is exactly "true".
    bool isManaged() const;
    std::optional<QString> projectLabel() const;
    std::optional<QString> issueLabel() const;

    JSONValue toJson() const;
    static std::optional<DockerContainer> fromJson(const JSONValue &json);

    // One line of "docker ps --format '{{json .}}'"; absent when the line is not JSON.
    static std::optional<DockerContainer> parse(const QString &line, const DockerStatsTable &stats);

    friend bool operator==(const DockerContainer &, const DockerContainer &) = default;
};

// Docker's label text ("k=v,k2=v2") as a map: empty entries and entries without both a key
// and a value are skipped, a value keeps any further "=", a later key wins.
QMap<QString, QString> parseDockerLabels(const QString &text);

// The text of a listing line's member: scalars as text, anything else absent.
std::optional<QString> dockerMemberText(const JSONValue &line, const QString &key);

} // namespace corvane
