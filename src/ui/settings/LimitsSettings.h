#pragma once

#include "ui/shell/PageWidgets.h"
#include "workflow/ProjectLimits.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace corvane {

class AppModel;
class MoneyField;
class Orchestrator;
class SettingsFormPage;
class Stepper;
class ToggleSwitch;

// A stepper over a limit whose text is the limit's (100k, 1.10M for token counts).
Stepper *limitStepper(qint64 minimum, qint64 maximum, qint64 step, QWidget *parent);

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
    Stepper *agentsStepper() const { return m_agents.stepper; }
    ToggleSwitch *budgetSwitch() const { return m_budgetSwitch; }
    MoneyField *budgetField() const { return m_budget; }
    ToggleSwitch *tokensSwitch() const { return m_tokens.toggle; }
    Stepper *tokensStepper() const { return m_tokens.stepper; }
    QString spentText() const;
    QString tokensText() const;
    // "Today"'s project rows: label and value, in order.
    QList<std::pair<QString, QString>> projectRows() const;

Q_SIGNALS:
    // An edit of the limits ended: a switch flipped, an amount committed, a stepper left. Each
    // step of a stepper is given to the binding as it comes; a host that stores the limits
    // stores them here (or once the steps rest).
    void editEnded();

private:
    struct IntRow
    {
        ToggleSwitch *toggle = nullptr;
        Stepper *stepper = nullptr;
        std::optional<qint64> HostLimits::*field = nullptr;
    };
    struct ProjectRow
    {
        QWidget *row = nullptr;
        QLabel *label = nullptr;
        QLabel *value = nullptr;
    };
    IntRow intRow(QVBoxLayout *section, const QString &label, std::optional<qint64> HostLimits::*field, qint64 minimum,
                  qint64 maximum, qint64 step);
    void commitBudget(double amount);
    void watchOrchestrators();

    Binding m_limits;
    std::function<QList<Orchestrator *>()> m_orchestrators;
    SettingsFormPage *m_form;
    IntRow m_agents;
    IntRow m_tokens;
    ToggleSwitch *m_budgetSwitch;
    MoneyField *m_budget;
    QLabel *m_spent;
    QLabel *m_tokensToday;
    QVBoxLayout *m_today;
    QHash<QUuid, ProjectRow> m_projectRows;
    QList<QUuid> m_projectOrder;
    QList<QPointer<Orchestrator>> m_watched;
    RefreshSchedule *m_refresh = new RefreshSchedule(this, [this] { refreshNow(); });
};

// The Limits tab: the form bound to the application's limits over every local project. A change
// is in force at once and stored, off the GUI thread, when its edit ends or `saveRestMs` after
// the last step of a stepper: thirty presses of a key are one write, not thirty.
class LimitsSettings : public QWidget
{
    Q_OBJECT
public:
    static constexpr int saveRestMs = 600;

    explicit LimitsSettings(AppModel &model, QWidget *parent = nullptr);
    ~LimitsSettings() override;
    LimitsForm *form() const { return m_form; }

Q_SIGNALS:
    // A change the user defaults did not take, in the window's words.
    void storeFailed(const QString &message);

private:
    void save();

    QPointer<AppModel> m_app;
    LimitsForm *m_form;
    QTimer *m_rest;
    bool m_unsaved = false;
};

} // namespace corvane
