/*
 * Collects the details of a project in a form, sends them to a server as a RemoteAddProject, and
 * for a moved project follows up with its open tasks and a stop of the local copy. Widget and
 * store signals go through one RefreshSchedule to refresh(), which redraws the sheet from the
 * current state, so handlers change state and request a refresh. runChecks() fills the form from
 * the moved project and runs git in its repository; runSubmit() does the network steps. Both are
 * coroutines that can outlive the sheet, so they test a QPointer to it before touching members
 * after a wait.
 */
#include "ui/servers/AddServerProjectSheet.h"

#include "model/Issue.h"
#include "model/Text.h"
#include "orchestrator/Orchestrator.h"
#include "process/Run.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"
#include "remote/RemoteStore.h"
#include "store/SecretsStore.h"
#include "ui/servers/ConfirmButton.h"
#include "ui/servers/SheetForm.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Limit for one git command, in milliseconds. runChecks() waits for five commands in turn and
// shows its lines after the last, so at 10 seconds each the checks could take about 50 seconds at
// worst.
constexpr qint64 gitTimeoutMs = 10000;

// Goes through env so that git is found on the PATH, and passes -C so that git works in the
// project's repository whatever directory this process is in.
QCoro::Task<ShellResult> git(const QStringList &arguments, const QString &repository)
{
    return run(QStringLiteral("/usr/bin/env"), QStringList{QStringLiteral("git"), QStringLiteral("-C"), repository} + arguments,
                           std::nullopt, std::nullopt, std::nullopt, gitTimeoutMs);
}

// Meant for fixed ASCII words. A path is appended to the result as a QString instead, because
// fromLatin1() would garble characters outside Latin-1.
QStringList gitArguments(std::initializer_list<const char *> words)
{
    QStringList arguments;
    for (const char *word : words)
        arguments << QString::fromLatin1(word);
    return arguments;
}

// A switch with its label beside it; the label is returned for the counts it shows.
QWidget *switchRow(ToggleSwitch **toggle, QLabel **label, const QString &name, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    *label = styledLabel(text, uiFont(13), row->palette().color(QPalette::WindowText), row);
    (*label)->setWordWrap(true);
    // The stretch of 1 gives the label the spare width, which keeps the switch at the far edge and
    // leaves long text room to wrap.
    layout->addWidget(*label, 1);
    *toggle = new ToggleSwitch(row);
    (*toggle)->setObjectName(name);
    layout->addWidget(*toggle, 0, Qt::AlignVCenter);
    return row;
}

QWidget *sectionHeader(const QString &text, QWidget *parent)
{
    return styledLabel(text, uiFont(12, QFont::DemiBold), Theme::secondaryForeground(), parent);
}

} // namespace

