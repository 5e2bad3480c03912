#include "ui/editor/WorkflowSettingsForm.h"

#include "app/AppModel.h"
#include "browser/PreviewDetector.h"
#include "ui/editor/AnchorScroll.h"
#include "ui/editor/EditorLogic.h"
#include "ui/automation/ChecksSettingsSection.h"
#include "ui/automation/SignalsSettingsSection.h"
#include "ui/automation/WebhooksSettingsSection.h"
#include "ui/editor/FormWidgets.h"
#include "ui/editor/LinksSettingsSection.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"
#include "process/Run.h"

#include <QPointer>
#include <QPushButton>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

namespace {

using Config = ServiceConfig;
using Refresh = std::function<void(const ServiceConfig &, const WorkflowDocument &)>;

QStringList keyPath(const char *dotted)
{
    return QString::fromLatin1(dotted).split(QLatin1Char('.'));
}

// Shows `text` unless the user is typing in the field: the field's own text then leads.
void showText(QLineEdit *field, const QString &text)
{
    if (field->hasFocus() || field->text() == text)
        return;
    const QSignalBlocker blocker(field);
    field->setText(text);
}

QSpinBox *stepper(int minimum, int maximum, const QString &suffix, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    box->setSuffix(suffix);
    box->setKeyboardTracking(false);
    return box;
}

void showNumber(QSpinBox *box, qint64 value)
{
    const QSignalBlocker blocker(box);
    box->setValue(int(std::clamp<qint64>(value, box->minimum(), box->maximum())));
}

void showChoice(QComboBox *box, const QString &data)
{
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(std::max(0, box->findData(data)));
}

QString documentString(const WorkflowDocument &doc, const QStringList &path)
{
    const auto value = doc.value(path);
    return value ? value->stringValue().value_or(QString()) : QString();
}

// "<n> failures in a row", or the word for 0.
class FailureStepper : public QSpinBox
{
public:
    FailureStepper(QString never, QWidget *parent) : QSpinBox(parent), m_never(std::move(never))
    {
        setRange(0, 50);
        setKeyboardTracking(false);
        setMinimumWidth(200);
    }

protected:
    QString textFromValue(int value) const override
    {
        return value == 0 ? m_never : QString::number(value) + QStringLiteral(" failures in a row");
    }
    int valueFromText(const QString &text) const override
    {
        return text == m_never ? 0 : text.section(QLatin1Char(' '), 0, 0).toInt();
    }
    QValidator::State validate(QString &, int &) const override { return QValidator::Acceptable; }

private:
    QString m_never;
};

} // namespace

WorkflowSettingsForm::WorkflowSettingsForm(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    m_stack = new QStackedLayout(this);
    m_placeholder = new EmptyState(QStringLiteral("exclamationmark.triangle"), QStringLiteral("The front matter doesn't parse"),
                                   QStringLiteral("Fix it in the Source tab; the form comes back once the YAML is valid."),
                                   {}, {}, this);
    m_placeholder->setObjectName(QStringLiteral("formPlaceholder"));
    auto *scroll = new QScrollArea(this);
    new AnchorScroll(m_model, scroll); // brings the section named by the model's workflow anchor to the top
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll);
    m_content = new QWidget(scroll);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(14);
    auto *errorLine = new SymbolLine(QStringLiteral("exclamationmark.triangle.fill"), QString(), brandCoral(), m_content);
    m_error = errorLine->label();
    m_error->setObjectName(QStringLiteral("editError"));
    errorLine->hide();
    m_column->addWidget(errorLine);
    scroll->setWidget(m_content);
    scroll->viewport()->setAutoFillBackground(false); // the card or window shows through
    m_content->setAutoFillBackground(false);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(scroll);
}

void WorkflowSettingsForm::setState(const WorkflowDocument &doc, std::shared_ptr<const ServiceConfig> config)
{
    m_doc = doc;
    m_config = std::move(config);
    if (!m_config) {
        m_stack->setCurrentIndex(0);
        return;
    }
    if (!m_built)
        build();
    for (const auto &refresh : m_refresh)
        refresh(*m_config, m_doc);
    m_stack->setCurrentIndex(1);
}

void WorkflowSettingsForm::showError(const QString &message)
{
    m_editError = message;
    m_error->setText(message);
    m_error->parentWidget()->setVisible(!message.isEmpty()); // the line with its symbol
}

bool WorkflowSettingsForm::apply(const QList<Edit> &edits)
{
    return !documentBinding().edit([&](WorkflowDocument &copy) -> std::optional<QString> {
        for (const auto &[path, value] : edits) {
            const auto written = copy.setJSON(path, value);
            if (!written.ok())
                return path.join(QLatin1Char('.')) + QStringLiteral(": ") + written.error().message();
        }
        return std::nullopt;
    });
}

bool WorkflowSettingsForm::setTrimmedText(const QString &text, const QStringList &path)
{
    const QString trimmed = text.trimmed();
    return setValue(path, trimmed.isEmpty() ? std::nullopt : std::optional<JSONValue>(trimmed));
}

bool WorkflowSettingsForm::setScript(const QString &text, const QStringList &path)
{
    return !documentBinding().edit([&](WorkflowDocument &copy) -> std::optional<QString> {
        const auto written = copy.setText(path, text);
        if (!written.ok())
            return path.join(QLatin1Char('.')) + QStringLiteral(": ") + written.error().message();
        return std::nullopt;
    });
}

