#pragma once

#include "browser/PreviewDetector.h"
#include "ui/editor/SettingsSection.h"

class QLabel;

namespace corvane {

class AppModel;

// "Browser & preview": the agent's sandbox browser and how the project's app starts, with the
// commands the repository's package.json suggests. The suggestion is read off the GUI thread
// when the card comes on screen, not on every edit.
class BrowserPreviewSection : public SettingsSection
{
    Q_OBJECT
public:
    explicit BrowserPreviewSection(DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;
    // The folder whose package.json is read; none for a project on a server.
    void setRepository(const std::optional<QString> &folder);
    // Reads the suggestion again.
    void detect();

Q_SIGNALS:
    void suggestionRead();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showSuggestion();

    std::optional<QString> m_repository;
    std::optional<PreviewDetector::Suggestion> m_suggestion;
    bool m_commandSet = false;
    int m_detection = 0;
    ToggleSwitch *m_browser;
    TextField *m_setup;
    TextField *m_command;
    TextField *m_port;
    TextField *m_ready;
    QWidget *m_suggestionLine;
    QLabel *m_detected;
};

// "Model gateway": whether this project's model traffic goes through the gateway, and its
// base address and model names.
class GatewaySection : public SettingsSection
{
    Q_OBJECT
public:
    GatewaySection(AppModel *model, DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;

private:
    AppModel *m_model;
    Picker *m_mode;
    QWidget *m_baseRow;
    TextField *m_baseURL;
    QList<std::pair<QString, TextField *>> m_models;
    QList<QWidget *> m_modelRows;
};

// "Hooks": the four lifecycle scripts and their time-out, with where they run.
class HooksSection : public SettingsSection
{
    Q_OBJECT
public:
    explicit HooksSection(DocumentBinding binding, QWidget *parent = nullptr);
    void update(const ServiceConfig &config, const WorkflowDocument &doc) override;

private:
    QList<std::pair<QStringList, HookEditor *>> m_editors;
    Stepper *m_timeout;
};

} // namespace corvane