// Builds the widgets once, then connects the signals, then calls refresh(). That order matters:
// refresh() touches nearly every widget made here, so none may still be unset when it first runs.
// m_server starts as the target's server and changes later only when the user picks another.
AddServerProjectSheet::AddServerProjectSheet(AppModel &model, Target target, QWidget *parent)
    : Sheet(parent), m_model(model), m_target(std::move(target)), m_server(m_target.server)
{
    setObjectName(QStringLiteral("serverProjectSheet"));
    setSheetWidth(580);
    // Made before the connections below because it is their receiver. Signals that arrive from
    // several stores all end in the same refresh().
    m_schedule = new RefreshSchedule(this, [this] { refresh(); });
    QVBoxLayout *column = contentLayout();
    column->setSpacing(14);
    m_title = styledLabel(QString(), uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_explanation = styledLabel(QString(), uiFont(12), Theme::secondaryForeground(), this);
    m_explanation->setWordWrap(true);
    column->addWidget(m_explanation);

    m_form = new SheetForm(this);
    m_serverPicker = new Picker(m_form);
    m_serverPicker->setObjectName(QStringLiteral("server"));
    m_form->addRow(QStringLiteral("Server"), m_serverPicker);
    m_name = sheetField(QStringLiteral("shop-storefront"), false, m_form);
    m_name->setObjectName(QStringLiteral("name"));
    m_form->addRow(QStringLiteral("Name"), m_name);
    m_repo = sheetField(QStringLiteral("git@github.com:acme/shop-storefront.git"), true, m_form);
    m_repo->setObjectName(QStringLiteral("repo"));
    m_form->addRow(QStringLiteral("Repository"), m_repo);
    m_workflow = sheetField(QStringLiteral("WORKFLOW.md"), true, m_form);
    m_workflow->setObjectName(QStringLiteral("workflow"));
    // Set as real text, so a request sent without touching the field names this file. runChecks()
    // replaces it when workflowInRepository() finds a path for the moved project.
    m_workflow->setText(QStringLiteral("WORKFLOW.md"));
    m_form->addRow(QStringLiteral("Workflow file"), m_workflow);
    // The text of this row is fixed, so the label that switchRow() hands back isn't kept. The
    // labels kept as members are those whose counts refresh() rewrites.
    QLabel *autoStartLabel = nullptr;
    m_form->addRow(QString(), switchRow(&m_autoStart, &autoStartLabel, QStringLiteral("autoStart"),
                                        QStringLiteral("Start the orchestrator on the server now"), m_form));

    m_movesSection = new QWidget(m_form);
    auto *moves = new QVBoxLayout(m_movesSection);
    moves->setContentsMargins(0, 6, 0, 0);
    moves->setSpacing(8);
    moves->addWidget(sectionHeader(QStringLiteral("What moves"), m_movesSection));
    moves->addWidget(switchRow(&m_copySecrets, &m_copyLabel, QStringLiteral("copySecrets"), QString(), m_movesSection));
    m_copySecrets->setChecked(true);
    m_moveTasksRow = switchRow(&m_moveTasks, &m_moveLabel, QStringLiteral("moveTasks"), QString(), m_movesSection);
    // A starting value: runChecks() sets the switch again according to whether the moved project
    // uses a local board.
    m_moveTasks->setChecked(true);
    moves->addWidget(m_moveTasksRow);
    m_tasksStay = sheetCaption(QString(), Theme::secondaryForeground(), m_movesSection);
    m_tasksStay->setObjectName(QStringLiteral("tasksStay"));
    moves->addWidget(m_tasksStay);
    QLabel *pauseLabel = nullptr;
    moves->addWidget(switchRow(&m_pauseLocal, &pauseLabel, QStringLiteral("pauseLocal"),
                               QStringLiteral("Stop it on this computer afterwards (so it doesn't run in two places)"), m_movesSection));
    m_pauseLocal->setChecked(true);
    m_form->addRow(QString(), m_movesSection);

    m_checksSection = new QWidget(m_form);
    auto *checks = new QVBoxLayout(m_checksSection);
    checks->setContentsMargins(0, 6, 0, 0);
    checks->setSpacing(6);
    checks->addWidget(sectionHeader(QStringLiteral("Repository"), m_checksSection));
    // Starts empty. showChecks() adds rows here when there are results, and refresh() hides the
    // whole section until then.
    m_checkColumn = new QVBoxLayout;
    m_checkColumn->setSpacing(4);
    checks->addLayout(m_checkColumn);
    m_form->addRow(QString(), m_checksSection);

    m_code = new AuthenticatorCodeField(m_form);
    m_form->addRow(QString(), m_code);
    column->addWidget(m_form);

    m_problems = new ProblemList(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    m_problems->setColor(Theme::brandAmber());
    column->addWidget(m_problems);
    m_progressLine = new SymbolCaption(this);
    m_progressLine->setObjectName(QStringLiteral("progress"));
    m_progressLine->hide();
    column->addWidget(m_progressLine);
    m_errorLabel = sheetCaption(QString(), Theme::brandCoral(), this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    column->addWidget(m_errorLabel);

    auto *row = new QHBoxLayout;
    m_confirm = new ConfirmButton(QString(), this);
    m_cancel = addSheetButtonRow(this, row, m_confirm);
    column->addLayout(row);

    // One button has two roles: it submits until a submission has gone through with notes, and
    // after that it closes the sheet.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (m_finished)
            accept();
        else
            submit();
    });
    for (QLineEdit *field : {m_name, m_repo, m_workflow})
        connect(field, &QLineEdit::textChanged, this, &AddServerProjectSheet::edited);
    // The chosen server decides which connection canSubmit() and runSubmit() look up, so the
    // button's state has to be worked out again.
    connect(m_serverPicker, &Picker::picked, this, [this](const QVariant &value) {
        m_server = value.toUuid();
        m_schedule->request();
    });
    for (ToggleSwitch *toggle : {m_autoStart, m_copySecrets, m_moveTasks, m_pauseLocal})
        connect(toggle, &QAbstractButton::toggled, m_schedule, &RefreshSchedule::request);
    connect(m_code, &AuthenticatorCodeField::codeChanged, m_schedule, &RefreshSchedule::request);
    connect(&m_model.remote(), &RemoteStore::connectionsChanged, m_schedule, &RefreshSchedule::request);
    connect(&m_model.remote(), &RemoteStore::serversChanged, m_schedule, &RefreshSchedule::request);
    connect(&m_model, &AppModel::orchestratorsChanged, m_schedule, &RefreshSchedule::request);
    // The model may have no secrets store. In that case secretsRead() reports true and the move
    // goes ahead without variables or logins, so there is nothing to listen for.
    if (SecretsStore *secrets = m_model.secrets()) {
        connect(secrets, &SecretsStore::projectVariablesChanged, m_schedule, &RefreshSchedule::request);
        connect(secrets, &SecretsStore::projectLoginsChanged, m_schedule, &RefreshSchedule::request);
        connect(secrets, &SecretsStore::projectSecretsLoadedChanged, m_schedule, &RefreshSchedule::request);
    }
    // Keeps the number of open tasks in the label current while the sheet is open.
    if (Orchestrator *moving = movingOrchestrator())
        connect(moving, &Orchestrator::boardIssuesChanged, m_schedule, &RefreshSchedule::request);
    refresh();
}

// Looked up anew on each call, so the result can turn null while the sheet is open. Null also
// stands for adding a new project, which is why callers test it before use.
Orchestrator *AddServerProjectSheet::movingOrchestrator() const
{
    return m_target.moving ? m_model.orchestratorFor(*m_target.moving) : nullptr;
}

// Servers that a project can be moved to: connected now, with the signed-in user as an
// administrator. A server that is connected under a lesser role is left out, and so is one whose
// connection has dropped.
QList<RemoteServer> AddServerProjectSheet::eligibleServers() const
{
    QList<RemoteServer> eligible;
    for (const RemoteServer &server : m_model.remote().servers())
        if (RemoteConnection *connection = m_model.remote().connection(server.id);
            connection && connection->status().kind == RemoteConnection::Status::Kind::connected && connection->isAdmin())
            eligible << server;
    return eligible;
}

// True at once for a new project or without a secrets store, since there is then nothing to wait
// for. Otherwise it holds canSubmit() back until the store has loaded.
bool AddServerProjectSheet::secretsRead() const
{
    return !isMoving() || !m_model.secrets() || m_model.secrets()->projectSecretsLoaded();
}

QMap<QString, QString> AddServerProjectSheet::movingVariables() const
{
    Orchestrator *moving = movingOrchestrator();
    return moving && m_model.secrets() ? m_model.secrets()->projectVariableDictionary(moving->project().id) : QMap<QString, QString>{};
}

QList<TestLogin> AddServerProjectSheet::movingLogins() const
{
    Orchestrator *moving = movingOrchestrator();
    return moving && m_model.secrets() ? m_model.secrets()->projectLogins().value(moving->project().id) : QList<TestLogin>{};
}

bool AddServerProjectSheet::movesLocalBoard() const
{
    Orchestrator *moving = movingOrchestrator();
    // The namespace is spelled out because this member hides the free function of the same name.
    // Without a moving project the function gets a null config.
    return corvane::movesLocalBoard(moving ? moving->config() : nullptr);
}

QList<Issue> AddServerProjectSheet::openTasks() const
{
    Orchestrator *moving = movingOrchestrator();
    // Reads the board as it is at this moment, so two calls can differ. runSubmit() therefore
    // takes its own copy of the list before it starts to wait.
    return moving ? corvane::openTasks(moving->boardIssues(), moving->config()) : QList<Issue>{};
}

// Builds the request from the form as it stands; refresh() and canSubmit() use it to find
// problems, and runSubmit() to send it. The authenticator code isn't included here: runSubmit()
// adds it just before sending.
RemoteAddProject AddServerProjectSheet::request() const
{
    RemoteAddProject request;
    request.name = text::trimmed(m_name->text());
    request.repo = text::trimmed(m_repo->text());
    request.workflow = text::trimmed(m_workflow->text());
    request.autoStart = m_autoStart->isChecked();
    // Variables and logins are added only if there are some, so an empty set leaves those parts of
    // the request untouched. For example, a project with two variables and no logins sets
    // request.set and leaves request.logins alone.
    if (isMoving() && m_copySecrets->isChecked()) {
        const QMap<QString, QString> variables = movingVariables();
        if (!variables.isEmpty())
            request.set = variables.toStdMap();
        const QList<TestLogin> logins = movingLogins();
        if (!logins.isEmpty())
            request.logins = logins;
    }
    return request;
}

// The one gate for sending, used for the button's state and again in submit(). It needs a
// six-character code, a request without problems, loaded secrets and an administrator's
// connection, and it refuses while a submission runs or after one has finished with notes.
bool AddServerProjectSheet::canSubmit() const
{
    RemoteConnection *connection = m_model.remote().connection(m_server);
    return !m_busy && !m_finished && secretsRead() && m_code->code().size() == 6 && request().problems().isEmpty() && connection
           && connection->isAdmin();
}

void AddServerProjectSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    // A sheet can be shown more than once. Without this flag each showing would run git again and
    // overwrite what the user typed with the project's values.
    if (!m_checksStarted) {
        m_checksStarted = true;
        runChecks();
    }
}

