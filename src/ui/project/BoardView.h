#pragma once

#include "model/Issue.h"
#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/PageWidgets.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class BoardView;
class ClippedRow;
class ElidedLabel;
class CrossFadeText;
class Orchestrator;

// One issue's tile on the board: identifier, priority and badge, title, the live run block,
// linked waits and labels, all read from the orchestrator when refreshed.
class IssueCard : public QFrame
{
    Q_OBJECT
public:
    IssueCard(const Issue &issue, Orchestrator *orchestrator, QWidget *parent = nullptr);
    void setIssue(const Issue &issue);
    // Reads the orchestrator again; the card's widgets are built anew only when what they show changed.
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
    void rebuild();
    QWidget *badgeWidget();

    Issue m_issue;
    QPointer<Orchestrator> m_orchestrator;
    QVBoxLayout *m_layout;
    QString m_shown; // a digest of what the widgets show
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
    void setTargeted(bool targeted);
    bool targeted() const { return m_targeted; }
    IssueCard *card(const QString &issueId) const { return m_cards.value(issueId); }
    QList<IssueCard *> cards() const;
    QPushButton *addButton() const { return m_add; }

protected:
    void paintEvent(QPaintEvent *) override;
    void dragEnterEvent(QDragEnterEvent *) override;
    void dragMoveEvent(QDragMoveEvent *) override;
    void dragLeaveEvent(QDragLeaveEvent *) override;
    void dropEvent(QDropEvent *) override;

private:
    QString m_name;
    BoardView *m_board;
    QLabel *m_count;
    QLabel *m_bolt;
    QPushButton *m_add;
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
    QLineEdit *filterField() const { return m_filter; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *newIssueButton() const { return m_newIssue; }
    QScrollArea *scrollArea() const { return m_scroll; }
    const std::optional<QString> &dropTarget() const { return m_dropTarget; }
    // The menu of a card, built from the orchestrator's state now; the caller owns it.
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

Q_SIGNALS:
    void sheetOpened(QDialog *sheet);

private:
    void refresh();
    void updateTargets();
    void watchRunningEntries();

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    QLineEdit *m_filter;
    QLabel *m_count;
    ElidedLabel *m_active;
    QWidget *m_requires = nullptr;
    QHBoxLayout *m_headerRow;
    QPushButton *m_newIssue;
    QScrollArea *m_scroll;
    QHBoxLayout *m_row;
    QHash<QString, BoardColumn *> m_columns;
    QStringList m_order;
    std::optional<QString> m_dropTarget;
    QPointer<QDialog> m_sheet;
    QList<QMetaObject::Connection> m_entryConnections;
};

} // namespace corvane
