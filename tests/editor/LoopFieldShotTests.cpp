// Pictures of the loop field with 1, 4, 8 and 16 playing loops in each theme
// at window scales 0.68, 1 and 2, written to the shots folder (loop-field)
// (VESK_SHOTS_DIR overrides) for a person to look at; each is also checked
// for the selected rim's colour.
#include "LoopFieldTestSupport.h"
#include "UiScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vesk
{
namespace
{

juce::File shotsFolder()
{
    return test::shotsFolder("loop-field");
}

int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
           std::abs(a.getBlue() - b.getBlue());
}

TEST(LoopFieldShots, OneFourEightAndSixteenPlayingLoopsInEveryTheme)
{
    for (const int count : {1, 4, 8, 16})
    {
        test::ThreadedHost host;
        host.start();
        while (static_cast<int>((*host).getLoops().size()) < count)
            ASSERT_TRUE((*host).addEmptyLoop().ok);
        // Lengths from 0.3 s to 60 s, rates forwards and backwards, pans and
        // volumes spread on a spiral (the golden angle: no grid).
        for (int i = 0; i < count; ++i)
        {
            const VoiceHandle id = host.loop(static_cast<std::size_t>(i));
            LoopSettings s = (*host).currentSettings(id).value();
            s.loopLengthSeconds = std::min(60.0, 0.3 * std::pow(1.45, i));
            s.lengthChanged = true;
            s.playbackRate = i % 3 == 2 ? -1.0 : 1.0 + 0.25 * (i % 4);
            const double angle = 2.399963 * i;
            const double r = count == 1 ? 0.0 : 0.25 + 0.6 * (i + 1) / count;
            s.pan = 0.85 * r * std::cos(angle);
            s.volumeDb = volumeFromPosition(0.45 + 0.4 * r * std::sin(angle));
            (*host).control().setLoopSettings(id, s);
            ASSERT_EQ((*host).getEngine().transport(id, 2), EngineStatus::ok);
        }
        host.waitBlocks(40);
        for (const double scale : {0.68, 1.0, 2.0})
        {
            test::ManualClock clock;
            VeskEditorOptions options;
            UiScaleEnvironment environment;
            environment.forcedScale = juce::String(scale).toStdString();
            options.environment = environment;
            auto editor = test::makeEditor(*host, clock, options);
            LoopManager& field = editor->getLoopField();
            // A second of animation with fresh snapshots, for the trails.
            for (int tick = 0; tick < 120; ++tick)
            {
                if (tick % 2 == 0)
                {
                    host.waitBlocks(1);
                    field.tick();
                    clock.seconds += 1.0 / 60.0;
                    editor->tick();
                }
                for (const auto& circle : field.getLoops())
                    circle->advanceAnimation();
            }
            const VoiceHandle selected = host.loop(0);
            for (const int theme : {themeDark, themeLight, themeSmile})
            {
                editor->applyTheme(theme, false);
                const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
                const juce::File file = shotsFolder().getChildFile(
                    juce::String("field-") + themeName(theme) + "-" + juce::String(count) + "-x" +
                    juce::String(scale, 2) + ".png");
                file.deleteFile();
                juce::FileOutputStream out(file);
                ASSERT_TRUE(out.openedOk());
                ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));

                // The selected rim at 12 o'clock is stroked in the emphasised
                // colour (black over the blob in smile).
                const Loop& circle = *field.findLoop(selected);
                const juce::Point<int> rim =
                    (circle.rimPoint(0.0) + circle.getPosition().toFloat()).roundToInt();
                const juce::Colour expected =
                    theme == themeSmile ? juce::Colours::black : themePalette(theme).text;
                EXPECT_LT(colourDistance(shot.getPixelAt(rim.x, rim.y), expected), 60)
                    << themeName(theme) << " " << count << " loops at " << rim.toString();
            }
        }
        host.stop();
    }
}

} // namespace
} // namespace vesk
