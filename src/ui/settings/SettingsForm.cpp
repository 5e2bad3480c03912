#include "ui/settings/SettingsForm.h"

#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QApplication>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

SettingsFormPage::SettingsFormPage(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBars(this);
    auto *content = new QWidget(this);
    setObjectName(QStringLiteral("settingsForm"));
    content->setObjectName(QStringLiteral("settingsFormContent"));
    viewport()->setAutoFillBackground(false);
    // The window's base shows through the form.
    setStyleSheet(QStringLiteral("#settingsForm, #settingsForm > QWidget, #settingsFormContent { background: transparent; }"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 16, 20, 16);
    m_column->setSpacing(6);
    m_trailer = new QVBoxLayout;
    m_trailer->setSpacing(8);
    m_column->addLayout(m_trailer);
    m_column->addStretch();
    setWidget(content);
}

QVBoxLayout *SettingsFormPage::addSection(const QString &header, const QString &symbol, const QString &footer)
{
    QWidget *content = widget();
    const int at = m_column->indexOf(m_trailer);
    int index = at;
    if (!header.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(4, index == 0 ? 0 : 12, 0, 0);
        row->setSpacing(6);
        if (!symbol.isEmpty())
            row->addWidget(symbolLabel(symbol, 13, Theme::secondaryForeground(), content));
        row->addWidget(styledLabel(header, uiFont(12, QFont::DemiBold), Theme::secondaryForeground(), content));
        row->addStretch();
        m_column->insertLayout(index++, row);
    } else if (index > 0) {
        m_column->insertSpacing(index++, 12);
    }
    auto *card = new GlassCard(10, 12, std::nullopt, false, content);
    card->contentLayout()->setSpacing(10);
    m_column->insertWidget(index++, card);
    if (!footer.isEmpty()) {
        auto *caption = formCaption(footer, content);
        caption->setContentsMargins(4, 0, 4, 0);
        m_column->insertWidget(index++, caption);
    }
    return card->contentLayout();
}

QLabel *formRowTitle(const QString &title, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setUiFont(label, uiFont(13));
    if (title.contains(QLatin1Char('`')))
        setInlineMarkdownText(label, title);
    else {
        label->setTextFormat(Qt::PlainText);
        label->setText(title);
    }
    return label;
}

QHBoxLayout *addFormRow(QVBoxLayout *section, const QString &title, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    // A long title wraps beside its control: unwrapped it would widen the pane past the window.
    // It takes the row's free width, so that only a title longer than that wraps.
    QLabel *titleLabel = formRowTitle(title, section->parentWidget());
    titleLabel->setWordWrap(true);
    row->addWidget(titleLabel, 1);
    row->addStretch();
    if (control)
        row->addWidget(control);
    section->addLayout(row);
    return row;
}

void whenSettingSaved(QCoro::Task<bool> saving, QPointer<QObject> pane, QString message,
                      std::function<void(const QString &)> failed)
{
    [](QCoro::Task<bool> saving, QPointer<QObject> pane, QString message,
       std::function<void(const QString &)> failed) -> QCoro::Task<> {
        const bool written = co_await saving;
        if (!written && pane)
            failed(message);
    }(std::move(saving), std::move(pane), std::move(message), std::move(failed));
}

QHBoxLayout *addFieldRow(QVBoxLayout *section, const QString &title, const QList<QWidget *> &controls, int width)
{
    auto *column = new QWidget(section->parentWidget());
    // `width` at the body size, wider with the desktop's font, as the text in the fields is.
    followFont(column, [column, width] { column->setFixedWidth(textLength(width)); });
    auto *inside = new QHBoxLayout(column);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(6);
    // The first control takes what its neighbours leave (a field, a secret's field with its
    // button), or keeps its own width and starts the column's line (a picker).
    const auto widens = [](const QWidget *control) {
        return control && (control->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
    };
    for (QWidget *control : controls)
        inside->addWidget(control, control == controls.value(0) && widens(control) ? 1 : 0);
    if (!widens(controls.value(0)))
        inside->addStretch();
    return addFormRow(section, title, column);
}

QVBoxLayout *addVariablesTable(QVBoxLayout *column, const QString &name, QWidget *parent, QWidget **card)
{
    auto *table = new GlassCard(8, 6, std::nullopt, false, parent);
    if (card)
        *card = table;
    auto *header = new QHBoxLayout;
    header->setContentsMargins(6, 0, 6, 0);
    header->addWidget(styledLabel(QStringLiteral("Name"), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), table), 1);
    header->addWidget(styledLabel(QStringLiteral("Value"), uiFont(11, QFont::DemiBold), Theme::secondaryForeground(), table), 1);
    table->contentLayout()->addLayout(header);
    table->contentLayout()->addWidget(divider(table));
    auto *scroll = new QScrollArea(table);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    styleScrollBars(scroll);
    auto *rows = new QWidget(scroll);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    rows->setObjectName(name);
    scroll->setStyleSheet(QStringLiteral("#%1Scroll, #%1Scroll > QWidget, #%1 { background: transparent; }").arg(name));
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addStretch();
    scroll->setWidget(rows);
    table->contentLayout()->addWidget(scroll, 1);
    column->addWidget(table, 1);
    return layout;
}

QToolButton *tableBarButton(const QString &symbol, const QString &accessibleName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAccessibleName(accessibleName);
    styleGlassButton(button, std::nullopt, ControlSize::Small);
    setButtonSymbol(button, symbol);
    return button;
}

QLabel *formCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setUiFont(label, uiFont(11));
    setForeground(label, Theme::secondaryForeground());
    label->setWordWrap(true);
    setInlineMarkdownText(label, text);
    return label;
}

