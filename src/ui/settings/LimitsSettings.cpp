/*
 * Edits the limits that hold across all projects and shows today's spend, in total and per
 * project. `LimitsForm` stores nothing: each control reads the whole `HostLimits` through the
 * binding, changes one field and writes it back, and `refreshNow` redraws everything from the
 * binding and the orchestrators. `LimitsSettings` supplies that binding for the application, puts
 * each change in force at once and delays the write until the edit ends or the steps rest. Signals
 * from the model and the orchestrators lead back to `refresh`, which gathers several requests into
 * one redraw.
 */
#include "ui/settings/LimitsSettings.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// In US dollars. Switching the budget off drops the amount, so switching it on again starts here
// and not at the earlier figure.
constexpr double budgetWhenSwitchedOn = 50.0;

} // namespace

Stepper *limitStepper(qint64 minimum, qint64 maximum, qint64 step, QWidget *parent)
{
    // `step` is captured by value because the formatter is kept by the stepper and runs long after
    // this call.
    auto *stepper = new Stepper(minimum, maximum, step,
                                [step](qint64 value) { return SettingsLogic::limitValueText(value, step); }, parent);
    stepper->setFixedWidth(160);
    stepper->setAlignment(Qt::AlignRight);
    return stepper;
}

LimitsForm::LimitsForm(Binding limits, std::function<QList<Orchestrator *>()> orchestrators, QWidget *parent)
    : QWidget(parent), m_limits(std::move(limits)), m_orchestrators(std::move(orchestrators))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsFormPage(this);
    outer->addWidget(m_form);

    QVBoxLayout *across = m_form->addSection(
        QStringLiteral("Across all projects"), QStringLiteral("square.stack.3d.up"),
        QStringLiteral("When a budget is reached, running turns finish but no new work starts until midnight. Each project "
                       "can also set its own `limits:` in WORKFLOW.md: a daily budget, a cost cap per task, attempts "
                       "before a task is parked, and failures in a row before the project pauses."));
    m_agents = intRow(across, QStringLiteral("Max agents running at once"), &HostLimits::maxConcurrentAgents, 1, 50, 1);

    m_budgetSwitch = new ToggleSwitch(this);
    m_budgetSwitch->setAccessibleName(QStringLiteral("Daily budget"));
    m_budget = new MoneyField(this);
    m_budget->setFixedWidth(120);
    m_budget->setAlignment(Qt::AlignRight);
    m_budget->setAccessibleName(QStringLiteral("USD"));
    QHBoxLayout *budgetRow = addFormRow(across, QStringLiteral("Daily budget"), m_budget);
    budgetRow->insertWidget(0, m_budgetSwitch);
    // The new value is set before `editEnded` is emitted, because a host stores what the binding
    // holds at that moment. The amount field appears with the scheduled refresh.
    connect(m_budgetSwitch, &QAbstractButton::toggled, this, [this](bool on) {
        HostLimits limits = m_limits.get();
        limits.dailyBudgetUSD = on ? std::optional(budgetWhenSwitchedOn) : std::nullopt;
        m_limits.set(limits);
        refresh();
        Q_EMIT editEnded();
    });
    connect(m_budget, &MoneyField::committed, this, &LimitsForm::commitBudget);

    // Switching this on starts at the minimum of 100,000 tokens; one step up from there is
    // 1,100,000.
    m_tokens = intRow(across, QStringLiteral("Daily token budget"), &HostLimits::dailyTokenBudget, 100'000,
                      1'000'000'000, 1'000'000);

    QVBoxLayout *today = m_form->addSection(QStringLiteral("Today"));
    m_spent = plainLabel(QString(), this);
    m_tokensToday = plainLabel(QString(), this);
    addFormRow(today, QStringLiteral("Spent"), m_spent);
    addFormRow(today, QStringLiteral("Tokens"), m_tokensToday);
    // Kept because `refreshNow` adds the project rows to this section, below the two totals.
    m_today = today;

    // Fills the form directly instead of waiting for the event loop. Both the binding's `get` and
    // the orchestrators function are called from here, so they must already work while the form is
    // being constructed.
    refreshNow();
}

QVBoxLayout *LimitsForm::footer() const
{
    return m_form->trailer();
}

