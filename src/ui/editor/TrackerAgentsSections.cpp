/*
 * Builds the tracker and agents cards of the settings form and keeps them in step with the
 * configuration. The constructors create the rows and give the controls handlers that write
 * document keys through m_binding; update() then shows the values of a new configuration in the
 * same controls. The agents card also keeps the runner and the stored time-outs between updates,
 * because its model key and its time-out captions are worked out from them later.
 */
#include "ui/editor/TrackerAgentsSections.h"

#include "app/AppModel.h"
#include "ui/editor/EditorLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace corvane {

using namespace SettingsRows;
using namespace Theme;

TrackerSection::TrackerSection(DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Tracker"), QStringLiteral("tray.full"),
                      QStringLiteral("The tracker kind and its connection settings are set when the project is created; change them in Source."),
                      parent)
{
    m_kind = plainLabel(QString(), this);
    setUiFont(m_kind, uiFont(12, QFont::Normal, true));
    setForeground(m_kind, secondaryForeground());
    addRow(QStringLiteral("Kind"), std::nullopt, m_kind);

    // One line of the table below. The pointer to member names the list in the configuration that
    // belongs to the key, so the loop can build the rows and update() can fill them without a case
    // for each.
    struct ChipRow
    {
        const char *label;
        std::optional<QString> help;
        const char *placeholder;
        const char *key;
        bool keepEmpty; // the active and done states keep an empty list
        QStringList ServiceConfig::Tracker::*field;
    };
    const QList<ChipRow> rows{
        {"Active states", QStringLiteral("Tasks in these states are dispatched to agents."), "Add…", "tracker.active_states", true,
         &ServiceConfig::Tracker::activeStates},
        {"Done states", QStringLiteral("Reaching one of these stops the agent and cleans up the workspace (the branch is saved first)."),
         "Add…", "tracker.terminal_states", true, &ServiceConfig::Tracker::terminalStates},
        {"Board columns", std::nullopt, "Add…", "tracker.board_states", false, &ServiceConfig::Tracker::boardStates},
        {"Required labels", QStringLiteral("Only tasks with all of these labels are dispatched."), "label", "tracker.required_labels", false,
         &ServiceConfig::Tracker::requiredLabels},
    };
    for (const ChipRow &row : rows) {
        // The handler outlives the table, which is local to this constructor, so it captures
        // copies of the path and the flag and not the row.
        const QStringList path = keyPath(row.key);
        const bool keepEmpty = row.keepEmpty;
        auto *chips = new ChipEditor(QString::fromUtf8(row.placeholder), [this, path, keepEmpty](const QStringList &list) {
            const JSONValue::Array items(list.begin(), list.end());
            // Clearing "Active states" writes an empty list, while clearing "Board columns" writes
            // nullopt, which takes the key out of the document.
            m_binding.write(path, list.isEmpty() && !keepEmpty ? std::nullopt : std::optional<JSONValue>(JSONValue(items)));
        }, this);
        addRow(QString::fromUtf8(row.label), row.help, chips);
        // Remembered together so that update() can read the matching list for each editor.
        m_chips.append({chips, row.field});
    }
    m_poll = stepper(1, 3600, withSuffix(QStringLiteral(" s")),
                     [this](qint64 s) { m_binding.write(keyPath("polling.interval_ms"), JSONValue(s * 1000)); });
    m_poll->setObjectName(QStringLiteral("pollInterval"));
    addRow(QStringLiteral("Check every"), std::nullopt, m_poll);
}

void TrackerSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    // A configuration without a tracker kind shows a dash.
    m_kind->setText(config.tracker.kind.value_or(QString(QChar(0x2014))));
    for (const auto &[chips, field] : std::as_const(m_chips))
        chips->setValues(config.tracker.*field);
    // Whole-number division drops the rest: a stored 1500 ms shows as 1 s. The document keeps its
    // 1500 until the user moves the stepper.
    m_poll->showValue(config.pollIntervalMs / 1000);
}

