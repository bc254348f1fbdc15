/*
 * Draws buttons into images and checks that the title stands out from the fill in the light and
 * the dark look. The measure is titleContrast, and 4.5 is the WCAG minimum for text of normal
 * size. The look is shared by the program, so it is set before the buttons are made.
 */
#include "screens/main/push_buttons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "../review/harness.h"
#include "screens/kit/theme.h"

namespace corvel {
namespace {

// The title's contrast with the fill, as drawn: inside the frame, the commonest colour is the fill
// and the colour farthest from it the title's.
double titleContrast(PushButton& button) {
    // Trimming 6 pixels from each side keeps the frame's colours out of the count, where they
    // could pass for the title's.
    const QImage image = test::render(button).copy(button.rect().adjusted(6, 6, -6, -6));
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb fill = counts.begin()->first;
    for (const auto& [colour, count] : counts)
        if (count > counts[fill]) fill = colour;
    // Equal colours have a contrast of 1, so a title that cannot be told from its fill gives 1 and
    // fails.
    double best = 1;
    for (const auto& [colour, count] : counts) best = std::max(best, Theme::contrast(QColor(colour), QColor(fill)));
    return best;
}

TEST(PushButtons, AFilledButtonsTitleReadsInBothLooks) {
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        Theme::applyLook(look);
        PushButton button(QStringLiteral("Add All to Queue"), PushButton::Role::prominent, true);
        button.resize(160, 30);
        EXPECT_GE(titleContrast(button), 4.5);
        PushButton standard(QStringLiteral("Add All to Queue"), PushButton::Role::standard, true);
        standard.resize(160, 30);
        EXPECT_GE(titleContrast(standard), 4.5) << "the standard button, as a check of the measure";
        PushButton destructive(QStringLiteral("Cancel"), PushButton::Role::destructive, false);
        destructive.resize(160, 30);
        EXPECT_GE(titleContrast(destructive), 4.5) << "a destructive button's red title";
    }
    // The look outlives this case, so it is put back to light.
    Theme::applyLook(Look::light);
}

}  // namespace
}  // namespace corvel
