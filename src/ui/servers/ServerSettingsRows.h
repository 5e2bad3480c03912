#pragma once

#include "remote/RemotePayloads.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class ServerSettingsModel;
class SymbolCaption;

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
    QPushButton *resetButton() const { return m_reset; }

private:
    QString m_section;
    QPointer<ServerSettingsModel> m_model;
    SymbolCaption *m_error;
    QWidget *m_lock;
    QLabel *m_source;
    QPushButton *m_reset;
};

// A write-only server variable: the field shows only whether a value is set and where it comes
// from; whatever is typed replaces it on save.
class WriteOnlyField : public QWidget
{
    Q_OBJECT
public:
    explicit WriteOnlyField(QWidget *parent = nullptr);
    void update(const std::optional<RemoteServerSettings::Variable> &variable, bool removing, const QString &value);

    QLineEdit *field() const { return m_field; }
    QPushButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void valueEdited(const QString &value);
    void toggleRemove();

private:
    QLineEdit *m_field;
    QPushButton *m_remove;
};

// A tab's Save button with the tab's last message before it.
class SaveRow : public QWidget
{
    Q_OBJECT
public:
    explicit SaveRow(QWidget *parent = nullptr);
    void update(const std::optional<QString> &error, bool canSave);

    SymbolCaption *errorLabel() const { return m_error; }
    QPushButton *saveButton() const { return m_save; }

Q_SIGNALS:
    void save();

private:
    SymbolCaption *m_error;
    QPushButton *m_save;
};

// The shell's symbol caption showing `text` after `symbol`, both in `color`.
SymbolCaption *symbolCaption(const QString &symbol, const QString &text, const QColor &color, QWidget *parent);

} // namespace corvane
