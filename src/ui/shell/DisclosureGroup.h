#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

class QVBoxLayout;

namespace corvane {

// A disclosure button: a chevron that points right while closed and down while open, then the
// title. Checkable; a click or Space opens and closes it.
class DisclosureButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit DisclosureButton(const QString &title, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr int chevronSide = 10;
    static constexpr int gap = 6;

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_keyboardFocus = false;
};

// A titled section that folds away: a disclosure button, and the content under it while expanded.
// It starts collapsed; clicking the title (or Space on it) opens and closes it.
class DisclosureGroup : public QWidget
{
    Q_OBJECT

public:
    DisclosureGroup(const QString &title, const QFont &titleFont, QWidget *parent = nullptr);

    // Takes `content` (reparented) as what the section shows under its title.
    void setContent(QWidget *content);
    bool isExpanded() const;
    void setExpanded(bool expanded);
    DisclosureButton *header() const { return m_header; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void showExpanded(bool expanded);

    DisclosureButton *m_header;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
};

} // namespace corvane
