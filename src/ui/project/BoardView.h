#pragma once

#include "model/Issue.h"
#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsContext.h"
#include "ui/project/ProjectLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/PageWidgets.h"

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace corvane {

class BoardView;
class ClippedRow;
class ElidedLabel;
class CrossFadeText;
class Orchestrator;
class Button;
class PillWidget;
class TextField;
class StatusDotWidget;
class TickingTextLabel;
class WorkingShimmerWidget;

// A column's card count on a capsule of the column's colour.
class CountCapsule : public QLabel
{
    Q_OBJECT
public:
    CountCapsule(const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
};

// Where a card would go in an empty column: a dashed outline.
class EmptySlot : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override;
};

// A folded column: its symbol, its count and its name reading down the strip.
class FoldedStrip : public QWidget
{
    Q_OBJECT
public:
    FoldedStrip(const QString &name, const QColor &color, QWidget *parent = nullptr);
    void setCount(qsizetype count);
    // As tall as the name needs to read whole down the strip, at the desktop's font.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override { return minimumSizeHint(); }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    static int nameTop();
    QString m_name;
    QColor m_color;
    qsizetype m_count = 0;
};

// A card's status badge (agent, parked, retry countdown, waiting or locked), updated in place.
class CardBadgeView : public QWidget
{
    Q_OBJECT
public:
    explicit CardBadgeView(QWidget *parent = nullptr);
    void setBadge(const CardBadge &badge);

private:
    StatusDotWidget *m_dot;
    QLabel *m_symbol;
    QLabel *m_text;
    TickingTextLabel *m_countdown;
    std::shared_ptr<QDateTime> m_due;
    QString m_shownSymbol;
    QColor m_shownColor;
};

// One issue's tile on the board: identifier, priority and badge, title, the live run block,
// linked waits and labels, all read from the orchestrator when refreshed.
class IssueCard : public QFrame
{
    Q_OBJECT
public:
    IssueCard(const Issue &issue, Orchestrator *orchestrator, QWidget *parent = nullptr);
    void setIssue(const Issue &issue);
    // Reads the orchestrator again and updates the card's widgets in place.
    void refresh();
    const Issue &issue() const { return m_issue; }
    bool hovering() const { return m_hovering; }
    // Takes the card off the board: at once, or when the drag it is the source of ends, since
    // the drag's own loop runs inside this card's mouse handler.
    void retire();
    bool dragging() const { return m_dragging; }

Q_SIGNALS:
    void clicked(const QString &issueId);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    Issue m_issue;
    QPointer<Orchestrator> m_orchestrator;
    QVBoxLayout *m_layout;
    QHBoxLayout *m_top;
    QPointer<QWidget> m_chip;
    QColor m_chipColor;
    QString m_chipIdentifier;
    QPointer<QWidget> m_glyph;
    std::optional<int> m_glyphPriority;
    CardBadgeView *m_badge;
    CrossFadeText *m_title;
    QWidget *m_run;
    WorkingShimmerWidget *m_shimmer;
    CrossFadeText *m_status;
    QLabel *m_turn;
    QLabel *m_tokens;
    TickingTextLabel *m_elapsed;
    std::shared_ptr<QDateTime> m_startedAt;
    ClippedRow *m_waits;
    QStringList m_shownWaits;
    ClippedRow *m_labels;
    QStringList m_shownLabels;
    bool m_running = false;
    bool m_hovering = false;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_retired = false;
};

// One board state: its header and its cards, and a drop target for dragged cards.
class BoardColumn : public QFrame
{
    Q_OBJECT
public:
    BoardColumn(const QString &name, BoardView *board, QWidget *parent = nullptr);
    const QString &name() const { return m_name; }
    void setCards(const QList<Issue> &cards, bool active, bool canEdit);
    qsizetype cardCount() const { return m_cardCount; }
    // Folded to a strip, or open at `width`.
    void setFolded(bool folded, int width);
    bool folded() const { return m_strip->isVisibleTo(this); }
    void setTargeted(bool targeted);
    bool targeted() const { return m_targeted; }
    IssueCard *card(const QString &issueId) const { return m_cards.value(issueId); }
    QList<IssueCard *> cards() const;
    QAbstractButton *addButton() const { return m_add; }

protected:
    void paintEvent(QPaintEvent *) override;
    void dragEnterEvent(QDragEnterEvent *) override;
    void dragMoveEvent(QDragMoveEvent *) override;
    void dragLeaveEvent(QDragLeaveEvent *) override;
    void dropEvent(QDropEvent *) override;

private:
    QString m_name;
    BoardView *m_board;
    QWidget *m_header;
    FoldedStrip *m_strip;
    QScrollArea *m_scroll;
    qsizetype m_cardCount = 0;
    QLabel *m_count;
    QLabel *m_bolt;
    QAbstractButton *m_add;
    QVBoxLayout *m_list;
    QWidget *m_empty;
    QLabel *m_emptyText;
    QHash<QString, IssueCard *> m_cards;
    bool m_targeted = false;
};

// The project's issues in one column per board state, with a filter, drag and drop between
// columns, the card menu and the sheets for a new issue and an issue's details.
class BoardView : public QWidget
{
    Q_OBJECT
public:
    BoardView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);
    Orchestrator *orchestrator() const { return m_orchestrator; }

    QStringList columnNames() const;
    BoardColumn *column(const QString &name) const { return m_columns.value(name); }
    IssueCard *card(const QString &issueId) const;
    TextField *filterField() const { return m_filter; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *newIssueButton() const { return m_newIssue; }
    QScrollArea *scrollArea() const { return m_scroll; }
    const std::optional<QString> &dropTarget() const { return m_dropTarget; }
    // The menu of a card, built from the orchestrator's state now; the caller owns it. The
    // workspace items join it once a worker has looked at the folder (its "complete" property).
    QMenu *contextMenu(const Issue &issue, QWidget *parent);
    // The sheet currently open (new issue or issue details), if any.
    QDialog *openSheet() const { return m_sheet; }

    // Drag and drop, as the columns report it.
    void dragEntered(const QString &column);
    void dragLeft(const QString &column);
    // Whether the drop was accepted.
    bool dropped(const QString &column, const QStringList &items);

    void showNewIssue(const QString &state);
    void showIssue(const QString &issueId);
    // Opens a folded column and keeps it open.
    void unfold(const QString &column);

Q_SIGNALS:
    void sheetOpened(QDialog *sheet);
    void contextMenuOpened(QMenu *menu);
    void contextMenuCompleted(QMenu *menu);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    // Adds one item (with the separator it starts with) before `before` or at the end; the
    // first action it added.
    QAction *addMenuItem(QMenu *menu, IssueMenuItem item, const Issue &issue, const QString &folder, bool separatorFirst,
                         QAction *before);
    void refresh();
    void fitColumns();
    void updateTargets();
    void watchRunningEntries();

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    TextField *m_filter;
    QLabel *m_count;
    ElidedLabel *m_active;
    PillWidget *m_requires;
    QHBoxLayout *m_headerRow;
    Button *m_newIssue;
    QShortcut *m_newIssueShortcut;
    QScrollArea *m_scroll;
    QWidget *m_noColumns;
    QHBoxLayout *m_row;
    QHash<QString, BoardColumn *> m_columns;
    QStringList m_order;
    std::optional<QString> m_dropTarget;
    QPointer<QDialog> m_sheet;
    QList<QMetaObject::Connection> m_entryConnections;
    QSet<QString> m_unfolded;
};

} // namespace corvane
