#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class WelcomeBadge;

// The tools the application relies on, whether each answered, and the credential hint.
class SystemCheckCard : public QWidget
{
    Q_OBJECT
public:
    explicit SystemCheckCard(AppModel &model, QWidget *parent = nullptr);
    void refresh();
    QWidget *progressIndicator() const { return m_progress; }
    QToolButton *recheckButton() const { return m_recheck; }
    // One "title|detail|optional|status symbol" line per row shown.
    QStringList rows() const;
    QWidget *credentialRow() const { return m_credential; }
    QPushButton *settingsButton() const { return m_settings; }

Q_SIGNALS:
    void settingsRequested();

private:
    AppModel &m_model;
    QWidget *m_progress;
    QToolButton *m_recheck;
    QVBoxLayout *m_rows;
    QList<QWidget *> m_rowWidgets;
    QStringList m_rowTexts;
    QWidget *m_credential;
    QPushButton *m_settings;
};

// What Mission Control shows below its header while no local project exists.
class WelcomeView : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomeView(AppModel &model, QWidget *parent = nullptr);
    QPushButton *addProjectButton() const { return m_addProject; }
    SystemCheckCard *systemCheck() const { return m_check; }
    // The logo breathes only while the page is shown.
    bool badgeBreathing() const;

private:
    WelcomeBadge *m_badge;
    QPushButton *m_addProject;
    SystemCheckCard *m_check;
};

} // namespace corvane
