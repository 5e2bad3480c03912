#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

namespace corvane {

// What a project spent on one local calendar day.
struct DaySpend
{
    double costUSD = 0;
    qint64 tokens = 0;
    qint64 runs = 0; // runs booked that day, whatever their outcome

    friend bool operator==(const DaySpend &, const DaySpend &) = default;
};

// An issue the guardrails stopped retrying.
struct ParkedIssue
{
    QString issueId;
    QString identifier;
    QString reason;   // masked
    QDateTime at;
    qint64 attempts = 0;
    double costUSD = 0;

    friend bool operator==(const ParkedIssue &, const ParkedIssue &) = default;
};

// A project's guardrail book: spend per day and per issue, parked issues, failure streaks and
// the reason of an automatic pause. Stored whole as guardrails.json.
struct GuardrailLedger
{
    QMap<QString, DaySpend> days;          // by day key; at most 31 after any booking
    QMap<QString, double> issueCosts;      // by issue id
    QMap<QString, ParkedIssue> parked;     // by issue id
    std::optional<QString> autoPaused;
    QMap<QString, qint64> failureStreaks;  // by issue id

    // "yyyy-MM-dd" of the date in the local calendar and time zone; text order is date order.
    static QString dayKey(const QDateTime &date);
    // Books one finished run: its day and its issue grow, and only the 31 newest days remain.
    void record(const QString &issueId, qint64 tokens, const QDateTime &at, double costUSD);
    // Adds what `meanwhile` booked, a ledger kept from nothing while this one could not be read:
    // its spend and streaks add up, its parked issues and its pause reason take precedence.
    void add(const GuardrailLedger &meanwhile);

    // The four maps are always written, autoPaused only while set. Reading: each top-level key
    // may be missing (empty or absent), but every field of a day and of a parked issue is required.
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    static Result<GuardrailLedger, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const GuardrailLedger &, const GuardrailLedger &) = default;
};

} // namespace corvane
