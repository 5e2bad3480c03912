#pragma once

#include "tracker/ClickUpBrowser.h"
#include "ui/setup/AddProjectLogic.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Sheet.h"

#include <QHash>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace corvane {

class AppModel;
class RefreshSchedule;
class GlassCard;
class DisclosureGroup;
class Picker;
class Stepper;
class TextField;
class Spinner;
class StepIndicator;
class ToggleSwitch;
class ClickUpNodeRow;

// The three-step wizard that adds a local project: the repository folder and name, where work
// comes from, and how agents run; then the creation. Its state lives here and starts afresh
// each time it opens; every change redraws once, in place. The creation stores the secrets it
// was given (a ClickUp token, a Claude credential) only once the keyring has been read, so the
// load cannot replace them.
class AddProjectSheet : public Sheet
{
    Q_OBJECT
public:
    struct Options
    {
        ClickUpBrowser::Endpoint clickup; // where ClickUp requests go (tests: a local server)
    };

    explicit AddProjectSheet(AppModel &model, Options options = {}, QWidget *parent = nullptr);

    const AddProjectState &state() const { return m_state; }

    // Actions, as the controls call them.
    void pickFolder();
    // Inspects the chosen folder (off the GUI thread) and fills the state from it.
    QCoro::Task<> inspectFolder(QString folder);
    void connectClickUp();
    QCoro::Task<> selectClickUpNode(ClickUpBrowser::Node node);
    void create();
    void goBack();
    void goOn();

    // For tests and screenshots.
    QWidget *stepView(int step) const;
    QPushButton *mainButton() const { return m_main; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *errorLabel() const { return m_error; }
    // The git-init alert while it is open.
    Sheet *gitInitAlert() const { return m_gitInitAlert; }
    // Where the step indicator's long capsule stands (0 to 2); between steps while it springs over.
    double stepIndicatorPosition() const;

Q_SIGNALS:
    // Every change of the state, after the redraw it caused.
    void stateChanged();

private:
    void buildRepositoryStep();
    void buildTrackerStep();
    void buildAgentsStep();
    void changed();
    void refresh();
    void refreshRepositoryStep();
    void refreshTrackerStep();
    void refreshClickUpBrowser();
    void refreshAgentsStep();
    void showGitInitAlert();
    QCoro::Task<> runConnect();
    QCoro::Task<> runCreate();
    QCoro::Task<> detectOrigin(QString folder);
    QCoro::Task<> refreshDocker();
    QCoro::Task<> refreshGatewayModels();
    void prefillClickUpToken();

    AppModel &m_model;
    Options m_options;
    AddProjectState m_state;
    RefreshSchedule *m_refresh;
    int m_shownStep = -1;

    QLabel *m_subtitle;
    StepIndicator *m_indicator;
    QStackedWidget *m_steps;
    QScrollArea *m_scroll;
    QPointer<Sheet> m_gitInitAlert;
    bool m_tokenTyped = false; // the ClickUp token was typed, not offered from the keyring
    QLabel *m_error;
    QPushButton *m_cancel;
    Spinner *m_spinner;
    QPushButton *m_back;
    QPushButton *m_main;

    // Repository step.
    QLabel *m_folderSymbol = nullptr;
    QLabel *m_folderTitle = nullptr;
    QLabel *m_folderPath = nullptr;
    TextField *m_name = nullptr;
    GlassCard *m_gitCardMint = nullptr;
    GlassCard *m_gitCardAmber = nullptr;
    QList<QLabel *> m_gitTitles;
    QList<ToggleSwitch *> m_gitSwitches;
    GlassCard *m_existingCard = nullptr;
    QRadioButton *m_useExisting = nullptr;
    QRadioButton *m_generateNew = nullptr;

    // Tracker step.
    QList<QPushButton *> m_trackerCards;
    QWidget *m_localSettings = nullptr;
    ToggleSwitch *m_seedIssue = nullptr;
    QWidget *m_clickupSettings = nullptr;
    TextField *m_token = nullptr;
    QPushButton *m_connect = nullptr;
    Spinner *m_connectSpinner = nullptr;
    QLabel *m_clickupError = nullptr;
    QWidget *m_browser = nullptr;
    TextField *m_search = nullptr;
    QVBoxLayout *m_nodeRows = nullptr;
    QHash<QString, ClickUpNodeRow *> m_rowsById;
    DisclosureGroup *m_manualGroup = nullptr;
    QWidget *m_manual = nullptr;
    Picker *m_manualKind = nullptr;
    TextField *m_manualId = nullptr;
    GlassCard *m_scopeCard = nullptr;
    QLabel *m_scopeHeader = nullptr;
    QWidget *m_mapping = nullptr;
    QVBoxLayout *m_mappingRows = nullptr;
    QList<QString> m_mappingShown;
    ToggleSwitch *m_onlyMine = nullptr;
    QWidget *m_githubSettings = nullptr;
    TextField *m_githubRepo = nullptr;
    TextField *m_requiredLabel = nullptr;

    // Agents step.
    QButtonGroup *m_runner = nullptr;
    QWidget *m_gatewayRow = nullptr;
    ToggleSwitch *m_gateway = nullptr;
    QLabel *m_gatewayURL = nullptr;
    QWidget *m_modelRow = nullptr;
    Picker *m_modelPicker = nullptr;
    QList<AddProjectLogic::ModelChoice> m_modelChoices;
    ToggleSwitch *m_docker = nullptr;
    QWidget *m_imageRow = nullptr;
    QLabel *m_imageSymbol = nullptr;
    QLabel *m_imageText = nullptr;
    GlassCard *m_credentialBox = nullptr;
    TextField *m_credential = nullptr;
    QLabel *m_bypassWarning = nullptr;
    Picker *m_handoff = nullptr;
    Stepper *m_maxAgents = nullptr;
    Stepper *m_maxTurns = nullptr;
};

// The main window's "addProject" sheet.
MainWindow::SheetFactory addProjectSheetFactory(AppModel &model);

} // namespace corvane