void WorkflowSettingsForm::setLinkInputs(const QString &projectName, const QList<LinkedProjectInfo> &otherProjects,
                                         const QStringList &linkProblems)
{
    m_projectName = projectName;
    m_otherProjects = otherProjects;
    m_linkProblems = linkProblems;
}

void WorkflowSettingsForm::buildLinks()
{
    auto *links = new LinksSettingsSection(documentBinding(), m_content);
    m_column->addWidget(links);
    m_refresh.append([this, links](const Config &c, const WorkflowDocument &doc) {
        links->setInputs(m_projectName, m_otherProjects, m_linkProblems);
        links->setState(c, doc);
    });
}

FormSection *WorkflowSettingsForm::section(const QString &title, const QString &symbol, const std::optional<QString> &note)
{
    auto *card = new FormSection(title, symbol, note, m_content);
    card->setObjectName(QStringLiteral("section:") + title);
    m_column->addWidget(card);
    return card;
}

void WorkflowSettingsForm::build()
{
    m_built = true;
    buildTracker();
    buildAgents();
    buildBranch();
    buildAutomation();
    buildLimits();
    buildSandbox();
    buildBrowser();
    buildLinks();
    buildGateway();
    buildHooks();
    m_column->addStretch(1);
}

void WorkflowSettingsForm::buildTracker()
{
    auto *card = section(QStringLiteral("Tracker"), QStringLiteral("tray.full"),
                         QStringLiteral("The tracker kind and its connection settings are set when the project is created; change them in Source."));
    auto *kind = plainLabel(QString(), card);
    kind->setFont(uiFont(12, QFont::Normal, true));
    setForeground(kind, secondaryForeground());
    card->addRow(QStringLiteral("Kind"), std::nullopt, kind);
    m_refresh.append([kind](const Config &c, const WorkflowDocument &) { kind->setText(c.tracker.kind.value_or(QString(QChar(0x2014)))); });

    struct ChipRow { const char *label; std::optional<QString> help; const char *placeholder; const char *key; bool keepEmpty;
                     QStringList Config::Tracker::*field; };
    const QList<ChipRow> rows{
        {"Active states", QStringLiteral("Tasks in these states are dispatched to agents."), "Add…", "tracker.active_states", true,
         &Config::Tracker::activeStates},
        {"Done states", QStringLiteral("Reaching one of these stops the agent and cleans up the workspace (the branch is saved first)."),
         "Add…", "tracker.terminal_states", true, &Config::Tracker::terminalStates},
        {"Board columns", std::nullopt, "Add…", "tracker.board_states", false, &Config::Tracker::boardStates},
        {"Required labels", QStringLiteral("Only tasks with all of these labels are dispatched."), "label", "tracker.required_labels", false,
         &Config::Tracker::requiredLabels},
    };
    for (const ChipRow &row : rows) {
        const QStringList path = keyPath(row.key);
        const bool keepEmpty = row.keepEmpty;
        auto *chips = new ChipEditor(QString::fromUtf8(row.placeholder), [this, path, keepEmpty](const QStringList &list) {
            JSONValue::Array items;
            for (const QString &item : list)
                items.append(item);
            setValue(path, list.isEmpty() && !keepEmpty ? std::nullopt : std::optional<JSONValue>(JSONValue(items)));
        }, card);
        card->addRow(QString::fromUtf8(row.label), row.help, chips);
        auto field = row.field;
        m_refresh.append([chips, field](const Config &c, const WorkflowDocument &) { chips->setValues(c.tracker.*field); });
    }
    auto *poll = stepper(1, 3600, QStringLiteral(" s"), card);
    card->addRow(QStringLiteral("Check every"), std::nullopt, poll);
    connect(poll, &QSpinBox::valueChanged, this, [this](int s) { setValue(keyPath("polling.interval_ms"), JSONValue(qint64(s) * 1000)); });
    m_refresh.append([poll](const Config &c, const WorkflowDocument &) { showNumber(poll, c.pollIntervalMs / 1000); });
}

