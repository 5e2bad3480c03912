#include "ui/settings/EnvironmentSettings.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "store/SecretsStore.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

EnvironmentSettings::EnvironmentSettings(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(formCaption(
        QStringLiteral("Variables available to `$VAR` references in WORKFLOW.md and to workspace hooks. GUI apps "
                       "don't inherit your shell environment, so define tracker keys like CLICKUP_API_TOKEN here."),
        this));

    m_gate = new KeyringGate(m_model.secrets(), this);
    column->addWidget(m_gate);
    m_rows = addVariablesTable(column, QStringLiteral("variables"), this, &m_table);
    // In place of a table with nothing under its header.
    m_emptyHint = formCaption(
        QStringLiteral("No variables yet. Press + to add one: a tracker's token such as `CLICKUP_API_TOKEN` or "
                       "`GITHUB_TOKEN`, which WORKFLOW.md then reads as `$CLICKUP_API_TOKEN`, or a key your hooks "
                       "need. Values are masked here and kept in the keyring."),
        this);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_emptyHint, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    m_add = tableBarButton(QStringLiteral("plus"), QStringLiteral("Add variable"), this);
    m_add->setToolTip(QStringLiteral("Add variable"));
    m_remove = tableBarButton(QStringLiteral("minus"), QStringLiteral("Remove variable"), this);
    m_remove->setToolTip(QStringLiteral("Remove variable"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    m_keyringNote = styledLabel(QString(), uiFont(11), Theme::tertiaryForeground(), this);
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));
    buttons->addWidget(m_keyringNote);
    column->addLayout(buttons);

    connect(m_add, &QToolButton::clicked, this, &EnvironmentSettings::addVariable);
    connect(m_remove, &QToolButton::clicked, this, &EnvironmentSettings::removeSelected);
    connect(m_model.secrets(), &SecretsStore::variablesChanged, this, [this] {
        syncRows();
        // The list as it stands when the pane appears triggers nothing; only changes do.
        if (isVisible())
            m_reload->request();
    });
    connect(m_model.secrets(), &SecretsStore::loadedChanged, this, [this] {
        syncRows();
        showLoadState();
    });
    connect(m_model.secrets(), &SecretsStore::storedStateChanged, this, &EnvironmentSettings::showLoadState);
    connect(m_model.secrets(), &SecretsStore::writesPendingChanged, this, [this] {
        // The list's last write answered: every value shown is what the keyring holds. Until then
        // a value whose write waits for the unlock keeps its dots.
        if (!m_model.secrets()->writePending(SecretsStore::Secret::variables))
            m_unsavedValues.clear();
        syncRows();
        showLoadState();
    });
    connect(m_model.secrets(), &SecretsStore::keyringStateChanged, this, &EnvironmentSettings::showLoadState);
    syncRows();
    showLoadState();
}

void EnvironmentSettings::showLoadState()
{
    const SecretsStore *secrets = m_model.secrets();
    const SecretsStore::Secret variables = SecretsStore::Secret::variables;
    const SettingsLogic::KeyringNote note = SettingsLogic::environmentKeyringNote(
        {secrets->loaded(), secrets->keyringUnavailable(), secrets->held(), secrets->notStored(variables),
         secrets->writeWaiting(variables), secrets->lostAtLastQuit(variables)});
    m_keyringNote->setText(note.text);
    setForeground(m_keyringNote, note.warning ? Theme::brandAmber() : Theme::tertiaryForeground());
    m_add->setEnabled(secrets->loaded());
    paintSelection();
}

void EnvironmentSettings::addVariable()
{
    // A row added before the stored ones are read would be dropped by the load.
    if (!m_model.secrets()->loaded())
        return;
    // Nothing is written for it yet: a row without a name means nothing to the projects.
    m_drafts.append(SecretsStore::EnvVar{});
    syncRows();
    // The user goes on by typing its name.
    const Row row = m_rowsById.value(m_drafts.last().id);
    if (row.name) {
        row.name->setFocus(Qt::OtherFocusReason);
        for (QWidget *up = row.frame->parentWidget(); up; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(row.frame);
                break;
            }
        }
    }
}

