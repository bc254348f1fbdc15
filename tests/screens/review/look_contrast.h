// How well a widget's text reads as the user sees it: drawn inside its whole window, the colour
// farthest from the commonest one (its background) against that background.
#pragma once

#include <QImage>
#include <QWidget>
#include <map>

#include "screens/kit/theme.h"
#include "screens/review/harness.h"

namespace corvel::test {

inline double textContrast(QWidget& widget) {
    QWidget* window = widget.window();
    const QImage whole = render(*window);
    const QImage image = whole.copy(QRect(widget.mapTo(window, QPoint(0, 0)), widget.size()));
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty()) return 0;
    QRgb background = counts.begin()->first;
    for (const auto& [colour, count] : counts)
        if (count > counts[background]) background = colour;
    double best = 1;
    for (const auto& [colour, count] : counts)
        best = std::max(best, Theme::contrast(QColor(colour), QColor(background)));
    return best;
}

}  // namespace corvel::test
