#include "ui/editor/FormWidgets.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

using namespace Theme;

FormSection::FormSection(const QString &title, const QString &symbol, const std::optional<QString> &note, QWidget *parent)
    : QFrame(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(6);
    // Symbol and title share the brand gradient.
    heading->addWidget(symbolLabel(symbol, 15, QBrush(brandHorizontal(QRectF(0, 0, 15, 15))), this));
    auto *titleLabel = new GradientTitle(title, 15, this);
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    heading->addWidget(titleLabel);
    heading->addStretch(1);
    m_layout->addLayout(heading);
    if (note)
        setNote(*note);
}

void FormSection::setNote(const QString &note)
{
    if (!m_note) {
        m_note = plainLabel(QString(), this);
        m_note->setObjectName(QStringLiteral("sectionNote"));
        m_note->setWordWrap(true);
        m_note->setFont(uiFont(11));
        setForeground(m_note, secondaryForeground());
        m_layout->insertWidget(1, m_note);
    }
    m_note->setText(note);
}

QWidget *FormSection::addRow(const QString &label, const std::optional<QString> &help, QWidget *control)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("row:") + label);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto *left = new QWidget(row);
    left->setFixedWidth(170);
    auto *v = new QVBoxLayout(left);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *name = plainLabel(label, left);
    name->setWordWrap(true);
    name->setFont(uiFont(12));
    v->addWidget(name);
    if (help) {
        auto *helpLabel = plainLabel(*help, left);
        helpLabel->setWordWrap(true);
        helpLabel->setFont(uiFont(10));
        setForeground(helpLabel, tertiaryForeground());
        v->addWidget(helpLabel);
    }
    v->addStretch(1);
    h->addWidget(left, 0, Qt::AlignTop);
    control->setParent(row);
    // Controls that wrap (chips) take the row's width; a text field or script takes its widest
    // allowed (the whole row when unbounded), so an image name, path or script line is not cut
    // short; the others keep their own size.
    Qt::Alignment alignment = Qt::AlignTop | Qt::AlignLeft;
    if (control->sizePolicy().hasHeightForWidth()) {
        alignment = Qt::AlignTop;
    } else if (qobject_cast<QLineEdit *>(control) || qobject_cast<QPlainTextEdit *>(control)) {
        if (control->maximumWidth() < QWIDGETSIZE_MAX)
            control->setMinimumWidth(control->maximumWidth());
        else
            alignment = Qt::AlignTop;
    }
    h->addWidget(control, 1, alignment);
    m_layout->addWidget(row);
    return row;
}

void FormSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.4);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, fill);
}

CaptionStepper::CaptionStepper(int minimum, int maximum, std::function<QString(int)> caption, QWidget *parent)
    : QSpinBox(parent), m_caption(std::move(caption))
{
    setRange(minimum, maximum);
    setKeyboardTracking(false);
}

void CaptionStepper::recaption()
{
    const QSignalBlocker blocker(this);
    // The text is made again from the value only when the value changes: force it.
    const int value = this->value();
    setValue(value == maximum() ? minimum() : maximum());
    setValue(value);
}

QString CaptionStepper::textFromValue(int value) const
{
    return m_caption ? m_caption(value) : QString::number(value);
}

namespace {

// The number a typed text stands for: digits alone, or the caption of a value.
std::optional<int> typedNumber(const QString &text, const std::function<QString(int)> &caption, int minimum, int maximum)
{
    const QString typed = text.trimmed();
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (digits.match(typed).hasMatch())
        return typed.toInt();
    for (int value = minimum; value <= maximum; ++value) {
        if (caption && caption(value) == typed)
            return value;
    }
    return std::nullopt;
}

} // namespace

int CaptionStepper::valueFromText(const QString &text) const
{
    return typedNumber(text, m_caption, minimum(), maximum()).value_or(value());
}

QValidator::State CaptionStepper::validate(QString &text, int &) const
{
    if (const auto number = typedNumber(text, m_caption, minimum(), maximum()))
        return *number >= minimum() && *number <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    // A caption being typed or taken apart may still become one.
    for (int value = minimum(); value <= maximum(); ++value) {
        if (m_caption && m_caption(value).startsWith(text.trimmed()))
            return QValidator::Intermediate;
    }
    return text.trimmed().isEmpty() ? QValidator::Intermediate : QValidator::Invalid;
}

SymbolLine::SymbolLine(const QString &symbol, const QString &text, const QColor &color, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (!symbol.isEmpty())
        row->addWidget(symbolLabel(symbol, 12, color, this), 0, Qt::AlignTop);
    m_label = plainLabel(text, this);
    m_label->setWordWrap(true);
    m_label->setFont(uiFont(11));
    setForeground(m_label, color);
    row->addWidget(m_label, 1);
}

WideStepper::WideStepper(qint64 step, std::function<void(qint64)> onStep, QWidget *parent)
    : QAbstractSpinBox(parent), m_step(std::clamp<qint64>(step, 1, maximum)), m_onStep(std::move(onStep))
{
    lineEdit()->setReadOnly(true);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setMinimumWidth(130);
}

void WideStepper::showValue(qint64 value, const QString &caption)
{
    m_value = value;
    lineEdit()->setText(caption);
    update(); // the arrows' enabled state follows the value
}

