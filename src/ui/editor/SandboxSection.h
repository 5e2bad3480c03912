#pragma once

#include "ui/editor/SettingsSection.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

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
    QComboBox *m_provider;
    SymbolLine *m_warning;
    QLineEdit *m_image;
    QLineEdit *m_memory;
    QLineEdit *m_cpus;
    ChipEditor *m_passEnv;
    QComboBox *m_network;
    ChipEditor *m_allow;
    QCheckBox *m_defaults;
    QComboBox *m_hooks;
    QCheckBox *m_readOnly;
    QLineEdit *m_root;
    QList<QWidget *> m_dockerRows;
    QWidget *m_networkRow;
    QList<QWidget *> m_allowlistRows;
};

} // namespace corvane
