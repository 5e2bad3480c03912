#pragma once

#include "ui/editor/SettingsSection.h"

namespace corvane {

class AppModel;
class ChipEditor;

// "Sandbox": where the agents run (Docker, Cloudflare or this computer) and how tightly they are
// held; only the rows of the chosen place show.
class SandboxSection : public SettingsSection
{
    Q_OBJECT
public:
    SandboxSection(AppModel *model, DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;

private:
    Picker *m_provider;
    SymbolLine *m_warning;
    TextField *m_image;
    TextField *m_memory;
    TextField *m_cpus;
    ChipEditor *m_passEnv;
    Picker *m_network;
    ChipEditor *m_allow;
    ToggleSwitch *m_defaults;
    Picker *m_hooks;
    ToggleSwitch *m_readOnly;
    TextField *m_root;
    QList<QWidget *> m_dockerRows;
    QWidget *m_networkRow;
    QList<QWidget *> m_allowlistRows;
};

} // namespace corvane
