#include "ui/editor/TrackerAgentsSections.h"

#include "app/AppModel.h"
#include "ui/editor/EditorLogic.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

namespace corvane {

using namespace SettingsRows;
using namespace Theme;

TrackerSection::TrackerSection(DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Tracker"), QStringLiteral("tray.full"),
                      QStringLiteral("The tracker kind and its connection settings are set when the project is created; change them in Source."),
                      parent)
{
    m_kind = plainLabel(QString(), this);
    m_kind->setFont(uiFont(12, QFont::Normal, true));
    setForeground(m_kind, secondaryForeground());
    addRow(QStringLiteral("Kind"), std::nullopt, m_kind);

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
        const QStringList path = keyPath(row.key);
        const bool keepEmpty = row.keepEmpty;
        auto *chips = new ChipEditor(QString::fromUtf8(row.placeholder), [this, path, keepEmpty](const QStringList &list) {
            const JSONValue::Array items(list.begin(), list.end());
            m_binding.write(path, list.isEmpty() && !keepEmpty ? std::nullopt : std::optional<JSONValue>(JSONValue(items)));
        }, this);
        addRow(QString::fromUtf8(row.label), row.help, chips);
        m_chips.append({chips, row.field});
    }
    m_poll = stepper(1, 3600, QStringLiteral(" s"), this);
    addRow(QStringLiteral("Check every"), std::nullopt, m_poll);
    connect(m_poll, &QSpinBox::valueChanged, this, [this](int s) { m_binding.write(keyPath("polling.interval_ms"), JSONValue(qint64(s) * 1000)); });
}

void TrackerSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    m_kind->setText(config.tracker.kind.value_or(QString(QChar(0x2014))));
    for (const auto &[chips, field] : std::as_const(m_chips))
        chips->setValues(config.tracker.*field);
    showNumber(m_poll, config.pollIntervalMs / 1000);
}

