#pragma once

#include "ui/editor/SettingsSection.h"

class QComboBox;
class QLineEdit;
class QLabel;
class QSpinBox;
class QToolButton;

namespace corvane {

class AppModel;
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
    QSpinBox *m_poll;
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
    void fillModelMenu();

    AppModel *m_model;
    bool m_codex = false;
    QComboBox *m_runner;
    QLineEdit *m_modelField;
    QToolButton *m_choose;
    QSpinBox *m_atOnce;
    QSpinBox *m_turns;
    QWidget *m_permissionsRow;
    QComboBox *m_permissions;
    QWidget *m_effortRow;
    QComboBox *m_effort;
    QWidget *m_budgetRow;
    OptionalMoney *m_budget;
    QSpinBox *m_silence;
    CaptionStepper *m_stall;
    bool m_stallOff = true; // the time-out is 0, not just under a minute
};

} // namespace corvane
