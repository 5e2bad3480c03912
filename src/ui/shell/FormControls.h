#pragma once

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>

#include <functional>
#include <optional>

class QPainter;

namespace corvane {

// The shell's form controls: one look for every field of every page (a thin grey outline with
// rounded corners on the field's own background, violet while it has the focus, coral while it holds
// something that cannot be used, dimmed text while it is off), one height, and the rules users rely
// on: a picker or stepper changes under the wheel only while it has the focus (otherwise the page
// scrolls), and typed text that is not a value is refused with the value kept.
//
// Every control shows what its caller sets without signalling, and signals only what the user
// did (`picked`, `edited`, `committed`), so a view never writes a value it has not read.

// The height of a field, a picker and a stepper: 26 at the body size, taller with a larger
// desktop font.
int fieldHeight();

// The chevron of pickers, steppers, menus and disclosures: a stroke `width` wide, crisp at the
// few pixels a control gives it.
void paintChevron(QPainter &painter, const QPointF &centre, qreal width, Qt::ArrowType direction, const QColor &color);

// Marks a field (any of the controls here, or a stock field styled with styleBorderedField) as
// holding something that cannot be used: its outline turns coral until cleared.
void setFieldError(QWidget *field, bool error);
bool fieldError(const QWidget *field);

// A one-line text field.
class TextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit TextField(QWidget *parent = nullptr);
    TextField(const QString &placeholder, QWidget *parent = nullptr);
    // The text without signals, and only when it differs, so the caret survives a redraw.
    void showText(const QString &text);
};

// Gives `field` the width that shows its placeholder whole, and at least `width`, at the
// desktop's font now and after a change of it.
void fitToPlaceholder(QLineEdit *field, int width);

// A picker (a menu of choices). Choices carry a value; the shown one is set by value without
// signals, and `picked` reports a choice the user made.
class Picker : public QComboBox
{
    Q_OBJECT
public:
    explicit Picker(QWidget *parent = nullptr);
    void addChoice(const QString &title, const QVariant &value);
    // Shows the choice of `value`; false (and nothing shown changed) when no choice has it.
    bool showValue(const QVariant &value);
    QVariant value() const { return currentData(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;
    void hidePopup() override;

Q_SIGNALS:
    void picked(const QVariant &value);

protected:
    void paintEvent(QPaintEvent *) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool m_popupOpen = false;
};

// A whole number with arrows beside it: the arrows, the arrow keys and (with the focus) the wheel
// move it by `step` within its range; a typed number is taken on Return or when the field is
// left (brought into the range), and text that is not a number cannot be typed. With a format the
// field shows the format's text ("15 min", "never"), which also reads back as its number.
class Stepper : public QAbstractSpinBox
{
    Q_OBJECT
public:
    using Format = std::function<QString(qint64)>;
    explicit Stepper(QWidget *parent = nullptr);
    Stepper(qint64 minimum, qint64 maximum, qint64 step = 1, Format format = {}, QWidget *parent = nullptr);

    void setRange(qint64 minimum, qint64 maximum);
    void setStep(qint64 step);
    void setFormat(Format format);
    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }
    qint64 step() const { return m_step; }
    qint64 value() const { return m_value; }
    // Shows `value` (brought into the range) without signals.
    void showValue(qint64 value);
    // Shows `value` as it is without signals, even outside the range (a number written by hand in
    // a file): its own text, and a step from it lands in the range.
    void showValueAsGiven(qint64 value);
    // Off: the number changes by its arrows (and keys and wheel) only, the text is a caption.
    void setTypingAllowed(bool allowed);
    QString textFor(qint64 value) const;
    // The number a text stands for: digits (with grouping), or a text the format gives.
    std::optional<qint64> numberIn(const QString &text) const;

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user moved or typed the value.
    void edited(qint64 value);

protected:
    StepEnabled stepEnabled() const override;
    void paintEvent(QPaintEvent *) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void commitText();
    void propose(qint64 value);
    qint64 m_minimum = 0;
    qint64 m_maximum = 99;
    qint64 m_step = 1;
    qint64 m_value = 0;
    Format m_format;
};

// An amount of US dollars: shown as "$50.00" (the one money format of the app, the same as every
// cost text), with "USD" as its placeholder while empty. A typed amount is taken on Return or when
// the field is left: what the user's locale writes ("$1,234.50", "1234,5 $"), plain digits, or
// with "USD"/"US$". Text that is not an amount is not taken and the field shows the amount again.
class MoneyField : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int defaultWidth = 110;
    explicit MoneyField(QWidget *parent = nullptr);
    // Shows the amount (empty for none) without signals; while the user is typing it waits.
    void showAmount(std::optional<double> amount);
    std::optional<double> amount() const { return m_amount; }
    // An amount in `text`, in the locale or plainly; absent when the text is not one ("nan",
    // "inf", words). A comma or point is grouping only where it can be ("1,234"); elsewhere it is
    // the decimal mark ("12,50" is twelve and a half in any locale). A negative or zero amount is
    // an amount (the caller decides what it means).
    static std::optional<double> parseAmount(const QString &text, const QLocale &locale = QLocale());

Q_SIGNALS:
    // The user committed a readable amount (the shown one, if any, is not repeated).
    void committed(double amount);

private:
    void commit();
    std::optional<double> m_amount;
};

} // namespace corvane
