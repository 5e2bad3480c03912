/*
 * Does the arithmetic behind spending figures and the token history. The functions keep no state:
 * the caller owns the series, the time of the last save and the offset, and passes them in each
 * time. For the history, the caller asks tokenSampleDue first, then records with the offset that
 * sampleOffset or joinStoredSamples gave, so that the curve goes on from the stored level instead
 * of dropping to 0.
 */
#include "orchestrator/Spend.h"

#include "store/GuardrailLedger.h"
#include "store/TokenSample.h"
#include "store/TokenUsage.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace corvane {

namespace {

constexpr qint64 seriesSpanMs = 86400 * 1000;
constexpr qsizetype maxSamples = 2000;
constexpr qint64 saveEveryMs = 60000;
constexpr qint64 sampleEveryMs = 2000;

} // namespace

DaySpend spendToday(const GuardrailLedger &ledger, const QDateTime &now, const QList<LiveRunSpend> &running)
{
    DaySpend spend = ledger.days.value(GuardrailLedger::dayKey(now));
    for (const LiveRunSpend &run : running) {
        spend.costUSD += run.costUSD;
        spend.tokens += run.tokens;
    }
    return spend;
}

DaySpend sumSpend(const QList<DaySpend> &spends)
{
    DaySpend sum;
    for (const DaySpend &spend : spends) {
        sum.costUSD += spend.costUSD;
        sum.tokens += spend.tokens;
        sum.runs += spend.runs;
    }
    return sum;
}

TokenUsage tokenIncrease(const TokenUsage &reported, const TokenUsage &lastReported)
{
    // Each counter is clamped by itself: 120 after 100 grows by 20, while 30 after 100 grows by 0
    // rather than by -70.
    const auto growth = [](qint64 now, qint64 before) { return std::max<qint64>(now - before, 0); };
    return {growth(reported.input, lastReported.input), growth(reported.output, lastReported.output),
            growth(reported.total, lastReported.total)};
}

bool tokenSampleDue(const QList<TokenSample> &series, const QDateTime &now)
{
    // A gap of exactly 2000 ms is not yet due.
    return series.isEmpty() || series.last().at.msecsTo(now) > sampleEveryMs;
}

qint64 sampleOffset(const QList<TokenSample> &series)
{
    return series.isEmpty() ? 0 : series.last().total;
}

bool recordTokenSample(QList<TokenSample> &series, QDateTime &savedAt, const QDateTime &now, qint64 totalTokens,
                       qint64 offset, qint64 running)
{
    TokenSample sample;
    sample.at = now;
    // With an offset of 5000 and 300 tokens counted since the load, the stored total is 5300.
    sample.total = totalTokens + offset;
    sample.running = running;
    series.append(sample);

    // The series is in time order, so only a leading run can be too old.
    const auto fresh = std::find_if(series.cbegin(), series.cend(), [&now](const TokenSample &s) {
        return s.at.msecsTo(now) <= seriesSpanMs;
    });
    // The sample just appended has age 0, so the search finds at least that one and the series
    // never ends up empty here.
    series.erase(series.cbegin(), fresh);
    if (series.size() > maxSamples)
        series.remove(0, series.size() - maxSamples);

    if (savedAt.isValid() && savedAt.msecsTo(now) <= saveEveryMs)
        return false;
    savedAt = now;
    return true;
}

qint64 joinStoredSamples(QList<TokenSample> &series, const QList<TokenSample> &stored)
{
    const qint64 offset = stored.isEmpty() ? 0 : stored.last().total;
    // Samples present in both lists are recognised by id and skipped, so they are neither doubled
    // nor raised by the offset.
    QSet<QUuid> storedIds;
    for (const TokenSample &sample : stored)
        storedIds.insert(sample.id);
    QList<TokenSample> joined = stored;
    for (TokenSample sample : std::as_const(series)) {
        if (storedIds.contains(sample.id))
            continue;
        // If the file ends at 5000, a sample recorded as 300 since the load becomes 5300.
        sample.total += offset;
        joined.append(sample);
    }
    // The sort is stable, so for equal times a stored sample stays ahead of a later recorded one.
    std::stable_sort(joined.begin(), joined.end(), [](const TokenSample &a, const TokenSample &b) { return a.at < b.at; });
    if (joined.size() > maxSamples)
        joined.remove(0, joined.size() - maxSamples);
    series = std::move(joined);
    return offset;
}

} // namespace corvane
