/*
 * Creates the input controls of the settings cards and ties each to the document. A user's edit
 * runs from the control's signal either straight into m_binding, under a key path split when the
 * control is built, or into the write callback the card passed in. Values come back through a
 * card's update(), for which showText() and documentString() are the helpers.
 */
#include "ui/editor/SettingsSection.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"

#include <QLocale>
#include <QRegularExpressionValidator>

namespace corvane {

using namespace SettingsRows;

SettingsSection::SettingsSection(DocumentBinding binding, const QString &title, const QString &symbol,
                                 const std::optional<QString> &note, QWidget *parent)
    : FormSection(title, symbol, note, parent), m_binding(std::move(binding))
{
    // The title becomes part of the object name, so a card titled "Tracker" is found as
    // "section:Tracker".
    setObjectName(QStringLiteral("section:") + title);
}

TextField *SettingsSection::textField(const char *key, const QString &placeholder, int maxWidth, bool mono)
{
    auto *field = new TextField(placeholder, this);
    field->setObjectName(QString::fromLatin1(key));
    field->setMaximumWidth(maxWidth);
    if (mono)
        setUiFont(field, uiFont(12, QFont::Normal, true));
    const QStringList path = keyPath(key);
    // textEdited fires for the user's typing but not for setText(), so a value put in by code is
    // not written back as an edit.
    connect(field, &QLineEdit::textEdited, this, [this, path](const QString &text) { m_binding.writeTrimmed(text, path); });
    return field;
}

TextField *SettingsSection::numberField(const char *key, const QString &placeholder, bool decimal)
{
    auto *field = new TextField(placeholder, this);
    field->setObjectName(QString::fromLatin1(key));
    const QString point = QRegularExpression::escape(QLocale().decimalPoint());
    // Each part is optional, so an empty field and a half-typed "1." both pass. The decimal form
    // takes up to six digits, then a point or the locale's own sign and up to three more: "1.25",
    // or "1,25" under a comma locale. Whole numbers stop at nine digits, which a qint64 holds.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(decimal ? QStringLiteral("\\s*\\d{0,6}((\\.|%1)\\d{0,3})?\\s*").arg(point) : QStringLiteral("\\s*\\d{0,9}\\s*")), field));
    const QStringList path = keyPath(key);
    connect(field, &QLineEdit::textEdited, this, [this, path, decimal](const QString &text) {
        const QString typed = text.trimmed();
        if (typed.isEmpty()) {
            m_binding.write(path, std::nullopt);
            return;
        }
        bool ok = false;
        if (decimal) {
            // The C locale is tried only when the user's own locale cannot read the text. What
            // neither can read, such as a lone point, writes nothing and leaves the stored number
            // as it was.
            double number = QLocale().toDouble(typed, &ok);
            if (!ok)
                number = QLocale::c().toDouble(typed, &ok);
            if (ok)
                m_binding.write(path, JSONValue(number));
        } else if (const qint64 number = typed.toLongLong(&ok); ok) {
            m_binding.write(path, JSONValue(number));
        }
    });
    return field;
}

Picker *SettingsSection::picker(const QList<std::pair<QString, QString>> &choices, std::function<void(const QString &)> write)
{
    auto *box = new Picker(this);
    for (const auto &[title, value] : choices)
        box->addChoice(title, value);
    connect(box, &Picker::picked, this, [write = std::move(write)](const QVariant &value) { write(value.toString()); });
    return box;
}

Stepper *SettingsSection::stepper(qint64 minimum, qint64 maximum, std::function<QString(qint64)> format, std::function<void(qint64)> write)
{
    auto *box = new Stepper(minimum, maximum, 1, std::move(format), this);
    connect(box, &Stepper::edited, this, std::move(write));
    return box;
}

ToggleSwitch *SettingsSection::toggle(std::function<void(bool)> write)
{
    auto *button = new ToggleSwitch(this);
    // `clicked`, not `toggled`: only what the user does is written, never a value being shown.
    connect(button, &QAbstractButton::clicked, this, std::move(write));
    return button;
}

namespace SettingsRows {

QStringList keyPath(const char *dotted)
{
    // "tracker.active_states" gives the two steps "tracker" and "active_states"; a key that itself
    // holds a dot cannot be named this way.
    return QString::fromLatin1(dotted).split(QLatin1Char('.'));
}

void showText(TextField *field, const QString &text)
{
    if (!field->hasFocus())
        field->showText(text);
}

std::function<QString(qint64)> withSuffix(const QString &suffix)
{
    return [suffix](qint64 value) { return QString::number(value) + suffix; };
}

QString documentString(const WorkflowDocument &doc, const QStringList &path)
{
    const auto value = doc.value(path);
    // A missing path and a value that gives no string both come back as an empty string, so a
    // caller cannot tell them apart.
    return value ? value->stringValue().value_or(QString()) : QString();
}

} // namespace SettingsRows

} // namespace corvane
