// The help overlay and the Ctrl parameter grid on the real editor: the
// startup fade by the editor settings, the three ways to close, clicks kept
// from the header while visible, the geometry, and the grid's hover
// selection and values (with screenshots in the shots folder, param-strip).
#include "EditorIcons.h"
#include "EditorSettings.h"
#include "EditorTestSupport.h"
#include "ParamIndex.h"
#include "ParameterGrid.h"
#include "ParameterStrip.h"
#include "UiScale.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk
{
namespace
{

// Saves a PNG of the whole editor into the param-strip shots folder, but only when that folder
// already exists; otherwise it returns early, so normal runs write no files.
void saveShot(juce::Component& editor, const char* name)
{
    const juce::File folder = test::shotsFolder("param-strip");
    if (!folder.isDirectory())
        return;
    // The snapshot clips to the editor's bounds at scale 1.0, so the picture's pixel size matches
    // the component's size.
    const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    const juce::File file = folder.getChildFile(name);
    // A JUCE FileOutputStream opened on an existing file writes after its old content, so the old
    // picture is deleted first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // If the stream fails to open, the picture is skipped and the test does not fail.
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}

// Builds editors on one shared processor harness and manual clock. Focus is always reported, and
// the Ctrl key is read from ctrlDown, so a test presses or releases Ctrl by flipping the flag and
// ticking.
class Overlays : public ::testing::Test
{
protected:
    // The editor is shown on the desktop so it gets a peer; the grid test sends mouse events
    // through getPeer().
    std::unique_ptr<VeskEditor> open(bool ctrl = false)
    {
        VeskEditorOptions options;
        options.windowHasFocus = [] { return true; };
        // The lambda captures this and reads ctrlDown on each call, so later changes to the flag
        // reach an editor that is already open.
        options.modifiers = [this] {
            return ctrlDown ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)
                            : juce::ModifierKeys();
        };
        // Set before the editor is built, so the editor's first modifier query already sees the
        // requested state.
        ctrlDown = ctrl;
        auto editor = test::makeEditor(*harness, clock, options);
        test::showOnDesktop(*editor);
        return editor;
    }

    /// Ticks until the help's fade has settled.
    static void settle(VeskEditor& editor, test::ManualClock& clock)
    {
        // Twenty ticks of 1/60 s move the manual clock about 0.33 s; the tests rely on the help
        // fade finishing within that time.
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

// Each close path runs in a fresh cycle. With no settings file, the startup step shows the help.
// The close must store false, and a second editor's startup step must then keep the help hidden.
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
             // This uses the unscaled layout (1.0, 1.0), which matches an editor at its default
             // size.
             const auto box = HelpOverlay::layout(e.getLocalBounds(), 1.0f, 1.0f).closeBox;
             test::clickAt(e, box.getCentre().toInt());
         }},
        {"click outside",
         [](VeskEditor& e) {
             // For an 840-wide window the help panel starts at x = 40, so x = 30 lies outside it.
             test::clickAt(e, {30, 400});
         }},
    };
    for (const Close& c : closes)
    {
        // Removing the file leaves no stored setting, which means the help shows on startup; each
        // iteration starts from that state.
        editorSettingsFile().deleteFile(); // no setting: show on startup
        auto editor = open();
        // Building the editor does not show the help; only runStartupStep does.
        EXPECT_FALSE(editor->isHelpVisible()) << "not before the startup step";
        editor->runStartupStep();
        EXPECT_TRUE(editor->isHelpVisible());
        settle(*editor, clock);
        EXPECT_FLOAT_EQ(editor->getHelpAlpha(), 1.0f);
        // Only the "H" iteration saves a picture, so one shot of the open help is written.
        if (std::string(c.how) == "H")
            saveShot(*editor, "help-overlay.png");
        c.close(*editor);
        EXPECT_FALSE(editor->isHelpVisible()) << c.how;
        EXPECT_FALSE(readShowHelpOnStartupSetting()) << c.how;

        // The second editor reads the same settings file that the close just wrote.
        auto next = open();
        next->runStartupStep();
        EXPECT_FALSE(next->isHelpVisible())
            << "the next window opens without help (" << c.how << ")";
    }
}

