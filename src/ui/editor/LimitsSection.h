#pragma once

#include "ui/editor/SettingsSection.h"

namespace corvane {

// "Limits": the project's daily budgets, the cap of one task, and how many failures park a task
// or pause the project.
class LimitsSection : public SettingsSection
{
    Q_OBJECT
public:
    explicit LimitsSection(DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;

private:
    OptionalMoney *m_daily;
    OptionalNumber *m_tokens;
    OptionalMoney *m_perTask;
    Stepper *m_attempts;
    Stepper *m_failures;
};

} // namespace corvane
