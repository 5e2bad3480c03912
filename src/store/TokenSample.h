#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QUuid>

namespace corvane {

// One point of a project's token chart.
struct TokenSample
{
    QUuid id = QUuid::createUuid();
    QDateTime at;
    qint64 total = 0;   // the project's cumulative token count at that moment
    qint64 running = 0; // live runs at that moment

    // Keys are the field names; all four are required when reading.
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    static Result<TokenSample, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const TokenSample &, const TokenSample &) = default;
};

} // namespace corvane
