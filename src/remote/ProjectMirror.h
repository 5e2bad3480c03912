#pragma once

#include "agent/AgentEventKind.h"
#include "model/Issue.h"
#include "model/JSONValue.h"
#include "orchestrator/LinkedTaskRecord.h"
#include "orchestrator/RetryEntry.h"
#include "store/GuardrailLedger.h"
#include "store/RunRecord.h"
#include "store/TokenSample.h"
#include "store/TokenUsage.h"
#include "workflow/AgentSettings.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

// The whole published state of one server project, as its mirror long poll answers it.
// Reading is all or nothing; only the phase and the provider texts are read leniently.
struct ProjectMirror
{
    struct Running
    {
        QString id;
        QUuid runToken;
        Issue issue;
        std::optional<qint64> retryAttempt;
        QDateTime startedAt;
        QString phase;
        std::optional<QString> threadId;
        std::optional<QString> turnId;
        std::optional<QString> model;
        std::optional<AgentEventKind> lastEvent;
        std::optional<QDateTime> lastEventAt;
        std::optional<QString> lastMessage;
        TokenUsage tokens;
        double costUSD = 0;
        qint64 turnCount = 0;
        qint64 transcriptCount = 0;
        RunnerKind runner = RunnerKind::claudeCode;
        QString provider;
        std::optional<QString> gatewayHost;
        std::optional<QDateTime> drainingSince;
        std::optional<QString> delivery;
        std::optional<QString> pullRequestURL;
        QStringList blockedHosts;
        std::optional<bool> browser;

        JSONValue toJson() const;
        friend bool operator==(const Running &, const Running &) = default;
    };

    struct Envelope
    {
        QString version;
        std::shared_ptr<const ProjectMirror> mirror;

        JSONValue toJson() const;
    };

    QString status;
    std::optional<QString> statusMessage;
    bool paused = false;
    QString workflowText;
    QString workflowVersion;
    QStringList configErrors;
    std::optional<QString> preflightError;
    std::optional<QString> trackerError;
    std::optional<QString> limitBlock;
    QString trackerScope;
    bool canEditBoard = false;
    QStringList boardColumns;
    QList<Issue> boardIssues;
    QList<Running> running;
    QList<RetryEntry> retrying;
    QList<RunRecord> history;
    GuardrailLedger ledger;
    QList<TokenSample> tokenSeries;
    TokenUsage totals;
    double endedSeconds = 0;
    double totalCostUSD = 0;
    QMap<QString, QString> pullRequests;
    QMap<QString, QList<LinkedTaskRecord>> linkedWaits;
    QStringList linkProblems;
    QMap<QString, QString> lastErrors;
    std::optional<QDateTime> lastTickAt;
    std::optional<QDateTime> nextTickAt;
    std::optional<QList<JSONValue>> signals; // each signal's status in its own JSON form

    // The form a server writes: absent optional members are left out, dates in ISO 8601 with
    // whole seconds, UUIDs in upper case.
    JSONValue toJson() const;
    // The reason names the first member that could not be read.
    static Result<ProjectMirror, QString> fromJson(const JSONValue &json);
    static Result<Envelope, QString> envelopeFromJson(const JSONValue &json);

    friend bool operator==(const ProjectMirror &, const ProjectMirror &) = default;
};

} // namespace corvane