// Fills the form from the moved project, then runs the git commands one after another and
// publishes their lines together. For a new project it returns at once, without emitting
// checksFinished().
QCoro::Task<> AddServerProjectSheet::runChecks()
{
    Orchestrator *moving = movingOrchestrator();
    if (!moving)
        co_return;
    // A copy, so that the name and paths stay valid whatever happens to the orchestrator while git
    // runs.
    const Project project = moving->project();
    m_name->setText(project.name);
    m_moveTasks->setChecked(movesLocalBoard());
    if (const std::optional<QString> inside = workflowInRepository(project.repoPath, project.workflowPath))
        m_workflow->setText(*inside);

    QPointer<AddServerProjectSheet> self(this);
    const QString repository = project.repoPath;
    QList<PreflightCheck> lines;
    // Each command's task is made in a statement of its own: GCC 12 cannot keep string literals
    // alive across a co_await in the same expression.
    auto originTask = git(gitArguments({"remote", "get-url", "origin"}), repository);
    const ShellResult remote = co_await std::move(originTask);
    if (!self)
        co_return;
    // originCheck() produces the line to show and, through the second argument, the address to put
    // in the form. Without an address the repository field keeps its text.
    std::optional<QString> origin;
    lines << originCheck(remote, &origin);
    if (origin)
        m_repo->setText(*origin);
    // Read after the first wait, so a path edited in the meantime is the one checked. Edits made
    // later don't start the checks again.
    const QString path = m_workflow->text();
    // With --error-unmatch git fails for a path it doesn't track, which tells an uncommitted new
    // file from a tracked one. The "--" ends the options, so a path that begins with a dash is
    // still taken as a path.
    auto listedTask = git(gitArguments({"ls-files", "--error-unmatch", "--"}) << path, repository);
    const ShellResult listed = co_await std::move(listedTask);
    auto pathStatusTask = git(gitArguments({"status", "--porcelain", "--"}) << path, repository);
    const ShellResult pathStatus = co_await std::move(pathStatusTask);
    lines << workflowCommittedCheck(path, listed, pathStatus);
    // Without a path, this covers the whole working copy: porcelain output has a line for each
    // changed or untracked entry and is empty when there are none.
    auto statusTask = git(gitArguments({"status", "--porcelain"}), repository);
    lines << uncommittedCheck(co_await std::move(statusTask));
    // Counts the commits on HEAD that the upstream branch lacks: with two unpushed commits git
    // prints 2. The command fails if the branch has no upstream, so pushedCheck() gets the whole
    // result and not just a number.
    auto pushedTask = git(gitArguments({"rev-list", "--count", "@{u}..HEAD"}), repository);
    lines << pushedCheck(co_await std::move(pushedTask));
    // The waits since the last test touched only local variables. From here on members are used,
    // so the sheet has to be tested again.
    if (!self)
        co_return;
    m_checks = lines;
    refresh();
    Q_EMIT checksFinished();
}

