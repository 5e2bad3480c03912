#pragma once

#include "ui/editor/EditorLogic.h"
#include "ui/editor/EditorPanels.h"
#include "workflow/WorkflowDocument.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace corvane {

class AppModel;
class ElidedLabel;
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

    // Reads the file again (a server project: the mirrored text), off the GUI thread, and shows it
    // unless the editor holds unsaved edits by then: those stay, and the header says when the
    // file no longer holds what they were made from.
    void load();
    Orchestrator *orchestrator() const;
    // Whether the text shown may be edited: not before it was read, nor when it could not be.
    bool editable() const { return m_access == Access::editable; }
    bool reading() const { return m_access == Access::reading; }
    // Why the file opened read-only, when it did.
    const QString &refusal() const { return m_refusal; }
    bool changedOnDiskShown() const;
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
    QPushButton *variableMenu() const { return m_variables; }
    WorkflowSettingsForm *settingsForm() const { return m_form; }
    PromptPreview *preview() const { return m_preview; }
    ConfigInspector *inspector() const { return m_inspector; }
    QString bannerShown() const;
    QString saveMessage() const;
    bool unsavedShown() const;
    WorkflowDiffSheet *reviewSheet() const { return m_sheet; }
    QDialog *codeAlert() const { return m_codeAlert; }

Q_SIGNALS:
    // A read of the file came back (and was shown, unless unsaved edits kept it out).
    void loaded();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Access { reading, editable, readOnly };

    void applyRead(const WorkflowFileRead &read);
    void fitHeader();
    void fitSide();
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
    Access m_access = Access::reading;
    QString m_refusal;
    bool m_byteOrderMark = false;
    bool m_changedOnDisk = false;
    bool m_shownBefore = false;
    int m_read = 0;   // the latest read of the file; an older one's answer is moot
    int m_review = 0; // likewise for the reads that open the review

    QButtonGroup *m_tabs;
    QHBoxLayout *m_header;
    QLabel *m_title;
    QWidget *m_status;
    QHBoxLayout *m_statusRow;
    ElidedLabel *m_message;
    PillWidget *m_unsaved;
    PillWidget *m_changed;
    QPushButton *m_revert;
    QPushButton *m_save;
    QStackedWidget *m_pages;
    QWidget *m_editorCard = nullptr;
    QWidget *m_sideCard = nullptr;
    WorkflowSettingsForm *m_form;
    QPlainTextEdit *m_prompt;
    QPlainTextEdit *m_source;
    QPushButton *m_variables;
    QLabel *m_bannerSymbol;
    QLabel *m_banner;
    QLabel *m_location;
    QLabel *m_sideHeading;
    QStackedWidget *m_side = nullptr;
    PromptPreview *m_preview;
    ConfigInspector *m_inspector;
    QPointer<WorkflowDiffSheet> m_sheet;
    QPointer<QDialog> m_codeAlert;
};

} // namespace corvane
