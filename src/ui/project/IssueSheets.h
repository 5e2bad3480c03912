#pragma once

#include "model/Issue.h"
#include "orchestrator/Orchestrator.h"
#include "tracker/BoardComment.h"
#include "tracker/IssueDraft.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Sheet.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class DesktopServices;
class Orchestrator;
class Picker;
class TextField;

// Opens an issue's link only when it is a web link; any other address beeps, one that does not
// parse does nothing.
void openIssueLink(const QString &url, DesktopServices &desktop);
// Asks first, then deletes the issue from the local board (on a worker: the board file is on
// disk) and reloads the board; `afterDelete` runs once the delete is done, with why it failed.
// A failure is also the project's tracker error, so that the board says it.
void confirmDeleteIssue(QPointer<Orchestrator> orchestrator, const Issue &issue, QWidget *parent,
                        std::function<void(std::optional<QString> failure)> afterDelete = {});
// Read-only inline Markdown whose links go only through the web-link gate.
QTextBrowser *markdownView(const QString &text, DesktopServices &desktop, QWidget *parent);

// The form that files a new issue; it closes on success and shows the error and keeps every
// input on failure.
class NewIssueSheet : public Sheet
{
    Q_OBJECT
public:
    NewIssueSheet(Orchestrator *orchestrator, const QString &initialState, QWidget *parent = nullptr);
    TextField *titleField() const { return m_title; }
    QPlainTextEdit *detailsField() const { return m_details; }
    Picker *stateField() const { return m_state; }
    Picker *priorityField() const { return m_priority; }
    TextField *labelsField() const { return m_labels; }
    TextField *blockedByField() const { return m_blockedBy; } // null outside the local board
    QPushButton *createButton() const { return m_create; }
    QLabel *errorLine() const { return m_error; }
    QLabel *hintLine() const { return m_hint; }
    bool creating() const { return m_creating; }
    void create();

Q_SIGNALS:
    void createFinished();

protected:
    void showEvent(QShowEvent *) override;

private:
    void updateState();
    QCoro::Task<> runCreate(IssueDraft draft);

    QPointer<Orchestrator> m_orchestrator;
    bool m_localBoard;
    TextField *m_title;
    QPlainTextEdit *m_details;
    Picker *m_state;
    Picker *m_priority;
    TextField *m_labels;
    TextField *m_blockedBy = nullptr;
    QLabel *m_error;
    QLabel *m_hint;
    QWidget *m_busy;
    QPushButton *m_create;
    bool m_creating = false;
};

// What a look at a task's workspace folder found.
struct WorkspaceLook
{
    QString folder;
    bool exists = false;
    bool hasContents = false;
};
// Looks at the folder: whether it exists and holds anything. It touches the disk, so it runs on a
// worker: a slow or network disk never holds up the window.
WorkspaceLook lookAtWorkspace(const QString &folder);
// Tests: sees each look at a workspace folder, on the thread that makes it.
inline std::function<void(const QString &)> workspaceLookSeen;

struct IssueDetailParts;

// One issue in full, followed live by its id while open: run state, description, labels and
// blockers, linked tasks, workspace, comments and the actions. Each part is made once and
// updated in place, so what is under the pointer or holds the focus survives every change.
class IssueDetailSheet : public Sheet
{
    Q_OBJECT
public:
    IssueDetailSheet(Orchestrator *orchestrator, const Issue &fallback, const AgentsContext &context,
                     QWidget *parent = nullptr);
    ~IssueDetailSheet() override;
    // The issue as the board holds it now, or as it was when the sheet opened.
    Issue liveIssue() const;
    QPushButton *editDescriptionButton() const;
    QPlainTextEdit *descriptionEditor() const;
    QLabel *descriptionError() const;
    QPlainTextEdit *commentField() const;
    QPushButton *commentButton() const;
    QLabel *commentError() const;
    // Why the last Delete did not delete the issue; hidden otherwise.
    QLabel *deleteError() const;
    QLabel *saveBranchResultLine() const;
    QPushButton *moveButton() const;
    QPushButton *primaryButton() const;
    const QList<BoardComment> &comments() const { return m_comments; }
    bool editingDescription() const { return m_editing; }
    bool savingDescription() const { return m_savingDescription; }

    void toggleDescription();
    void postComment();
    void saveBranch();

Q_SIGNALS:
    void commentsLoaded();
    void commentPosted();
    void branchSaved();
    void descriptionSaved();
    void refreshed();

protected:
    void showEvent(QShowEvent *) override;

private:
    void buildHeader();
    void buildBody(QWidget *bodyBox);
    QWidget *buildRunPanel(QWidget *bodyBox);
    QWidget *buildDescription(QWidget *bodyBox);
    QWidget *buildDetails(QWidget *bodyBox);
    QWidget *buildLinkedTasks(QWidget *bodyBox);
    QWidget *buildWorkspace(QWidget *bodyBox);
    QWidget *buildActivity(QWidget *bodyBox);
    void buildActions();
    void refresh();
    void showHeader(const Orchestrator &o, const Issue &issue);
    void showRun(const Orchestrator &o, const Issue &issue);
    void showDescription(const Orchestrator &o, const Issue &issue);
    void showDetails(const Orchestrator &o, const Issue &issue);
    void showLinkedTasks(const Orchestrator &o, const Issue &issue);
    void showWorkspace(const Orchestrator &o, const Issue &issue);
    void showActivity(const Orchestrator &o);
    void showActions(const Orchestrator &o, const Issue &issue);
    QCoro::Task<> loadComments();
    QCoro::Task<> runPost(QString body);
    QCoro::Task<> runSaveBranch();
    QCoro::Task<> runSaveDescription(QString draft);
    void probeWorkspace(const QString &folder);

    std::optional<WorkspaceLook> m_workspace;
    bool m_probing = false;
    bool m_probeAgain = false;

    QPointer<Orchestrator> m_orchestrator;
    QString m_issueId;
    Issue m_fallback;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    std::unique_ptr<IssueDetailParts> m_parts;
    bool m_editing = false;
    bool m_savingDescription = false;
    std::optional<QString> m_descriptionFailure;
    std::optional<QString> m_commentFailure;
    QString m_commentText;
    std::optional<QString> m_saveResult;
    QList<BoardComment> m_comments;
    bool m_loadingComments = false;
    int m_load = 0;
};

} // namespace corvane