void AddServerProjectSheet::submit()
{
    // Checked again here because submit() is public and can be called without the button.
    if (!canSubmit())
        return;
    runSubmit();
}

// Adds the project first and touches the tasks and the local copy only if that succeeded, so a
// refused request leaves the local project running as before. It sets m_busy before its first
// wait, which makes canSubmit() refuse a second submission.
QCoro::Task<> AddServerProjectSheet::runSubmit()
{
    QPointer<RemoteConnection> connection = m_model.remote().connection(m_server);
    if (!connection)
        co_return;
    QPointer<AddServerProjectSheet> self(this);
    // Taken as a local reference because m_model can't be reached through the sheet once the sheet
    // is gone.
    AppModel &model = m_model;
    m_busy = true;
    m_error.reset();
    RemoteAddProject request = this->request();
    request.totp = m_code->code();
    // A copy: its id is needed after the waits, when the connection may no longer exist.
    const RemoteServer server = connection->server();
    m_progress = QStringLiteral("Cloning on ") + server.name + QStringLiteral("…");
    refresh();
    // Everything the rest needs is read now: the submission goes on if the sheet is closed.
    QPointer<Orchestrator> moving = movingOrchestrator();
    // Needs a local board, the switch turned on and at least one open task. The switch is tested
    // here as well as the board, since its row can be hidden while it is still checked.
    const bool copyTasks = moving && movesLocalBoard() && m_moveTasks->isChecked() && !openTasks().isEmpty();
    const QList<Issue> tasks = openTasks();
    const bool pauseLocal = moving && m_pauseLocal->isChecked();

    const RemoteResult<JSONValue> added = co_await connection->client().addProject(request);
    if (!added.ok()) {
        if (self) {
            m_error = added.error().description();
            // An emptied code field makes canSubmit() false, so another attempt needs a freshly
            // entered code. The rest of the form is kept.
            m_code->setCode(QString());
            m_busy = false;
            m_progress.reset();
            refresh();
            Q_EMIT submitFinished();
        }
        co_return;
    }

    QStringList notes;
    if (copyTasks) {
        if (self) {
            m_progress = QStringLiteral("Moving tasks…");
            refresh();
        }
        int failed = 0;
        // Tasks are sent one at a time, in board order, each after the reply to the one before. A
        // refused task is counted and the loop goes on; the local issues are only read.
        for (const Issue &task : tasks) {
            // The connection can disappear during any of the waits, so it is tested before each
            // task.
            if (!connection)
                break;
            IssueDraft draft;
            draft.title = task.title;
            draft.description = task.description;
            draft.priority = task.priority;
            draft.state = task.state;
            draft.labels = task.labels;
            const RemoteResult<QString> created = co_await connection->client().createIssue(request.name, draft);
            if (!created.ok())
                ++failed;
        }
        if (failed > 0) {
            const qsizetype total = moving ? corvane::openTasks(moving->boardIssues(), moving->config()).size() : tasks.size();
            notes << failedTasksNote(failed, int(total));
        }
    }
    // Done after the tasks have been sent. stop() ends the current run, and clearing autoStart
    // keeps the project from starting by itself later. An error from updateProject() becomes a
    // note rather than a failure, because the project is already on the server.
    if (pauseLocal && moving) {
        moving->stop();
        Project project = moving->project();
        project.autoStart = false;
        if (const std::optional<QString> unsaved = model.updateProject(project))
            notes << QStringLiteral("The local project no longer starts by itself, but projects.json could not be written: %1. "
                                    "The change holds until Plindor quits.")
                         .arg(*unsaved);
    }
    // The refresh is another wait, hence the second test of the connection after it.
    if (connection) {
        co_await connection->refreshProjects();
        // The new project is selected once the refreshed list holds it, never a project that isn't there.
        if (connection && connection->projectNames().contains(request.name))
            model.setSelection(SidebarItem::project(remoteProjectIdentity(server.id, request.name).id));
    }
    // With the sheet closed the work is still complete; what follows only updates and closes the
    // sheet.
    if (!self)
        co_return;
    m_busy = false;
    m_progress.reset();
    // Without notes the sheet closes itself. With notes it stays open so they can be read, and the
    // button becomes Done.
    if (notes.isEmpty()) {
        refresh();
        Q_EMIT submitFinished();
        accept();
        co_return;
    }
    // The project exists on the server now: sending again would add it (and copy every task) twice.
    m_finished = true;
    // The notes share the error line. edited() leaves them there because m_finished is set.
    m_error = notes.join(QLatin1Char(' '));
    refresh();
    Q_EMIT submitFinished();
}

