#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// One issue that blocks another; any field may be unknown.
struct BlockerRef
{
    std::optional<QString> id;
    std::optional<QString> identifier;
    std::optional<QString> state;

    // Only the known fields are written; each is optional on reading (null counts as absent).
    JSONValue toJson() const;
    static Result<BlockerRef, QString> fromJson(const JSONValue &json);

    friend bool operator==(const BlockerRef &, const BlockerRef &) = default;
};

size_t qHash(const BlockerRef &blocker, size_t seed = 0) noexcept;

// A tracker issue in the one shape every tracker produces.
struct Issue
{
    QString id;                          // the tracker's own identity
    std::optional<JSONValue> nativeRef;  // the tracker's reference data, kept opaque
    QString identifier;                  // human-readable key, such as "CRV-42"
    QString title;
    std::optional<QString> description;
    std::optional<qint64> priority;      // 1 (most urgent) to 4; anything else orders as none
    QString state;
    std::optional<QString> branchName;
    std::optional<QString> url;
    std::optional<QString> assigneeId;
    QStringList labels;
    QList<BlockerRef> blockedBy;
    bool dispatchable = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Keys are the field names; absent optional fields are left out; dates in `dates`.
    JSONValue toJson(DateCoding dates = DateCoding::SecondsSince2001) const;
    // Needs "id", "identifier", "title", "state", "labels", "blockedBy" and "dispatchable";
    // optional members holding null read as absent; unknown keys are ignored.
    static Result<Issue, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::SecondsSince2001);

    // The `issue` variable of prompt templates: all fifteen snake_case keys, absent values as
    // null, dates as yyyy-MM-ddTHH:mm:ssZ.
    JSONValue templateValue() const;

    // True when `a` is dispatched (and listed) before `b`: priority 1-4 first (others rank 99),
    // then the earlier creation time (known before unknown), then the identifier.
    static bool dispatchOrder(const Issue &a, const Issue &b);

    friend bool operator==(const Issue &, const Issue &) = default;
};

size_t qHash(const Issue &issue, size_t seed = 0) noexcept;

} // namespace corvane
