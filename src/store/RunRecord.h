#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "store/TokenUsage.h"
#include "store/TranscriptItem.h"
#include "workflow/AgentSettings.h"
#include "workflow/VerifySettings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace corvane {

// One finished run in a project's history.
struct RunRecord
{
    // How the run ended; the text form is the case name ("canceled" with one "l").
    enum class Outcome { succeeded, failed, timedOut, stalled, canceled };

    QUuid id = QUuid::createUuid();
    QString issueId;
    QString identifier;
    QString title;
    QDateTime startedAt;
    QDateTime endedAt;
    Outcome outcome = Outcome::succeeded;
    std::optional<QString> error;
    TokenUsage tokens;
    double costUSD = 0;
    qint64 turns = 0;
    RunnerKind runner = RunnerKind::claudeCode;
    QList<TranscriptItem> transcript;
    std::optional<QUrl> workspacePath;
    std::optional<QString> pullRequestURL;
    std::optional<QString> delivery;
    std::optional<QStringList> blockedHosts; // absent, not empty, when none were blocked
    std::optional<QStringList> artifacts;
    std::optional<QString> sandbox;          // "docker", "cloudflare" or "host"
    std::optional<QList<VerificationRound>> checks;

    // Keys are the field names; absent optional fields are left out. Reading needs every
    // required field with the right type (an empty transcript is fine, a missing one is not);
    // optional fields holding null read as absent; unknown keys are ignored.
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    static Result<RunRecord, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const RunRecord &, const RunRecord &) = default;
};

QString runOutcomeText(RunRecord::Outcome outcome);
// Exact, case-sensitive match with the five texts.
std::optional<RunRecord::Outcome> runOutcomeFromText(const QString &text);

} // namespace corvane
