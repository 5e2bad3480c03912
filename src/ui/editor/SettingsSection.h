#pragma once

#include "ui/editor/DocumentBinding.h"
#include "ui/editor/FormWidgets.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

class Picker;
class Stepper;
class TextField;

// One card of the settings form: built once, then shown again from each new configuration and
// document in place, so that focus, caret and an open menu survive an edit. Every change is one
// edit through the form's binding, which shows a refused edit in the form's error line.
class SettingsSection : public FormSection
{
    Q_OBJECT
public:
    SettingsSection(DocumentBinding binding, const QString &title, const QString &symbol, const std::optional<QString> &note,
                    QWidget *parent = nullptr);
    virtual void update(const ServiceConfig &config, const WorkflowDocument &doc) = 0;

protected:
    // A text field that writes its trimmed text at `key` (dotted) on every change.
    TextField *textField(const char *key, const QString &placeholder, int maxWidth, bool mono = true);
    // A field for an optional number (a port, a count of CPUs): only digits, and for `decimal` a
    // decimal point, can be typed; an emptied field removes the key (dotted).
    TextField *numberField(const char *key, const QString &placeholder, bool decimal);
    // A picker of (title, value) choices that writes what `write` makes of the value picked.
    Picker *picker(const QList<std::pair<QString, QString>> &choices, std::function<void(const QString &)> write);
    // A stepper that writes the number the user sets, as `write` makes of it.
    Stepper *stepper(qint64 minimum, qint64 maximum, std::function<QString(qint64)> format, std::function<void(qint64)> write);
    // An on/off switch that writes what `write` makes of the position the user sets.
    ToggleSwitch *toggle(std::function<void(bool)> write);

    DocumentBinding m_binding;
};

namespace SettingsRows {

// "a.b.c" as a key path.
QStringList keyPath(const char *dotted);
// Shows `text` unless the user is typing in the field: the field's own text then leads.
void showText(TextField *field, const QString &text);
// "<n><suffix>": a stepper's caption.
std::function<QString(qint64)> withSuffix(const QString &suffix);
// The document's scalar at `path` as text, or nothing.
QString documentString(const WorkflowDocument &doc, const QStringList &path);

} // namespace SettingsRows

} // namespace corvane
