#pragma once

// Finds text that a laid-out view cuts: a label without word wrap whose text needs more width
// than it was given (an eliding label included), or a wrapped label given less height than its
// lines need at its width. Lay the view out at its real size (shown, events processed) first.

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace corvane::test {

// Runs the layout requests a change posted, and those their answers post, until none is left.
inline void settleLayouts()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// "<object name or class>: <text>" of each visible label under `root` whose text is cut.
inline QStringList cutTexts(const QWidget *root)
{
    QStringList cut;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->width() <= 0)
            continue;
        const bool short_ = label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                              : label->sizeHint().width() > label->width();
        if (short_)
            cut.append((label->objectName().isEmpty() ? QString::fromLatin1(label->metaObject()->className()) : label->objectName())
                       + QStringLiteral(": ") + label->text());
    }
    return cut;
}

} // namespace corvane::test