void WorkflowSettingsForm::buildAgents()
{
    auto *card = section(QStringLiteral("Agents"), QStringLiteral("person.3"), std::nullopt);
    auto *runner = new QComboBox(card);
    runner->addItem(QStringLiteral("Claude Code"), QStringLiteral("claude_code"));
    runner->addItem(QStringLiteral("Codex app-server"), QStringLiteral("codex"));
    card->addRow(QStringLiteral("Runner"), std::nullopt, runner);
    connect(runner, &QComboBox::activated, this, [this, runner] { setValue(keyPath("runner.kind"), JSONValue(runner->currentData().toString())); });

    auto *model = new QLineEdit(card);
    model->setObjectName(QStringLiteral("model"));
    model->setPlaceholderText(QStringLiteral("default"));
    model->setMaximumWidth(260);
    model->setFont(uiFont(12, QFont::Normal, true));
    auto *modelRow = new QWidget(card);
    auto *modelLine = new QHBoxLayout(modelRow);
    modelLine->setContentsMargins(0, 0, 0, 0);
    modelLine->addWidget(model);
    auto *choose = new QToolButton(modelRow);
    choose->setObjectName(QStringLiteral("chooseModel"));
    choose->setText(QStringLiteral("Choose"));
    choose->setPopupMode(QToolButton::InstantPopup);
    choose->setMenu(new QMenu(choose));
    modelLine->addWidget(choose);
    modelLine->addStretch(1);
    card->addRow(QStringLiteral("Model"), QStringLiteral("Empty uses the runner's default (or the gateway's mapping)."), modelRow);
    auto modelKey = [this] {
        return m_config && m_config->runner == RunnerKind::codex ? keyPath("codex.model") : keyPath("claude.model");
    };
    connect(model, &QLineEdit::textEdited, this, [this, modelKey](const QString &text) { setTrimmedText(text, modelKey()); });
    // The menu is filled as it opens: the gateway's models can arrive at any time.
    connect(choose->menu(), &QMenu::aboutToShow, this, [this, choose, modelKey] {
        QMenu *menu = choose->menu();
        menu->clear();
        menu->addAction(QStringLiteral("Default"), this, [this, modelKey] { setValue(modelKey(), std::nullopt); });
        menu->addSeparator();
        const QStringList gateway = m_model ? m_model->gatewayModels() : QStringList();
        for (const QString &name : modelChoices(gateway, m_config && m_config->runner == RunnerKind::codex))
            menu->addAction(name, this, [this, modelKey, name] { setValue(modelKey(), JSONValue(name)); });
    });

    auto *atOnce = stepper(1, 50, QString(), card);
    card->addRow(QStringLiteral("Agents at once"), std::nullopt, atOnce);
    connect(atOnce, &QSpinBox::valueChanged, this, [this](int n) { setValue(keyPath("agent.max_concurrent_agents"), JSONValue(qint64(n))); });
    auto *turns = stepper(1, 200, QString(), card);
    card->addRow(QStringLiteral("Turns per attempt"), std::nullopt, turns);
    connect(turns, &QSpinBox::valueChanged, this, [this](int n) { setValue(keyPath("agent.max_turns"), JSONValue(qint64(n))); });

    auto *permissions = new QComboBox(card);
    for (const char *mode : {"bypassPermissions", "acceptEdits", "default", "plan"})
        permissions->addItem(QString::fromLatin1(mode), QString::fromLatin1(mode));
    QWidget *permissionsRow = card->addRow(QStringLiteral("Permissions"),
                                           QStringLiteral("bypassPermissions is high-trust: keep Docker isolation on."), permissions);
    connect(permissions, &QComboBox::activated, this,
            [this, permissions] { setValue(keyPath("claude.permission_mode"), JSONValue(permissions->currentData().toString())); });
    auto *effort = new QComboBox(card);
    effort->addItem(QStringLiteral("Default"), QString());
    for (const char *level : {"low", "medium", "high", "xhigh", "max"})
        effort->addItem(QString::fromLatin1(level), QString::fromLatin1(level));
    QWidget *effortRow = card->addRow(QStringLiteral("Effort"), std::nullopt, effort);
    connect(effort, &QComboBox::activated, this, [this, effort] {
        const QString value = effort->currentData().toString();
        setValue(keyPath("claude.effort"), value.isEmpty() ? std::nullopt : std::optional<JSONValue>(value));
    });
    auto *budget = new OptionalMoney(5.0, [this](std::optional<double> amount) {
        setValue(keyPath("claude.max_budget_usd"), amount ? std::optional<JSONValue>(JSONValue(*amount)) : std::nullopt);
    }, card);
    QWidget *budgetRow = card->addRow(QStringLiteral("Budget per session"),
                                      QStringLiteral("Claude Code stops a session that would cost more than this."), budget);
    auto *silence = stepper(1, 600, QStringLiteral(" min"), card);
    card->addRow(QStringLiteral("Silence timeout"), QStringLiteral("Fail a turn after this long without any agent output."), silence);
    connect(silence, &QSpinBox::valueChanged, this, [this](int m) { setValue(keyPath("codex.turn_timeout_ms"), JSONValue(qint64(m) * 60000)); });
    auto *stall = stepper(0, 600, QStringLiteral(" min"), card);
    stall->setSpecialValueText(QStringLiteral("off"));
    card->addRow(QStringLiteral("Stall timeout"),
                 QStringLiteral("Stop and retry a run that has made no progress for this long (0 = off)."), stall);
    connect(stall, &QSpinBox::valueChanged, this, [this](int m) { setValue(keyPath("codex.stall_timeout_ms"), JSONValue(qint64(m) * 60000)); });

    m_refresh.append([=](const Config &c, const WorkflowDocument &) {
        const bool codex = c.runner == RunnerKind::codex;
        showChoice(runner, codex ? QStringLiteral("codex") : QStringLiteral("claude_code"));
        showText(model, (codex ? c.codex.model : c.claude.model).value_or(QString()));
        showNumber(atOnce, c.agent.maxConcurrentAgents);
        showNumber(turns, c.agent.maxTurns);
        permissionsRow->setVisible(!codex);
        effortRow->setVisible(!codex);
        budgetRow->setVisible(!codex);
        showChoice(permissions, c.claude.permissionMode);
        showChoice(effort, c.claude.effort.value_or(QString()));
        budget->setValue(c.claude.maxBudgetUsd);
        showNumber(silence, c.codex.turnTimeoutMs / 60000);
        showNumber(stall, c.codex.stallTimeoutMs / 60000);
    });
}

