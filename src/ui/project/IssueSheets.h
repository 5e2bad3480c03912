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
#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;
class QVBoxLayout;

namespace corvane {

class DesktopServices;
class Orchestrator;

// Opens an issue's link only when it is a web link; any other address beeps, one that does not
// parse does nothing.
void openIssueLink(const QString &url, DesktopServices &desktop);
// Asks first, then deletes the issue from the local board and reloads the board.
void confirmDeleteIssue(QPointer<Orchestrator> orchestrator, const Issue &issue, QWidget *parent,
                        std::function<void()> afterDelete = {});
// Read-only inline Markdown whose links go only through the web-link gate.
QTextBrowser *markdownView(const QString &text, DesktopServices &desktop, QWidget *parent);

// The form that files a new issue; it closes on success and shows the error and keeps every
// input on failure.
class NewIssueSheet : public Sheet
{
    Q_OBJECT
public:
    NewIssueSheet(Orchestrator *orchestrator, const QString &initialState, QWidget *parent = nullptr);
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *detailsField() const { return m_details; }
    QComboBox *stateField() const { return m_state; }
    QComboBox *priorityField() const { return m_priority; }
    QLineEdit *labelsField() const { return m_labels; }
    QLineEdit *blockedByField() const { return m_blockedBy; } // null outside the local board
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
    QLineEdit *m_title;
    QPlainTextEdit *m_details;
    QComboBox *m_state;
    QComboBox *m_priority;
    QLineEdit *m_labels;
    QLineEdit *m_blockedBy = nullptr;
    QLabel *m_error;
    QLabel *m_hint;
    QWidget *m_busy;
    QPushButton *m_create;
    bool m_creating = false;
};

// One issue in full, followed live by its id while open: run state, description, labels and
// blockers, workspace, comments and the actions.
class IssueDetailSheet : public Sheet
{
    Q_OBJECT
public:
    IssueDetailSheet(Orchestrator *orchestrator, const Issue &fallback, const AgentsContext &context,
                     QWidget *parent = nullptr);
    // The issue as the board holds it now, or as it was when the sheet opened.
    Issue liveIssue() const;
    QPushButton *editDescriptionButton() const { return m_editDescription; }
    QPlainTextEdit *descriptionEditor() const { return m_descriptionEditor; }
    QLabel *descriptionError() const { return m_descriptionError; }
    QPlainTextEdit *commentField() const { return m_comment; }
    QPushButton *commentButton() const { return m_commentButton; }
    QLabel *commentError() const { return m_commentError; }
    QLabel *saveBranchResultLine() const { return m_fetchResult; }
    const QList<BoardComment> &comments() const { return m_comments; }
    bool editingDescription() const { return m_editing; }
    // Tests: what looks at the task's workspace folder (off the GUI thread); null: the disk.
    static inline std::function<void(const QString &)> workspaceProbeSeen;

    void toggleDescription();
    void postComment();
    void saveBranch();

Q_SIGNALS:
    void commentsLoaded();
    void commentPosted();
    void branchSaved();

protected:
    void showEvent(QShowEvent *) override;

private:
    void refresh();
    void rebuildBody();
    // The layout of the body part `name` emptied for a rebuild when `digest` differs from what it
    // shows; null when it is up to date.
    QVBoxLayout *renew(const QString &name, const QStringList &digest);
    void finishSection(const QString &name);
    QCoro::Task<> loadComments();
    QCoro::Task<> runPost(QString body);
    QCoro::Task<> runSaveBranch();
    void showComments();
    void probeWorkspace(const QString &folder);

    // What a worker last saw of the task's workspace folder.
    struct WorkspaceLook
    {
        QString folder;
        bool exists = false;
        bool hasContents = false;
    };
    std::optional<WorkspaceLook> m_workspace;
    bool m_probing = false;
    bool m_probeAgain = false;

    QPointer<Orchestrator> m_orchestrator;
    QString m_issueId;
    Issue m_fallback;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    QVBoxLayout *m_body;
    QHash<QString, QWidget *> m_sections;
    QHash<QString, QString> m_sectionShown;
    QWidget *m_header;
    QWidget *m_actions;
    QString m_shown;
    QPushButton *m_editDescription = nullptr;
    QPlainTextEdit *m_descriptionEditor = nullptr;
    QLabel *m_descriptionError = nullptr;
    QVBoxLayout *m_commentList = nullptr;
    QPlainTextEdit *m_comment = nullptr;
    QPushButton *m_commentButton = nullptr;
    QLabel *m_commentError = nullptr;
    QLabel *m_fetchResult = nullptr;
    QWidget *m_loading = nullptr;
    bool m_editing = false;
    QString m_draft;
    std::optional<QString> m_descriptionFailure;
    std::optional<QString> m_commentFailure;
    QString m_commentText;
    std::optional<QString> m_saveResult;
    QList<BoardComment> m_comments;
    bool m_loadingComments = false;
    int m_load = 0;
};

} // namespace corvane