LimitsForm::IntRow LimitsForm::intRow(QVBoxLayout *section, const QString &label,
                                      std::optional<qint64> HostLimits::*field, qint64 minimum, qint64 maximum, qint64 step)
{
    IntRow row;
    row.field = field;
    row.toggle = new ToggleSwitch(this);
    row.toggle->setAccessibleName(label);
    row.stepper = limitStepper(minimum, maximum, step, this);
    row.stepper->setAccessibleName(label);
    QHBoxLayout *line = addFormRow(section, label, row.stepper);
    line->insertWidget(0, row.toggle);
    // The handlers capture `field` and `minimum`, not `row`, which is a local that is returned by
    // value.
    connect(row.toggle, &QAbstractButton::toggled, this, [this, field, minimum](bool on) {
        HostLimits limits = m_limits.get();
        limits.*field = on ? std::optional<qint64>(minimum) : std::nullopt;
        m_limits.set(limits);
        refresh();
        Q_EMIT editEnded();
    });
    // Each step goes to the binding at once, but without `editEnded`, so the host can hold back
    // its write. No refresh is asked for, as the stepper already shows the value.
    connect(row.stepper, &Stepper::edited, this, [this, field](qint64 value) {
        HostLimits limits = m_limits.get();
        limits.*field = value;
        m_limits.set(limits);
    });
    // Sent when Enter is pressed or the stepper loses the focus, which is what ends a run of
    // steps.
    connect(row.stepper, &QAbstractSpinBox::editingFinished, this, &LimitsForm::editEnded);
    return row;
}

void LimitsForm::commitBudget(double amount)
{
    HostLimits limits = m_limits.get();
    // A budget of nothing or less is no budget.
    limits.dailyBudgetUSD = amount > 0 ? std::optional(amount) : std::nullopt;
    m_limits.set(limits);
    // Redrawn at once: committing 0 clears the budget, so the switch goes off and the amount field
    // disappears without waiting for the event loop.
    refreshNow();
    Q_EMIT editEnded();
}

void LimitsForm::watchOrchestrators()
{
    const QList<Orchestrator *> orchestrators = m_orchestrators();
    // A destroyed orchestrator reads as null here, so the lists differ and the connections are
    // rebuilt, even if a new one sits at the same address. A changed order counts as a difference
    // too.
    QList<Orchestrator *> watched;
    for (const QPointer<Orchestrator> &orchestrator : std::as_const(m_watched))
        watched.append(orchestrator.data());
    if (orchestrators == watched)
        return;
    // An orchestrator present in both lists would otherwise be connected a second time, since
    // connections to lambdas add up.
    for (const QPointer<Orchestrator> &old : std::as_const(m_watched)) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
    }
    m_watched.clear();
    for (Orchestrator *orchestrator : orchestrators) {
        m_watched.append(orchestrator);
        for (auto signal : {&Orchestrator::runningChanged, &Orchestrator::totalsChanged, &Orchestrator::historyChanged,
                            &Orchestrator::ledgerChanged, &Orchestrator::projectChanged})
            connect(orchestrator, signal, this, [this] { refresh(); });
    }
}

