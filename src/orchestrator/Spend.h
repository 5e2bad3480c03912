#pragma once

#include <QDateTime>
#include <QList>

namespace corvane {

struct DaySpend;
struct GuardrailLedger;
struct TokenSample;
struct TokenUsage;

// What one live run has used so far.
struct LiveRunSpend
{
    double costUSD = 0;
    qint64 tokens = 0; // the run's total tokens
};

// Today's spend of a project: the ledger's entry for the local day of `now` plus everything the
// live runs have used, whatever day they started. Live runs are not counted as runs.
DaySpend spendToday(const GuardrailLedger &ledger, const QDateTime &now, const QList<LiveRunSpend> &running);

// The spends of several projects added up.
DaySpend sumSpend(const QList<DaySpend> &spends);

// The growth of each counter between two running totals an agent reported; a counter that went
// down grows by nothing.
TokenUsage tokenIncrease(const TokenUsage &reported, const TokenUsage &lastReported);

// A sample is taken after an agent event only when the newest one is more than 2 s old.
bool tokenSampleDue(const QList<TokenSample> &series, const QDateTime &now);

// The level a freshly loaded series continues from: the newest sample's total, or 0.
qint64 sampleOffset(const QList<TokenSample> &series);

// Appends a sample of `totalTokens + offset` tokens and `running` live runs at `now`, drops the
// leading samples more than 24 hours old and keeps at most the newest 2000. Gives true, and
// moves `savedAt` to `now`, when more than 60 s have passed since the last save (an invalid
// `savedAt` is the distant past): the caller then hands the series to the history store.
bool recordTokenSample(QList<TokenSample> &series, QDateTime &savedAt, const QDateTime &now, qint64 totalTokens,
                       qint64 offset, qint64 running);

// The samples a late read of samples.json gave, joined with `series`, those recorded since the
// load (counted from 0, as the file's level was unknown): these go on from the file's newest
// total, all in time order, at most the newest 2000. Gives that total, which the later samples
// count from too.
qint64 joinStoredSamples(QList<TokenSample> &series, const QList<TokenSample> &stored);

} // namespace corvane
