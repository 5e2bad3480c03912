#pragma once

#include "model/JSONValue.h"

#include <QString>

#include <optional>

namespace corvane {

// One local image as docker lists it. JSON keys: id, repository, tag, size, created_since
// (all written and required).
struct DockerImage
{
    QString id;
    QString repository;
    QString tag;
    QString size;
    QString createdSince;

    QString reference() const { return repository + u':' + tag; }

    JSONValue toJson() const;
    static std::optional<DockerImage> fromJson(const JSONValue &json);
    // One line of "docker images --format '{{json .}}'"; absent when the line is not JSON.
    static std::optional<DockerImage> parse(const QString &line);

    friend bool operator==(const DockerImage &, const DockerImage &) = default;
};

} // namespace corvane