AgentsSection::AgentsSection(AppModel *model, DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Agents"), QStringLiteral("person.3"), std::nullopt, parent), m_model(model)
{
    m_runner = picker({{QStringLiteral("Claude Code"), QStringLiteral("claude_code")}, {QStringLiteral("Codex app-server"), QStringLiteral("codex")}},
                      [this](const QString &kind) { m_binding.write(keyPath("runner.kind"), JSONValue(kind)); });
    m_runner->setObjectName(QStringLiteral("runner"));
    addRow(QStringLiteral("Runner"), std::nullopt, m_runner);

    auto *modelRow = new QWidget(this);
    auto *modelLine = new QHBoxLayout(modelRow);
    modelLine->setContentsMargins(0, 0, 0, 0);
    m_modelField = new TextField(QStringLiteral("default"), modelRow);
    m_modelField->setObjectName(QStringLiteral("model"));
    m_modelField->setMaximumWidth(260);
    setUiFont(m_modelField, uiFont(12, QFont::Normal, true));
    modelLine->addWidget(m_modelField);
    m_choose = menuButton(QStringLiteral("Choose"), new QMenu, ButtonKind::Glass, ControlSize::Regular, modelRow);
    m_choose->setObjectName(QStringLiteral("chooseModel"));
    modelLine->addWidget(m_choose);
    modelLine->addStretch(1);
    addRow(QStringLiteral("Model"), QStringLiteral("Empty uses the runner's default (or the gateway's mapping)."), modelRow);
    // modelKey() is asked at each edit and not once here, because the key changes with the runner.
    connect(m_modelField, &QLineEdit::textEdited, this, [this](const QString &text) { m_binding.writeTrimmed(text, modelKey()); });
    // The menu is filled as it opens: the gateway's models can arrive at any time.
    connect(m_choose->menu(), &QMenu::aboutToShow, this, &AgentsSection::fillModelMenu);

    m_atOnce = stepper(1, 50, {}, [this](qint64 n) { m_binding.write(keyPath("agent.max_concurrent_agents"), JSONValue(n)); });
    m_atOnce->setObjectName(QStringLiteral("agentsAtOnce"));
    addRow(QStringLiteral("Agents at once"), std::nullopt, m_atOnce);
    m_turns = stepper(1, 200, {}, [this](qint64 n) { m_binding.write(keyPath("agent.max_turns"), JSONValue(n)); });
    m_turns->setObjectName(QStringLiteral("maxTurns"));
    addRow(QStringLiteral("Turns per attempt"), std::nullopt, m_turns);

    QList<std::pair<QString, QString>> modes;
    // These choices have no separate titles: the word shown is the word written to the document.
    for (const char *mode : {"bypassPermissions", "acceptEdits", "default", "plan"})
        modes.append({QString::fromLatin1(mode), QString::fromLatin1(mode)});
    m_permissions = picker(modes, [this](const QString &mode) { m_binding.write(keyPath("claude.permission_mode"), JSONValue(mode)); });
    m_permissions->setObjectName(QStringLiteral("permissions"));
    m_permissionsRow = addRow(QStringLiteral("Permissions"), QStringLiteral("bypassPermissions is high-trust: keep Docker isolation on."),
                              m_permissions);
    // "Default" carries an empty value. Picking it removes the key, and update() passes an empty
    // string when no effort is set, which selects this entry again.
    QList<std::pair<QString, QString>> levels{{QStringLiteral("Default"), QString()}};
    for (const char *level : {"low", "medium", "high", "xhigh", "max"})
        levels.append({QString::fromLatin1(level), QString::fromLatin1(level)});
    m_effort = picker(levels, [this](const QString &level) {
        m_binding.write(keyPath("claude.effort"), level.isEmpty() ? std::nullopt : std::optional<JSONValue>(level));
    });
    m_effort->setObjectName(QStringLiteral("effort"));
    m_effortRow = addRow(QStringLiteral("Effort"), std::nullopt, m_effort);
    // An amount that is switched off arrives as nullopt and removes the key, so no budget is
    // stored as 0.
    m_budget = new OptionalMoney(5.0, [this](std::optional<double> amount) {
        m_binding.write(keyPath("claude.max_budget_usd"), amount ? std::optional<JSONValue>(JSONValue(*amount)) : std::nullopt);
    }, this);
    m_budget->setObjectName(QStringLiteral("sessionBudget"));
    m_budgetRow = addRow(QStringLiteral("Budget per session"), QStringLiteral("Claude Code stops a session that would cost more than this."),
                         m_budget);
    m_silence = timeoutStepper(1, "codex.turn_timeout_ms", m_silenceMs, std::nullopt);
    m_silence->setObjectName(QStringLiteral("silenceTimeout"));
    addRow(QStringLiteral("Silence timeout"), QStringLiteral("Fail a turn after this long without any agent output."), m_silence);
    // "off" only for a time-out of 0: one under a minute still detects stalls.
    m_stall = timeoutStepper(0, "codex.stall_timeout_ms", m_stallMs, QStringLiteral("off"));
    m_stall->setObjectName(QStringLiteral("stallTimeout"));
    addRow(QStringLiteral("Stall timeout"), QStringLiteral("Stop and retry a run that has made no progress for this long (0 = off)."), m_stall);
}

Stepper *AgentsSection::timeoutStepper(qint64 minimum, const char *key, const qint64 &storedMs, const std::optional<QString> &zero)
{
    const QStringList path = keyPath(key);
    // storedMs is captured by reference, so the caption follows what showTimeout() stores later.
    // The variable passed in must therefore outlive the stepper; both callers pass a member of
    // this section.
    const auto format = [&storedMs, zero](qint64 minutes) {
        if (minutes == 0 && zero && storedMs <= 0)
            return *zero;
        // The caption gets the stepper's count together with the stored time and its whole
        // minutes. For a stored 90000 ms that is 90000 and 1, beside whatever count the stepper
        // stands at; a stored value of 0 or less is passed as nullopt.
        return minutesCaption(minutes, storedMs > 0 ? std::optional(storedMs) : std::nullopt, storedMs / 60000);
    };
    // Only a step by the user rounds the time-out to whole minutes: from 90000 ms, shown at 1, one
    // step up writes 2 * 60000 = 120000.
    Stepper *box = stepper(minimum, 600, format, [this, path](qint64 m) { m_binding.write(path, JSONValue(m * 60000)); });
    // Kept on the stepper because showTimeout() changes the range and has to find the intended
    // lowest count again.
    box->setProperty("floor", minimum);
    return box;
}

void AgentsSection::showTimeout(Stepper *stepper, qint64 ms, qint64 &storedMs)
{
    // The stepper counts whole minutes; a stored time-out under its lowest count lets it stand at 0,
    // where it reads as stored, so that the arrow up still reaches the lowest count.
    if (ms != storedMs) {
        // Stored before the range and value are set, since the caption reads it through its
        // reference. With a floor of 1, 30000 ms gives a range from 0 and 120000 ms gives min(2,
        // 1), a range from 1; with a floor of 0 the range starts at 0 in either case.
        storedMs = ms;
        stepper->setRange(std::clamp<qint64>(ms / 60000, 0, stepper->property("floor").toLongLong()), 600);
    }
    stepper->showValue(ms / 60000);
}

QStringList AgentsSection::modelKey() const
{
    // m_codex comes from the last update(), so typing in the model field and picking from the menu
    // write to the key of the runner now shown.
    return m_codex ? keyPath("codex.model") : keyPath("claude.model");
}

void AgentsSection::fillModelMenu()
{
    QMenu *menu = m_choose->menu();
    // The menu is rebuilt at each opening, so the entries of the last one are dropped first.
    menu->clear();
    menu->addAction(QStringLiteral("Default"), this, [this] { m_binding.write(modelKey(), std::nullopt); });
    menu->addSeparator();
    // Without an AppModel the gateway list is empty, and modelChoices() has only the runner to go
    // by.
    const QStringList gateway = m_model ? m_model->gatewayModels() : QStringList();
    for (const QString &name : modelChoices(gateway, m_codex))
        menu->addAction(name, this, [this, name] { m_binding.write(modelKey(), JSONValue(name)); });
}

void AgentsSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    // Set first: the model shown, the rows hidden below and modelKey() depend on it. A runner that
    // is not codex shows as Claude Code.
    m_codex = config.runner == RunnerKind::codex;
    m_runner->showValue(m_codex ? QStringLiteral("codex") : QStringLiteral("claude_code"));
    // showText() leaves the field alone while it has focus, so the round trip of an edit does not
    // replace what is being typed.
    showText(m_modelField, (m_codex ? config.codex.model : config.claude.model).value_or(QString()));
    m_atOnce->showValue(config.agent.maxConcurrentAgents);
    m_turns->showValue(config.agent.maxTurns);
    // These rows write keys under "claude", so they are hidden for Codex. Their controls are still
    // filled below and are current when the runner changes back.
    m_permissionsRow->setVisible(!m_codex);
    m_effortRow->setVisible(!m_codex);
    m_budgetRow->setVisible(!m_codex);
    m_permissions->showValue(config.claude.permissionMode);
    m_effort->showValue(config.claude.effort.value_or(QString()));
    m_budget->setValue(config.claude.maxBudgetUsd);
    // Both time-outs are read from the codex settings and stay visible for either runner.
    showTimeout(m_silence, config.codex.turnTimeoutMs, m_silenceMs);
    showTimeout(m_stall, config.codex.stallTimeoutMs, m_stallMs);
}

} // namespace corvane
