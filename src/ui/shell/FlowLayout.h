#pragma once

#include <QLayout>

namespace corvane {

// Places its items left to right at their preferred sizes, centred on their line, and wraps them
// onto new lines where the width runs out (400 wide when given no width), so a row of chips or
// figures shows each one whole at any width rather than squeezing them over one another. The last
// item can be held at the right end of its line: a row's actions sit at its end while they fit
// beside the rest, and on a line of their own, still at the end, when they do not.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 6, int lineSpacing = -1);
    ~FlowLayout() override;
    void setTrailingAtEnd(bool atEnd);
    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool place) const;
    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_lineSpacing;
    bool m_trailingAtEnd = false;
};

} // namespace corvane
