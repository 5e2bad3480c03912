#pragma once

#include "app/AppModel.h"
#include "remote/RemotePayloads.h"
#include "ui/servers/ServerSheetsLogic.h"
#include "ui/shell/Sheet.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class AuthenticatorCodeField;
class ConfirmButton;
class Orchestrator;
class Picker;
class RefreshSchedule;
class SheetForm;
class ProblemList;
class SymbolCaption;
class ToggleSwitch;
struct Issue;

// Puts a project on a server daemon: a new one (the server clones its repository) or a local one
// moved there with its variables, test logins and open board tasks, then stopped here. Shows the
// git pre-flight checks of a moved project, the request's problems, and the submission's steps.
class AddServerProjectSheet : public Sheet
{
    Q_OBJECT
public:
    using Target = AppModel::ServerProjectTarget;

    AddServerProjectSheet(AppModel &model, Target target, QWidget *parent = nullptr);

    // Derived from the form and the stores each time they are read.
    Orchestrator *movingOrchestrator() const;
    bool isMoving() const { return movingOrchestrator() != nullptr; }
    QList<RemoteServer> eligibleServers() const;
    // A moved project's variables and test logins have been read from the keyring: until then the
    // counts are unknown and the move waits, so it never leaves them behind unasked.
    bool secretsRead() const;
    QMap<QString, QString> movingVariables() const;
    QList<TestLogin> movingLogins() const;
    bool movesLocalBoard() const;
    QList<Issue> openTasks() const;
    RemoteAddProject request() const;
    bool canSubmit() const;

    // The git checks of a moved project (and the pre-fill of the form from it); run once when shown.
    QCoro::Task<> runChecks();
    void submit();
    // Escape and Cancel; ignored while a submission runs.
    void reject() override;

    const QList<PreflightCheck> &checks() const { return m_checks; }
    bool isBusy() const { return m_busy; }
    // The submission went through but left notes: the sheet only closes now.
    bool isFinished() const { return m_finished; }
    const std::optional<QString> &progress() const { return m_progress; }
    const std::optional<QString> &error() const { return m_error; }

    // For tests and screenshots.
    QLabel *titleLabel() const { return m_title; }
    Picker *serverPicker() const { return m_serverPicker; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *repoField() const { return m_repo; }
    QLineEdit *workflowField() const { return m_workflow; }
    ToggleSwitch *autoStartSwitch() const { return m_autoStart; }
    ToggleSwitch *copySecretsSwitch() const { return m_copySecrets; }
    ToggleSwitch *moveTasksSwitch() const { return m_moveTasks; }
    ToggleSwitch *pauseLocalSwitch() const { return m_pauseLocal; }
    QLabel *copySecretsLabel() const { return m_copyLabel; }
    QLabel *moveTasksLabel() const { return m_moveLabel; }
    QLabel *tasksStayLabel() const { return m_tasksStay; }
    // The check lines as shown.
    QStringList checkTexts() const;
    ProblemList *problemList() const { return m_problems; }
    AuthenticatorCodeField *codeField() const { return m_code; }
    SymbolCaption *progressLine() const { return m_progressLine; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *confirmButton() const;
    QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void checksFinished();
    void submitFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> runSubmit();
    void edited();
    void refresh();
    void showChecks();

    AppModel &m_model;
    Target m_target;
    QUuid m_server;
    QList<PreflightCheck> m_checks;
    bool m_checksStarted = false;
    bool m_busy = false;
    bool m_finished = false;
    std::optional<QString> m_progress;
    std::optional<QString> m_error;
    RefreshSchedule *m_schedule;

    QLabel *m_title;
    QLabel *m_explanation;
    SheetForm *m_form;
    Picker *m_serverPicker;
    QLineEdit *m_name;
    QLineEdit *m_repo;
    QLineEdit *m_workflow;
    ToggleSwitch *m_autoStart;
    QWidget *m_movesSection;
    ToggleSwitch *m_copySecrets;
    QLabel *m_copyLabel;
    QWidget *m_moveTasksRow;
    ToggleSwitch *m_moveTasks;
    QLabel *m_moveLabel;
    QLabel *m_tasksStay;
    ToggleSwitch *m_pauseLocal;
    QWidget *m_checksSection;
    QVBoxLayout *m_checkColumn;
    QList<SymbolCaption *> m_checkRows;
    AuthenticatorCodeField *m_code;
    ProblemList *m_problems;
    SymbolCaption *m_progressLine;
    QLabel *m_errorLabel;
    ConfirmButton *m_confirm;
    QPushButton *m_cancel;
};

} // namespace corvane