void WorkflowSettingsForm::buildBranch()
{
    auto *card = section(QStringLiteral("Branch & PR"), QStringLiteral("arrow.triangle.pull"),
                         QStringLiteral("Each task gets its own branch, saved into this repository. Git that touches agent workspaces "
                                        "runs sandboxed; Plindor never force-pushes."));
    auto *base = new QComboBox(card);
    base->setObjectName(QStringLiteral("gitBase"));
    card->addRow(QStringLiteral("Base branch"), QStringLiteral("Task branches start here and PRs target it."), base);
    connect(base, &QComboBox::activated, this, [this, base] {
        const QString name = base->currentData().toString();
        setValue(keyPath("git.base"), name.isEmpty() ? std::nullopt : std::optional<JSONValue>(name));
    });
    auto *delivery = new QComboBox(card);
    delivery->setObjectName(QStringLiteral("delivery"));
    delivery->addItem(QStringLiteral("Open a draft PR / MR"), QStringLiteral("draft"));
    delivery->addItem(QStringLiteral("Open a PR / MR"), QStringLiteral("ready"));
    delivery->addItem(QStringLiteral("Push the branch only"), QStringLiteral("push"));
    delivery->addItem(QStringLiteral("Keep it in this repo"), QStringLiteral("keep"));
    card->addRow(QStringLiteral("At hand-off"), std::nullopt, delivery);
    // The two keys go in together: a refused second write must not leave the first behind.
    connect(delivery, &QComboBox::activated, this, [this, delivery] {
        const QString mode = delivery->currentData().toString();
        if (mode == QLatin1String("keep"))
            apply({{keyPath("git.pull_request"), JSONValue("off")}, {keyPath("git.push"), JSONValue(false)}});
        else if (mode == QLatin1String("push"))
            apply({{keyPath("git.pull_request"), JSONValue("off")}, {keyPath("git.push"), JSONValue(true)}});
        else
            apply({{keyPath("git.push"), JSONValue(true)}, {keyPath("git.pull_request"), JSONValue(mode)}});
    });
    auto *save = new QCheckBox(card);
    card->addRow(QStringLiteral("Save after every attempt"), std::nullopt, save);
    connect(save, &QCheckBox::toggled, this, [this](bool on) { setValue(keyPath("git.save"), JSONValue(on)); });
    auto *remote = new QLineEdit(card);
    remote->setObjectName(QStringLiteral("gitRemote"));
    remote->setPlaceholderText(QStringLiteral("origin"));
    remote->setMaximumWidth(160);
    remote->setFont(uiFont(12, QFont::Normal, true));
    card->addRow(QStringLiteral("Remote"), std::nullopt, remote);
    connect(remote, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString trimmed = text.trimmed();
        setValue(keyPath("git.remote"), trimmed.isEmpty() || text == QLatin1String("origin") ? std::nullopt
                                                                                             : std::optional<JSONValue>(trimmed));
    });
    auto *host = new QComboBox(card);
    host->setObjectName(QStringLiteral("gitProvider"));
    host->addItem(QStringLiteral("Detect from remote"), QString());
    host->addItem(QStringLiteral("GitHub"), QStringLiteral("github"));
    host->addItem(QStringLiteral("GitLab"), QStringLiteral("gitlab"));
    host->addItem(QStringLiteral("Other (push only)"), QStringLiteral("none"));
    card->addRow(QStringLiteral("Code host"), std::nullopt, host);
    connect(host, &QComboBox::activated, this, [this, host] {
        const QString value = host->currentData().toString();
        setValue(keyPath("git.provider"), value.isEmpty() ? std::nullopt : std::optional<JSONValue>(value));
    });
    m_refresh.append([=, this](const Config &c, const WorkflowDocument &) {
        QStringList names = m_branches;
        if (c.git.base && !names.contains(*c.git.base))
            names.append(*c.git.base);
        std::sort(names.begin(), names.end());
        QStringList shown;
        for (int i = 1; i < base->count(); ++i)
            shown.append(base->itemData(i).toString());
        if (shown != names || base->count() == 0) {
            const QSignalBlocker blocker(base);
            base->clear();
            base->addItem(QStringLiteral("Repository default"), QString());
            for (const QString &name : names)
                base->addItem(name, name);
        }
        showChoice(base, c.git.base.value_or(QString()));
        showChoice(delivery, deliveryMode(c.git));
        {
            const QSignalBlocker blocker(save);
            save->setChecked(c.git.save);
        }
        showText(remote, c.git.remote == QLatin1String("origin") ? QString() : c.git.remote);
        showChoice(host, c.git.provider ? gitHostRawValue(*c.git.provider) : QString());
    });
}

DocumentBinding WorkflowSettingsForm::documentBinding()
{
    return DocumentBinding::over([this] { return m_doc; },
                                 [this](const WorkflowDocument &doc) {
                                     if (doc.text() == m_doc.text())
                                         return;
                                     m_doc = doc;
                                     Q_EMIT documentEdited(m_doc.text());
                                 },
                                 [this](const std::optional<QString> &message) { showError(message.value_or(QString())); });
}

void WorkflowSettingsForm::buildAutomation()
{
    auto *checks = new ChecksSettingsSection(documentBinding(), m_content);
    auto *signalCard = new SignalsSettingsSection(documentBinding(), m_content);
    auto *webhooks = new WebhooksSettingsSection(m_model, documentBinding(), m_content);
    for (QWidget *card : std::initializer_list<QWidget *>{checks, signalCard, webhooks})
        m_column->addWidget(card);
    m_refresh.append([=, this](const Config &c, const WorkflowDocument &) {
        checks->update(c, m_automation.repoPath, m_automation.isRemote);
        signalCard->update(c, m_automation.defaultRepo, m_automation.isRemote);
        webhooks->update(c, m_automation.webhookTarget, m_automation.bridgeWebhooks);
    });
}

