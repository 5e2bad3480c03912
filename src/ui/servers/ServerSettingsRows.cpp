/*
 * Provides the rows that settings tabs are built from: where a section comes from, a masked
 * write-only input, and a Save button with its message. The rows keep no settings themselves;
 * their owner pushes state in through update(), and until the first call their variable texts are
 * empty. Input leaves WriteOnlyField and SaveRow as signals, while SourceRow stages its reset on
 * the model directly.
 */
#include "ui/servers/ServerSettingsRows.h"

#include "ui/servers/ServerSettingsModel.h"
#include "ui/servers/ServerViewLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

SourceRow::SourceRow(QString section, ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_section(std::move(section)), m_model(&model)
{
    setObjectName(QStringLiteral("sourceRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    m_error = new SymbolCaption(this);
    m_error->setObjectName(QStringLiteral("error"));
    column->addWidget(m_error);
    m_lock = symbolCaption(QStringLiteral("lock.fill"), QStringLiteral("Only the server's admins can change these settings."),
                           Theme::secondaryForeground(), this);
    m_lock->setObjectName(QStringLiteral("lock"));
    column->addWidget(m_lock);
    auto *line = new QHBoxLayout;
    m_source = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), this);
    m_source->setObjectName(QStringLiteral("source"));
    m_source->setWordWrap(true);
    // The stretch gives the wrapping text all spare width and keeps the reset button at the right
    // edge.
    line->addWidget(m_source, 1);
    m_reset = new Button(QStringLiteral("Use corvaned.yaml"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_reset->setObjectName(QStringLiteral("useServerFile"));
    line->addWidget(m_reset);
    column->addLayout(line);
    connect(m_reset, &QPushButton::clicked, this, &SourceRow::useServerFile);
}

TextField *secretField(const QString &placeholder, QWidget *parent)
{
    auto *field = new TextField(placeholder, parent);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

Button *tabSaveButton(QWidget *parent)
{
    auto *save = new Button(QStringLiteral("Save"), ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular, parent);
    save->setObjectName(QStringLiteral("save"));
    // Inside a dialog Qt would otherwise let Enter in a text field press this button.
    save->setAutoDefault(false);
    return save;
}

SymbolCaption *symbolCaption(const QString &symbol, const QString &text, const QColor &color, QWidget *parent)
{
    auto *caption = new SymbolCaption(parent);
    caption->set(symbol, text, color);
    return caption;
}

namespace {

// Without an error the caption is emptied and hidden, so the layout gives it no room.
void showError(SymbolCaption *caption, const std::optional<QString> &error)
{
    caption->set(QStringLiteral("exclamationmark.triangle.fill"), error.value_or(QString()), Theme::brandCoral());
    caption->setVisible(error.has_value());
}

} // namespace

// The texts follow `settings`, but the right to edit is read from the model, so the model should
// already hold the same settings when this runs.
void SourceRow::update(const RemoteServerSettings &settings, const std::optional<QString> &error)
{
    showError(m_error, error);
    // A destroyed model, or one with no settings loaded yet, counts as not editable: the lock line
    // shows and the reset is off.
    const bool canEdit = m_model && m_model->canEdit();
    m_lock->setVisible(!canEdit);
    const ServerViewLogic::SourceText source = ServerViewLogic::sourceText(m_section, settings);
    m_source->setText(source.text);
    // Whether a reset makes sense decides if the button is shown; whether this account may do it
    // decides if it is enabled.
    m_reset->setVisible(source.offersReset);
    m_reset->setEnabled(canEdit);
}

// Only stages the change. It reaches the server when the model's commit() is called with a code,
// and a click after the model is gone does nothing.
void SourceRow::useServerFile()
{
    // A reset of a known section always passes the model's checks: there is no message to show.
    if (m_model)
        m_model->save(QStringLiteral("Use corvaned.yaml"), ServerViewLogic::resetChange(m_section));
}

WriteOnlyField::WriteOnlyField(QWidget *parent) : QWidget(parent)
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    m_field = secretField(QString(), this);
    m_field->setMinimumWidth(240);
    line->addWidget(m_field, 1);
    m_remove = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_remove->setObjectName(QStringLiteral("remove"));
    // Fields with and without the button keep one width, so their left edges line up down the form.
    QSizePolicy keeps = m_remove->sizePolicy();
    keeps.setRetainSizeWhenHidden(true);
    m_remove->setSizePolicy(keeps);
    // As wide for "Keep" as for "Remove".
    m_remove->setText(QStringLiteral("Remove"));
    // Measured after the text is set, because the button was created with an empty label whose
    // size hint would be too small.
    m_remove->setMinimumWidth(m_remove->sizeHint().width());
    line->addWidget(m_remove);
    // QLineEdit emits textEdited for the user's typing but not for setText(), so listeners hear
    // edits rather than values set by code.
    connect(m_field, &QLineEdit::textEdited, this, &WriteOnlyField::valueEdited);
    // The click is only passed on. The row doesn't remember whether removal is chosen: the owner
    // keeps that and hands it back as `removing` in update().
    connect(m_remove, &QPushButton::clicked, this, &WriteOnlyField::toggleRemove);
}

void WriteOnlyField::update(const std::optional<RemoteServerSettings::Variable> &variable, bool removing,
                            const QString &value)
{
    m_field->setPlaceholderText(ServerViewLogic::writeOnlyPrompt(variable, removing));
    m_field->showText(value);
    m_remove->setVisible(ServerViewLogic::writeOnlyOffersRemove(variable));
    // The label names what the next click does: once removal is chosen it reads "Keep", which
    // takes the choice back.
    m_remove->setText(removing ? QStringLiteral("Keep") : QStringLiteral("Remove"));
}

SaveRow::SaveRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("saveRow"));
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 4, 0, 4);
    m_error = new SymbolCaption(this);
    m_error->setObjectName(QStringLiteral("error"));
    line->addWidget(m_error, 1);
    // While the caption is hidden its stretch doesn't count, and this one still pushes Save to the
    // right edge.
    line->addStretch();
    m_save = tabSaveButton(this);
    line->addWidget(m_save);
    connect(m_save, &QPushButton::clicked, this, &SaveRow::save);
}

// The owner decides `canSave`; this row doesn't know the state of the tab's fields.
void SaveRow::update(const std::optional<QString> &error, bool canSave)
{
    showError(m_error, error);
    m_save->setEnabled(canSave);
}

} // namespace corvane