QString WideStepper::caption() const
{
    return lineEdit()->text();
}

void WideStepper::stepBy(int steps)
{
    // Wide enough that no value and step in range can overflow on the way.
    const __int128 proposed = __int128(m_value) + __int128(steps) * m_step;
    const qint64 next = qint64(std::clamp<__int128>(proposed, m_step, maximum));
    if (m_onStep && next != m_value)
        m_onStep(next);
}

QAbstractSpinBox::StepEnabled WideStepper::stepEnabled() const
{
    StepEnabled enabled = StepNone;
    if (m_value < maximum)
        enabled |= StepUpEnabled;
    if (m_value > m_step)
        enabled |= StepDownEnabled;
    return enabled;
}

OptionalNumber::OptionalNumber(qint64 defaultValue, qint64 step, std::function<QString(qint64)> format,
                               std::function<void(std::optional<qint64>)> onChange, QWidget *parent)
    : QWidget(parent), m_default(defaultValue), m_format(std::move(format)), m_onChange(std::move(onChange))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    m_toggle = new QCheckBox(this);
    m_stepper = new WideStepper(step, [this](qint64 value) { m_onChange(value); }, this);
    m_none = plainLabel(QStringLiteral("none"), this);
    m_none->setFont(uiFont(11));
    setForeground(m_none, tertiaryForeground());
    h->addWidget(m_toggle);
    h->addWidget(m_stepper);
    h->addWidget(m_none);
    h->addStretch(1);
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        m_onChange(on ? std::optional<qint64>(m_default) : std::nullopt);
    });
    setValue(std::nullopt);
}

void OptionalNumber::setValue(std::optional<qint64> value)
{
    const QSignalBlocker toggle(m_toggle);
    m_toggle->setChecked(value.has_value());
    m_stepper->setVisible(value.has_value());
    m_none->setVisible(!value);
    if (value)
        m_stepper->showValue(*value, m_format ? m_format(*value) : QString::number(*value));
}

OptionalMoney::OptionalMoney(double defaultValue, std::function<void(std::optional<double>)> onChange, QWidget *parent)
    : QWidget(parent), m_default(defaultValue), m_onChange(std::move(onChange))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    m_toggle = new QCheckBox(this);
    m_field = new QLineEdit(this);
    m_field->setFixedWidth(110);
    m_none = plainLabel(QStringLiteral("none"), this);
    m_none->setFont(uiFont(11));
    setForeground(m_none, tertiaryForeground());
    h->addWidget(m_toggle);
    h->addWidget(m_field);
    h->addWidget(m_none);
    h->addStretch(1);
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        m_onChange(on ? std::optional<double>(m_default) : std::nullopt);
    });
    connect(m_field, &QLineEdit::editingFinished, this, &OptionalMoney::commitField);
    setValue(std::nullopt);
}

void OptionalMoney::commitField()
{
    // No currency parser: keep the digits and the locale's decimal point, then read the number.
    const QLocale locale;
    QString text;
    for (const QChar c : m_field->text())
        if (c.isDigit() || c == locale.decimalPoint() || c == QLatin1Char('-'))
            text.append(c);
    bool ok = false;
    double amount = locale.toDouble(text, &ok);
    if (!ok)
        amount = text.toDouble(&ok);
    if (!ok) {
        setValue(m_value); // unreadable: show the amount again
        return;
    }
    const std::optional<double> next = amount > 0 ? std::optional<double>(amount) : std::nullopt;
    if (next != m_value)
        m_onChange(next);
}

void OptionalMoney::setValue(std::optional<double> value)
{
    m_value = value;
    const QSignalBlocker toggle(m_toggle);
    m_toggle->setChecked(value.has_value());
    m_field->setVisible(value.has_value());
    m_none->setVisible(!value);
    if (value && !m_field->hasFocus())
        m_field->setText(QLocale().toCurrencyString(*value, QStringLiteral("$")));
}

HookEditor::HookEditor(std::function<void(const QString &)> onCommit, QWidget *parent)
    : QPlainTextEdit(parent), m_onCommit(std::move(onCommit))
{
    setFont(uiFont(12, QFont::Normal, true));
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.5);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border-radius: 8px; padding: 4px; }").arg(fill.name(QColor::HexArgb)));
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &HookEditor::fitHeight);
    fitHeight();
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (toPlainText() == m_fileText)
            return;
        // The document comes straight back through setFileText: it must not reset the caret.
        m_committing = true;
        m_onCommit(toPlainText());
        m_committing = false;
    });
}

void HookEditor::fitHeight()
{
    // A plain text document measures its height in lines.
    const qreal lines = std::max<qreal>(1, document()->size().height());
    const QMargins margins = contentsMargins();
    const int content = int(std::ceil(lines * fontMetrics().lineSpacing() + 2 * document()->documentMargin()))
                        + margins.top() + margins.bottom() + 2 * frameWidth();
    setFixedHeight(std::clamp(content, minimumHeight, maximumHeight));
}

void HookEditor::setFileText(const QString &text)
{
    m_fileText = text;
    if (m_committing || hasFocus() || toPlainText() == text)
        return;
    const QSignalBlocker blocker(this);
    setPlainText(text);
}

} // namespace corvane
