#include "ui/shell/FormControls.h"

#include "ui/shell/BorderedField.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Typography.h"

#include <QApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace corvane {

int fieldHeight()
{
    return textLength(26);
}

using namespace Theme;

namespace {

const char *const errorProperty = "fieldError";

// The outline of a painted field in its state; the line edits take the same colours from their
// style sheet.
QColor fieldOutline(const QWidget *field, bool focused)
{
    if (fieldError(field))
        return errorColor();
    if (focused && field->isEnabled())
        return accent();
    return borderedFieldBorder();
}

// The rounded field every painted control sits on.
void paintFieldFrame(QPainter &painter, const QWidget *field, bool focused)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(field->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 6, 6);
    QColor base = field->palette().color(QPalette::Base);
    if (!field->isEnabled())
        base.setAlphaF(0.5f);
    painter.fillPath(shape, base);
    painter.setPen(QPen(fieldOutline(field, focused), 1));
    painter.drawPath(shape);
}

QColor fieldText(const QWidget *field)
{
    return field->isEnabled() ? field->palette().color(QPalette::Text) : disabledText();
}

// True while the control or a part of it (a spin box's or an editable picker's line edit) has
// the focus.
bool holdsFocus(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

// Where a stepper's text and arrows sit: the text inset like a text field's, the arrows in a column
// of their own at the trailing edge. The spin box asks its style where its parts are (also to tell
// which arrow a click hit), so this style answers for the steppers.
class StepperStyle : public QProxyStyle
{
public:
    static constexpr int arrowColumn = 20;
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        if (control != CC_SpinBox)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect frame = option->rect;
        const int middle = frame.top() + frame.height() / 2;
        const int left = frame.right() - arrowColumn;
        switch (part) {
        case SC_SpinBoxEditField: return QRect(frame.left() + 8, frame.top() + 1, left - frame.left() - 8, frame.height() - 2);
        case SC_SpinBoxUp: return QRect(left, frame.top() + 2, arrowColumn - 2, middle - frame.top() - 2);
        case SC_SpinBoxDown: return QRect(left, middle, arrowColumn - 2, frame.bottom() - middle - 1);
        case SC_SpinBoxFrame: return frame;
        default: return QProxyStyle::subControlRect(control, option, part, widget);
        }
    }
};

QStyle *stepperStyle()
{
    // One for every stepper, made with the application and gone with it.
    static QPointer<StepperStyle> style;
    if (!style) {
        style = new StepperStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 saturatingMultiply(qint64 a, qint64 b)
{
    qint64 product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return product;
}

// Digits with an optional sign, grouping dropped; absent for anything else (an empty text too).
std::optional<qint64> plainInteger(QString text)
{
    text = text.trimmed();
    const QString group = QLocale().groupSeparator();
    for (const QString &separator : {QStringLiteral(","), group, QStringLiteral(" "), QStringLiteral("\u00a0"),
                                     QStringLiteral("\u202f"), QStringLiteral("_")}) {
        if (!separator.isEmpty())
            text.remove(separator);
    }
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(i == 0 && (c == QLatin1Char('-') || c == QLatin1Char('+'))))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

void paintChevron(QPainter &painter, const QPointF &centre, qreal width, Qt::ArrowType direction, const QColor &color)
{
    const qreal half = width / 2;
    const qreal rise = width / 4;
    // Drawn pointing down, then turned.
    QPainterPath path;
    path.moveTo(-half, -rise);
    path.lineTo(0, rise);
    path.lineTo(half, -rise);
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(direction == Qt::UpArrow ? 180 : direction == Qt::LeftArrow ? 90 : direction == Qt::RightArrow ? -90 : 0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(turn.map(path));
    painter.restore();
}

void setFieldError(QWidget *field, bool error)
{
    if (fieldError(field) == error)
        return;
    field->setProperty(errorProperty, error);
    // Style sheets read a property at polish time.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

bool fieldError(const QWidget *field)
{
    return field->property(errorProperty).toBool();
}

// ---- TextField ----

TextField::TextField(QWidget *parent) : QLineEdit(parent)
{
    styleBorderedField(this);
    followFont(this, [this] { setFixedHeight(fieldHeight()); });
}

TextField::TextField(const QString &placeholder, QWidget *parent) : TextField(parent)
{
    setPlaceholderText(placeholder);
}

void fitToPlaceholder(QLineEdit *field, int width)
{
    followFont(field, [field, width] {
        // What the frame, its padding and the text margins take of the field's width.
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
        const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).marginsRemoved(field->textMargins());
        const int chrome = field->width() - text.width() + 2 * 2; // the line edit's own margin each side
        field->setFixedWidth(std::max(width, field->fontMetrics().horizontalAdvance(field->placeholderText()) + chrome + 1));
    });
}

void TextField::showText(const QString &text)
{
    if (this->text() == text)
        return;
    const QSignalBlocker blocker(this);
    setText(text);
}

// ---- Picker ----

Picker::Picker(QWidget *parent) : QComboBox(parent)
{
    // Focus by click or Tab only: a wheel passing over it must not take the focus (and the value).
    setFocusPolicy(Qt::StrongFocus);
    followFont(this, [this] { setFixedHeight(fieldHeight()); });
    setCursor(Qt::PointingHandCursor);
    connect(this, &QComboBox::activated, this, [this](int index) { Q_EMIT picked(itemData(index)); });
}

void Picker::addChoice(const QString &title, const QVariant &value)
{
    addItem(title, value);
}

bool Picker::showValue(const QVariant &value)
{
    const int index = findData(value);
    if (index < 0)
        return false;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
    return true;
}

QSize Picker::sizeHint() const
{
    // The widest choice, its icon, and room for the chevron that keeps clear of it.
    const QFontMetrics metrics(font());
    int widest = metrics.horizontalAdvance(placeholderText());
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)) + (itemIcon(i).isNull() ? 0 : iconSize().width() + 6));
    return {std::max(60, widest + 10 + 8 + 9 + 10 + 4), fieldHeight()};
}