void WorkflowSettingsForm::loadBranches(const QString &repoPath)
{
    // The branch names come from git off the GUI thread; a later load replaces the list.
    QPointer<WorkflowSettingsForm> self(this);
    const QStringList arguments{QStringLiteral("git"), QStringLiteral("-C"), repoPath, QStringLiteral("for-each-ref"),
                                QStringLiteral("--format=%(refname:short)"), QStringLiteral("refs/heads"), QStringLiteral("refs/remotes")};
    [](QPointer<WorkflowSettingsForm> self, QStringList arguments) -> QCoro::Task<> {
        const QString env = QStringLiteral("/usr/bin/env");
        auto running = run(env, arguments, std::nullopt, std::nullopt, std::nullopt, 10000);
        const ShellResult result = co_await running;
        if (!self)
            co_return;
        self->m_branches = branchNames(result.stdout);
        if (self->m_config)
            for (const auto &refresh : self->m_refresh)
                refresh(*self->m_config, self->m_doc);
        Q_EMIT self->branchesLoaded();
    }(self, arguments);
}

void WorkflowSettingsForm::buildLimits()
{
    auto *card = section(QStringLiteral("Limits"), QStringLiteral("gauge.with.dots.needle.33percent"),
                         QStringLiteral("Limits stop scheduling new work; a running turn always finishes. Settings → Limits caps all projects together."));
    auto money = [this](const char *key) {
        const QStringList path = keyPath(key);
        return [this, path](std::optional<double> amount) {
            setValue(path, amount ? std::optional<JSONValue>(JSONValue(*amount)) : std::nullopt);
        };
    };
    auto *daily = new OptionalMoney(50.0, money("limits.daily_budget_usd"), card);
    daily->setObjectName(QStringLiteral("dailyBudget"));
    card->addRow(QStringLiteral("Daily budget"), std::nullopt, daily);
    auto *tokens = new OptionalNumber(20000000, 1000000, formatTokenCount, [this](std::optional<qint64> count) {
        setValue(keyPath("limits.daily_token_budget"), count ? std::optional<JSONValue>(JSONValue(*count)) : std::nullopt);
    }, card);
    tokens->setObjectName(QStringLiteral("dailyTokens"));
    card->addRow(QStringLiteral("Daily tokens"), std::nullopt, tokens);
    auto *perTask = new OptionalMoney(15.0, money("limits.max_cost_per_issue_usd"), card);
    card->addRow(QStringLiteral("Cost cap per task"),
                 QStringLiteral("Across all attempts at one task; the task is parked when it's reached."), perTask);
    auto failuresStepper = [card](const QString &never) {
        auto *box = new FailureStepper(never, card);
        return box;
    };
    auto *attempts = failuresStepper(QStringLiteral("never (retry forever)"));
    card->addRow(QStringLiteral("Park a task after"), std::nullopt, attempts);
    connect(attempts, &QSpinBox::valueChanged, this,
            [this](int n) { setValue(keyPath("limits.max_attempts_per_issue"), JSONValue(qint64(n))); });
    auto *failures = failuresStepper(QStringLiteral("never"));
    card->addRow(QStringLiteral("Pause the project after"), std::nullopt, failures);
    connect(failures, &QSpinBox::valueChanged, this,
            [this](int n) { setValue(keyPath("limits.pause_after_consecutive_failures"), JSONValue(qint64(n))); });
    m_refresh.append([=](const Config &c, const WorkflowDocument &) {
        daily->setValue(c.limits.dailyBudgetUSD);
        tokens->setValue(c.limits.dailyTokenBudget);
        perTask->setValue(c.limits.maxCostPerIssueUSD);
        showNumber(attempts, c.limits.maxAttemptsPerIssue);
        showNumber(failures, c.limits.pauseAfterConsecutiveFailures);
    });
}

