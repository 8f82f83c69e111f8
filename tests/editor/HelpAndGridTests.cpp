// The help overlay and the Ctrl parameter grid on the real editor: the
// startup fade by the editor settings, the three ways to close, clicks kept
// from the header while visible, the geometry, and the grid's hover
// selection and values (with screenshots under /work/shots/param-strip).
#include "EditorSettings.h"
#include "EditorTestSupport.h"
#include "ParamIndex.h"
#include "ParameterStrip.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

void saveShot(juce::Component& editor, const char* name)
{
    const juce::File folder("/work/shots/param-strip");
    if (!folder.createDirectory())
        return;
    const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    const juce::File file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}

class Overlays : public ::testing::Test
{
protected:
    std::unique_ptr<VeskEditor> open(bool ctrl = false)
    {
        VeskEditorOptions options;
        options.windowHasFocus = [] { return true; };
        options.modifiers = [this] {
            return ctrlDown ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)
                            : juce::ModifierKeys();
        };
        ctrlDown = ctrl;
        auto editor = test::makeEditor(*harness, clock, options);
        test::showOnDesktop(*editor);
        return editor;
    }

    /// Ticks until the help's fade has settled.
    static void settle(VeskEditor& editor, test::ManualClock& clock)
    {
        for (int i = 0; i < 20; ++i)
        {
            clock.seconds += 1.0 / 60.0;
            editor.tick();
        }
    }

    test::ProcessorHarness harness;
    test::ManualClock clock;
    bool ctrlDown = false;
};

TEST_F(Overlays, HelpOpensOnStartupWhileTheSettingAsksAndEveryCloseRemembersIt)
{
    struct Close
    {
        const char* how;
        std::function<void(VeskEditor&)> close;
    };
    const Close closes[] = {
        {"H", [](VeskEditor& e) { e.keyPressed(juce::KeyPress('h', {}, 'h')); }},
        {"close box",
         [](VeskEditor& e)
         {
             const auto box = HelpOverlay::layout(e.getLocalBounds(), 1.0f, 1.0f).closeBox;
             test::clickAt(e, box.getCentre().toInt());
         }},
        {"click outside",
         [](VeskEditor& e) {
             test::clickAt(e, {30, 400});
         }},
    };
    for (const Close& c : closes)
    {
        editorSettingsFile().deleteFile(); // no setting: show on startup
        auto editor = open();
        EXPECT_FALSE(editor->isHelpVisible()) << "not before the startup step";
        editor->runStartupStep();
        EXPECT_TRUE(editor->isHelpVisible());
        settle(*editor, clock);
        EXPECT_FLOAT_EQ(editor->getHelpAlpha(), 1.0f);
        if (std::string(c.how) == "H")
            saveShot(*editor, "help-overlay.png");
        c.close(*editor);
        EXPECT_FALSE(editor->isHelpVisible()) << c.how;
        EXPECT_FALSE(readShowHelpOnStartupSetting()) << c.how;

        auto next = open();
        next->runStartupStep();
        EXPECT_FALSE(next->isHelpVisible())
            << "the next window opens without help (" << c.how << ")";
    }
}

TEST_F(Overlays, HelpKeepsClicksInsideItsPanelAndFromTheHeaderButtons)
{
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    auto editor = open();
    editor->runStartupStep();
    EXPECT_FALSE(editor->isHelpVisible());
    editor->keyPressed(juce::KeyPress('H', {}, 'H'));
    settle(*editor, clock);
    ASSERT_TRUE(editor->isHelpVisible());
    EXPECT_FALSE(readShowHelpOnStartupSetting()) << "\"H\" does not change the setting";

    // A click inside the panel (not the close box) does nothing.
    const auto geometry = HelpOverlay::layout(editor->getLocalBounds(), 1.0f, 1.0f);
    EXPECT_TRUE(editor->overlayTakesMouseDown(geometry.panel.getCentre()));
    EXPECT_TRUE(editor->isHelpVisible());

    // A header button only closes the help.
    const int theme = editor->getThemeIndex();
    test::clickButton(*editor, "theme-toggle");
    EXPECT_FALSE(editor->isHelpVisible());
    EXPECT_EQ(editor->getThemeIndex(), theme) << "the click was the help's";
    test::clickButton(*editor, "theme-toggle");
    EXPECT_NE(editor->getThemeIndex(), theme) << "the next click reaches the button";
    EXPECT_FALSE(editor->overlayTakesMouseDown({300.0f, 300.0f})) << "hidden help takes nothing";
}

TEST_F(Overlays, AnLfoReadsOutInThreeFooterLines)
{
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    auto editor = open();
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_EQ(strip.selectedParam(), ParamIndex::volume);
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('l', {}, 'l')));
    const juce::StringArray lines = juce::StringArray::fromLines(strip.readoutText());
    ASSERT_EQ(lines.size(), 3) << strip.readoutText();
    EXPECT_EQ(lines[0], "[-3.6dB, 3.6dB]");
    EXPECT_TRUE(lines[1].endsWith(" sec"));
    EXPECT_TRUE(lines[2].startsWith("Volume: ")) << lines[2];
    editor->tick();
    saveShot(*editor, "lfo-readout.png");
}