void AddServerProjectSheet::reject()
{
    // Escape is Cancel, which waits while the project is being set up.
    if (!m_busy)
        Sheet::reject();
}

void AddServerProjectSheet::edited()
{
    // An error from a failed attempt goes away at the first edit. Notes of a finished submission
    // stay, as they are the only place where the user sees what was left undone.
    if (!m_busy && m_error && !m_finished) {
        m_error.reset();
    }
    // Requested even without an error to clear, since the problems and the button's state depend
    // on the text.
    m_schedule->request();
}

void AddServerProjectSheet::showChecks()
{
    // The rows stay and take the new lines: a run of checks always ends with the same four.
    while (m_checkRows.size() < m_checks.size()) {
        m_checkRows.append(new SymbolCaption(m_checksSection));
        m_checkRows.last()->setObjectName(QStringLiteral("check"));
        m_checkColumn->addWidget(m_checkRows.last());
    }
    // Goes through the rows, not the checks, so that a row without a check is hidden. With four
    // rows and three checks, the fourth would keep its old text but not be shown.
    for (qsizetype i = 0; i < m_checkRows.size(); ++i) {
        if (i < m_checks.size()) {
            const PreflightCheck &check = m_checks.at(i);
            m_checkRows[i]->set(check.ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                                check.text, check.ok ? Theme::brandMint() : Theme::brandAmber());
        }
        m_checkRows[i]->setVisible(i < m_checks.size());
    }
}

