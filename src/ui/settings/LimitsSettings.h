#pragma once

#include "ui/shell/PageWidgets.h"
#include "workflow/ProjectLimits.h"

#include <QHash>
#include <QPointer>
#include <QSpinBox>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace corvane {

class AppModel;
class Orchestrator;
class SettingsFormPage;
class ToggleSwitch;

// A stepper whose title is the limit's text (100k, 1.10M for token counts).
class LimitStepper : public QSpinBox
{
    Q_OBJECT
public:
    LimitStepper(int minimum, int maximum, int step, QWidget *parent = nullptr);

protected:
    QString textFromValue(int value) const override;
};

// The limits across all projects and what today has cost. Holds no storage: the host gives
// the limits to edit (read and write) and the orchestrators whose spend "Today" sums, and
// calls `refresh` when either changes; what follows the sections goes into `footer()`.
class LimitsForm : public QWidget
{
    Q_OBJECT
public:
    struct Binding
    {
        std::function<HostLimits()> get;
        std::function<void(const HostLimits &)> set;
    };

    LimitsForm(Binding limits, std::function<QList<Orchestrator *>()> orchestrators, QWidget *parent = nullptr);

    QVBoxLayout *footer() const;
    // Shows the bound limits and recomputes "Today"; the next turn of the event loop, once.
    void refresh() { m_refresh->request(); }
    void refreshNow();

    // The controls, for the hosts' tests.
    ToggleSwitch *agentsSwitch() const { return m_agents.toggle; }
    LimitStepper *agentsStepper() const { return m_agents.stepper; }
    ToggleSwitch *budgetSwitch() const { return m_budgetSwitch; }
    QLineEdit *budgetField() const { return m_budget; }
    ToggleSwitch *tokensSwitch() const { return m_tokens.toggle; }
    LimitStepper *tokensStepper() const { return m_tokens.stepper; }
    QString spentText() const;
    QString tokensText() const;
    // "Today"'s project rows: label and value, in order.
    QList<std::pair<QString, QString>> projectRows() const;

    // The amount a budget field's text means, in the user's locale, with or without the
    // currency symbol; absent when it is no number.
    static std::optional<double> parseAmount(const QString &text);
    static QString amountText(double amount);

private:
    struct IntRow
    {
        ToggleSwitch *toggle = nullptr;
        LimitStepper *stepper = nullptr;
        std::optional<qint64> HostLimits::*field = nullptr;
    };
    struct ProjectRow
    {
        QWidget *row = nullptr;
        QLabel *label = nullptr;
        QLabel *value = nullptr;
    };
    IntRow intRow(QVBoxLayout *section, const QString &label, std::optional<qint64> HostLimits::*field, int minimum,
                  int maximum, int step);
    void commitBudget();
    void watchOrchestrators();

    Binding m_limits;
    std::function<QList<Orchestrator *>()> m_orchestrators;
    SettingsFormPage *m_form;
    IntRow m_agents;
    IntRow m_tokens;
    ToggleSwitch *m_budgetSwitch;
    QLineEdit *m_budget;
    QLabel *m_spent;
    QLabel *m_tokensToday;
    QVBoxLayout *m_today;
    QHash<QUuid, ProjectRow> m_projectRows;
    QList<QUuid> m_projectOrder;
    QList<QPointer<Orchestrator>> m_watched;
    RefreshSchedule *m_refresh = new RefreshSchedule(this, [this] { refreshNow(); });
};

// The Limits tab: the form bound to the application's limits (stored at once) over every local
// project.
class LimitsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit LimitsSettings(AppModel &model, QWidget *parent = nullptr);
    LimitsForm *form() const { return m_form; }

private:
    LimitsForm *m_form;
};

} // namespace corvane
