#pragma once

#include "ui/shell/Theme.h"

#include <QHash>
#include <QImage>
#include <QRect>

#include <algorithm>

namespace corvane::test {

// The contrast of the text in `area` of `picture` (one run of one colour, as a view draws it): its
// ink is the pixel that differs most from the commonest colour there, what the text is drawn on.
inline double textContrast(const QImage &picture, const QRect &area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Theme::contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

} // namespace corvane::test