TEST(HelpGeometry, PanelCloseBoxFontsAndRowsThatFit)
{
    const auto g = HelpOverlay::layout({0, 0, 840, 760}, 1.0f, 1.0f);
    EXPECT_EQ(g.panel, juce::Rectangle<float>(80.0f, 120.0f, 680.0f, 520.0f));
    EXPECT_EQ(g.closeBox,
              juce::Rectangle<float>(840.0f - 80.0f - 10.0f - 24.0f, 130.0f, 24.0f, 24.0f));
    EXPECT_FLOAT_EQ(g.titleSize, 30.0f);
    EXPECT_EQ(g.rowHeight, 26);

    const auto small = HelpOverlay::layout({0, 0, 400, 300}, 0.5f, 0.7f);
    EXPECT_EQ(small.panel, juce::Rectangle<float>(80.0f, 120.0f, 240.0f, 60.0f));
    EXPECT_EQ(small.closeBox.getWidth(), 16.0f) << "never below 16";
    EXPECT_EQ(small.rowHeight, 19) << "round(26 x 0.72)";
    EXPECT_FLOAT_EQ(small.rowFontSize, std::max(9.0f, 24.0f * 0.7f * 0.72f));
}

TEST(HelpGeometry, AShortPanelDrawsOnlyTheRowsThatFitFromTheTop)
{
    // 840 x 420: a panel of 180 pixels leaves 148 - 60 - 10 = 78 for rows
    // of 26: three rows ("N", "CLICK+DRAG O", "CLICK PERIMETER O").
    HelpOverlay help(nullptr);
    help.show();
    while (help.advance(false))
    {
    }
    const auto geometry = HelpOverlay::layout({0, 0, 840, 420}, 1.0f, 1.0f);
    juce::Image image(juce::Image::ARGB, 840, 420, true);
    juce::Graphics g(image);
    const ThemePalette& palette = themePalette(themeDark);
    help.paint(
        g, geometry, palette, [](float size) { return juce::Font(size); }, {}, 16.0f);
    const auto rowInk = [&](int row)
    {
        const int top = 120 + 16 + 60 + 10 + row * 26;
        int ink = 0;
        for (int y = top; y < top + 26 && y < 296; ++y) // above the outline at 300
            for (int x = 100; x < 420; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                    ++ink;
        return ink;
    };
    EXPECT_GT(rowInk(0), 0);
    EXPECT_GT(rowInk(2), 0);
    EXPECT_EQ(rowInk(3), 0) << "the fourth row does not fit";
}

TEST(ParameterGridLayout, BoardSizesFromTheWindow)
{
    const auto big = ParameterGrid::layout({0, 0, 840, 760});
    EXPECT_FLOAT_EQ(big.gap, 10.0f);
    EXPECT_NEAR(big.tileSide, 109.0f, 1e-4);
    EXPECT_NEAR(big.tiles[0].getX(), 68.0f, 1e-4);
    EXPECT_NEAR(big.tiles[0].getY(), 28.0f, 1e-4);
    EXPECT_NEAR(big.tiles[35].getRight() - big.tiles[0].getX(), 704.0f, 1e-3);

    const auto small = ParameterGrid::layout({0, 0, 400, 300});
    EXPECT_NEAR(small.gap, 3.904f, 1e-4);
    EXPECT_NEAR(small.tileSide, 37.41333f, 1e-3);
    EXPECT_TRUE(ParameterGrid::layout({0, 0, 1, 300}).panel.isEmpty());
}

TEST_F(Overlays, CtrlShowsTheGridWhoseHoverSelectsAvailableTilesShowingTheirValues)
{
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    auto editor = open();
    editor->tick();
    EXPECT_FALSE(editor->isParameterGridVisible());
    ctrlDown = true;
    editor->tick();
    ASSERT_TRUE(editor->isParameterGridVisible());

    // Loop page: hover over "Rate" (row 1, third tile).
    const auto& layout = editor->getParameterGrid().getLayout();
    const auto moveTo = [&](int tile)
    {
        const auto centre = layout.tiles[static_cast<std::size_t>(tile)].getCentre();
        editor->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, centre,
                                            juce::ModifierKeys(juce::ModifierKeys::ctrlModifier),
                                            0.0f, 0.0f, juce::Time::currentTimeMillis());
        editor->tick();
    };
    moveTo(2);
    EXPECT_EQ(editor->getParameterGrid().getHoverTile(), 2);
    EXPECT_EQ(editor->getParameterStrip().selectedParam(), ParamIndex::rate);
    EXPECT_TRUE(editor->overlayTakesMouseDown({300.0f, 300.0f})) << "the grid takes clicks";
    saveShot(*editor, "parameter-grid-loop.png");

    // Global page: Length BPM is unavailable while unquantized.
    ctrlDown = false;
    editor->tick();
    EXPECT_FALSE(editor->isParameterGridVisible());
    EXPECT_EQ(editor->getParameterGrid().getHoverTile(), ParameterGrid::none);
    editor->selectLoop(std::nullopt);
    ctrlDown = true;
    editor->tick();
    moveTo(2);
    EXPECT_EQ(editor->getParameterStrip().selectedParam(), ParamIndex::preset)
        << "Length BPM is not selectable while unquantized";
    moveTo(7);
    EXPECT_EQ(editor->getParameterStrip().selectedParam(), ParamIndex::input);
    EXPECT_EQ(editor->getParameterStrip().valueText(ParamIndex::input), "-6.0dB");
    saveShot(*editor, "parameter-grid-global.png");

    // The help hides the grid.
    editor->showHelp();
    editor->tick();
    EXPECT_FALSE(editor->isParameterGridVisible());
}

} // namespace
} // namespace vesk
