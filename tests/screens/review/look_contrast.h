// How well a widget's text reads as the user sees it: drawn inside its whole window, the colour
// farthest from the commonest one (its background) against that background.
#pragma once

#include <QImage>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// The widgets under `root`, shown, whose text is in a colour that is not of the look they draw in: a
// colour kept from the look before a switch. Each is named by its class and object name.
inline std::vector<std::string> textsInAnotherLook(QWidget& root) {
    const auto coloursOf = [](Look look) {
        std::set<QRgb> colours;
        for (Tone tone : {Tone::text, Tone::secondary, Tone::tertiary, Tone::quaternaryFill, Tone::separator,
                          Tone::accent, Tone::textBackground, Tone::green, Tone::orange, Tone::red})
            colours.insert(Theme::color(tone, look).rgba());
        const QPalette palette = Theme::palette(look);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (int role = 0; role < QPalette::NColorRoles; ++role)
                colours.insert(palette.color(group, static_cast<QPalette::ColorRole>(role)).rgba());
        return colours;
    };
    const std::set<QRgb> light = coloursOf(Look::light), dark = coloursOf(Look::dark);
    std::vector<std::string> found;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.push_back(&root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible()) continue;
        const std::set<QRgb>& own = Theme::lookOf(*widget) == Look::dark ? dark : light;
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            if (!own.contains(widget->palette().color(QPalette::Active, role).rgba())) {
                found.push_back(std::string(widget->metaObject()->className()) + " " +
                                widget->objectName().toStdString());
                break;
            }
    }
    return found;
}

}  // namespace corvel::test