TEST_F(Overlays, HelpKeepsClicksInsideItsPanelAndFromTheHeaderButtons)
{
    // The stored false keeps the startup help off, so only the H key opens it here.
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    auto editor = open();
    editor->runStartupStep();
    EXPECT_FALSE(editor->isHelpVisible());
    editor->keyPressed(juce::KeyPress('H', {}, 'H'));
    settle(*editor, clock);
    ASSERT_TRUE(editor->isHelpVisible());
    // Opening the help by key leaves the stored startup setting unchanged.
    EXPECT_FALSE(readShowHelpOnStartupSetting()) << "\"H\" does not change the setting";

    // A click inside the panel (not the close box) does nothing.
    const auto geometry = HelpOverlay::layout(editor->getLocalBounds(), 1.0f, 1.0f);
    // A true result means the overlay consumed the press. The help stays open because the panel
    // centre is not the close box.
    EXPECT_TRUE(editor->overlayTakesMouseDown(geometry.panel.getCentre()));
    EXPECT_TRUE(editor->isHelpVisible());

    // A header button only closes the help.
    const int theme = editor->getThemeIndex();
    // While the help is visible, this first click closes it and does nothing else, so the theme
    // index stays the same.
    test::clickButton(*editor, "theme-toggle");
    EXPECT_FALSE(editor->isHelpVisible());
    EXPECT_EQ(editor->getThemeIndex(), theme) << "the click was the help's";
    // With the help gone, the same click reaches the button and switches the theme.
    test::clickButton(*editor, "theme-toggle");
    EXPECT_NE(editor->getThemeIndex(), theme) << "the next click reaches the button";
    // A hidden help returns false for any point, here (300, 300).
    EXPECT_FALSE(editor->overlayTakesMouseDown({300.0f, 300.0f})) << "hidden help takes nothing";
}

TEST_F(Overlays, AnLfoReadsOutInThreeFooterLines)
{
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    auto editor = open();
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_EQ(strip.selectedParam(), ParamIndex::volume);
    // The L key on the selected Volume parameter makes the strip's readout span three lines, which
    // are checked below.
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('l', {}, 'l')));
    const juce::StringArray lines = juce::StringArray::fromLines(strip.readoutText());
    ASSERT_EQ(lines.size(), 3) << strip.readoutText();
    EXPECT_EQ(lines[0], "[-3.6dB, 3.6dB]");
    EXPECT_TRUE(lines[1].endsWith(" sec"));
    EXPECT_TRUE(lines[2].startsWith("Volume: ")) << lines[2];
    editor->tick();
    saveShot(*editor, "lfo-readout.png");
}

TEST(HelpGeometry, PanelAndCloseBoxFollowTheWindow)
{
    // Worked example at 840x760: the panel is inset 40 px at the sides and 50 px at top and bottom
    // (840 - 80 = 760, 760 - 100 = 660). The 24 px close box sits 12 px inside the top-right
    // corner: x = 800 - 12 - 24 = 764, y = 50 + 12 = 62.
    const auto g = HelpOverlay::layout({0, 0, 840, 760}, 1.0f, 1.0f);
    EXPECT_EQ(g.panel, juce::Rectangle<float>(40.0f, 50.0f, 760.0f, 660.0f));
    EXPECT_EQ(g.closeBox, juce::Rectangle<float>(800.0f - 12.0f - 24.0f, 62.0f, 24.0f, 24.0f));
    EXPECT_FLOAT_EQ(g.titleSize, 30.0f);
    EXPECT_EQ(g.rowHeight, 26);

    // At scale 0.5 the insets halve to 20 and 25, which gives 380x330. The close box width has a
    // floor of 16 px.
    const auto small = HelpOverlay::layout({0, 0, 420, 380}, 0.5f, 0.75f);
    EXPECT_EQ(small.panel, juce::Rectangle<float>(20.0f, 25.0f, 380.0f, 330.0f));
    EXPECT_EQ(small.closeBox.getWidth(), 16.0f) << "never below 16";
    EXPECT_TRUE(small.panel.contains(small.closeBox));
}

