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
    std::function<QString(qint64)> stallFormat() const;
    std::function<QString(qint64)> silenceFormat() const;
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
    bool m_stallOff = true; // the time-out is 0, not just under a minute
    qint64 m_silenceMs = -1; // as stored: what is no whole number of minutes shows as it is
};

} // namespace corvane
