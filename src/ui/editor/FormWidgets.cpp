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
        setUiFont(m_note, uiFont(11));
        setForeground(m_note, secondaryForeground());
        m_layout->insertWidget(1, m_note);
    }
    m_note->setText(note);
}

namespace {

constexpr int rowTitleWidth = 170;
constexpr int rowGap = 12;
constexpr int stackedGap = 4;

// A form row: its title column beside the control, or above it once the row is narrower than
// both side by side need (a small window at a large desktop font), so that a row never runs out
// of its card. A control that fills takes the row's width, the others keep their own.
class FormRowLayout : public QLayout
{
public:
    FormRowLayout(QWidget *row, QWidget *title, QWidget *control, bool fills) : QLayout(row), m_fills(fills)
    {
        setContentsMargins(0, 0, 0, 0);
        addChildWidget(title);
        addChildWidget(control);
        m_title = new QWidgetItem(title);
        m_control = new QWidgetItem(control);
    }
    ~FormRowLayout() override
    {
        delete m_title;
        delete m_control;
    }

    void addItem(QLayoutItem *item) override { delete item; } // a row holds its two items only
    int count() const override { return 2; }
    QLayoutItem *itemAt(int index) const override { return index == 0 ? m_title : index == 1 ? m_control : nullptr; }
    QLayoutItem *takeAt(int) override { return nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    QSize sizeHint() const override
    {
        const QSize control = m_control->sizeHint();
        return {rowTitleWidth + rowGap + control.width(), std::max(titleHeight(rowTitleWidth), controlHeight(control.width()))};
    }
    QSize minimumSize() const override
    {
        const int width = std::max(m_title->minimumSize().width(), m_control->minimumSize().width());
        return {width, heightForWidth(width)};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (sideBySide(width))
            return std::max(titleHeight(rowTitleWidth), controlHeight(controlWidth(width - rowTitleWidth - rowGap)));
        return titleHeight(width) + stackedGap + controlHeight(controlWidth(width));
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (sideBySide(rect.width())) {
            m_title->setGeometry(QRect(rect.topLeft(), QSize(rowTitleWidth, titleHeight(rowTitleWidth))));
            const int width = controlWidth(rect.width() - rowTitleWidth - rowGap);
            m_control->setGeometry(QRect(rect.left() + rowTitleWidth + rowGap, rect.top(), width, controlHeight(width)));
        } else {
            const int title = titleHeight(rect.width());
            m_title->setGeometry(QRect(rect.topLeft(), QSize(rect.width(), title)));
            const int width = controlWidth(rect.width());
            m_control->setGeometry(QRect(rect.left(), rect.top() + title + stackedGap, width, controlHeight(width)));
        }
    }

private:
    bool sideBySide(int width) const { return width >= rowTitleWidth + rowGap + m_control->minimumSize().width(); }
    int titleHeight(int width) const
    {
        return m_title->hasHeightForWidth() ? m_title->heightForWidth(width) : m_title->sizeHint().height();
    }
    // What the control takes of `room`: all of it when it fills, else its own width; never less
    // than its minimum, nor more than its maximum.
    int controlWidth(int room) const
    {
        const int wanted = m_fills ? room : std::min(room, m_control->sizeHint().width());
        return std::clamp(wanted, m_control->minimumSize().width(), std::max(m_control->minimumSize().width(), m_control->maximumSize().width()));
    }
    int controlHeight(int width) const
    {
        const int height = m_control->hasHeightForWidth() ? m_control->heightForWidth(width) : m_control->sizeHint().height();
        return std::clamp(height, m_control->minimumSize().height(), std::max(m_control->minimumSize().height(), m_control->maximumSize().height()));
    }

    QLayoutItem *m_title;
    QLayoutItem *m_control;
    bool m_fills;
};

} // namespace

QWidget *FormSection::addRow(const QString &label, const std::optional<QString> &help, QWidget *control)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("row:") + label);
    auto *left = new QWidget(row);
    auto *v = new QVBoxLayout(left);
    v->setSpacing(2);
    auto *name = plainLabel(label, left);
    name->setWordWrap(true);
    setUiFont(name, uiFont(12));
    // The label's first line level with the text inside a field beside it.
    followFont(left, [v, name] { v->setContentsMargins(0, (fieldHeight() - QFontMetrics(name->font()).height()) / 2, 0, 0); });
    v->addWidget(name);
    if (help) {
        auto *helpLabel = plainLabel(*help, left);
        helpLabel->setWordWrap(true);
        setUiFont(helpLabel, uiFont(10));
        setForeground(helpLabel, tertiaryForeground());
        v->addWidget(helpLabel);
    }
    v->addStretch(1);
    control->setParent(row);
    // Controls that wrap (chips, a column with a wrapped notice, even one hidden for now) take the
    // row's width and the height their lines need at it: kept at their own width, a wrapped text
    // would get the height of fewer lines than it has and be cut; a text field or script takes its
    // widest allowed (the whole row when unbounded), so an image name, path or script line is not
    // cut short; the others keep their own size.
    bool fills = false;
    if (!control->sizePolicy().hasHeightForWidth() && !qobject_cast<QLabel *>(control)) {
        const QList<QLabel *> labels = control->findChildren<QLabel *>();
        if (std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) { return label->wordWrap(); })) {
            QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            policy.setHeightForWidth(true);
            control->setSizePolicy(policy);
        }
    }
    if (control->sizePolicy().hasHeightForWidth()) {
        fills = true;
    } else if (qobject_cast<QLineEdit *>(control) || qobject_cast<QPlainTextEdit *>(control)) {
        if (control->maximumWidth() < QWIDGETSIZE_MAX)
            control->setMinimumWidth(control->maximumWidth());
        else
            fills = true;
    }
    new FormRowLayout(row, left, control, fills);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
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
    setUiFont(m_label, uiFont(11));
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
    setUiFont(m_none, uiFont(11));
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
    setUiFont(m_none, uiFont(11));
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
    setUiFont(this, uiFont(12, QFont::Normal, true));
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
