/*
 * Two widgets for the `verify` settings: a section that lists the checks and a sheet that edits
 * one of them. The sheet works on its own copy of the fields and reaches the document only through
 * the callback it was given, while the section reads and writes through its binding.
 */
#pragma once

#include "ui/automation/AutomationLists.h"
#include "ui/automation/AutomationWidgets.h"
#include "ui/automation/CheckLogic.h"
#include "ui/editor/FormWidgets.h"

#include <QPointer>

class QPlainTextEdit;

namespace corvane {

class Button;
class Picker;
class Stepper;
class TextField;
class ToggleSwitch;

// Adds or edits one hand-off check; hands the finished item to `onSave` and closes only when
// the section could write it.
class CheckEditorSheet : public EditorSheet
{
    Q_OBJECT
public:
    // Nothing when the section wrote the item, else why it could not.
    using Save = std::function<std::optional<QString>(const JSONValue &)>;
    CheckEditorSheet(ItemDraft draft, qint64 defaultTimeoutMs, QSet<QString> takenNames, Save onSave, QWidget *parent = nullptr);

    const CheckFields &fields() const { return m_fields; }
    TextField *nameField() const { return m_name; }
    QPlainTextEdit *commandEditor() const { return m_run; }
    ToggleSwitch *ownLimitSwitch() const { return m_ownLimit; }
    Stepper *minutesStepper() const { return m_minutes; }

private:
    void changed();
    ItemDraft m_draft;
    QSet<QString> m_taken;
    Save m_onSave;
    // Prefilled from m_draft during construction, so it must stay declared after it.
    CheckFields m_fields;
    TextField *m_name;
    QPlainTextEdit *m_run;
    ToggleSwitch *m_ownLimit;
    Stepper *m_minutes;
};

// "Checks at hand-off": the `verify:` block. Carries the form's anchor "automation".
class ChecksSettingsSection : public FormSection
{
    Q_OBJECT
public:
    ChecksSettingsSection(DocumentBinding binding, QWidget *parent = nullptr);

    // Has to be called again after the document changes, because the edit handlers write to the
    // binding without redrawing the rows themselves.
    void update(const ServiceConfig &config, const QString &repoPath, bool isRemote);

    void beginAdd();
    void beginEdit(int index);
    void addCheck(const QString &name, const QString &command);
    const std::optional<ItemDraft> &editing() const { return m_editing; }
    CheckEditorSheet *sheet() const { return m_sheet; }
    const QList<SuggestedCheck> &suggestions() const { return m_suggestions; }
    ItemRows *rows() const { return m_rows; }
    Button *addCheckButton() const { return m_add; }
    Button *suggestionsMenu() const { return m_suggest; }
    Stepper *fixTurnsStepper() const { return m_fixTurns; }
    Picker *onFailurePicker() const { return m_onFailure; }
    Stepper *timeLimitStepper() const { return m_timeLimit; }
    ToggleSwitch *networkSwitch() const { return m_network; }
    QWidget *networkRow() const { return m_networkRow; }
    ProblemList *problemList() const { return m_problems; }

Q_SIGNALS:
    // The repository's suggestions were read again.
    void suggestionsChanged();

protected:
    void showEvent(QShowEvent *) override;

private:
    void openSheet(ItemDraft draft);
    void scanRepository();
    void showSuggestions();

    DocumentBinding m_binding;
    // Null until the first update(). It is a copy, as the menu and the sheet need it after that
    // call has returned.
    std::shared_ptr<const ServiceConfig> m_config;
    QString m_repoPath;
    bool m_isRemote = false;
    // Set when a sheet opens and cleared when the sheet with the same draft id finishes.
    std::optional<ItemDraft> m_editing;
    // Turns null by itself when the sheet is destroyed, so openSheet() can test it before closing.
    QPointer<CheckEditorSheet> m_sheet;
    // As scanned; m_suggestions is what remains once configured and repeated commands are dropped.
    QList<SuggestedCheck> m_candidates;
    QList<SuggestedCheck> m_suggestions;
    QString m_scannedPath;
    // Raised by each scan; a reading whose number no longer matches is discarded.
    int m_scan = 0;

    QLabel *m_empty;
    ItemRows *m_rows;
    Button *m_add;
    Button *m_suggest;
    Stepper *m_fixTurns;
    Picker *m_onFailure;
    Stepper *m_timeLimit;
    std::optional<qint64> m_timeLimitMs; // `verify.timeout_ms` as stored, shown as it is
    ToggleSwitch *m_network;
    QWidget *m_networkRow;
    ProblemList *m_problems;
};

} // namespace corvane