void WorkflowSettingsForm::buildSandbox()
{
    auto *card = section(QStringLiteral("Sandbox"), QStringLiteral("shippingbox"), std::nullopt);
    auto *provider = new QComboBox(card);
    provider->setObjectName(QStringLiteral("sandboxProvider"));
    provider->addItem(QStringLiteral("Docker"), QStringLiteral("docker"));
    provider->addItem(QStringLiteral("Cloudflare"), QStringLiteral("cloudflare"));
    provider->addItem(QStringLiteral("None (runs on the host)"), QStringLiteral("host"));
    card->addRow(QStringLiteral("Run agents in"),
                 QStringLiteral("Cloudflare runs each workspace in a Cloudflare Container through your bridge Worker (Settings → Sandbox)."),
                 provider);
    // Both keys or neither: a host choice that half applies would leave the agents in Docker.
    connect(provider, &QComboBox::activated, this, [this, provider] {
        const QString place = provider->currentData().toString();
        if (place == QLatin1String("cloudflare"))
            setValue(keyPath("sandbox.provider"), JSONValue("cloudflare"));
        else
            apply({{keyPath("sandbox.provider"), std::nullopt},
                   {keyPath("docker.enabled"), JSONValue(place == QLatin1String("docker"))}});
    });
    auto *warning = new SymbolLine(QStringLiteral("exclamationmark.shield.fill"),
                                   QStringLiteral("Agents run directly on this machine with your user's permissions."), brandAmber(), card);
    warning->label()->setObjectName(QStringLiteral("hostWarning"));
    card->contentLayout()->addWidget(warning);

    auto textField = [this](const char *key, const QString &placeholder, int maxWidth, QWidget *parent) {
        auto *field = new QLineEdit(parent);
        field->setObjectName(QString::fromLatin1(key));
        field->setPlaceholderText(placeholder);
        field->setMaximumWidth(maxWidth);
        field->setFont(uiFont(12, QFont::Normal, true));
        const QStringList path = keyPath(key);
        connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) { setTrimmedText(text, path); });
        return field;
    };
    auto *image = textField("docker.image", QStringLiteral("corvane-agent:latest"), 260, card);
    QWidget *imageRow = card->addRow(QStringLiteral("Image"), std::nullopt, image);
    auto *memory = textField("docker.memory", QStringLiteral("no limit"), 120, card);
    QWidget *memoryRow = card->addRow(QStringLiteral("Memory"), std::nullopt, memory);
    auto *cpus = new QLineEdit(card);
    cpus->setObjectName(QStringLiteral("docker.cpus"));
    cpus->setPlaceholderText(QStringLiteral("no limit"));
    cpus->setMaximumWidth(120);
    QWidget *cpusRow = card->addRow(QStringLiteral("CPUs"), std::nullopt, cpus);
    connect(cpus, &QLineEdit::textEdited, this, [this](const QString &text) {
        bool ok = false;
        const double number = QLocale().toDouble(text.trimmed(), &ok);
        if (text.trimmed().isEmpty())
            setValue(keyPath("docker.cpus"), std::nullopt);
        else if (ok)
            setValue(keyPath("docker.cpus"), JSONValue(number));
    });
    auto *passEnv = new ChipEditor(QStringLiteral("NAME"), [this](const QStringList &list) {
        JSONValue::Array items(list.begin(), list.end());
        setValue(keyPath("docker.env"), list.isEmpty() ? std::nullopt : std::optional<JSONValue>(JSONValue(items)));
    }, card);
    QWidget *passRow = card->addRow(QStringLiteral("Pass variables"),
                                    QStringLiteral("Host environment variables made available inside the sandbox, by name. Push tokens are never passed."),
                                    passEnv);
    auto *network = new QComboBox(card);
    network->setObjectName(QStringLiteral("networkMode"));
    network->addItem(QStringLiteral("Allowlist (recommended)"), QStringLiteral("allowlist"));
    network->addItem(QStringLiteral("Open internet"), QStringLiteral("open"));
    QWidget *networkRow = card->addRow(QStringLiteral("Network"),
                                       QStringLiteral("Allowlist: the sandbox reaches only listed hosts, plus its model endpoint and "
                                                      "Plindor's tools. Cloud metadata is always blocked."),
                                       network);
    connect(network, &QComboBox::activated, this, [this, network] {
        const QString mode = network->currentData().toString();
        setValue(keyPath("sandbox.network.mode"), mode == QLatin1String("allowlist") ? std::nullopt : std::optional<JSONValue>(mode));
    });
    auto *allow = new ChipEditor(QStringLiteral("host"), [this](const QStringList &list) {
        if (list.isEmpty()) {
            setValue(keyPath("sandbox.network.allow"), std::nullopt);
            return;
        }
        JSONValue::Array items;
        for (const QString &entry : list)
            if (isValidAllowlistEntry(entry))
                items.append(entry);
        setValue(keyPath("sandbox.network.allow"), JSONValue(items));
    }, card);
    allow->setObjectName(QStringLiteral("allowedHosts"));
    QWidget *allowRow = card->addRow(QStringLiteral("Allowed hosts"),
                                     QStringLiteral("host, *.domain, host:port or an IP. Private addresses must be named exactly."), allow);
    auto *defaults = new QCheckBox(card);
    defaults->setObjectName(QStringLiteral("useDefaults"));
    const int defaultCount = int(m_model ? m_model->sandboxDefaults().allow.size() : SandboxDefaults().allow.size());
    QWidget *defaultsRow = card->addRow(QStringLiteral("Include defaults"),
                                        QStringLiteral("Settings → Sandbox: ") + QString::number(defaultCount)
                                            + QStringLiteral(" package registries and source hosts."),
                                        defaults);
    connect(defaults, &QCheckBox::toggled, this, [this](bool on) {
        setValue(keyPath("sandbox.network.use_defaults"), on ? std::nullopt : std::optional<JSONValue>(JSONValue(false)));
    });
    auto *hooks = new QComboBox(card);
    hooks->setObjectName(QStringLiteral("hooksPlace"));
    hooks->addItem(QStringLiteral("In the sandbox"), QStringLiteral("sandbox"));
    hooks->addItem(QStringLiteral("On the host"), QStringLiteral("host"));
    QWidget *hooksRow = card->addRow(QStringLiteral("Hooks run"),
                                     QStringLiteral("In the sandbox, hooks get the agent's isolation; on the host they run with your user's full access."),
                                     hooks);
    connect(hooks, &QComboBox::activated, this, [this, hooks] {
        const QString place = hooks->currentData().toString();
        setValue(keyPath("sandbox.hooks"), place == QLatin1String("sandbox") ? std::nullopt : std::optional<JSONValue>(place));
    });
    auto *readOnly = new QCheckBox(card);
    readOnly->setObjectName(QStringLiteral("readOnlyRoot"));
    QWidget *readOnlyRow = card->addRow(QStringLiteral("Read-only system files"),
                                        QStringLiteral("The workspace, /tmp and the home folder stay writable."), readOnly);
    connect(readOnly, &QCheckBox::toggled, this, [this](bool on) {
        setValue(keyPath("sandbox.read_only_root"), on ? std::nullopt : std::optional<JSONValue>(JSONValue(false)));
    });
    auto *root = textField("workspace.root", QStringLiteral("~/CorvaneWorkspaces/…"), QWIDGETSIZE_MAX, card);
    card->addRow(QStringLiteral("Workspaces folder"), std::nullopt, root);

    m_refresh.append([=](const Config &c, const WorkflowDocument &doc) {
        const SandboxProvider place = c.sandbox.provider.value_or(c.docker.enabled ? SandboxProvider::docker : SandboxProvider::host);
        const bool docker = place == SandboxProvider::docker;
        const bool sandboxed = place != SandboxProvider::host;
        const bool allowlist = c.sandbox.network.mode == SandboxNetworkSettings::Mode::allowlist;
        showChoice(provider, sandboxProviderRawValue(place));
        warning->setVisible(!sandboxed);
        for (QWidget *row : {imageRow, memoryRow, cpusRow, passRow, hooksRow, readOnlyRow})
            row->setVisible(docker);
        networkRow->setVisible(sandboxed);
        allowRow->setVisible(sandboxed && allowlist);
        defaultsRow->setVisible(sandboxed && allowlist);
        showText(image, c.docker.image);
        showText(memory, c.docker.memory.value_or(QString()));
        if (!cpus->hasFocus())
            showText(cpus, c.docker.cpus ? QLocale().toString(*c.docker.cpus) : QString());
        passEnv->setValues(c.docker.passEnv);
        showChoice(network, allowlist ? QStringLiteral("allowlist") : QStringLiteral("open"));
        allow->setValues(c.sandbox.network.allow);
        {
            const QSignalBlocker blockDefaults(defaults);
            defaults->setChecked(c.sandbox.network.useDefaults);
            const QSignalBlocker blockReadOnly(readOnly);
            readOnly->setChecked(c.sandbox.readOnlyRoot);
        }
        showChoice(hooks, c.sandbox.hooks == SandboxSettings::HookPlacement::host ? QStringLiteral("host") : QStringLiteral("sandbox"));
        showText(root, documentString(doc, keyPath("workspace.root")));
    });
}