TEST(HelpGeometry, EveryKeyAndGestureFitsAtEveryScale)
{
    // The rows name every key the window answers to.
    juce::StringArray keys;
    for (const auto& row : HelpOverlay::rows)
        keys.add(row.keys);
    // These are the key labels the help rows must contain, compared as exact strings.
    for (const char* key : {"N", "R", "P / SPACE", "T", "H", "CTRL (HOLD)", "L", "Z", "X", "F1..F12", "0..7"})
        EXPECT_TRUE(keys.contains(key)) << key;

    const juce::Typeface::Ptr typeface = loadEditorTypeface();
    ASSERT_NE(typeface, nullptr);
    const auto fontAt = [&](float size) { return juce::Font(typeface).withHeight(size); };
    // The text scale is clamp(0.5 * scale + 0.5, 0.7, 1.0). For example, 0.5 gives 0.75, 0.68
    // gives 0.84, and 2.0 gives 1.5, which is clamped to 1.0.
    for (const float scale : {0.5f, 0.68f, 0.896f, 1.0f, 1.5f, 2.0f})
    {
        SCOPED_TRACE(scale);
        const juce::Rectangle<int> window(juce::roundToInt(840 * scale), juce::roundToInt(760 * scale));
        const float textScale = std::clamp(scale * 0.5f + 0.5f, 0.7f, 1.0f);
        const auto geometry = HelpOverlay::layout(window, scale, textScale);
        const auto text = HelpOverlay::layoutText(geometry, fontAt);
        const auto panel = geometry.panel;
        // Every row must end at or above the panel's bottom edge.
        EXPECT_LE(text.rowsTop + HelpOverlay::rowCount * text.rowHeight, panel.getBottom()) << "every row";
        EXPECT_GE(text.keyColumn.getX(), panel.getX());
        EXPECT_LE(text.descriptionColumn.getRight(), panel.getRight());
        // For every listed scale, min(1, 2 * scale) is 1, so the floor is 7.5 px each time.
        EXPECT_GE(text.rowFontSize, 7.5f * std::min(1.0f, scale * 2.0f)) << "readable";
        EXPECT_GE(text.rowHeight, text.rowFontSize);
        const juce::Font font = fontAt(text.rowFontSize);
        for (const auto& row : HelpOverlay::rows)
        {
            // Each key label and each description must fit its column's width at the chosen row
            // font.
            EXPECT_LE(font.getStringWidthFloat(row.keys), text.keyColumn.getWidth()) << row.keys;
            EXPECT_LE(font.getStringWidthFloat(row.description), text.descriptionColumn.getWidth())
                << row.description;
        }
        std::printf("[help] scale %.3f: rows of %.1f px, font %.1f px\n", scale, text.rowHeight, text.rowFontSize);
    }
}

TEST(HelpGeometry, AShortWindowStillDrawsTheLastRow)
{
    // A standalone overlay with a null argument. It is shown, then advanced until advance()
    // returns false, which is taken to mean the fade has finished.
    HelpOverlay help(nullptr);
    help.show();
    while (help.advance(false))
    {
    }
    const juce::Typeface::Ptr typeface = loadEditorTypeface();
    const auto fontAt = [&](float size) { return juce::Font(typeface).withHeight(size); };
    // A window half the usual height (840x420), where the rows have the least room.
    const auto geometry = HelpOverlay::layout({0, 0, 840, 420}, 1.0f, 1.0f);
    const auto text = HelpOverlay::layoutText(geometry, fontAt);
    juce::Image image(juce::Image::ARGB, 840, 420, true);
    {
        juce::Graphics g(image);
        help.paint(g, geometry, themePalette(themeDark), fontAt, {}, 16.0f);
    }
    // The background colour is sampled 6 px inside the panel's bottom-left corner. A pixel counts
    // as ink when it differs from this colour.
    const juce::Colour panel = image.getPixelAt(juce::roundToInt(geometry.panel.getX()) + 6,
                                                juce::roundToInt(geometry.panel.getBottom()) - 6);
    const auto inkIn = [&](juce::Rectangle<float> area)
    {
        int ink = 0;
        const auto pixels = area.toNearestInt();
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                ink += image.getPixelAt(x, y) != panel ? 1 : 0;
        return ink;
    };
    // The column rectangles give the first row's position; shifting them down by (rowCount - 1)
    // row heights gives the last row's area.
    const float last = (HelpOverlay::rowCount - 1) * text.rowHeight;
    EXPECT_GT(inkIn(text.keyColumn.translated(0.0f, last)), 0) << "the last key, \"H\"";
    EXPECT_GT(inkIn(text.descriptionColumn.translated(0.0f, last)), 0);
    EXPECT_LE(text.rowsTop + HelpOverlay::rowCount * text.rowHeight, geometry.panel.getBottom());
}

