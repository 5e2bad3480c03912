#include "ui/settings/SettingsForm.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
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

QHBoxLayout *addFormRow(QVBoxLayout *section, const QString &title, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *label = plainLabel(title, section->parentWidget());
    label->setFont(uiFont(13));
    row->addWidget(label);
    row->addStretch();
    if (control)
        row->addWidget(control);
    section->addLayout(row);
    return row;
}

QVBoxLayout *addVariablesTable(QVBoxLayout *column, const QString &name, QWidget *parent)
{
    auto *table = new GlassCard(8, 6, std::nullopt, false, parent);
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
    button->setIcon(Symbols::icon(symbol, Theme::secondaryForeground()));
    button->setAccessibleName(accessibleName);
    styleGlassButton(button, std::nullopt, ControlSize::Small);
    return button;
}

QLabel *formCaption(const QString &text, QWidget *parent)
{
    auto *label = styledLabel(text, uiFont(11), Theme::secondaryForeground(), parent);
    label->setWordWrap(true);
    return label;
}

QLineEdit *secureField(const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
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
    m_text->setFont(uiFont(11));
    m_text->setWordWrap(true);
    m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * 2 + 2);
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
    m_symbol->setPixmap(QPixmap::fromImage(Symbols::image(symbol, QSize(12, 12), color, devicePixelRatioF())));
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
    m_button = new QPushButton(QStringLiteral("Test Connection"), this);
    m_button->setIcon(Symbols::icon(QStringLiteral("bolt.horizontal.circle"), Theme::secondaryForeground()));
    styleGlassButton(m_button, std::nullopt, ControlSize::Small);
    m_progress = new Spinner(14, QColor(), this);
    m_result = new TestResultLabel(this);
    row->addWidget(m_button);
    row->addWidget(m_progress);
    row->addWidget(m_result, 1);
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