void WorkflowSettingsForm::buildBrowser()
{
    auto *card = section(QStringLiteral("Browser & preview"), QStringLiteral("safari"),
                         QStringLiteral("Plindor starts your app inside the sandbox before each attempt, and the agent can test it in a "
                                        "headless browser (Playwright MCP). You open the same app from the Preview button on a running agent."));
    auto *browser = new QCheckBox(card);
    card->addRow(QStringLiteral("Browser for the agent"),
                 QStringLiteral("Uses the browser image (Sandboxes → Build). Web pages are untrusted: the sandbox's network policy "
                                "applies to the browser too."),
                 browser);
    connect(browser, &QCheckBox::toggled, this, [this](bool on) {
        setValue(keyPath("browser.enabled"), on ? std::optional<JSONValue>(JSONValue(true)) : std::nullopt);
    });
    struct TextRow { const char *label; std::optional<QString> help; const char *placeholder; const char *key; };
    const QList<TextRow> rows{
        {"Setup", QStringLiteral("Runs once before the app starts, e.g. npm ci."), "npm ci", "preview.setup"},
        {"Run the app", std::nullopt, "npm run dev", "preview.command"},
        {"Ready when", QStringLiteral("Path that answers once the app is up."), "/", "preview.ready"},
    };
    QList<std::pair<QLineEdit *, QStringList>> fields;
    auto *port = new QLineEdit(card);
    port->setObjectName(QStringLiteral("preview.port"));
    port->setPlaceholderText(QStringLiteral("3000"));
    port->setFixedWidth(100);
    connect(port, &QLineEdit::textEdited, this, [this](const QString &text) {
        bool ok = false;
        const qint64 number = QLocale().toLongLong(text.trimmed(), &ok);
        if (text.trimmed().isEmpty())
            setValue(keyPath("preview.port"), std::nullopt);
        else if (ok)
            setValue(keyPath("preview.port"), JSONValue(number));
    });
    for (const TextRow &row : rows) {
        const bool ready = qstrcmp(row.key, "preview.ready") == 0;
        if (ready)
            card->addRow(QStringLiteral("Port"), std::nullopt, port); // the port comes before the path that says it is up
        auto *field = new QLineEdit(card);
        if (ready)
            field->setMaximumWidth(200);
        field->setObjectName(QString::fromLatin1(row.key));
        field->setPlaceholderText(QString::fromUtf8(row.placeholder));
        field->setFont(uiFont(12, QFont::Normal, true));
        const QStringList path = keyPath(row.key);
        connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) { setTrimmedText(text, path); });
        card->addRow(QString::fromUtf8(row.label), row.help, field);
        fields.append({field, path});
    }
    auto *suggestion = new QWidget(card);
    auto *suggestionRow = new QHBoxLayout(suggestion);
    suggestionRow->setContentsMargins(0, 0, 0, 0);
    suggestionRow->addWidget(symbolLabel(QStringLiteral("sparkles"), 12, brandViolet(), suggestion));
    auto *detected = plainLabel(QString(), suggestion);
    detected->setFont(uiFont(11));
    auto *use = new QPushButton(QStringLiteral("Use"), suggestion);
    suggestionRow->addWidget(detected);
    suggestionRow->addWidget(use);
    suggestionRow->addStretch(1);
    card->contentLayout()->addWidget(suggestion);
    auto current = std::make_shared<std::optional<PreviewDetector::Suggestion>>();
    connect(use, &QPushButton::clicked, this, [this, current] {
        if (!*current)
            return;
        const auto &s = **current;
        QList<Edit> edits;
        if (s.setup)
            edits.append({keyPath("preview.setup"), JSONValue(*s.setup)});
        edits.append({keyPath("preview.command"), JSONValue(s.command)});
        edits.append({keyPath("preview.port"), JSONValue(qint64(s.port))});
        apply(edits);
    });
    m_refresh.append([=](const Config &c, const WorkflowDocument &) {
        {
            const QSignalBlocker blocker(browser);
            browser->setChecked(c.browser.enabled);
        }
        showText(fields[0].first, c.preview.setup.value_or(QString()));
        showText(fields[1].first, c.preview.command.value_or(QString()));
        showText(fields[2].first, c.preview.ready == QLatin1String("/") ? QString() : c.preview.ready);
        showText(port, c.preview.port ? QLocale().toString(*c.preview.port).remove(QLocale().groupSeparator()) : QString());
        *current = c.preview.command ? std::nullopt : PreviewDetector::suggest(c.workflowDirectory);
        suggestion->setVisible(current->has_value());
        if (*current)
            detected->setText(QStringLiteral("Detected ") + (*current)->stack + QStringLiteral(": ") + (*current)->command
                              + QStringLiteral(" on port ") + QString::number((*current)->port));
    });
}

