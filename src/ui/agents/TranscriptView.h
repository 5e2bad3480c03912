#pragma once

#include "store/TranscriptItem.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace corvane {

// One transcript item in its look. Long bodies are laid out only once the row is opened.
class TranscriptRow : public QWidget
{
    Q_OBJECT
public:
    TranscriptRow(const TranscriptItem &item, const QColor &accent, bool expanded, QWidget *parent = nullptr);
    const TranscriptItem &item() const { return m_item; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The texts a person reads in the row, for tests.
    QStringList shownTexts() const;
    QPushButton *showAllButton() const { return m_showAll; }
    QLabel *bodyLabel() const { return m_body; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void build();
    void updateExpansion();
    bool hasDisclosure() const;

    TranscriptItem m_item;
    QColor m_accent;
    bool m_expanded;
    QWidget *m_header = nullptr;
    QLabel *m_arrow = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_showAll = nullptr;
};

// A run's transcript: rows are made only for the part of the list in view (plus a margin), laid
// out by the view itself from measured or estimated heights, so thousands of items cost only
// what is on screen. Following the end scrolls when the number of items changes.
class TranscriptView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int padding = 18;
    static constexpr int spacing = 10;
    static constexpr int tailHeight = 22;

    explicit TranscriptView(QWidget *parent = nullptr);

    void setItems(const QList<TranscriptItem> &items, bool follow, bool showThinking, bool showResults,
                  const QColor &accent, bool live);
    const QList<TranscriptItem> &visible() const { return m_visible; }
    // The row of an item while it is made (in or near view), else null.
    TranscriptRow *row(const QUuid &id) const { return m_rows.value(id); }
    int madeRowCount() const { return int(m_rows.size()); }
    QWidget *tailRow() const { return m_tail; }
    bool atEnd() const;
    // Scrolls so that the end (the working row or the last visible item) is in view.
    void scrollToEnd(bool animated);
    // Lays the rows out now instead of on the next event-loop turn.
    void layoutNow();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int heightOf(int index) const;
    int estimate(const TranscriptItem &item) const;
    void relayout();

    QList<TranscriptItem> m_visible;
    qsizetype m_itemCount = -1; // of all items at the last update; -1 before the first
    QColor m_accent;
    bool m_live = false;
    bool m_follow = true;
    bool m_pendingEnd = false;
    int m_width = 0;
    QHash<QUuid, int> m_heights; // measured at m_width
    mutable QHash<QUuid, int> m_estimates; // guessed at m_width for rows never made
    QSet<QUuid> m_expanded;
    QHash<QUuid, TranscriptRow *> m_rows;
    QList<int> m_tops;
    QWidget *m_tail = nullptr;
    QVariantAnimation *m_scroll = nullptr;
    int m_scrollFrom = 0;
    bool m_laying = false;
};

} // namespace corvane
