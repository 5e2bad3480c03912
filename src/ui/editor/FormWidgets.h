#pragma once

#include <QFrame>
#include <QLayout>
#include <QPlainTextEdit>
#include <QWidget>

#include "ui/shell/ChipEditor.h"

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace corvane {

class MoneyField;
class Stepper;
class ToggleSwitch;

// A titled card of the settings form: the symbol and title, an optional note that wraps, then
// its rows.
class FormSection : public QFrame
{
    Q_OBJECT
public:
    FormSection(const QString &title, const QString &symbol, const std::optional<QString> &note, QWidget *parent = nullptr);
    // One labelled row: the label (and help under it) in a 170-wide column, then the control.
    QWidget *addRow(const QString &label, const std::optional<QString> &help, QWidget *control);
    void setNote(const QString &note);
    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QVBoxLayout *m_layout;
    QLabel *m_note = nullptr;
};

// A caption-sized line led by its symbol: a warning, a note, a problem. The text wraps; the
// symbol stays level with its first line.
class SymbolLine : public QWidget
{
    Q_OBJECT
public:
    SymbolLine(const QString &symbol, const QString &text, const QColor &color, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

private:
    QLabel *m_label;
};

// An optional whole number: a switch, and a stepper while it is on ("none" while off). The
// stepper moves by `step` and never below it, up to 2^62 - 1; it takes no typed text.
class OptionalNumber : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 maximum = 4611686018427387903; // 2^62 - 1

    OptionalNumber(qint64 defaultValue, qint64 step, std::function<QString(qint64)> format,
                   std::function<void(std::optional<qint64>)> onChange, QWidget *parent = nullptr);
    void setValue(std::optional<qint64> value);
    ToggleSwitch *toggle() const { return m_toggle; }
    Stepper *stepper() const { return m_stepper; }

private:
    qint64 m_default;
    std::function<void(std::optional<qint64>)> m_onChange;
    ToggleSwitch *m_toggle;
    Stepper *m_stepper;
    QLabel *m_none;
};

// An optional amount in US dollars: a switch, and an amount field while it is on. An amount of
// zero or less clears it.
class OptionalMoney : public QWidget
{
    Q_OBJECT
public:
    OptionalMoney(double defaultValue, std::function<void(std::optional<double>)> onChange, QWidget *parent = nullptr);
    void setValue(std::optional<double> value);
    ToggleSwitch *toggle() const { return m_toggle; }
    MoneyField *field() const { return m_field; }

private:
    double m_default;
    std::function<void(std::optional<double>)> m_onChange;
    ToggleSwitch *m_toggle;
    MoneyField *m_field;
    QLabel *m_none;
};

// Edits one hook script. Its text is handed over on every change, so a save never misses a
// script that is still being typed; the file's text replaces it only while it has no focus.
class HookEditor : public QPlainTextEdit
{
    Q_OBJECT
public:
    HookEditor(std::function<void(const QString &)> onCommit, QWidget *parent = nullptr);
    void setFileText(const QString &text);
    // Grows with its script between these heights; a longer script scrolls inside.
    static constexpr int minimumHeight = 34;
    static constexpr int maximumHeight = 90;

private:
    void fitHeight();
    std::function<void(const QString &)> m_onCommit;
    QString m_fileText;
    bool m_committing = false;
};

} // namespace corvane
