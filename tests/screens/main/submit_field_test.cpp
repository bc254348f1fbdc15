// The search field: drawn in the look the application has now, also after the look changes while
// the field is shown.
#include "screens/main/submit_field.h"

#include <gtest/gtest.h>

#include "screens/kit/theme.h"
#include "screens/review/harness.h"

namespace corvel {
namespace {

TEST(SubmitFieldTest, TakesTheNewLookWhenTheApplicationChangesIt) {
    Theme::applyLook(Look::light);
    QWidget window;
    auto* field = new SubmitField(QStringLiteral("Search"), &window);
    window.show();
    test::drain();
    const auto background = [](Look look) { return Theme::color(Tone::textBackground, look).name(QColor::HexArgb); };
    EXPECT_TRUE(field->styleSheet().contains(background(Look::light)));
    for (const Look look : {Look::dark, Look::light, Look::dark}) {
        Theme::applyLook(look);
        test::drain();
        EXPECT_TRUE(field->styleSheet().contains(background(look))) << field->styleSheet().toStdString();
    }
    Theme::applyLook(Look::light);
}

}  // namespace
}  // namespace corvel
