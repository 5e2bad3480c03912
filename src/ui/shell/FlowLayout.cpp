/*
 * Flows items into lines with one routine, arrange, that both measures and places. heightForWidth
 * runs it without placing and setGeometry with placing, so both break lines by the same rule.
 * Items that report themselves empty, as hidden widgets usually do, take no room and no spacing.
 * The layout owns its items until takeAt hands them back.
 */
#include "ui/shell/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace corvane {

// A negative lineSpacing, the default, takes the value of spacing.
FlowLayout::FlowLayout(QWidget *parent, int spacing, int lineSpacing)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing < 0 ? spacing : lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setTrailingAtEnd(bool atEnd)
{
    m_trailingAtEnd = atEnd;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return arrange(QRect(0, 0, width, 0).marginsRemoved(margins), false) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    // Once laid out, the hint keeps the last width given and changes only its height.
    const int width = geometry().width() > 0 ? geometry().width() : 400;
    return {width, heightForWidth(width)};
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest item, one to a line.
    QSize size;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->sizeHint().expandedTo(item->minimumSize()));
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

int FlowLayout::arrange(const QRect &rect, bool place) const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            shown.append(item);
    int y = rect.y();
    int lineStart = 0;
    while (lineStart < shown.size()) {
        // The items of this line: as many as fit, and at least one.
        int lineEnd = lineStart;
        int x = rect.x();
        int lineHeight = 0;
        while (lineEnd < shown.size()) {
            const QSize hint = shown[lineEnd]->sizeHint();
            // QRect::right() is one less than the true edge, hence the + 1: in a width of 100 with
            // spacing 6, a 44-wide item after a 50-wide one ends at exactly 100 and stays. The
            // first item of a line skips the test, so one wider than the row still gets a line and
            // the outer loop moves on.
            if (lineEnd > lineStart && x + hint.width() > rect.right() + 1)
                break;
            x += hint.width() + m_spacing;
            lineHeight = std::max(lineHeight, hint.height());
            ++lineEnd;
        }
        if (place) {
            x = rect.x();
            for (int i = lineStart; i < lineEnd; ++i) {
                const QSize hint = shown[i]->sizeHint();
                int left = x;
                if (m_trailingAtEnd && i == shown.size() - 1)
                    left = std::max(x, rect.right() + 1 - hint.width());
                shown[i]->setGeometry(QRect(QPoint(left, y + (lineHeight - hint.height()) / 2), hint));
                x += hint.width() + m_spacing;
            }
        }
        y += lineHeight + m_lineSpacing;
        lineStart = lineEnd;
    }
    return shown.isEmpty() ? 0 : y - m_lineSpacing - rect.y();
}

} // namespace corvane
