#include "ui/settings/EnvironmentSettings.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "store/SecretsStore.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QEvent>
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

    m_rows = addVariablesTable(column, QStringLiteral("variables"), this);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    m_add = tableBarButton(QStringLiteral("plus"), QStringLiteral("Add variable"), this);
    m_add->setToolTip(QStringLiteral("Add variable"));
    m_remove = tableBarButton(QStringLiteral("minus"), QStringLiteral("Remove variable"), this);
    m_remove->setToolTip(QStringLiteral("Remove variable"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    buttons->addWidget(styledLabel(QStringLiteral("Stored in the keyring"), uiFont(11), Theme::tertiaryForeground(), this));
    column->addLayout(buttons);

    connect(m_add, &QToolButton::clicked, this, &EnvironmentSettings::addVariable);
    connect(m_remove, &QToolButton::clicked, this, &EnvironmentSettings::removeSelected);
    connect(m_model.secrets(), &SecretsStore::variablesChanged, this, [this] {
        syncRows();
        // The list as it stands when the pane appears triggers nothing; only changes do.
        if (isVisible())
            m_reload->request();
    });
    syncRows();
    paintSelection();
}

void EnvironmentSettings::addVariable()
{
    m_model.secrets()->editVariables([](QList<SecretsStore::EnvVar> &variables) {
        variables.append(SecretsStore::EnvVar{});
    });
}

void EnvironmentSettings::removeSelected()
{
    if (!m_selection)
        return;
    const QUuid id = *m_selection;
    m_model.secrets()->editVariables([id](QList<SecretsStore::EnvVar> &variables) {
        variables.removeIf([&](const SecretsStore::EnvVar &variable) { return variable.id == id; });
    });
}

void EnvironmentSettings::setSelection(const std::optional<QUuid> &id)
{
    m_selection = id;
    paintSelection();
}

int EnvironmentSettings::rowCount() const
{
    return int(m_order.size());
}

QLineEdit *EnvironmentSettings::nameField(int row) const
{
    return m_rowsById.value(m_order.value(row)).name;
}

QLineEdit *EnvironmentSettings::valueField(int row) const
{
    return m_rowsById.value(m_order.value(row)).value;
}

EnvironmentSettings::Row EnvironmentSettings::makeRow(const QUuid &id)
{
    Row row;
    row.frame = new QFrame(m_rows->parentWidget());
    row.frame->setObjectName(QStringLiteral("variableRow"));
    auto *line = new QHBoxLayout(row.frame);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(8);
    row.name = new QLineEdit(row.frame);
    row.name->setPlaceholderText(QStringLiteral("NAME"));
    row.name->setFont(uiFont(12, QFont::Normal, true));
    row.value = secureField(QStringLiteral("value"), row.frame);
    line->addWidget(row.name, 1);
    line->addWidget(row.value, 1);
    for (QLineEdit *field : {row.name, row.value})
        field->installEventFilter(this);
    connect(row.name, &QLineEdit::textEdited, this, [this, id](const QString &text) {
        m_model.secrets()->editVariables([&](QList<SecretsStore::EnvVar> &variables) {
            for (SecretsStore::EnvVar &variable : variables) {
                if (variable.id == id)
                    variable.name = text;
            }
        });
    });
    connect(row.value, &QLineEdit::textEdited, this, [this, id](const QString &text) {
        m_model.secrets()->editVariables([&](QList<SecretsStore::EnvVar> &variables) {
            for (SecretsStore::EnvVar &variable : variables) {
                if (variable.id == id)
                    variable.value = text;
            }
        });
    });
    return row;
}

void EnvironmentSettings::syncRows()
{
    const QList<SecretsStore::EnvVar> &variables = m_model.secrets()->variables();
    QList<QUuid> order;
    for (const SecretsStore::EnvVar &variable : variables)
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
    for (int index = 0; index < variables.size(); ++index) {
        const SecretsStore::EnvVar &variable = variables.at(index);
        auto found = m_rowsById.find(variable.id);
        if (found == m_rowsById.end())
            found = m_rowsById.insert(variable.id, makeRow(variable.id));
        setFieldText(found->name, variable.name);
        setFieldText(found->value, variable.value);
        if (m_rows->indexOf(found->frame) != index) {
            m_rows->removeWidget(found->frame);
            m_rows->insertWidget(index, found->frame);
        }
    }
    m_order = order;
    paintSelection();
}

void EnvironmentSettings::paintSelection()
{
    m_remove->setEnabled(m_selection.has_value());
    for (auto it = m_rowsById.cbegin(); it != m_rowsById.cend(); ++it) {
        const bool selected = m_selection == it.key();
        it->frame->setStyleSheet(selected ? QStringLiteral("QFrame#variableRow { background: rgba(124, 92, 255, 40); "
                                                           "border-radius: 5px; }")
                                          : QString());
    }
}

bool EnvironmentSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        for (auto it = m_rowsById.cbegin(); it != m_rowsById.cend(); ++it) {
            if (watched == it->name || watched == it->value) {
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
