#pragma once

#include "remote/RemotePayloads.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace corvane {

class Button;
class ServerSettingsModel;
class SymbolCaption;
class TextField;

// Where one section of a server's settings comes from (its corvaned.yaml, or a change made in
// this application), the tab's last save message, and the way back to the file's values.
class SourceRow : public QWidget
{
    Q_OBJECT
public:
    SourceRow(QString section, ServerSettingsModel &model, QWidget *parent = nullptr);
    // The settings the tab shows and its last save message.
    void update(const RemoteServerSettings &settings, const std::optional<QString> &error);
    // "Use corvaned.yaml": stages a reset of the section for the step-up code.
    void useServerFile();

    SymbolCaption *errorLabel() const { return m_error; }
    QWidget *lockLabel() const { return m_lock; }
    QLabel *sourceLabel() const { return m_source; }
    Button *resetButton() const { return m_reset; }

private:
    QString m_section;
    QPointer<ServerSettingsModel> m_model;
    SymbolCaption *m_error;
    QWidget *m_lock;
    QLabel *m_source;
    Button *m_reset;
};

// A write-only server variable: the field shows only whether a value is set and where it comes
// from; whatever is typed replaces it on save.
class WriteOnlyField : public QWidget
{
    Q_OBJECT
public:
    explicit WriteOnlyField(QWidget *parent = nullptr);
    void update(const std::optional<RemoteServerSettings::Variable> &variable, bool removing, const QString &value);

    TextField *field() const { return m_field; }
    Button *removeButton() const { return m_remove; }

Q_SIGNALS:
    void valueEdited(const QString &value);
    void toggleRemove();

private:
    TextField *m_field;
    Button *m_remove;
};

// A tab's Save button with the tab's last message before it.
class SaveRow : public QWidget
{
    Q_OBJECT
public:
    explicit SaveRow(QWidget *parent = nullptr);
    void update(const std::optional<QString> &error, bool canSave);

    SymbolCaption *errorLabel() const { return m_error; }
    Button *saveButton() const { return m_save; }

Q_SIGNALS:
    void save();

private:
    SymbolCaption *m_error;
    Button *m_save;
};

// A masked field of the shell: what it holds is never drawn in clear.
TextField *secretField(const QString &placeholder, QWidget *parent);
// A tab's Save button: filled in violet.
Button *tabSaveButton(QWidget *parent);
// The shell's symbol caption showing `text` after `symbol`, both in `color`.
SymbolCaption *symbolCaption(const QString &symbol, const QString &text, const QColor &color, QWidget *parent);

} // namespace corvane
