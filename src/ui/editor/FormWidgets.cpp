#include "ui/editor/FormWidgets.h"

#include "ui/shell/BorderedField.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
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
    // The label's first line level with the text inside a field beside it.
    v->setContentsMargins(0, (fieldHeight - QFontMetrics(uiFont(12)).height()) / 2, 0, 0);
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
    // Controls that wrap (chips, a column with a wrapped notice, even one hidden for now) take the
    // row's width and the height their lines need at it: kept at their own width, a wrapped text
    // would get the height of fewer lines than it has and be cut; a text field or script takes its
    // widest allowed (the whole row when unbounded), so an image name, path or script line is not
    // cut short; the others keep their own size.
    Qt::Alignment alignment = Qt::AlignTop | Qt::AlignLeft;
    if (!control->sizePolicy().hasHeightForWidth() && !qobject_cast<QLabel *>(control)) {
        const QList<QLabel *> labels = control->findChildren<QLabel *>();
        if (std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) { return label->wordWrap(); })) {
            QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            policy.setHeightForWidth(true);
            control->setSizePolicy(policy);
        }
    }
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

namespace {

// The place of an optional value's control and of its "none": one slot as wide as the wider of
// the two, whichever shows. Were they shown and hidden side by side, the row would have to take
// a new width each time, and a row laid out before the value was read kept the old one, the
// control cut to an empty box until the window was resized.
QWidget *valueSlot(QWidget *control, QWidget *none, QWidget *parent)
{
    auto *slot = new QStackedWidget(parent);
    slot->addWidget(control);
    slot->addWidget(none);
    slot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return slot;
}

void showInSlot(QWidget *shown)
{
    if (auto *slot = qobject_cast<QStackedWidget *>(shown->parentWidget()))
        slot->setCurrentWidget(shown);
}

} // namespace

OptionalNumber::OptionalNumber(qint64 defaultValue, qint64 step, std::function<QString(qint64)> format,
                               std::function<void(std::optional<qint64>)> onChange, QWidget *parent)
    : QWidget(parent), m_default(defaultValue), m_onChange(std::move(onChange))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    m_toggle = new ToggleSwitch(this);
    m_toggle->setObjectName(QStringLiteral("toggle"));
    // Never below `step`: the stepper's range starts there.
    m_stepper = new Stepper(std::clamp<qint64>(step, 1, maximum), maximum, std::clamp<qint64>(step, 1, maximum), std::move(format), this);
    m_stepper->setTypingAllowed(false);
    m_stepper->setMinimumWidth(130);
    m_none = plainLabel(QStringLiteral("none"), this);
    m_none->setFont(uiFont(11));
    setForeground(m_none, tertiaryForeground());
    h->addWidget(m_toggle);
    h->addWidget(valueSlot(m_stepper, m_none, this));
    h->addStretch(1);
    connect(m_toggle, &QAbstractButton::clicked, this, [this](bool on) {
        m_onChange(on ? std::optional<qint64>(m_default) : std::nullopt);
    });
    connect(m_stepper, &Stepper::edited, this, [this](qint64 value) { m_onChange(value); });
    setValue(std::nullopt);
}

void OptionalNumber::setValue(std::optional<qint64> value)
{
    const QSignalBlocker toggle(m_toggle);
    m_toggle->setChecked(value.has_value());
    showInSlot(value ? static_cast<QWidget *>(m_stepper) : m_none);
    if (value)
        m_stepper->showValueAsGiven(*value); // a smaller number written by hand shows as it is; a step raises it
}

OptionalMoney::OptionalMoney(double defaultValue, std::function<void(std::optional<double>)> onChange, QWidget *parent)
    : QWidget(parent), m_default(defaultValue), m_onChange(std::move(onChange))
{
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    m_toggle = new ToggleSwitch(this);
    m_toggle->setObjectName(QStringLiteral("toggle"));
    m_field = new MoneyField(this);
    m_field->setFixedWidth(MoneyField::defaultWidth);
    m_none = plainLabel(QStringLiteral("none"), this);
    m_none->setFont(uiFont(11));
    setForeground(m_none, tertiaryForeground());
    h->addWidget(m_toggle);
    h->addWidget(valueSlot(m_field, m_none, this));
    h->addStretch(1);
    connect(m_toggle, &QAbstractButton::clicked, this, [this](bool on) {
        m_onChange(on ? std::optional<double>(m_default) : std::nullopt);
    });
    // Zero or less (or not a number) clears the setting.
    connect(m_field, &MoneyField::committed, this, [this](double amount) {
        m_onChange(amount > 0 ? std::optional<double>(amount) : std::nullopt);
    });
    setValue(std::nullopt);
}

void OptionalMoney::setValue(std::optional<double> value)
{
    const QSignalBlocker toggle(m_toggle);
    m_toggle->setChecked(value.has_value());
    showInSlot(value ? static_cast<QWidget *>(m_field) : m_none);
    m_field->showAmount(value);
}

HookEditor::HookEditor(std::function<void(const QString &)> onCommit, QWidget *parent)
    : QPlainTextEdit(parent), m_onCommit(std::move(onCommit))
{
    setFont(uiFont(12, QFont::Normal, true));
    setTabChangesFocus(true);
    styleBorderedField(this);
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
