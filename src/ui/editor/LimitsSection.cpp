/*
 * Builds the rows for budgets and failure limits, and ties each control to one key path of the
 * workflow document. Data runs in two directions: the constructor gives each control a callback
 * that writes through m_binding, and update() puts the values of a parsed ServiceConfig back into
 * the controls. An optional control swaps between its field and "none" only in setValue, so after
 * a click on its switch the row is complete only once update() has run with the new config.
 */
#include "ui/editor/LimitsSection.h"

#include "ui/editor/EditorLogic.h"
#include "ui/shell/FormControls.h"

namespace corvane {

using namespace SettingsRows;

LimitsSection::LimitsSection(DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Limits"), QStringLiteral("gauge.with.dots.needle.33percent"),
                      QStringLiteral("Limits stop scheduling new work; a running turn always finishes. Settings → Limits caps all projects "
                                     "together."),
                      parent)
{
    // The callback holds its own copy of the path, since it runs long after this constructor's
    // locals are gone. It gets nullopt when the switch goes off or the amount is zero or less.
    const auto money = [this](const char *key) {
        const QStringList path = keyPath(key);
        return [this, path](std::optional<double> amount) {
            m_binding.write(path, amount ? std::optional<JSONValue>(JSONValue(*amount)) : std::nullopt);
        };
    };
    // 50.0 is what switching the row on writes; while it is off the row shows "none".
    m_daily = new OptionalMoney(50.0, money("limits.daily_budget_usd"), this);
    m_daily->setObjectName(QStringLiteral("dailyBudget"));
    addRow(QStringLiteral("Daily budget"), std::nullopt, m_daily);
    // The step is also the stepper's lower bound: from 20000000 it goes down by 1000000 and stops
    // at 1000000.
    m_tokens = new OptionalNumber(20000000, 1000000, formatTokenCount, [this](std::optional<qint64> count) {
        m_binding.write(keyPath("limits.daily_token_budget"), count ? std::optional<JSONValue>(JSONValue(*count)) : std::nullopt);
    }, this);
    m_tokens->setObjectName(QStringLiteral("dailyTokens"));
    addRow(QStringLiteral("Daily tokens"), std::nullopt, m_tokens);
    m_perTask = new OptionalMoney(15.0, money("limits.max_cost_per_issue_usd"), this);
    m_perTask->setObjectName(QStringLiteral("costPerTask"));
    addRow(QStringLiteral("Cost cap per task"), QStringLiteral("Across all attempts at one task; the task is parked when it's reached."),
           m_perTask);
    // "<n> failures in a row", or the word for 0; typed text that is no number is refused.
    const auto failureStepper = [this](const char *key, const QString &never) {
        const QStringList path = keyPath(key);
        // Unlike the optional rows, 0 is written as a number, so "never" is a stored value and not
        // an absent one.
        auto *box = stepper(0, 50, [never](qint64 n) { return n == 0 ? never : QString::number(n) + QStringLiteral(" failures in a row"); },
                            [this, path](qint64 n) { m_binding.write(path, JSONValue(n)); });
        box->setMinimumWidth(200);
        return box;
    };
    m_attempts = failureStepper("limits.max_attempts_per_issue", QStringLiteral("never (retry forever)"));
    m_attempts->setObjectName(QStringLiteral("parkAfter"));
    addRow(QStringLiteral("Park a task after"), std::nullopt, m_attempts);
    m_failures = failureStepper("limits.pause_after_consecutive_failures", QStringLiteral("never"));
    m_failures->setObjectName(QStringLiteral("pauseAfter"));
    addRow(QStringLiteral("Pause the project after"), std::nullopt, m_failures);
}

void LimitsSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    m_daily->setValue(config.limits.dailyBudgetUSD);
    m_tokens->setValue(config.limits.dailyTokenBudget);
    m_perTask->setValue(config.limits.maxCostPerIssueUSD);
    m_attempts->showValue(config.limits.maxAttemptsPerIssue);
    m_failures->showValue(config.limits.pauseAfterConsecutiveFailures);
}

} // namespace corvane
