/*
 * Declares the workspace page and the card it shows for one workspace. The page holds the last
 * list of summaries and a hash that finds a card by its key. Its public getters only read this
 * state; reload() and the two remove methods are the ways in that act, and loadFinished() is the
 * signal out. The card is mostly labels and tool buttons, with read access for callers, and the
 * page reaches its private widgets as a friend.
 */
#pragma once

#include "orchestrator/WorkspaceSummary.h"
#include "ui/shell/PageWidgets.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QDialog;
class QLabel;

class QProgressBar;
class QAbstractButton;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace corvane {

class AppModel;
class ElidedLabel;
class DesktopServices;
class Orchestrator;
class WorkspaceCard;

// The project's workspace folders as cards, with reveal, terminal, editor and remove.
class WorkspacesView : public QWidget
{
    Q_OBJECT
public:
    WorkspacesView(Orchestrator &orchestrator, AppModel *model, DesktopServices &desktop, QWidget *parent = nullptr);
    ~WorkspacesView() override;
    Orchestrator *orchestrator() const;

    // Lists the workspaces again; the cards shown stay until the answer replaces them.
    void reload();
    // The remove button's action, after the confirmation.
    void remove(const WorkspaceSummary &summary);
    void requestRemove(const WorkspaceSummary &summary);

    // The reference is to the page's own list, so copy it if it must outlast a change of the list.
    const QList<WorkspaceSummary> &items() const { return m_items; }
    bool loaded() const { return m_loaded; }
    QString notice() const;
    QString headerText() const;
    // An unknown key gives a null pointer, since QHash::value returns a default value when it
    // finds nothing.
    WorkspaceCard *card(const QString &key) const { return m_cards.value(key); }
    QWidget *emptyState() const { return m_empty; }
    QProgressBar *progress() const { return m_progress; }
    // The removal confirmation while it is open.
    QDialog *confirmation() const { return m_confirm; }

Q_SIGNALS:
    void loadFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void openTerminal(const QString &key);

    Orchestrator &m_orchestrator;
    // A QPointer turns null when its object is destroyed, which the reference above cannot show.
    QPointer<Orchestrator> m_guard;
    AppModel *m_model;
    DesktopServices &m_desktop;
    QList<WorkspaceSummary> m_items;
    QHash<QString, bool> m_hasFiles;
    bool m_loaded = false;
    bool m_loadedOnce = false;
    QLabel *m_headerIcon;
    ElidedLabel *m_header;
    QPushButton *m_reveal;
    QLabel *m_roleNote;
    QLabel *m_noticeIcon;
    QLabel *m_notice;
    QStackedWidget *m_content;
    QProgressBar *m_progress;
    QWidget *m_empty;
    AdaptiveGrid *m_grid;
    QHash<QString, WorkspaceCard *> m_cards;
    // Becomes null by itself once the dialog is destroyed, so confirmation() never hands out a
    // dead dialog.
    QPointer<QDialog> m_confirm;
    RefreshSchedule *m_refresh;
};

// One workspace: its key, branch, save state, age and actions.
class WorkspaceCard : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceCard(QWidget *parent = nullptr);
    QAbstractButton *button(const QString &name) const;
    QString placeLabel() const;
    bool showsLive() const;
    QString branchText() const;
    QString savedText() const;

private:
    friend class WorkspacesView;
    QLabel *m_keyIcon;
    ElidedLabel *m_key;
    QWidget *m_live;
    QLabel *m_branchIcon;
    ElidedLabel *m_branch;
    QLabel *m_savedIcon;
    QLabel *m_saved;
    QLabel *m_modified;
    QLabel *m_placeIcon;
    QLabel *m_place;
    QToolButton *m_reveal;
    QToolButton *m_terminal;
    QToolButton *m_editor;
    QToolButton *m_remove;
};

} // namespace corvane
