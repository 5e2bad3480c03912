#include "ui/editor/FormWidgets.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

namespace corvane {

using namespace Theme;

namespace {

QString canonical(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

} // namespace

FormSection::FormSection(const QString &title, const QString &symbol, const std::optional<QString> &note, QWidget *parent)
    : QFrame(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(symbolLabel(symbol, 15, QBrush(brandIndigo()), this));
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
    // Controls that wrap (chips) take the row's width; the others keep their own size.
    h->addWidget(control, 1, control->sizePolicy().hasHeightForWidth() ? Qt::Alignment(Qt::AlignTop) : Qt::AlignTop | Qt::AlignLeft);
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

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::sizeHint() const
{
    const int width = geometry().width() > 0 ? geometry().width() : 400;
    return {width, arrange(QRect(0, 0, width, 0), false)};
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool place) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

ChipEditor::ChipEditor(const QString &placeholder, std::function<void(const QStringList &)> onChange, QWidget *parent)
    : QWidget(parent), m_onChange(std::move(onChange))
{
    m_chips = new FlowLayout(this);
    // The chips wrap: the row gives the editor the height its width needs.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(placeholder);
    m_field->setFixedWidth(120);
    m_chips->addWidget(m_field);
    connect(m_field, &QLineEdit::returnPressed, this, &ChipEditor::submit);
}

void ChipEditor::setValues(const QStringList &values)
{
    if (values == m_values && m_chips->count() == values.size() + 1)
        return;
    m_values = values;
    // The chips change only with the list; the field (and what is typed in it) stays.
    // A chip's own click can lead here: its button goes later, not under its own signal.
    while (QLayoutItem *item = m_chips->takeAt(0)) {
        if (item->widget() != m_field) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    for (const QString &value : values) {
        auto *chip = new QToolButton(this);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setText(value + QStringLiteral("  ×"));
        chip->setToolTip(plainToolTip(value));
        connect(chip, &QToolButton::clicked, this, [this, value] { removeValue(value); });
        m_chips->addWidget(chip);
    }
    m_chips->addWidget(m_field);
}

void ChipEditor::removeValue(const QString &value)
{
    QStringList next;
    for (const QString &item : m_values)
        if (canonical(item) != canonical(value))
            next.append(item);
    m_onChange(next);
}

void ChipEditor::submit()
{
    const QString text = m_field->text().trimmed();
    m_field->clear();
    if (text.isEmpty())
        return;
    for (const QString &item : m_values)
        if (canonical(item) == canonical(text))
            return;
    m_onChange(m_values + QStringList{text});
}

OptionalNumber::OptionalNumber(qint64 defaultValue, qint64 step, std::function<QString(qint64)> format,
                               std::function<void(std::optional<qint64>)> onChange, QWidget *parent)
    : QWidget(parent), m_default(defaultValue), m_step(step), m_format(std::move(format)), m_onChange(std::move(onChange))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    m_toggle = new QCheckBox(this);
    m_stepper = new QSpinBox(this);
    // The stepper's own range stops at the largest int; values beyond it are not reachable by stepping.
    m_stepper->setRange(int(std::min<qint64>(step, INT_MAX)), INT_MAX);
    m_stepper->setSingleStep(int(std::min<qint64>(step, INT_MAX)));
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
    connect(m_stepper, &QSpinBox::valueChanged, this, [this](int value) {
        m_onChange(std::max<qint64>(value, m_step));
    });
    setValue(std::nullopt);
}

void OptionalNumber::setValue(std::optional<qint64> value)
{
    const QSignalBlocker toggle(m_toggle);
    const QSignalBlocker stepper(m_stepper);
    m_toggle->setChecked(value.has_value());
    m_stepper->setVisible(value.has_value());
    m_none->setVisible(!value);
    if (value) {
        m_stepper->setValue(int(std::clamp<qint64>(*value, m_stepper->minimum(), INT_MAX)));
        m_stepper->setSuffix(QString());
        m_stepper->setToolTip(m_format ? m_format(*value) : QString());
    }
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
    setFixedHeight(70);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (toPlainText() == m_fileText)
            return;
        // The document comes straight back through setFileText: it must not reset the caret.
        m_committing = true;
        m_onCommit(toPlainText());
        m_committing = false;
    });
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