QStringList AddServerProjectSheet::checkTexts() const
{
    QStringList texts;
    // Bounded by both lists, because m_checks is assigned before refresh() has created the rows
    // for it.
    for (qsizetype i = 0; i < m_checks.size() && i < m_checkRows.size(); ++i)
        texts << m_checkRows.at(i)->text();
    return texts;
}

QPushButton *AddServerProjectSheet::confirmButton() const
{
    return m_confirm;
}

// Brings the whole sheet in line with the current state and can be called at any time. It derives
// everything anew, so a new piece of state needs a line here and a signal or call that leads here.
void AddServerProjectSheet::refresh()
{
    m_schedule->clear();
    Orchestrator *moving = movingOrchestrator();
    RemoteConnection *connection = m_model.remote().connection(m_server);
    if (moving) {
        m_title->setText(QStringLiteral("Move ") + moving->project().name + QStringLiteral(" to a Server"));
        m_explanation->setText(QStringLiteral("The server clones the project's repository (what's pushed, not your working copy) and runs it "
                                              "there. It needs read access: a deploy key for SSH URLs, or CORVANE_GITHUB_TOKEN / "
                                              "CORVANE_GITLAB_TOKEN in the server's Settings → Environment for https."));
    } else {
        m_title->setText(QStringLiteral("Add Project to ") + (connection ? connection->server().name : QStringLiteral("Server")));
        m_explanation->setText(QStringLiteral("The server clones the repository and runs the project from its WORKFLOW.md. It needs read "
                                              "access: a deploy key for SSH URLs, or CORVANE_GITHUB_TOKEN / CORVANE_GITLAB_TOKEN in the "
                                              "server's Settings → Environment for https."));
    }
    setWindowTitle(m_title->text());

    const QList<RemoteServer> eligible = moving ? eligibleServers() : QList<RemoteServer>{};
    // A choice makes sense from two servers up. For a new project the list is left empty, so the
    // picker stays hidden and the target's server is used.
    m_form->setRowVisible(m_serverPicker, eligible.size() >= 2);
    {
        // Keeps the picker's own signals quiet while its items are replaced, so that rebuilding
        // the list isn't taken for a choice by the user.
        const QSignalBlocker blocker(m_serverPicker);
        // Compares ids and names and rebuilds only on a difference. If two servers are listed and
        // the second is renamed, the loop stops there and the list is rebuilt. With unequal counts
        // the loop doesn't run at all, so no item is read past the end.
        bool same = m_serverPicker->count() == eligible.size();
        for (int i = 0; same && i < eligible.size(); ++i)
            same = m_serverPicker->itemData(i).toUuid() == eligible.at(i).id && m_serverPicker->itemText(i) == eligible.at(i).name;
        if (!same) {
            m_serverPicker->clear();
            for (const RemoteServer &server : eligible)
                m_serverPicker->addChoice(server.name, server.id);
        }
        // If the current server isn't among the eligible ones, the picker shows no selection
        // instead of a different server; m_server itself stays as it is.
        if (!m_serverPicker->showValue(m_server))
            m_serverPicker->setCurrentIndex(-1);
    }

    m_movesSection->setVisible(moving != nullptr);
    if (moving) {
        const bool read = secretsRead();
        const qsizetype variables = movingVariables().size();
        const qsizetype logins = movingLogins().size();
        m_copyLabel->setText(read ? QStringLiteral("Copy its variables (%1) and test logins (%2) to the server").arg(variables).arg(logins)
                                  : QStringLiteral("Copy its variables and test logins to the server (reading them from the keyring…)"));
        // Enabling is separate from the checked state: with nothing to copy the switch is greyed
        // out but may remain on, and request() then adds nothing.
        m_copySecrets->setEnabled(read && variables + logins > 0 && !m_busy && !m_finished);
        const bool localBoard = movesLocalBoard();
        const qsizetype tasks = openTasks().size();
        m_moveTasksRow->setVisible(localBoard);
        m_moveLabel->setText(QStringLiteral("Move its open tasks (%1) from the local board").arg(tasks));
        m_moveTasks->setEnabled(tasks > 0 && !m_busy && !m_finished);
        // Shown in place of the switch above when the project's tasks live in an outside tracker.
        // A blank tracker scope is replaced by "the tracker".
        m_tasksStay->setVisible(!localBoard);
        m_tasksStay->setText(QStringLiteral("Tasks stay in ") + text::nonBlank(moving->trackerScope()).value_or(QStringLiteral("the tracker"))
                             + QStringLiteral("; the server uses the same tracker."));
    }
    m_checksSection->setVisible(moving && !m_checks.isEmpty());
    showChecks();
    QStringList problems;
    // Problems are held back until both name and repository have text, so a newly opened form
    // doesn't start with complaints. canSubmit() asks for them regardless.
    if (!m_name->text().isEmpty() && !m_repo->text().isEmpty())
        problems = request().problems();
    m_problems->setProblems(problems);
    if (m_progress)
        m_progressLine->set(QStringLiteral("hourglass"), *m_progress, Theme::secondaryForeground());
    m_progressLine->setVisible(m_progress.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());

    // These fields stay enabled during a submission. That does no harm to it, because runSubmit()
    // has read the form before its first wait.
    for (QWidget *field : std::initializer_list<QWidget *>{m_name, m_repo, m_workflow, m_autoStart, m_pauseLocal, m_code, m_serverPicker})
        field->setEnabled(!m_finished);
    m_confirm->setTitle(m_finished ? QStringLiteral("Done") : moving ? QStringLiteral("Move to Server") : QStringLiteral("Add Project"));
    m_confirm->setBusy(m_busy);
    // Once finished, canSubmit() is false for good, so Done has to be enabled separately.
    m_confirm->setEnabled(m_finished || canSubmit());
    // Matches reject(), which ignores Escape while busy. After a finished submission there is
    // nothing left to cancel, so the button is hidden.
    m_cancel->setEnabled(!m_busy);
    m_cancel->setVisible(!m_finished);
    // Comes last, since the height depends on which rows were shown or hidden above.
    refitSheetHeight(this);
}

} // namespace corvane