QSize Picker::minimumSizeHint() const
{
    return {60, fieldHeight()};
}

void Picker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFieldFrame(painter, this, holdsFocus(this) || m_popupOpen);
    const int chevronSide = 9;
    paintChevron(painter, QPointF(width() - 10 - chevronSide / 2.0, height() / 2.0), chevronSide, Qt::DownArrow,
                 isEnabled() ? secondaryForeground() : disabledText());
    if (isEditable())
        return; // the line edit shows the text
    QRect text = rect().adjusted(10, 0, -(10 + chevronSide + 8), 0);
    const QIcon icon = itemIcon(currentIndex());
    if (!icon.isNull()) {
        const QRect iconRect(text.left(), (height() - iconSize().height()) / 2, iconSize().width(), iconSize().height());
        icon.paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        text.setLeft(iconRect.right() + 7);
    }
    const bool empty = currentIndex() < 0;
    const QString shown = empty ? placeholderText() : currentText();
    painter.setFont(font());
    painter.setPen(empty ? tertiaryForeground() : fieldText(this));
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(shown, Qt::ElideRight, text.width()));
}

void Picker::showPopup()
{
    m_popupOpen = true;
    QComboBox::showPopup();
}

void Picker::hidePopup()
{
    m_popupOpen = false;
    QComboBox::hidePopup();
    update();
}

void Picker::wheelEvent(QWheelEvent *event)
{
    // Without the focus the wheel belongs to the page around it.
    if (!holdsFocus(this)) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

// ---- Stepper ----

Stepper::Stepper(QWidget *parent) : Stepper(0, 99, 1, {}, parent)
{
}

Stepper::Stepper(qint64 minimum, qint64 maximum, qint64 step, Format format, QWidget *parent)
    : QAbstractSpinBox(parent), m_minimum(minimum), m_maximum(std::max(minimum, maximum)), m_step(std::max<qint64>(1, step)),
      m_value(minimum), m_format(std::move(format))
{
    setFocusPolicy(Qt::StrongFocus);
    followFont(this, [this] { setFixedHeight(fieldHeight()); });
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // The field's own frame is painted here; the line edit only shows the text.
    setFrame(false);
    setStyle(stepperStyle());
    QPalette clear = lineEdit()->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    lineEdit()->setPalette(clear);
    connect(this, &QAbstractSpinBox::editingFinished, this, &Stepper::commitText);
    lineEdit()->setText(textFor(m_value));
}

void Stepper::setRange(qint64 minimum, qint64 maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    showValue(m_value);
}

void Stepper::setStep(qint64 step)
{
    m_step = std::max<qint64>(1, step);
}

void Stepper::setFormat(Format format)
{
    m_format = std::move(format);
    lineEdit()->setText(textFor(m_value));
    updateGeometry();
}

void Stepper::showValue(qint64 value)
{
    showValueAsGiven(std::clamp(value, m_minimum, m_maximum));
}

void Stepper::showValueAsGiven(qint64 value)
{
    m_value = value;
    const QString text = textFor(m_value);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
    update();
}

void Stepper::setTypingAllowed(bool allowed)
{
    lineEdit()->setReadOnly(!allowed);
}

QString Stepper::textFor(qint64 value) const
{
    return m_format ? m_format(value) : QString::number(value);
}

std::optional<qint64> Stepper::numberIn(const QString &text) const
{
    if (const std::optional<qint64> plain = plainInteger(text))
        return plain;
    if (!m_format)
        return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed == textFor(m_value).trimmed())
        return m_value;
    // A formatted text led by its number ("25 min"), edited in place.
    qsizetype end = 0;
    while (end < trimmed.size() && (trimmed.at(end).isDigit() || (end == 0 && trimmed.at(end) == QLatin1Char('-'))))
        ++end;
    if (const std::optional<qint64> leading = plainInteger(trimmed.left(end)); leading && textFor(*leading).trimmed() == trimmed)
        return leading;
    // The words of the ends of the range ("never", "no limit").
    for (const qint64 bound : {m_minimum, m_maximum}) {
        if (textFor(bound).trimmed() == trimmed)
            return bound;
    }
    return std::nullopt;
}

