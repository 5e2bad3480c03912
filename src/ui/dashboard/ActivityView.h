#pragma once

#include "ui/dashboard/DashboardLogic.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include "ui/dashboard/DashboardCards.h"

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextLayout;
class QToolButton;

namespace corvane {

class AppModel;
class DesktopServices;
class Picker;

// The shown log lines. A change that only drops lines at the front and adds lines at the end (the
// way the log grows) is passed on as such, so the view keeps its place and its open editor.
class LogListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void setEntries(const QList<LogEntry> &entries);
    const QList<LogEntry> &entries() const { return m_entries; }
    const LogEntry &entry(int row) const { return m_entries[row]; }

private:
    QList<LogEntry> m_entries;
};

// Draws one log line: time, level badge, project and the coloured key=value message (three lines
// at most); its editor is the same message as selectable text.
class LogRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int gap = 10;
    static constexpr int maxMessageLines = 3;

    explicit LogRowDelegate(QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The message's rectangle inside a row's rectangle.
    QRect messageRect(const QRect &row) const;
    // How many lines the message takes at `width` (at most three).
    int messageLines(const QString &message, int width) const;
    int rowHeight(int lines) const;
    const QFont &messageFont() const { return m_message; }
    // The badge's and the project's columns: 52 and 110 wide at the body size, wider at a larger
    // desktop font.
    int badgeWidth() const { return m_badgeWidth; }
    int projectWidth() const { return m_projectWidth; }
    // How many messages were parsed for their highlights so far.
    int messagesParsed() const { return m_parses; }

private:
    struct ParsedMessage
    {
        QList<Dashboard::TextRun> runs;
        QString plain;
    };
    // Each entry's message is parsed once: the rows repaint whenever anything under or over them
    // moves.
    const ParsedMessage &parsed(const LogEntry &entry) const;
    int linesOf(const ParsedMessage &message, int width) const;
    mutable QHash<QUuid, ParsedMessage> m_parsed;
    mutable int m_parses = 0;

    // The fonts and the columns at the desktop's font; again after a change of it.
    void fitType();
    QFont m_time, m_badge, m_project, m_message, m_messageBold;
    int m_timeWidth = 0;
    int m_badgeWidth = 0;
    int m_projectWidth = 0;
    // Lines of each entry's message at the width below: the list asks for row heights far more
    // often than lines arrive, and laying a message out is the costly part.
    mutable QHash<QUuid, int> m_lines;
    mutable int m_linesWidth = -1;
};

class LogListView : public QTreeView
{
    Q_OBJECT
public:
    using QTreeView::QTreeView;
    // The selected lines as text, one per line.
    QString selectedText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// The in-app log with level, project and text filters, a count and Follow.
class ActivityView : public QWidget
{
    Q_OBJECT
public:
    ActivityView(AppModel &model, DesktopServices &desktop, QWidget *parent = nullptr);

    const Dashboard::LogFilter &filter() const { return m_filter; }
    void setLevel(LogLevel level);
    void setProject(const QString &project);
    void setSearch(const QString &search);
    bool follow() const { return m_followOn; }
    void setFollow(bool on);
    void revealLogFolder();
    void refreshNow();

    LogListModel *listModel() const { return m_list; }
    LogListView *listView() const { return m_view; }
    QLabel *countLabel() const { return m_count; }
    QWidget *emptyState() const { return m_empty; }
    Picker *projectPicker() const { return m_projects; }
    QToolButton *followButton() const { return m_follow; }
    QToolButton *levelButton(LogLevel level) const;
    QLineEdit *searchField() const { return m_search; }
    QPushButton *logFilesButton() const { return m_logFiles; }
    // The row at the bottom edge of the visible list, or -1.
    int lastVisibleRow() const;

private:
    void refreshProjects();

    AppModel &m_model;
    DesktopServices &m_desktop;
    Dashboard::LogFilter m_filter;
    bool m_followOn = true;
    std::optional<QUuid> m_newest;
    RefreshSchedule *m_batch = new RefreshSchedule(this, [this] { refreshNow(); });
    std::function<void()> m_scheduleRefresh = [this] { m_batch->request(); };
    LogListModel *m_list;
    LogListView *m_view;
    QLabel *m_count;
    QWidget *m_empty;
    Picker *m_projects;
    QToolButton *m_follow;
    QButtonGroup *m_levels;
    QLineEdit *m_search;
    QPushButton *m_logFiles;
};

} // namespace corvane
