#pragma once

#include "model/JSONValue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The `verify:` block: the project's own checks run after hand-off, before delivery.
struct VerifySettings
{
    static constexpr int maxFixTurns = 10;
    static constexpr qint64 defaultTimeoutMs = 900000;

    struct Check
    {
        QString name;
        QString run; // trimmed; never empty
        qint64 timeoutMs = defaultTimeoutMs; // at least 1

        // The first non-empty line of the command, cut to 60 characters; "Check <i + 1>" when
        // there is none.
        static QString defaultName(const QString &command, int index);
        friend bool operator==(const Check &, const Check &) = default;
    };

    // What delivery does when checks still fail after the fix turns.
    enum class OnFailure { draft, block };
    static QString onFailureRawValue(OnFailure policy);
    static std::optional<OnFailure> onFailureFromRawValue(const QString &raw);
    static QList<OnFailure> allOnFailurePolicies() { return {OnFailure::draft, OnFailure::block}; }

    QList<Check> checks;
    int fixTurns = 2;
    OnFailure onFailure = OnFailure::draft;
    bool network = false;
    QStringList problems; // in the order found; validation reports them

    // Never fails; problems go into `problems`.
    static VerifySettings parse(const JSONValue *value);

    friend bool operator==(const VerifySettings &, const VerifySettings &) = default;
};

// One check's outcome.
struct CheckResult
{
    QString name;
    bool passed = false; // exit status 0 within the time limit
    qint32 exitCode = 0;
    bool timedOut = false;
    double seconds = 0;
    QString tail; // the end of the output, secrets masked

    JSONValue toJson() const;
    // Every key is required; a missing key or a wrong type gives absent.
    static std::optional<CheckResult> fromJson(const JSONValue &json);

    friend bool operator==(const CheckResult &, const CheckResult &) = default;
};

// One round of all checks, recorded after its last check.
struct VerificationRound
{
    QDateTime at;
    QList<CheckResult> results;

    QList<CheckResult> failures() const;

    // "at" as ISO 8601 in UTC with whole seconds.
    JSONValue toJson() const;
    static std::optional<VerificationRound> fromJson(const JSONValue &json);

    friend bool operator==(const VerificationRound &, const VerificationRound &) = default;
};

} // namespace corvane
