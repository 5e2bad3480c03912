#pragma once

#include <QObject>
#include <QString>

class QScrollArea;

namespace corvane {

class AppModel;
class Animation;

// Brings the section another screen asked for (`AppModel::workflowAnchor`, the object name of a
// widget inside the scroll area) to the top of the area: the anchor is taken at once, and the
// scroll follows a moment later, so the page switch that came with the request settles first.
// An anchor set while the area is hidden waits until it comes on screen.
class AnchorScroll : public QObject
{
    Q_OBJECT
public:
    static constexpr int delayMs = 150;

    AnchorScroll(AppModel *model, QScrollArea *scroll);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void take();
    void scrollTo(const QString &anchor);

    AppModel *m_model;
    QScrollArea *m_scroll;
    Animation *m_animation;
};

} // namespace corvane
