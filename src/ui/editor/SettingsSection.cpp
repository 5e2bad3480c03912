#include "ui/editor/SettingsSection.h"

#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

namespace corvane {

using namespace SettingsRows;

SettingsSection::SettingsSection(DocumentBinding binding, const QString &title, const QString &symbol,
                                 const std::optional<QString> &note, QWidget *parent)
    : FormSection(title, symbol, note, parent), m_binding(std::move(binding))
{
    setObjectName(QStringLiteral("section:") + title);
}

QLineEdit *SettingsSection::textField(const char *key, const QString &placeholder, int maxWidth, bool mono)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(key));
    field->setPlaceholderText(placeholder);
    field->setMaximumWidth(maxWidth);
    if (mono)
        field->setFont(uiFont(12, QFont::Normal, true));
    const QStringList path = keyPath(key);
    connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) { m_binding.writeTrimmed(text, path); });
    return field;
}

namespace SettingsRows {

QStringList keyPath(const char *dotted)
{
    return QString::fromLatin1(dotted).split(QLatin1Char('.'));
}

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

} // namespace SettingsRows

} // namespace corvane