QLineEdit *secureField(const QString &placeholder, QWidget *parent)
{
    auto *field = new TextField(placeholder, parent);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

QLabel *fieldNoteUnder(QVBoxLayout *section, QWidget *parent)
{
    auto *line = styledLabel(QString(), uiFont(11), Theme::brandCoral(), parent);
    line->setObjectName(QStringLiteral("fieldNote"));
    line->setWordWrap(true);
    line->setVisible(false);
    section->addWidget(line);
    return line;
}

void showFieldNote(QLabel *note, const std::optional<QString> &text)
{
    if (note->text() != text.value_or(QString()))
        note->setText(text.value_or(QString()));
    note->setVisible(text.has_value());
}

EditEnd::EditEnd(QLineEdit *field) : QObject(field), m_field(field)
{
    connect(field, &QLineEdit::textEdited, this, [this] { setPending(true); });
    connect(field, &QLineEdit::returnPressed, this, &EditEnd::finish);
    field->installEventFilter(this);
    // Where the keyboard went, whichever window it is in: the focus reason cannot tell another
    // window of this application from another program's.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusMoved(now); });
}

void EditEnd::focusMoved(QWidget *now)
{
    // No focus anywhere in the application: another program's window has the keyboard. A popup
    // (the field's own context menu) is no end either.
    if (!m_pending || !now || now == m_field || now->window()->windowType() == Qt::Popup)
        return;
    finish();
}

bool EditEnd::eventFilter(QObject *watched, QEvent *event)
{
    // The pane switched away or the window closed; a window the desktop minimises is no end.
    if (event->type() == QEvent::Hide && !event->spontaneous())
        finish();
    return QObject::eventFilter(watched, event);
}

void EditEnd::setPending(bool pending)
{
    if (m_pending == pending)
        return;
    m_pending = pending;
    Q_EMIT pendingChanged(pending);
}

void EditEnd::cancel()
{
    setPending(false);
}

void EditEnd::finish()
{
    if (!m_pending)
        return;
    setPending(false);
    Q_EMIT ended();
}

SecretField::SecretField(const QString &placeholder, QWidget *parent) : QWidget(parent), m_placeholder(placeholder)
{
    // A field: it widens with its row, so that its prompts ("Reading the keyring…") read whole.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    column->addLayout(row);
    m_field = secureField(placeholder, this);
    row->addWidget(m_field, 1);
    m_remove = iconButton(QStringLiteral("xmark.circle"), QStringLiteral("Remove"), QStringLiteral("remove"),
                          Theme::secondaryForeground(), this);
    // Tab goes from key to key: a user typing one key, Tab and the next would otherwise type the
    // next one into this button, once the first is stored and the button shows.
    m_remove->setFocusPolicy(Qt::ClickFocus);
    row->addWidget(m_remove);
    m_pendingNote = styledLabel(EditEnd::pendingText, uiFont(11), Theme::brandAmber(), this);
    m_pendingNote->setObjectName(QStringLiteral("pendingNote"));
    m_pendingNote->setWordWrap(true);
    m_pendingNote->setVisible(false);
    column->addWidget(m_pendingNote);
    m_end = new EditEnd(m_field);
    connect(m_end, &EditEnd::pendingChanged, this, [this](bool pending) {
        m_pendingNote->setVisible(pending && m_writesAtEditEnd);
        Q_EMIT editPendingChanged(pending);
    });
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        if (!m_typing) {
            m_typing = true;
            m_hostFollows = false;
            m_before = m_committed = m_value;
        }
        Q_EMIT edited(heldValue());
    });
    connect(m_end, &EditEnd::ended, this, [this] {
        // The host takes the value before the field redraws as set.
        m_committed = heldValue();
        m_typing = false;
        Q_EMIT committed(m_committed);
        redisplay();
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        m_typing = false;
        m_end->cancel();
        Q_EMIT edited(QString());
        Q_EMIT committed(QString());
    });
    redisplay();
}

QString SecretField::heldValue() const
{
    const QString text = m_field->text();
    return text.isEmpty() ? m_before : text;
}

