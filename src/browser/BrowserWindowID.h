#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

namespace corvane {

// Names the Browser window of one running task: the project, the issue and its identifier.
struct BrowserWindowID
{
    QUuid projectID;
    QString issueId;
    QString identifier;

    // {"projectID", "issueId", "identifier"}; all three are required when reading.
    JSONValue toJson() const;
    static Result<BrowserWindowID, QString> fromJson(const JSONValue &json);

    friend bool operator==(const BrowserWindowID &, const BrowserWindowID &) = default;
};

inline size_t qHash(const BrowserWindowID &id, size_t seed = 0) noexcept
{
    return qHashMulti(seed, id.projectID, id.issueId, id.identifier);
}

} // namespace corvane