void Stepper::stepBy(int steps)
{
    propose(saturatingAdd(m_value, saturatingMultiply(qint64(steps), m_step)));
}

void Stepper::propose(qint64 value)
{
    value = std::clamp(value, m_minimum, m_maximum);
    const bool changed = value != m_value;
    showValue(value);
    if (changed)
        Q_EMIT edited(m_value);
}

QAbstractSpinBox::StepEnabled Stepper::stepEnabled() const
{
    if (isReadOnly() || !isEnabled())
        return StepNone;
    StepEnabled enabled = StepNone;
    if (m_value < m_maximum)
        enabled |= StepUpEnabled;
    if (m_value > m_minimum)
        enabled |= StepDownEnabled;
    return enabled;
}

QValidator::State Stepper::validate(QString &input, int &) const
{
    if (numberIn(input))
        return QValidator::Acceptable;
    const QString trimmed = input.trimmed();
    // On the way to a number: nothing yet, or a sign.
    if (trimmed.isEmpty() || trimmed == QLatin1String("-") || trimmed == QLatin1String("+"))
        return QValidator::Intermediate;
    return QValidator::Invalid;
}

void Stepper::fixup(QString &input) const
{
    input = textFor(m_value);
}

void Stepper::commitText()
{
    // Nothing typed (a caption only, or the text as it was shown): a value shown as given stays
    // as it is until the user steps.
    if (lineEdit()->isReadOnly() || lineEdit()->text() == textFor(m_value))
        return;
    const std::optional<qint64> typed = numberIn(lineEdit()->text());
    if (!typed) {
        showValue(m_value); // not a number: the value stays and shows again
        return;
    }
    propose(*typed);
    // A clamped or formatted number shows as its text.
    showValue(m_value);
}

QSize Stepper::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int widest = std::max({metrics.horizontalAdvance(textFor(m_minimum)), metrics.horizontalAdvance(textFor(m_maximum)),
                                 metrics.horizontalAdvance(textFor(m_value))});
    return {std::max(64, widest + 8 + 6 + StepperStyle::arrowColumn), fieldHeight()};
}

QSize Stepper::minimumSizeHint() const
{
    return {56, fieldHeight()};
}

void Stepper::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFieldFrame(painter, this, holdsFocus(this));
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const StepEnabled enabled = stepEnabled();
    const QColor on = secondaryForeground();
    const QColor off = withOpacity(disabledText(), 0.45);
    const auto arrow = [&](QStyle::SubControl control, bool up, bool active) {
        const QRectF area = style()->subControlRect(QStyle::CC_SpinBox, &option, control, this);
        // Each arrow leans towards the middle line, so the pair reads as one control.
        const QPointF centre(area.center().x(), area.center().y() + (up ? 1.5 : -1.5));
        paintChevron(painter, centre, 7, up ? Qt::UpArrow : Qt::DownArrow, active ? on : off);
    };
    arrow(QStyle::SC_SpinBoxUp, true, enabled & StepUpEnabled);
    arrow(QStyle::SC_SpinBoxDown, false, enabled & StepDownEnabled);
}

void Stepper::wheelEvent(QWheelEvent *event)
{
    if (!holdsFocus(this)) {
        event->ignore();
        return;
    }
    QAbstractSpinBox::wheelEvent(event);
}

// ---- MoneyField ----