void SecretField::showSecret(const QString &value, const QString &stored)
{
    // The host took something other than what is being typed (saved, trimmed and stored, or
    // dropped): the typing is over and the field shows the host's value again. While the edit
    // has not ended, a host that writes only then still holds what it held before.
    const QString typed = m_field->text();
    const bool followsTyping = value == typed || value == typed.trimmed() || (typed.isEmpty() && value == m_before);
    // A host that takes each keystroke (a draft saved by a button) has followed the typing; when it
    // then goes back to an earlier value, that is a change of its own (a save), not a pending edit.
    if (m_typing && followsTyping)
        m_hostFollows = true;
    const bool held = followsTyping
                      || (!m_hostFollows && m_end->pending() && (value == m_committed || value == m_committed.trimmed()));
    if (m_typing && !held) {
        m_typing = false;
        m_end->cancel();
    }
    m_value = value;
    m_stored = stored;
    redisplay();
}

void SecretField::setReading(bool reading)
{
    if (m_reading == reading)
        return;
    m_reading = reading;
    redisplay();
}

void SecretField::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    redisplay();
}

void SecretField::setWritesAtEditEnd(bool writes)
{
    m_writesAtEditEnd = writes;
    m_pendingNote->setVisible(writes && m_end->pending());
}

void SecretField::setPlaceholder(const QString &placeholder)
{
    m_placeholder = placeholder;
    redisplay();
}

void SecretField::setRemovable(bool removable)
{
    m_removable = removable;
    redisplay();
}

void SecretField::redisplay()
{
    m_field->setReadOnly(m_reading || m_locked);
    m_field->setEnabled(!m_reading);
    if (m_reading) {
        setFieldText(m_field, QString());
        m_field->setPlaceholderText(readingPrompt);
        m_remove->setVisible(false);
        return;
    }
    if (m_typing) {
        // What the user types stays as typed; emptied, it stands for what was there before.
        m_remove->setVisible(false);
        m_field->setPlaceholderText(m_before.isEmpty() ? m_placeholder : setPrompt);
        return;
    }
    if (m_value == m_stored) {
        setFieldText(m_field, QString());
        m_field->setPlaceholderText(m_stored.isEmpty() ? m_placeholder : setPrompt);
    } else {
        // A draft that replaces or removes what is kept, until it is saved or dropped.
        setFieldText(m_field, m_value);
        m_field->setPlaceholderText(m_value.isEmpty() ? removedPrompt : m_placeholder);
    }
    m_remove->setVisible(m_removable && !m_value.isEmpty() && !m_locked);
}

void setFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() == text)
        return;
    const QSignalBlocker blocker(field);
    field->setText(text);
}

TestResultLabel::TestResultLabel(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_symbol = new QLabel(this);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = plainLabel(QString(), this);
    setUiFont(m_text, uiFont(11));
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    setVisible(false);
}

void TestResultLabel::setResult(const std::optional<std::pair<QString, bool>> &result)
{
    m_result = result;
    setVisible(result.has_value());
    if (!result)
        return;
    const QColor color = result->second ? Theme::brandMint() : Theme::brandCoral();
    const QString symbol = result->second ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.octagon.fill");
    setSymbolPixmap(m_symbol, symbol, QSize(12, 12), color);
    m_text->setText(result->first);
    setForeground(m_text, color);
    setPlainToolTip(m_text, result->first);
}

QString TestResultLabel::text() const
{
    return m_result ? m_result->first : QString();
}

ConnectionTestRow::ConnectionTestRow(std::function<QCoro::Task<TestResult>()> test, QWidget *parent)
    : QWidget(parent), m_test(std::move(test))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *button = new Button(QStringLiteral("Test Connection"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    button->setSymbol(QStringLiteral("bolt.horizontal.circle"));
    m_button = button;
    m_progress = new Spinner(14, QColor(), this);
    m_result = new TestResultLabel(this);
    row->addWidget(m_button);
    row->addWidget(m_progress);
    row->addWidget(m_result, 1);
    // Before the first result the row is the button alone, at its own width.
    row->addStretch();
    connect(m_button, &QPushButton::clicked, this, [this] { run(); });
    updateState();
}

void ConnectionTestRow::setAllowed(bool allowed)
{
    m_allowed = allowed;
    updateState();
}

void ConnectionTestRow::updateState()
{
    m_button->setEnabled(m_allowed && !m_testing);
    m_progress->setVisible(m_testing);
}

QCoro::Task<> ConnectionTestRow::run()
{
    if (m_testing || !m_allowed)
        co_return;
    QPointer<ConnectionTestRow> self(this);
    m_testing = true;
    updateState();
    auto running = m_test();
    const TestResult result = co_await running;
    if (!self)
        co_return;
    m_testing = false;
    m_result->setResult(result);
    updateState();
    Q_EMIT finished();
}

} // namespace corvane
