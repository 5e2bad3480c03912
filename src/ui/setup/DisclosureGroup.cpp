/*
 * Keeps the fold state in one place, the checked flag of the header button. A click and
 * setExpanded both change that flag, and its toggled signal updates the chevron and the content
 * before expandedChanged goes out. Setting the state it already has emits nothing.
 */
#include "ui/setup/DisclosureGroup.h"

#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The chevron points right while collapsed and down while expanded.
QIcon chevron(bool expanded)
{
    const QIcon right = Symbols::icon(QStringLiteral("chevron.right"), Theme::secondaryForeground());
    if (!expanded)
        return right;
    // Qt's y axis points down, so rotate(90) turns clockwise and the right chevron ends up
    // pointing down.
    const QPixmap pixmap = right.pixmap(QSize(16, 16));
    return QIcon(pixmap.transformed(QTransform().rotate(90), Qt::SmoothTransformation));
}

} // namespace

DisclosureGroup::DisclosureGroup(const QString &title, const QFont &titleFont, QWidget *parent)
    : QWidget(parent), m_header(new QToolButton(this)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_header->setObjectName(QStringLiteral("disclosureHeader"));
    m_header->setText(title);
    m_header->setFont(titleFont);
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setIconSize(QSize(10, 10));
    m_header->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px 0; }"));
    m_layout->addWidget(m_header, 0, Qt::AlignLeft);
    connect(m_header, &QToolButton::toggled, this, [this](bool expanded) {
        showExpanded(expanded);
        Q_EMIT expandedChanged(expanded);
    });
    // The header starts unchecked without emitting toggled, so the first chevron is set here.
    showExpanded(false);
}

void DisclosureGroup::setContent(QWidget *content)
{
    // The previous content is deleted, so `content` must be a different widget.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    content->setParent(this);
    m_layout->addWidget(content);
    // setParent hides the widget, so the current state is applied again to show it in an open
    // section.
    showExpanded(isExpanded());
}

bool DisclosureGroup::isExpanded() const
{
    return m_header->isChecked();
}

void DisclosureGroup::setExpanded(bool expanded)
{
    m_header->setChecked(expanded);
}

void DisclosureGroup::showExpanded(bool expanded)
{
    m_header->setIcon(chevron(expanded));
    if (m_content)
        m_content->setVisible(expanded);
}

} // namespace corvane