void EnvironmentSettings::removeSelected()
{
    if (!m_selection || !m_model.secrets()->loaded())
        return;
    const QUuid id = *m_selection;
    if (draft(id)) {
        m_drafts.removeIf([&](const SecretsStore::EnvVar &variable) { return variable.id == id; });
        syncRows();
        return;
    }
    m_model.secrets()->editVariables([id](QList<SecretsStore::EnvVar> &variables) {
        variables.removeIf([&](const SecretsStore::EnvVar &variable) { return variable.id == id; });
    });
}

SecretsStore::EnvVar *EnvironmentSettings::draft(const QUuid &id)
{
    for (SecretsStore::EnvVar &variable : m_drafts) {
        if (variable.id == id)
            return &variable;
    }
    return nullptr;
}

void EnvironmentSettings::nameEnded(const QUuid &id, const QString &name)
{
    if (SecretsStore::EnvVar *added = draft(id)) {
        added->name = name;
        if (name.trimmed().isEmpty())
            return;
        // Named at last: the row goes to the store, its value along, in one write.
        const SecretsStore::EnvVar variable = *added;
        m_drafts.removeIf([&](const SecretsStore::EnvVar &kept) { return kept.id == id; });
        m_model.secrets()->editVariables([&](QList<SecretsStore::EnvVar> &variables) { variables.append(variable); });
        return;
    }
    m_model.secrets()->editVariables([&](QList<SecretsStore::EnvVar> &variables) {
        for (SecretsStore::EnvVar &variable : variables) {
            if (variable.id == id)
                variable.name = name;
        }
    });
}

void EnvironmentSettings::valueEnded(const QUuid &id, const QString &value)
{
    m_unsavedValues.insert(id);
    if (SecretsStore::EnvVar *added = draft(id)) {
        added->value = value;
        syncRows();
        return;
    }
    m_model.secrets()->editVariables([&](QList<SecretsStore::EnvVar> &variables) {
        for (SecretsStore::EnvVar &variable : variables) {
            if (variable.id == id)
                variable.value = value;
        }
    });
}

void EnvironmentSettings::setSelection(const std::optional<QUuid> &id)
{
    m_selection = id;
    paintSelection();
}

EnvironmentSettings::~EnvironmentSettings()
{
    // A name or value still being typed when the window goes is kept all the same. The rows
    // are taken first: each write redraws the table. Values go first, so that a row named only
    // now reaches the store whole, in one write.
    const QList<Row> rows = m_rowsById.values();
    for (const Row &row : rows)
        row.value->finishEdit();
    for (const Row &row : rows)
        row.nameEnd->finish();
}

int EnvironmentSettings::rowCount() const
{
    return int(m_order.size());
}

QLabel *EnvironmentSettings::pendingNote(int row) const
{
    return m_rowsById.value(m_order.value(row)).pending;
}

QLineEdit *EnvironmentSettings::nameField(int row) const
{
    return m_rowsById.value(m_order.value(row)).name;
}

SecretField *EnvironmentSettings::valueField(int row) const
{
    return m_rowsById.value(m_order.value(row)).value;
}

EnvironmentSettings::Row EnvironmentSettings::makeRow(const QUuid &id)
{
    Row row;
    row.frame = new QFrame(m_rows->parentWidget());
    row.frame->setObjectName(QStringLiteral("variableRow"));
    auto *rowColumn = new QVBoxLayout(row.frame);
    rowColumn->setContentsMargins(4, 2, 4, 2);
    rowColumn->setSpacing(2);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    rowColumn->addLayout(line);
    row.name = new TextField(QStringLiteral("NAME"), row.frame);
    setUiFont(row.name, uiFont(12, QFont::Normal, true));
    row.value = new SecretField(QStringLiteral("value"), row.frame);
    // A row goes as a whole, by "minus".
    row.value->setRemovable(false);
    line->addWidget(row.name, 1);
    line->addWidget(row.value, 1);
    row.pending = styledLabel(EditEnd::pendingText, uiFont(11), Theme::brandAmber(), row.frame);
    row.pending->setObjectName(QStringLiteral("pendingNote"));
    row.pending->setVisible(false);
    rowColumn->addWidget(row.pending);
    m_gate->guard(row.name);
    m_gate->guard(row.value);
    // A click anywhere on the row selects it, its fields and margins included.
    for (QWidget *part : {static_cast<QWidget *>(row.frame), static_cast<QWidget *>(row.name),
                          static_cast<QWidget *>(row.value->field())})
        part->installEventFilter(this);
    // The whole list is one keyring item: a name is written when its edit ends, as a value is.
    row.nameEnd = new EditEnd(row.name);
    connect(row.nameEnd, &EditEnd::ended, this, [this, id, name = row.name] { nameEnded(id, name->text()); });
    // Either field's edit not ended yet: the row says so, so that dots are not taken for stored.
    const auto showPending = [nameEnd = row.nameEnd, value = row.value, note = row.pending] {
        note->setVisible(nameEnd->pending() || value->editPending());
    };
    connect(row.nameEnd, &EditEnd::pendingChanged, row.pending, showPending);
    connect(row.value, &SecretField::editPendingChanged, row.pending, showPending);
    connect(row.value, &SecretField::committed, this, [this, id](const QString &text) { valueEnded(id, text); });
    return row;
}

