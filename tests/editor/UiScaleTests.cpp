// The window scale algorithm with the display and environment as inputs.
#include "UiScale.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

// Builds display info for the given work area with a default scale of 1 and 96 dpi; every case
// here uses the same first and last fields.
UiDisplayInfo displayOf(int width, int height, double scale = 1.0, double dpi = 96.0)
{
    return UiDisplayInfo{true, scale, dpi, width, height, 1.0};
}

TEST(UiScale, AreaFitTable)
{
    struct Case
    {
        UiDisplayInfo display;
        double areaFit;
        int width, height;
    };
    // Width and height are the 840 × 760 base multiplied by areaFit and rounded to the nearest
    // pixel; for example 0.68 gives 571.2 → 571 and 516.8 → 517, and 1040/1205 ≈ 0.8631 gives 725
    // × 656.
    const Case cases[] = {
        // A short work area takes the fixed small scale.
        {displayOf(1366, 728), 0.68, 571, 517},
        // A 4K area is capped at 1, whatever the display's own scale.
        {displayOf(3840, 2160), 1.0, 840, 760},
        {displayOf(3840, 2160, 2.0, 192.0), 1.0, 840, 760},
        // min(1.232, 2.057, 0.863, 1.0)
        {displayOf(1920, 1040), 1040.0 / 1205.0, 725, 656},
        // A tiny area is clamped to 0.5.
        {displayOf(500, 800), 0.5, 420, 380},
        // No main display: 1.
        {UiDisplayInfo{}, 1.0, 840, 760},
    };
    for (const auto& c : cases)
    {
        const UiScale scale = computeUiScale(c.display, {}, false);
        EXPECT_NEAR(scale.areaFitScale, c.areaFit, 1e-9)
            << c.display.userWidth << "x" << c.display.userHeight;
        // Without a forced scale, the final scale is the area-fit scale unchanged.
        EXPECT_DOUBLE_EQ(scale.finalScale, scale.areaFitScale);
        EXPECT_EQ(scale.width, c.width) << c.display.userWidth << "x" << c.display.userHeight;
        EXPECT_EQ(scale.height, c.height) << c.display.userWidth << "x" << c.display.userHeight;
        EXPECT_FALSE(scale.forcedScale.has_value());
    }
    // The text scale is checked separately at the two small scales: 0.84 at an area fit of 0.68
    // and 0.75 at 0.5.
    EXPECT_NEAR(computeUiScale(displayOf(1366, 728), {}, false).textScale, 0.84, 1e-12);
    EXPECT_NEAR(computeUiScale(displayOf(500, 800), {}, false).textScale, 0.75, 1e-12);
}

TEST(UiScale, ForcedScaleParsesStrictlyAndClamps)
{
    struct Case
    {
        const char* text;
        std::optional<double> forced;
    };
    // Values above 2 clamp to 2 and values below 0.25 clamp to 0.25; trailing spaces are accepted
    // but leading ones are not; zero, negatives, trailing letters, empty text, nan and inf are all
    // rejected.
    const Case cases[] = {
        {"3", 2.0},
        {"1.5", 1.5},
        {"0.1", 0.25},
        {"1.25  ", 1.25},
        {"abc", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"1.2x", std::nullopt},
        {"", std::nullopt},
        {" 1.5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& c : cases)
    {
        UiScaleEnvironment environment;
        environment.forcedScale = c.text;
        const UiScale scale = computeUiScale(displayOf(1366, 728), environment, false);
        EXPECT_EQ(scale.forcedScale, c.forced) << "'" << c.text << "'";
        // A rejected value leaves the area-fit scale of 0.68 for the 1366×728 display as the final
        // scale.
        EXPECT_DOUBLE_EQ(scale.finalScale, c.forced.value_or(0.68)) << "'" << c.text << "'";
    }
    UiScaleEnvironment three;
    three.forcedScale = "3";
    const UiScale big = computeUiScale(displayOf(1366, 728), three, false);
    // "3" clamps to 2, doubling the 840 × 760 base to 1680 × 1520, and the text scale is 1.0.
    EXPECT_EQ(big.width, 1680);
    EXPECT_EQ(big.height, 1520);
    EXPECT_DOUBLE_EQ(big.textScale, 1.0);
}

TEST(UiScale, WindowSizeAndHiddenControlsOnlyStandAlone)
{
    UiScaleEnvironment environment;
    environment.windowWidth = "1000";
    environment.windowHeight = "600 ";
    environment.hideControls = "1";

    // Hosted, the window-size and hide-controls settings are ignored, so a 4K area gives the 840 ×
    // 760 size at scale 1.
    const UiScale hosted = computeUiScale(displayOf(3840, 2160), environment, false);
    EXPECT_EQ(hosted.width, 840);
    EXPECT_EQ(hosted.height, 760);
    EXPECT_FALSE(hosted.controlsHidden);

    const UiScale standalone = computeUiScale(displayOf(3840, 2160), environment, true);
    EXPECT_EQ(standalone.width, 1000);
    EXPECT_EQ(standalone.height, 600);
    EXPECT_TRUE(standalone.controlsHidden);

    // Each dimension is replaced separately; invalid values are ignored, and
    // only exactly "1" hides the controls.
    UiScaleEnvironment partial;
    // Width "0" is invalid and falls back to 840, height "500" is used, and "true" is not "1", so
    // the controls stay visible.
    partial.windowWidth = "0";
    partial.windowHeight = "500";
    partial.hideControls = "true";
    const UiScale mixed = computeUiScale(displayOf(3840, 2160), partial, true);
    EXPECT_EQ(mixed.width, 840);
    EXPECT_EQ(mixed.height, 500);
    EXPECT_FALSE(mixed.controlsHidden);
}

} // namespace
} // namespace vesk
