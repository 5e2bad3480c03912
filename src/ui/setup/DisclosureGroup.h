#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace corvane {

// A titled section that folds away: a chevron and the title on one line, the content under it
// while expanded. It starts collapsed; clicking the title (or Space on it) opens and closes it.
class DisclosureGroup : public QWidget
{
    Q_OBJECT

public:
    DisclosureGroup(const QString &title, const QFont &titleFont, QWidget *parent = nullptr);

    // Takes `content` (reparented) as what the section shows under its title.
    void setContent(QWidget *content);
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QToolButton *header() const { return m_header; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void showExpanded(bool expanded);

    QToolButton *m_header;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

} // namespace corvane