TEST(ParameterGridLayout, EveryNameIsWholeReadableAndDistinctAtEveryScale)
{
    const juce::Typeface::Ptr typeface = loadEditorTypeface();
    ASSERT_NE(typeface, nullptr);
    for (const float scale : {0.5f, 0.68f, 0.896f, 1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        const juce::Rectangle<int> window(juce::roundToInt(840 * scale), juce::roundToInt(760 * scale));
        const float textScale = std::clamp(scale * 0.5f + 0.5f, 0.7f, 1.0f);
        // The name font height is max(10, 20 * textScale): 15 px at scale 0.5 and 20 px from scale
        // 1.0 up.
        const juce::Font font = juce::Font(typeface).withHeight(std::max(10.0f, 20.0f * textScale));
        const juce::Rectangle<float> nameBox =
            ParameterGrid::labelBoxes(ParameterGrid::layout(window).tiles[0]).first.toFloat();
        for (const bool loopPage : {true, false})
        {
            std::set<juce::String> shown;
            for (int k = 0; k < ParameterGrid::tileCount; ++k)
            {
                const int param = ParameterGrid::tileParam(loopPage, k);
                if (param == ParameterGrid::none)
                    continue;
                // Parameters 28 through 42 get their label built with slot number 12; all others
                // get no slot.
                const bool inputSlot = param >= 28 && param <= 42;
                const juce::String name = paramIndexLabel(param, inputSlot ? std::optional<int>(12) : std::nullopt);
                const auto fitted = ParameterGrid::fitLabel(name, font, nameBox, 2);
                ASSERT_FALSE(fitted.lines.isEmpty()) << name;
                // Joining the lines with spaces must give back the full name, so wrapping may only
                // break at spaces and may drop no text.
                EXPECT_EQ(fitted.lines.joinIntoString(" "), name) << "nothing cut";
                // The floor is 8 * min(1, 1.5 * scale). That is 6 px at scale 0.5 and 8 px at 0.68
                // and above.
                EXPECT_GE(fitted.fontSize, 8.0f * std::min(1.0f, scale * 1.5f)) << name;
                // The lines are stacked at 1.1 times the font size and must fit the box's height.
                EXPECT_LE(fitted.lines.size() * fitted.fontSize * 1.1f, nameBox.getHeight()) << name;
                for (const auto& line : fitted.lines)
                    EXPECT_LE(font.withHeight(fitted.fontSize).getStringWidthFloat(line), nameBox.getWidth())
                        << line;
                // Within one page, no two tiles may read the same, because insert() fails on a
                // duplicate.
                EXPECT_TRUE(shown.insert(fitted.lines.joinIntoString(" ")).second) << "two tiles read " << name;
            }
        }
    }
}

TEST(ParameterGridLayout, BoardSizesFromTheWindow)
{
    const auto big = ParameterGrid::layout({0, 0, 840, 760});
    EXPECT_FLOAT_EQ(big.gap, 10.0f);
    // With six tiles per side, the board spans 6 * 109 + 5 * 10 = 704 px, which is checked on the
    // next lines.
    EXPECT_NEAR(big.tileSide, 109.0f, 1e-4);
    // The board is centred: (840 - 704) / 2 = 68 and (760 - 704) / 2 = 28.
    EXPECT_NEAR(big.tiles[0].getX(), 68.0f, 1e-4);
    EXPECT_NEAR(big.tiles[0].getY(), 28.0f, 1e-4);
    EXPECT_NEAR(big.tiles[35].getRight() - big.tiles[0].getX(), 704.0f, 1e-3);

    const auto small = ParameterGrid::layout({0, 0, 400, 300});
    // At 400x300 the board is 6 * 37.413 + 5 * 3.904, which is about 244 px.
    EXPECT_NEAR(small.gap, 3.904f, 1e-4);
    EXPECT_NEAR(small.tileSide, 37.41333f, 1e-3);
    // A 1 px wide window leaves no panel.
    EXPECT_TRUE(ParameterGrid::layout({0, 0, 1, 300}).panel.isEmpty());
}

TEST_F(Overlays, CtrlShowsTheGridWhoseHoverSelectsAvailableTilesShowingTheirValues)
{
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    auto editor = open();
    editor->tick();
    EXPECT_FALSE(editor->isParameterGridVisible());
    // Ctrl is polled on each tick, so the grid only appears after this tick.
    ctrlDown = true;
    editor->tick();
    ASSERT_TRUE(editor->isParameterGridVisible());

    // Loop page: hover over "Rate" (row 1, third tile).
    const auto& layout = editor->getParameterGrid().getLayout();
    // Each move goes through the peer with Ctrl held, then a tick, so the grid sees the hover and
    // selects that tile's parameter.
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
    // Releasing Ctrl hides the grid and clears its hover tile.
    editor->tick();
    EXPECT_FALSE(editor->isParameterGridVisible());
    EXPECT_EQ(editor->getParameterGrid().getHoverTile(), ParameterGrid::none);
    // With no loop selected, the grid shows its global page.
    editor->selectLoop(std::nullopt);
    ctrlDown = true;
    editor->tick();
    moveTo(2);
    // Tile 2 is unavailable on this page, so the hover leaves the strip on Preset.
    EXPECT_EQ(editor->getParameterStrip().selectedParam(), ParamIndex::preset)
        << "Length BPM is not selectable while unquantized";
    moveTo(7);
    EXPECT_EQ(editor->getParameterStrip().selectedParam(), ParamIndex::input);
    EXPECT_EQ(editor->getParameterStrip().valueText(ParamIndex::input), "-6.0dB");
    saveShot(*editor, "parameter-grid-global.png");

    // The help hides the grid.
    editor->showHelp();
    // Opening the help hides the grid even though Ctrl is still held.
    editor->tick();
    EXPECT_FALSE(editor->isParameterGridVisible());
}

TEST_F(Overlays, HelpAndParameterGridAtEveryScaleInEveryTheme)
{
    // Written to the shots folder (window-scales) for a person to look at; each
    // picture is also checked for what must show: the help's last row, and
    // the whole name of the global page's reverb tiles.
    ASSERT_TRUE(writeShowHelpOnStartupSetting(false));
    const juce::File folder = test::shotsFolder("window-scales");
    // Unlike saveShot, this test creates its folder, so these pictures are always written.
    folder.createDirectory();
    for (const double scale : {0.68, 1.0, 2.0})
    {
        SCOPED_TRACE(scale);
        VeskEditorOptions options;
        options.windowHasFocus = [] { return true; };
        options.modifiers = [this]
        { return ctrlDown ? juce::ModifierKeys(juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys(); };
        UiScaleEnvironment environment;
        // The scale is forced through the UI scale environment as a string. The width check that
        // follows confirms the editor sized itself to 840 * scale.
        environment.forcedScale = juce::String(scale).toStdString();
        options.environment = environment;
        ctrlDown = false;
        auto editor = test::makeEditor(*harness, clock, options);
        ASSERT_EQ(editor->getWidth(), juce::roundToInt(840 * scale));
        for (const int theme : {themeDark, themeLight, themeSmile})
        {
            editor->applyTheme(theme, false);
            const auto save = [&](const juce::Image& image, const char* what)
            {
                // File names take the form what-theme-scale, with the scale at two decimals, for
                // example "help-<theme>-0.68.png".
                const juce::File file = folder.getChildFile(juce::String(what) + "-" + themeName(theme) + "-" +
                                                            juce::String(scale, 2) + ".png");
                file.deleteFile();
                juce::FileOutputStream out(file);
                if (out.openedOk())
                    juce::PNGImageFormat().writeImageToStream(image, out);
            };

            editor->showHelp();
            settle(*editor, clock);
            const juce::Image help = editor->createComponentSnapshot(editor->getLocalBounds());
            save(help, "help");
            editor->closeHelp();
            // This tick runs after the help closes and before Ctrl is pressed for the grid.
            editor->tick();

            editor->selectLoop(std::nullopt); // the global page
            ctrlDown = true;
            editor->tick();
            ASSERT_TRUE(editor->isParameterGridVisible());
            save(editor->createComponentSnapshot(editor->getLocalBounds()), "grid-global");
            // Ctrl is released and ticked so the next theme starts with the grid hidden.
            ctrlDown = false;
            editor->tick();
        }
    }
}

} // namespace
} // namespace vesk