MoneyField::MoneyField(QWidget *parent) : QLineEdit(parent)
{
    styleBorderedField(this);
    followFont(this, [this] { setFixedHeight(fieldHeight()); });
    setFixedWidth(defaultWidth);
    setPlaceholderText(QStringLiteral("USD"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::editingFinished, this, &MoneyField::commit);
}

void MoneyField::showAmount(std::optional<double> amount)
{
    m_amount = amount;
    if (hasFocus() && isModified())
        return; // the user is typing; the amount shows again when they leave
    const QString text = amount ? moneyText(*amount) : QString();
    if (this->text() == text)
        return;
    const QSignalBlocker blocker(this);
    setText(text);
}

namespace {

// Whether `digits` split at `marks` reads as thousands grouping: one to three digits, then groups
// of exactly three. "1,234" can be grouping; "12,50" and "0,99" cannot.
bool readsAsGrouping(const QString &digits, QChar mark)
{
    const QStringList groups = digits.split(mark);
    if (groups.size() < 2 || groups.first().isEmpty() || groups.first().size() > 3)
        return false;
    if (groups.first().size() > 1 && groups.first().startsWith(QLatin1Char('0')))
        return false;
    if (groups.first() == QLatin1String("0"))
        return false;
    for (qsizetype i = 1; i < groups.size(); ++i) {
        if (groups.at(i).size() != 3)
            return false;
    }
    return true;
}

} // namespace

std::optional<double> MoneyField::parseAmount(const QString &text, const QLocale &locale)
{
    QString cleaned = text.trimmed();
    for (const QString &mark : {QStringLiteral("US$"), QStringLiteral("USD"), QStringLiteral("usd"), QStringLiteral("$"),
                                locale.currencySymbol(QLocale::CurrencySymbol)}) {
        if (!mark.isEmpty() && mark != QLatin1String("¤"))
            cleaned.remove(mark);
    }
    // Spaces between amount and sign, and a locale's grouping that is neither point nor comma
    // ("1 234,50", "1'234.50"), carry nothing.
    const QString group = locale.groupSeparator();
    if (group != QLatin1String(".") && group != QLatin1String(","))
        cleaned.remove(group);
    cleaned.remove(QChar(0x00a0));
    cleaned.remove(QChar(0x202f));
    cleaned = cleaned.trimmed();

    bool negative = false;
    if (cleaned.startsWith(QLatin1Char('-')) || cleaned.startsWith(locale.negativeSign())) {
        negative = true;
        cleaned = cleaned.mid(cleaned.startsWith(QLatin1Char('-')) ? 1 : locale.negativeSign().size()).trimmed();
    }
    // Only digits and the two marks make an amount: no words, no "nan", no "inf", no exponent.
    QString digits;
    bool anyDigit = false;
    for (const QChar c : std::as_const(cleaned)) {
        if (c.isDigit()) {
            digits += QChar(u'0' + c.digitValue());
            anyDigit = true;
        } else if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            digits += c;
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit)
        return std::nullopt;

    // Which mark is the decimal one. With both, the later one; a mark written more than once
    // groups; a lone mark is the locale's decimal point, else grouping only where it can be
    // grouping ("1,234" but not "12,50", which means twelve and a half).
    const qsizetype lastPoint = digits.lastIndexOf(QLatin1Char('.'));
    const qsizetype lastComma = digits.lastIndexOf(QLatin1Char(','));
    QString integer = digits;
    QString fraction;
    auto splitAt = [&](qsizetype at) {
        integer = digits.left(at);
        fraction = digits.mid(at + 1);
    };
    if (lastPoint >= 0 && lastComma >= 0) {
        const QChar decimal = lastPoint > lastComma ? QLatin1Char('.') : QLatin1Char(',');
        if (digits.count(decimal) != 1)
            return std::nullopt;
        splitAt(std::max(lastPoint, lastComma));
        if (!readsAsGrouping(integer, decimal == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.')))
            return std::nullopt;
    } else if (lastPoint >= 0 || lastComma >= 0) {
        const QChar mark = lastPoint >= 0 ? QLatin1Char('.') : QLatin1Char(',');
        const bool grouping = digits.count(mark) > 1
            || (locale.decimalPoint() != QString(mark) && readsAsGrouping(digits, mark));
        if (grouping && !readsAsGrouping(digits, mark))
            return std::nullopt;
        if (!grouping)
            splitAt(digits.indexOf(mark));
    }
    integer.remove(QLatin1Char('.'));
    integer.remove(QLatin1Char(','));
    if (integer.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double amount = QLocale::c().toDouble((integer.isEmpty() ? QStringLiteral("0") : integer)
                                                    + (fraction.isEmpty() ? QString() : QLatin1Char('.') + fraction),
                                                &ok);
    if (!ok || !std::isfinite(amount))
        return std::nullopt;
    return negative ? -amount : amount;
}

void MoneyField::commit()
{
    const std::optional<double> typed = parseAmount(text());
    setModified(false);
    // A text that is not an amount is not handed over; an amount is, unless it is the one shown.
    if (typed && !(m_amount && *m_amount == *typed))
        Q_EMIT committed(*typed);
    // The field shows what its caller keeps: the new amount once it has taken it, else the old.
    showAmount(m_amount);
}

} // namespace corvane
