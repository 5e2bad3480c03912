#pragma once

#include "ui/editor/SettingsSection.h"

class QLabel;

namespace corvane {

class AppModel;
class Button;
class ChipEditor;

// "Tracker": the states and labels that make a task eligible, and how often the tracker is polled.
class TrackerSection : public SettingsSection
{
    Q_OBJECT
public:
    explicit TrackerSection(DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;

private:
    QLabel *m_kind;
    QList<std::pair<ChipEditor *, QStringList ServiceConfig::Tracker::*>> m_chips;
    Stepper *m_poll;
};

// "Agents": which agent program runs, with which model, how many at once and for how long.
class AgentsSection : public SettingsSection
{
    Q_OBJECT
public:
    AgentsSection(AppModel *model, DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;

private:
    QStringList modelKey() const;
    // A stepper of whole minutes, from `minimum` up, over the time-out in milliseconds at `key`,
    // captioned from `storedMs` (see minutesCaption); `zero` names a stored 0.
    Stepper *timeoutStepper(qint64 minimum, const char *key, const qint64 &storedMs, const std::optional<QString> &zero);
    static void showTimeout(Stepper *stepper, qint64 ms, qint64 &storedMs);
    void fillModelMenu();

    AppModel *m_model;
    bool m_codex = false;
    Picker *m_runner;
    TextField *m_modelField;
    Button *m_choose;
    Stepper *m_atOnce;
    Stepper *m_turns;
    QWidget *m_permissionsRow;
    Picker *m_permissions;
    QWidget *m_effortRow;
    Picker *m_effort;
    QWidget *m_budgetRow;
    OptionalMoney *m_budget;
    Stepper *m_silence;
    Stepper *m_stall;
    // The time-outs as stored: what is no whole number of minutes shows as it is.
    qint64 m_silenceMs = -1;
    qint64 m_stallMs = -1;
};

} // namespace corvane