void EnvironmentSettings::syncRows()
{
    QList<SecretsStore::EnvVar> variables = m_model.secrets()->variables();
    const qsizetype stored = variables.size();
    variables.append(m_drafts);
    QList<QUuid> order;
    for (const SecretsStore::EnvVar &variable : std::as_const(variables))
        order.append(variable.id);
    // Rows of variables that are gone leave; the others keep their editors (and caret).
    for (auto it = m_rowsById.begin(); it != m_rowsById.end();) {
        if (!order.contains(it.key())) {
            it->frame->deleteLater();
            m_rows->removeWidget(it->frame);
            it = m_rowsById.erase(it);
        } else {
            ++it;
        }
    }
    if (m_selection && !order.contains(*m_selection))
        m_selection.reset();
    for (int index = 0; index < variables.size(); ++index) {
        const SecretsStore::EnvVar &variable = variables.at(index);
        auto found = m_rowsById.find(variable.id);
        if (found == m_rowsById.end())
            found = m_rowsById.insert(variable.id, makeRow(variable.id));
        // A name being typed stays as typed until its edit ends and the store takes it.
        if (!found->nameEnd->pending())
            setFieldText(found->name, variable.name);
        found->name->setReadOnly(!m_model.secrets()->loaded());
        found->value->setReading(!m_model.secrets()->loaded());
        // A value typed into a row not yet stored is held here, not kept.
        const bool kept = index < stored
                          && !(m_unsavedValues.contains(variable.id) && m_model.secrets()->writeWaiting(SecretsStore::Secret::variables));
        found->value->showSecret(variable.value, kept ? variable.value : QString());
        if (m_rows->indexOf(found->frame) != index) {
            m_rows->removeWidget(found->frame);
            m_rows->insertWidget(index, found->frame);
        }
    }
    m_order = order;
    m_table->setVisible(!order.isEmpty());
    m_emptyHint->setVisible(order.isEmpty());
    paintSelection();
}

void EnvironmentSettings::paintSelection()
{
    m_remove->setEnabled(m_selection.has_value() && m_model.secrets()->loaded());
    const QString selectedStyle = QStringLiteral("QFrame#variableRow { background: %1; border-radius: 5px; }")
                                      .arg(Theme::css(Theme::selectionFill()));
    for (auto it = m_rowsById.cbegin(); it != m_rowsById.cend(); ++it) {
        const QString style = m_selection == it.key() ? selectedStyle : QString();
        if (it->frame->styleSheet() != style)
            it->frame->setStyleSheet(style);
    }
}

bool EnvironmentSettings::eventFilter(QObject *watched, QEvent *event)
{
    // A click, or the user moving the keyboard into the row, selects it; the cursor put into a
    // new row's name by "plus" does not.
    const auto userFocus = [](QEvent *event) {
        if (event->type() != QEvent::FocusIn)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    };
    if (userFocus(event) || event->type() == QEvent::MouseButtonPress) {
        for (auto it = m_rowsById.cbegin(); it != m_rowsById.cend(); ++it) {
            if (watched == it->frame || watched == it->name || watched == it->value->field()) {
                setSelection(it.key());
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EnvironmentSettings::reloadWorkflows()
{
    for (const QPointer<Orchestrator> orchestrator : m_model.orchestrators()) {
        if (orchestrator)
            orchestrator->reloadWorkflow(false, true);
    }
    Q_EMIT workflowsReloaded();
}

} // namespace corvane
