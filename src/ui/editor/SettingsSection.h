#pragma once

#include "ui/editor/DocumentBinding.h"
#include "ui/editor/FormWidgets.h"
#include "workflow/ServiceConfig.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace corvane {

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
    QLineEdit *textField(const char *key, const QString &placeholder, int maxWidth, bool mono = true);

    DocumentBinding m_binding;
};

namespace SettingsRows {

// "a.b.c" as a key path.
QStringList keyPath(const char *dotted);
// Shows `text` unless the user is typing in the field: the field's own text then leads.
void showText(QLineEdit *field, const QString &text);
QSpinBox *stepper(int minimum, int maximum, const QString &suffix, QWidget *parent);
void showNumber(QSpinBox *box, qint64 value);
void showChoice(QComboBox *box, const QString &data);
// The document's scalar at `path` as text, or nothing.
QString documentString(const WorkflowDocument &doc, const QStringList &path);

} // namespace SettingsRows

} // namespace corvane
