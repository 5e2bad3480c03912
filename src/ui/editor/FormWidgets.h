#pragma once

#include <QAbstractSpinBox>
#include <QFrame>
#include <QLayout>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QWidget>

#include "ui/shell/ChipEditor.h"

#include <functional>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;

namespace corvane {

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

// A stepper over the whole 64-bit range: the arrows (and the arrow keys and the wheel) propose
// the shown value plus or minus `step`, kept within [step, maximum], and hand it to `onStep`;
// the text beside the arrows is a caption, not an entry. The caller shows the value it keeps.
class WideStepper : public QAbstractSpinBox
{
    Q_OBJECT
public:
    static constexpr qint64 maximum = 4611686018427387903; // 2^62 - 1

    WideStepper(qint64 step, std::function<void(qint64)> onStep, QWidget *parent = nullptr);
    void showValue(qint64 value, const QString &caption);
    qint64 value() const { return m_value; }
    QString caption() const;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    qint64 m_value = 0;
    qint64 m_step;
    std::function<void(qint64)> m_onStep;
};

// A stepper whose text is a caption made from its value ("5 failures in a row", "off"): typing
// the number alone, or the caption, sets it; any other text is refused and the value stays.
class CaptionStepper : public QSpinBox
{
    Q_OBJECT
public:
    CaptionStepper(int minimum, int maximum, std::function<QString(int)> caption, QWidget *parent = nullptr);
    // Shows the captions again, when what they say depends on more than the value.
    void recaption();

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString &text) const override;
    QValidator::State validate(QString &text, int &position) const override;

private:
    std::function<QString(int)> m_caption;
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

// An optional whole number: a switch, and a stepper while it is on ("none" while off).
class OptionalNumber : public QWidget
{
    Q_OBJECT
public:
    OptionalNumber(qint64 defaultValue, qint64 step, std::function<QString(qint64)> format,
                   std::function<void(std::optional<qint64>)> onChange, QWidget *parent = nullptr);
    void setValue(std::optional<qint64> value);
    QCheckBox *toggle() const { return m_toggle; }
    WideStepper *stepper() const { return m_stepper; }

private:
    qint64 m_default;
    std::function<QString(qint64)> m_format;
    std::function<void(std::optional<qint64>)> m_onChange;
    QCheckBox *m_toggle;
    WideStepper *m_stepper;
    QLabel *m_none;
};

// An optional amount in US dollars: a switch, and an amount field while it is on.
class OptionalMoney : public QWidget
{
    Q_OBJECT
public:
    OptionalMoney(double defaultValue, std::function<void(std::optional<double>)> onChange, QWidget *parent = nullptr);
    void setValue(std::optional<double> value);
    QCheckBox *toggle() const { return m_toggle; }
    QLineEdit *field() const { return m_field; }

private:
    void commitField();
    double m_default;
    std::function<void(std::optional<double>)> m_onChange;
    QCheckBox *m_toggle;
    QLineEdit *m_field;
    QLabel *m_none;
    std::optional<double> m_value;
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