void WorkflowSettingsForm::buildGateway()
{
    auto *card = section(QStringLiteral("Model gateway"), QStringLiteral("point.3.connected.trianglepath.dotted"), std::nullopt);
    auto *mode = new QComboBox(card);
    mode->setObjectName(QStringLiteral("gatewayMode"));
    mode->addItem(QString(), QStringLiteral("default"));
    mode->addItem(QStringLiteral("On"), QStringLiteral("on"));
    mode->addItem(QStringLiteral("Off"), QStringLiteral("off"));
    card->addRow(QStringLiteral("Route through gateway"), std::nullopt, mode);
    connect(mode, &QComboBox::activated, this, [this, mode] {
        const QString choice = mode->currentData().toString();
        setValue(keyPath("gateway.enabled"), choice == QLatin1String("default")
                                                 ? std::nullopt
                                                 : std::optional<JSONValue>(JSONValue(choice == QLatin1String("on"))));
    });
    auto *baseURL = new QLineEdit(card);
    baseURL->setFont(uiFont(12, QFont::Normal, true));
    QWidget *baseRow = card->addRow(QStringLiteral("Base URL"), QStringLiteral("Empty uses Settings → Model Gateway."), baseURL);
    connect(baseURL, &QLineEdit::textEdited, this, [this](const QString &text) { setTrimmedText(text, keyPath("gateway.base_url")); });
    QList<std::pair<QString, QLineEdit *>> models;
    QList<QWidget *> modelRows;
    for (const QString &alias : {QStringLiteral("opus"), QStringLiteral("sonnet"), QStringLiteral("haiku")}) {
        auto *field = new QLineEdit(card);
        field->setPlaceholderText(QStringLiteral("from Settings"));
        field->setMaximumWidth(260);
        field->setFont(uiFont(12, QFont::Normal, true));
        QString label = alias;
        label[0] = label[0].toUpper();
        modelRows.append(card->addRow(label + QStringLiteral(" model"), std::nullopt, field));
        const QStringList path{QStringLiteral("gateway"), QStringLiteral("models"), alias};
        connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) { setTrimmedText(text, path); });
        models.append({alias, field});
    }
    m_refresh.append([=, this](const Config &c, const WorkflowDocument &) {
        const GatewaySettings settings = m_model ? m_model->gatewaySettings() : GatewaySettings{};
        mode->setItemText(0, QStringLiteral("Follow Settings (") + (settings.enabledByDefault ? QStringLiteral("on") : QStringLiteral("off"))
                                 + QStringLiteral(")"));
        const QString current = !c.gateway.enabled ? QStringLiteral("default") : *c.gateway.enabled ? QStringLiteral("on") : QStringLiteral("off");
        showChoice(mode, current);
        const bool shown = current != QLatin1String("off");
        baseRow->setVisible(shown);
        for (QWidget *row : modelRows)
            row->setVisible(shown);
        baseURL->setPlaceholderText(settings.baseURL.trimmed().isEmpty() ? QStringLiteral("http://localhost:4000") : settings.baseURL);
        showText(baseURL, c.gateway.baseURL.value_or(QString()));
        for (const auto &[alias, field] : models)
            showText(field, c.gateway.models.value(alias));
    });
}

void WorkflowSettingsForm::buildHooks()
{
    auto *card = section(QStringLiteral("Hooks"), QStringLiteral("terminal"), QString());
    QList<std::pair<QStringList, HookEditor *>> editors;
    for (const QString &hook : {QStringLiteral("after_create"), QStringLiteral("before_run"), QStringLiteral("after_run"),
                               QStringLiteral("before_remove")}) {
        const QStringList path{QStringLiteral("hooks"), hook};
        auto *editor = new HookEditor([this, path](const QString &text) { setScript(text, path); }, card);
        editor->setObjectName(QStringLiteral("hook:") + hook);
        card->addRow(hook, std::nullopt, editor);
        editors.append({path, editor});
    }
    auto *timeout = stepper(1, 3600, QStringLiteral(" s"), card);
    card->addRow(QStringLiteral("Timeout"), std::nullopt, timeout);
    connect(timeout, &QSpinBox::valueChanged, this, [this](int s) { setValue(keyPath("hooks.timeout_ms"), JSONValue(qint64(s) * 1000)); });
    m_refresh.append([=](const Config &c, const WorkflowDocument &doc) {
        card->setNote(hooksNote(c));
        for (const auto &[path, editor] : editors)
            editor->setFileText(documentString(doc, path));
        showNumber(timeout, c.hooks.timeoutMs / 1000);
    });
}

} // namespace corvane
