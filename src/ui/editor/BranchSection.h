#pragma once

#include "ui/editor/SettingsSection.h"

namespace corvane {

// "Branch & PR": the base branch, what happens to a task branch at hand-off, saving after every
// attempt, the remote and the code host.
class BranchSection : public SettingsSection
{
    Q_OBJECT
public:
    explicit BranchSection(DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;
    // The repository's branches for the base picker; the current base is always offered too.
    void setBranches(const QStringList &branches);

private:
    void showBases();

    QStringList m_branches;
    std::optional<QString> m_base;
    Picker *m_basePicker;
    Picker *m_delivery;
    ToggleSwitch *m_save;
    TextField *m_remote;
    Picker *m_host;
};

} // namespace corvane