AgentsSection::AgentsSection(AppModel *model, DocumentBinding binding, QWidget *parent)
    : SettingsSection(std::move(binding), QStringLiteral("Agents"), QStringLiteral("person.3"), std::nullopt, parent), m_model(model)
{
    m_runner = new QComboBox(this);
    m_runner->addItem(QStringLiteral("Claude Code"), QStringLiteral("claude_code"));
    m_runner->addItem(QStringLiteral("Codex app-server"), QStringLiteral("codex"));
    addRow(QStringLiteral("Runner"), std::nullopt, m_runner);
    connect(m_runner, &QComboBox::activated, this, [this] { m_binding.write(keyPath("runner.kind"), JSONValue(m_runner->currentData().toString())); });

    auto *modelRow = new QWidget(this);
    auto *modelLine = new QHBoxLayout(modelRow);
    modelLine->setContentsMargins(0, 0, 0, 0);
    m_modelField = new QLineEdit(modelRow);
    m_modelField->setObjectName(QStringLiteral("model"));
    m_modelField->setPlaceholderText(QStringLiteral("default"));
    m_modelField->setMaximumWidth(260);
    m_modelField->setFont(uiFont(12, QFont::Normal, true));
    modelLine->addWidget(m_modelField);
    m_choose = new QToolButton(modelRow);
    m_choose->setObjectName(QStringLiteral("chooseModel"));
    m_choose->setText(QStringLiteral("Choose"));
    m_choose->setPopupMode(QToolButton::InstantPopup);
    m_choose->setMenu(new QMenu(m_choose));
    modelLine->addWidget(m_choose);
    modelLine->addStretch(1);
    addRow(QStringLiteral("Model"), QStringLiteral("Empty uses the runner's default (or the gateway's mapping)."), modelRow);
    connect(m_modelField, &QLineEdit::textEdited, this, [this](const QString &text) { m_binding.writeTrimmed(text, modelKey()); });
    // The menu is filled as it opens: the gateway's models can arrive at any time.
    connect(m_choose->menu(), &QMenu::aboutToShow, this, &AgentsSection::fillModelMenu);

    m_atOnce = stepper(1, 50, QString(), this);
    addRow(QStringLiteral("Agents at once"), std::nullopt, m_atOnce);
    connect(m_atOnce, &QSpinBox::valueChanged, this,
            [this](int n) { m_binding.write(keyPath("agent.max_concurrent_agents"), JSONValue(qint64(n))); });
    m_turns = stepper(1, 200, QString(), this);
    addRow(QStringLiteral("Turns per attempt"), std::nullopt, m_turns);
    connect(m_turns, &QSpinBox::valueChanged, this, [this](int n) { m_binding.write(keyPath("agent.max_turns"), JSONValue(qint64(n))); });

    m_permissions = new QComboBox(this);
    for (const char *mode : {"bypassPermissions", "acceptEdits", "default", "plan"})
        m_permissions->addItem(QString::fromLatin1(mode), QString::fromLatin1(mode));
    m_permissionsRow = addRow(QStringLiteral("Permissions"), QStringLiteral("bypassPermissions is high-trust: keep Docker isolation on."),
                              m_permissions);
    connect(m_permissions, &QComboBox::activated, this,
            [this] { m_binding.write(keyPath("claude.permission_mode"), JSONValue(m_permissions->currentData().toString())); });
    m_effort = new QComboBox(this);
    m_effort->addItem(QStringLiteral("Default"), QString());
    for (const char *level : {"low", "medium", "high", "xhigh", "max"})
        m_effort->addItem(QString::fromLatin1(level), QString::fromLatin1(level));
    m_effortRow = addRow(QStringLiteral("Effort"), std::nullopt, m_effort);
    connect(m_effort, &QComboBox::activated, this, [this] {
        const QString value = m_effort->currentData().toString();
        m_binding.write(keyPath("claude.effort"), value.isEmpty() ? std::nullopt : std::optional<JSONValue>(value));
    });
    m_budget = new OptionalMoney(5.0, [this](std::optional<double> amount) {
        m_binding.write(keyPath("claude.max_budget_usd"), amount ? std::optional<JSONValue>(JSONValue(*amount)) : std::nullopt);
    }, this);
    m_budgetRow = addRow(QStringLiteral("Budget per session"), QStringLiteral("Claude Code stops a session that would cost more than this."),
                         m_budget);
    m_silence = stepper(1, 600, QStringLiteral(" min"), this);
    addRow(QStringLiteral("Silence timeout"), QStringLiteral("Fail a turn after this long without any agent output."), m_silence);
    connect(m_silence, &QSpinBox::valueChanged, this,
            [this](int m) { m_binding.write(keyPath("codex.turn_timeout_ms"), JSONValue(qint64(m) * 60000)); });
    // "off" only for a time-out of 0: one under a minute still detects stalls, and reads "0 min".
    m_stall = new CaptionStepper(0, 600, [this](int minutes) {
        return minutes == 0 && m_stallOff ? QStringLiteral("off") : QString::number(minutes) + QStringLiteral(" min");
    }, this);
    m_stall->setObjectName(QStringLiteral("stallTimeout"));
    addRow(QStringLiteral("Stall timeout"), QStringLiteral("Stop and retry a run that has made no progress for this long (0 = off)."), m_stall);
    connect(m_stall, &QSpinBox::valueChanged, this,
            [this](int m) { m_binding.write(keyPath("codex.stall_timeout_ms"), JSONValue(qint64(m) * 60000)); });
}

QStringList AgentsSection::modelKey() const
{
    return m_codex ? keyPath("codex.model") : keyPath("claude.model");
}

void AgentsSection::fillModelMenu()
{
    QMenu *menu = m_choose->menu();
    menu->clear();
    menu->addAction(QStringLiteral("Default"), this, [this] { m_binding.write(modelKey(), std::nullopt); });
    menu->addSeparator();
    const QStringList gateway = m_model ? m_model->gatewayModels() : QStringList();
    for (const QString &name : modelChoices(gateway, m_codex))
        menu->addAction(name, this, [this, name] { m_binding.write(modelKey(), JSONValue(name)); });
}

void AgentsSection::update(const ServiceConfig &config, const WorkflowDocument &)
{
    m_codex = config.runner == RunnerKind::codex;
    showChoice(m_runner, m_codex ? QStringLiteral("codex") : QStringLiteral("claude_code"));
    showText(m_modelField, (m_codex ? config.codex.model : config.claude.model).value_or(QString()));
    showNumber(m_atOnce, config.agent.maxConcurrentAgents);
    showNumber(m_turns, config.agent.maxTurns);
    m_permissionsRow->setVisible(!m_codex);
    m_effortRow->setVisible(!m_codex);
    m_budgetRow->setVisible(!m_codex);
    showChoice(m_permissions, config.claude.permissionMode);
    showChoice(m_effort, config.claude.effort.value_or(QString()));
    m_budget->setValue(config.claude.maxBudgetUsd);
    showNumber(m_silence, config.codex.turnTimeoutMs / 60000);
    m_stallOff = config.codex.stallTimeoutMs <= 0;
    showNumber(m_stall, config.codex.stallTimeoutMs / 60000);
    m_stall->recaption();
}

} // namespace corvane
