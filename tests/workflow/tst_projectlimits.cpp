/*
 * Checks how project limits are read from a block of text and how host limits pass to and from
 * JSON. The project side is lenient: a value it can't use leaves that one limit unset or at its
 * default. The host side is strict, and a wrongly typed value makes the whole parse return
 * nothing. Qt Test runs the `_data` slot first and then calls `limits()` once per row, while the
 * host checks stand alone and end in a round trip.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/ProjectLimits.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;
using corvane::test::parseBlock;

class TestProjectLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void limits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("dailyBudget");
        QTest::addColumn<std::optional<qint64>>("tokenBudget");
        QTest::addColumn<qint64>("attempts");
        QTest::addColumn<qint64>("pauseAfter");
        // Typed constants are needed because Qt Test matches a streamed value to its column by
        // exact type; a bare nullopt or int would not fit.
        const std::optional<double> noMoney;
        const std::optional<qint64> noTokens;

        QTest::newRow("missing") << QString() << noMoney << noTokens << qint64(5) << qint64(5);
        QTest::newRow("a text block") << "\"lots\"" << noMoney << noTokens << qint64(5) << qint64(5);
        QTest::newRow("zero and negative budgets are unset")
            << R"({"daily_budget_usd": 0, "daily_token_budget": -3})" << noMoney << noTokens << qint64(5) << qint64(5);
        QTest::newRow("budgets as text")
            << R"({"daily_budget_usd": "12.5", "daily_token_budget": " 20000 "})" << std::optional(12.5)
            << std::optional<qint64>(20000) << qint64(5) << qint64(5);
        // Padding is refused for money but accepted for token counts: " 12.5" ends up unset, while
        // " 20000 " in the row above gives 20000.
        QTest::newRow("money with a blank, fractional tokens, booleans")
            << R"({"daily_budget_usd": " 12.5", "daily_token_budget": 2.5, "max_cost_per_issue_usd": true})" << noMoney
            << noTokens << qint64(5) << qint64(5);
        // -1 becomes 0, meaning off, and does not fall back to the default of 5.
        QTest::newRow("counts of 0 or below turn the rule off; text counts")
            << R"({"max_attempts_per_issue": -1, "pause_after_consecutive_failures": "3"})" << noMoney << noTokens
            << qint64(0) << qint64(3);
    }

    void limits()
    {
        QFETCH(QString, text);
        const ProjectLimits limits = parseBlock<ProjectLimits>(text);
        QTEST(limits.dailyBudgetUSD, "dailyBudget");
        QTEST(limits.dailyTokenBudget, "tokenBudget");
        QTEST(limits.maxAttemptsPerIssue, "attempts");
        QTEST(limits.pauseAfterConsecutiveFailures, "pauseAfter");
        QCOMPARE(parseBlock<ProjectLimits>(R"({"max_cost_per_issue_usd": 15})").maxCostPerIssueUSD, 15.0);
    }

    void hostLimitsJson()
    {
        // A null snake_case key counts as absent, so the camelCase 20 is used. A token budget of 0
        // reads as unset and is no error.
        const auto legacy = HostLimits::fromJson(
            json(R"({"maxConcurrentAgents": 4, "daily_budget_usd": null, "dailyBudgetUSD": 20, "daily_token_budget": 0})"));
        QVERIFY(legacy);
        QCOMPARE(legacy->maxConcurrentAgents, std::optional<qint64>(4));
        QCOMPARE(legacy->dailyBudgetUSD, std::optional(20.0));
        QVERIFY(!legacy->dailyTokenBudget);
        QCOMPARE(HostLimits::fromJson(json(R"({"max_concurrent_agents": 2, "maxConcurrentAgents": 9})"))->maxConcurrentAgents,
                 std::optional<qint64>(2));
        // Text that a project block would accept as a number is refused here.
        QVERIFY(!HostLimits::fromJson(json(R"({"max_concurrent_agents": "4"})")));
        QVERIFY(!HostLimits::fromJson(json(R"({"daily_token_budget": 1.5})")));

        HostLimits limits;
        // Unset limits are left out of the JSON, not written as null.
        QCOMPARE(limits.toJson(), json("{}"));
        limits.dailyBudgetUSD = 12.5;
        limits.dailyTokenBudget = 1000;
        QCOMPARE(limits.toJson(), json(R"({"daily_budget_usd": 12.5, "daily_token_budget": 1000})"));
        QCOMPARE(HostLimits::fromJson(limits.toJson()), limits);
    }
};

PLINDOR_TEST_MAIN(TestProjectLimits)
#include "tst_projectlimits.moc"
