#pragma once

#include "ui/editor/EditorLogic.h"
#include "ui/editor/EditorPanels.h"
#include "workflow/WorkflowDocument.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace corvane {

class AppModel;
class ConfigInspector;
class Orchestrator;
class PillWidget;
class PromptPreview;
class WorkflowSettingsForm;

// A project's WORKFLOW.md edited in memory in three tabs, checked on every change, reviewed
// line by line before it is saved: written locally with a reload, or sent to the server with a
// one-time code.
class WorkflowEditorView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int successMessageMs = 2000;
    static constexpr int codeAlertDelayMs = 350;

    WorkflowEditorView(Orchestrator &orchestrator, AppModel *model, QWidget *parent = nullptr);

    // Fills the editor from the file (a server project: the mirrored text).
    void load();
    Orchestrator *orchestrator() const;
    QString fileText() const;
    const WorkflowDocument &document() const { return m_doc; }
    const QString &loadedText() const { return m_loadedText; }
    const DocumentCheck &check() const { return m_check; }
    // Replaces the text being edited, as typing in the Source tab does.
    void setSourceText(const QString &text);
    void setTab(EditorTab tab);
    EditorTab tab() const { return m_tab; }

    void revert();
    void beginReview();
    void confirmSave();
    // The code alert's "Save on Server".
    void saveOnServer(const QString &code);

    QPushButton *saveButton() const { return m_save; }
    QPushButton *revertButton() const { return m_revert; }
    QPlainTextEdit *sourceEditor() const { return m_source; }
    QPlainTextEdit *promptEditor() const { return m_prompt; }
    QToolButton *variableMenu() const { return m_variables; }
    WorkflowSettingsForm *settingsForm() const { return m_form; }
    PromptPreview *preview() const { return m_preview; }
    ConfigInspector *inspector() const { return m_inspector; }
    QString bannerShown() const;
    QString saveMessage() const;
    bool unsavedShown() const;
    WorkflowDiffSheet *reviewSheet() const { return m_sheet; }
    QDialog *codeAlert() const { return m_codeAlert; }

private:
    void setDocument(const QString &text);
    void refresh();
    void setSaveMessage(const QString &message, bool success);
    void saveLocally();
    void askForCode();
    bool isRemote() const;
    bool isAdmin() const;

    Orchestrator &m_orchestrator;
    QPointer<Orchestrator> m_guard;
    AppModel *m_model;
    WorkflowDocument m_doc;
    QString m_loadedText;
    QString m_diskText;
    EditorTab m_tab = EditorTab::settings;
    DocumentCheck m_check;

    QButtonGroup *m_tabs;
    QLabel *m_message;
    PillWidget *m_unsaved;
    QPushButton *m_revert;
    QPushButton *m_save;
    QStackedWidget *m_pages;
    WorkflowSettingsForm *m_form;
    QPlainTextEdit *m_prompt;
    QPlainTextEdit *m_source;
    QToolButton *m_variables;
    QLabel *m_bannerSymbol;
    QLabel *m_banner;
    QLabel *m_location;
    QLabel *m_sideHeading;
    QStackedWidget *m_side;
    PromptPreview *m_preview;
    ConfigInspector *m_inspector;
    QPointer<WorkflowDiffSheet> m_sheet;
    QPointer<QDialog> m_codeAlert;
};

} // namespace corvane