void LimitsForm::refreshNow()
{
    // A request still waiting is dropped, since this run already shows the current state.
    m_refresh->clear();
    const HostLimits limits = m_limits.get();
    auto showInt = [](const IntRow &row, const std::optional<qint64> &value) {
        // Without the blockers, showing a value would count as an edit: for a stored limit of 5,
        // `setChecked(true)` on a switch that was off would run the toggle handler and replace the
        // 5 with the minimum, 1.
        const QSignalBlocker toggleBlocker(row.toggle);
        const QSignalBlocker stepperBlocker(row.stepper);
        row.toggle->setChecked(value.has_value());
        row.stepper->setVisible(value.has_value());
        if (value)
            row.stepper->showValue(*value);
    };
    showInt(m_agents, limits.maxConcurrentAgents);
    showInt(m_tokens, limits.dailyTokenBudget);
    {
        // The same holds for the budget: a stored 20 would be overwritten with 50 as the switch
        // turns on.
        const QSignalBlocker blocker(m_budgetSwitch);
        m_budgetSwitch->setChecked(limits.dailyBudgetUSD.has_value());
        m_budget->setVisible(limits.dailyBudgetUSD.has_value());
        if (limits.dailyBudgetUSD)
            m_budget->showAmount(limits.dailyBudgetUSD);
    }

    // Must come before the sums, which run over `m_watched`.
    watchOrchestrators();
    double cost = 0;
    qint64 tokens = 0;
    QList<SettingsLogic::SpendInput> inputs;
    for (const QPointer<Orchestrator> &orchestrator : std::as_const(m_watched)) {
        if (!orchestrator)
            continue;
        const DaySpend spend = orchestrator->spendToday();
        cost += spend.costUSD;
        tokens += spend.tokens;
        inputs.append({orchestrator->project().id, orchestrator->project().name, spend,
                       int(orchestrator->running().size())});
    }
    m_spent->setText(SettingsLogic::spentText(cost, limits.dailyBudgetUSD));
    m_tokensToday->setText(Theme::tokenCountText(tokens));

    // `spendRows` decides which projects are listed and in what order; the widgets below are
    // matched to its result by project id.
    const QList<SettingsLogic::SpendRow> rows = SettingsLogic::spendRows(inputs);
    QList<QUuid> order;
    for (const SettingsLogic::SpendRow &row : rows)
        order.append(row.id);
    // Removes the widgets of projects that are no longer listed. `erase` returns the next entry,
    // so the iterator is advanced only in the other branch.
    for (auto it = m_projectRows.begin(); it != m_projectRows.end();) {
        if (!order.contains(it.key())) {
            m_today->removeWidget(it->row);
            it->row->deleteLater();
            it = m_projectRows.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = 0; index < rows.size(); ++index) {
        const SettingsLogic::SpendRow &spend = rows.at(index);
        auto found = m_projectRows.find(spend.id);
        // Rows are created once per project and reused on later refreshes; only their texts and
        // positions are brought up to date.
        if (found == m_projectRows.end()) {
            ProjectRow row;
            row.row = new QWidget(m_today->parentWidget());
            auto *line = new QHBoxLayout(row.row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *label = new ElidedLabel(row.row);
            label->setDataText(true);
            row.label = label;
            row.value = plainLabel(QString(), row.row);
            line->addWidget(row.label, 1);
            line->addWidget(row.value);
            found = m_projectRows.insert(spend.id, row);
        }
        // The cast relies on each `label` being created as an `ElidedLabel` above, although the
        // struct declares a plain `QLabel`.
        static_cast<ElidedLabel *>(found->label)->setFullText(spend.label);
        found->value->setText(spend.value);
        const int at = 2 + index; // after "Spent" and "Tokens"
        // Going from the top down, each move leaves the earlier rows in place. With A at 2 and B
        // at 3 and the new order B, A: B moves to 2, which pushes A to 3, where it already
        // belongs. A new row has index -1 and is simply inserted.
        if (m_today->indexOf(found->row) != at) {
            m_today->removeWidget(found->row);
            m_today->insertWidget(at, found->row);
        }
    }
    // The hash has no order of its own, so `projectRows` walks this list. Each id in it has an
    // entry in `m_projectRows`, because both are brought up to date in this same run.
    m_projectOrder = order;
}

QString LimitsForm::spentText() const
{
    return m_spent->text();
}

QString LimitsForm::tokensText() const
{
    return m_tokensToday->text();
}

QList<std::pair<QString, QString>> LimitsForm::projectRows() const
{
    QList<std::pair<QString, QString>> rows;
    for (const QUuid &id : m_projectOrder) {
        const ProjectRow &row = m_projectRows[id];
        rows.append({static_cast<ElidedLabel *>(row.label)->fullText(), row.value->text()});
    }
    return rows;
}

LimitsSettings::LimitsSettings(AppModel &model, QWidget *parent)
    : QWidget(parent), m_app(&model), m_rest(new QTimer(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The callbacks may be called after the model is gone; they then give default limits and no
    // orchestrators.
    QPointer<AppModel> app(&model);
    m_rest->setSingleShot(true);
    m_rest->setInterval(saveRestMs);
    connect(m_rest, &QTimer::timeout, this, &LimitsSettings::save);
    m_form = new LimitsForm({[app] { return app ? app->hostLimits() : HostLimits{}; },
                             [app, this](const HostLimits &limits) {
                                 // Setting the limits already in force neither marks them unsaved
                                 // nor starts the timer.
                                 if (!app || limits == app->hostLimits())
                                     return;
                                 app->useHostLimits(limits);
                                 m_unsaved = true;
                                 // Starting a running timer restarts it, so steps at 0, 200 and
                                 // 400 ms lead to one save at about 1000 ms.
                                 m_rest->start();
                             }},
                            [app] { return app ? app->orchestrators() : QList<Orchestrator *>{}; }, this);
    outer->addWidget(m_form);
    connect(m_form, &LimitsForm::editEnded, this, [this] {
        // If the steps rested long enough, the timer has already saved, and leaving the stepper
        // causes no second write.
        if (m_unsaved)
            save();
    });
    // The form does not watch the model itself, so limits changed elsewhere and projects added or
    // removed reach it through these two connections.
    connect(&model, &AppModel::hostLimitsChanged, m_form, &LimitsForm::refresh);
    connect(&model, &AppModel::orchestratorsChanged, m_form, &LimitsForm::refresh);
}

LimitsSettings::~LimitsSettings()
{
    // A stepper still being stepped when the window goes is kept all the same.
    if (m_unsaved && m_app)
        save();
}

void LimitsSettings::save()
{
    // Stopping the timer keeps a save at the end of an edit from being repeated when the rest
    // interval runs out. The flag is cleared before the write starts, so a change made meanwhile
    // marks itself unsaved again and gets its own save.
    m_rest->stop();
    m_unsaved = false;
    if (!m_app)
        return;
    // Off the GUI thread: the write waits for the disk (fsync).
    whenSettingSaved(m_app->saveHostLimits(), this,
                     SettingsLogic::unsavedSettingText(QStringLiteral("The limits"), m_app->userDefaultsPath()),
                     [this](const QString &message) { Q_EMIT storeFailed(message); });
}

} // namespace corvane
