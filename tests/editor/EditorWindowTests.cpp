// The real editor on the message thread: themes saved and restored, the
// header's layout, the runtime and grid buttons, the hold ring and toast
// driven by the timer's ticks, selection reaching the host parameters, and
// screenshots of the three themes at scale 1 and 2.
#include "CapturingLogger.h"
#include "EditorSettings.h"
#include "EditorTestSupport.h"
#include "FooterView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vesk
{
namespace
{

// Exercises a full VeskEditor built by makeEditor on the manual clock, against either a
// ProcessorHarness or a ThreadedHost whose audio runs on another thread. The three helpers at the
// top read the results a user would see: a button's tooltip, one pixel of a snapshot, and a count
// of pixels that differ from a background colour. Time-driven behaviour advances by moving the
// clock and calling tick by hand, while anything the audio thread applies is polled through
// test::waitUntil. The theme test writes the same settings file that EditorSettings reads and then
// reads it back.
juce::String tooltipOf(VeskEditor& editor, const char* name)
{
    auto* button = dynamic_cast<juce::Button*>(editor.findChildWithID(name));
    // Returns a marked string rather than null for a missing or non-button child, so a failed
    // comparison names the child.
    return button != nullptr ? button->getTooltip()
                             : juce::String("<missing " + juce::String(name) + ">");
}

juce::Colour pixelAt(juce::Component& component, int x, int y)
{
    // Renders the whole component, children included, at scale 1, so x and y are component
    // coordinates.
    const juce::Image image =
        component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
    return image.getPixelAt(x, y);
}

/// Pixels of `area` in `image` that differ from `background`.
int inkIn(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    int count = 0;
    // Compares full ARGB values, so anti-aliased edges and any colour that is not exactly the
    // background count as ink.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getARGB() != background.getARGB())
                ++count;
    return count;
}

TEST(EditorWindow, StartsInSmileWithoutSettingsAndCyclesThemesSavingEachClick)
{
    test::ProcessorHarness harness;
    test::ManualClock clock;
    auto editor = test::makeEditor(*harness, clock);
    EXPECT_EQ(editor->getThemeIndex(), themeSmile);
    EXPECT_EQ(tooltipOf(*editor, "theme-toggle"), "Switch to light mode");
    // Pixel (60, 200) lies in the field clear of any loop drawing, so it shows the theme's
    // background colour.
    EXPECT_EQ(pixelAt(*editor, 60, 200).getARGB(), 0xFFFBF8CCu);
    // Applying the theme at startup must not create the settings file.
    EXPECT_FALSE(editorSettingsFile().existsAsFile()) << "applying the saved theme writes nothing";

    // Start from dark, saved by another instance.
    ASSERT_TRUE(writeThemeSetting(themeDark));
    // Only a rebuilt editor picks up the setting written by another instance; the assignment
    // destroys the old editor.
    editor = test::makeEditor(*harness, clock);
    ASSERT_EQ(editor->getThemeIndex(), themeDark);
    EXPECT_EQ(tooltipOf(*editor, "theme-toggle"), "Switch to smile mode");

    struct Step
    {
        int theme;
        const char* saved;
        const char* tooltip;
        juce::uint32 background;
    };
    // The toggle cycles dark, smile, light, dark, and the tooltip always names the theme the next
    // click would give.
    const Step steps[] = {{themeSmile, "smile", "Switch to light mode", 0xFFFBF8CC},
                          {themeLight, "light", "Switch to dark mode", 0xFFFFFFFF},
                          {themeDark, "dark", "Switch to smile mode", 0xFF000000}};
    for (const Step& step : steps)
    {
        // Deleting the file first proves that each click writes it anew rather than leaving an
        // earlier file in place.
        editorSettingsFile().deleteFile();
        test::clickButton(*editor, "theme-toggle");
        EXPECT_EQ(editor->getThemeIndex(), step.theme);
        EXPECT_EQ(juce::JSON::parse(editorSettingsFile())["theme"].toString(), step.saved)
            << "rewritten each click";
        EXPECT_EQ(tooltipOf(*editor, "theme-toggle"), step.tooltip);
        EXPECT_EQ(pixelAt(*editor, 60, 200).getARGB(), step.background) << step.saved;
    }

    // "T" cycles too, and the next window opens in the saved theme.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('t', {}, 't')));
    // From dark, 't' moves to smile, the same step a click takes.
    EXPECT_EQ(editor->getThemeIndex(), themeSmile);
    editor = test::makeEditor(*harness, clock);
    // A fresh editor opening in smile confirms that the key press saved the theme as well.
    EXPECT_EQ(editor->getThemeIndex(), themeSmile);
}

TEST(EditorWindow, HeaderLayoutCentresTheTapeGroupAndKeepsItLeftWhenNarrow)
{
    test::ProcessorHarness harness;
    test::ManualClock clock;
    auto editor = test::makeEditor(*harness, clock);
    ASSERT_EQ(editor->getWidth(), 840);
    ASSERT_EQ(editor->getHeight(), 760);
    // The left icons are 18 x 18 at a 24 pixel pitch starting at x = 10; the grid status icon is
    // 16 x 16 and one pixel lower.
    EXPECT_EQ(editor->findChildWithID("theme-toggle")->getBounds(),
              juce::Rectangle<int>(10, 12, 18, 18));
    EXPECT_EQ(editor->findChildWithID("runtime-web")->getBounds(),
              juce::Rectangle<int>(34, 12, 18, 18));
    EXPECT_EQ(editor->findChildWithID("monome-status")->getBounds(),
              juce::Rectangle<int>(58, 13, 16, 16));

    struct Case
    {
        int width;
        int rewindX;
    };
    // o = W - 20; past 106 the group is centred: c = o / 2 + 10 - 53.
    for (const Case c :
         {Case{100, 10}, Case{126, 10}, Case{127, 10}, Case{300, 97}, Case{840, 367}})
    {
        editor->setSize(c.width, 500);
        // For W = 840: o = 820 and c = 410 + 10 - 53 = 367; for W = 300: o = 280 and c = 97. At
        // 127, o = 107 gives 53 + 10 - 53 = 10, and below that the group stays at x = 10.
        EXPECT_EQ(editor->findChildWithID("tape-rewind")->getX(), c.rewindX) << c.width;
        const char* order[] = {"tape-rewind", "tape-stop", "tape-play", "tape-fast-forward",
                               "tape-record"};
        // The five tape buttons sit 22 pixels apart, each 18 x 18 at y = 12.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(editor->findChildWithID(order[i])->getBounds(),
                      juce::Rectangle<int>(c.rewindX + 22 * i, 12, 18, 18))
                << c.width << " " << order[i];
    }

    // The hold ring sits in the footer's top right corner.
    editor->setSize(840, 760);
    // The window returns to full size first, so the ring is checked against the 840 x 760 layout.
    EXPECT_EQ(editor->getHoldRing().getBounds(), juce::Rectangle<float>(752, 600, 74, 72));
}

TEST(EditorWindow, HiddenControlsInTheStandAloneWrapper)
{
    // The wrapper type applies to the next processor created, so it is set just around the harness
    // and reset at once, leaving later processors ordinary.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    test::ProcessorHarness harness;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    test::ManualClock clock;
    VeskEditorOptions options;
    // These environment values ask for a 640 x 480 window, which the next two checks confirm.
    options.environment =
        UiScaleEnvironment{std::nullopt, std::string("640"), std::string("480"), std::string("1")};
    auto editor = test::makeEditor(*harness, clock, options);
    EXPECT_EQ(editor->getWidth(), 640);
    EXPECT_EQ(editor->getHeight(), 480);
    EXPECT_TRUE(editor->areControlsHidden());
    // Hidden controls keep empty bounds, so they can be neither clicked nor drawn.
    for (const char* name : {"theme-toggle", "tape-play", "monome-status"})
        EXPECT_TRUE(editor->findChildWithID(name)->getBounds().isEmpty()) << name;
    const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // The window shows the loop field on the background and nothing else.
    juce::Image fieldOnly(juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        // The reference draws only the background and the loop field, so any difference in the
        // real snapshot is something painted over the field.
        juce::Graphics g(fieldOnly);
        g.fillAll(editor->palette().background);
        editor->getLoopField().paintEntireComponent(g, true);
    }
    // The pixel comparison holds only if the field covers the whole window, so its bounds are
    // checked first.
    ASSERT_EQ(editor->getLoopField().getBounds(), editor->getLocalBounds());
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getARGB() != fieldOnly.getPixelAt(x, y).getARGB())
                ++differing;
    EXPECT_EQ(differing, 0) << "nothing over the field";
    // The top 42 rows, where the header would sit, hold only the background.
    EXPECT_EQ(inkIn(image, {0, 0, 640, 42}, editor->palette().background), 0) << "no header";
}

TEST(EditorWindow, SelectingALoopMakesItTheLoopHostAutomationReaches)
{
    test::ThreadedHost host;
    ASSERT_TRUE(host->addEmptyLoop().ok);
    host.start();
    test::ManualClock clock;
    auto editor = test::makeEditor(*host, clock);
    const VoiceHandle first = host.loop(0);
    const VoiceHandle second = host.loop(1);
    EXPECT_EQ(editor->getSelectedLoop(), first)
        << "the first loop when the processor has no choice yet";

    editor->selectLoop(second);
    ASSERT_TRUE(
        test::waitUntil(host, [&] { return host->control().publishedActiveLoop() == second; }));
    // Two more blocks let the audio side act on the new active loop before the parameter change
    // arrives.
    host.waitBlocks(2);
    host->setHostParameterValue(7, 0.5f); // "loop_rate"
    // Parameter 7 at 0.5 must show up as a playback rate of exactly 0.5 on the selected loop.
    EXPECT_TRUE(
        test::waitUntil(host, [&] { return host->currentSettings(second)->playbackRate == 0.5; }))
        << "rate of the selected loop " << host->currentSettings(second)->playbackRate;
    // The first loop keeps its default rate of 1.0, showing that the parameter reached only the
    // selection.
    EXPECT_DOUBLE_EQ(host->currentSettings(first)->playbackRate, 1.0)
        << "the other loop is untouched";

    // The footer follows the selection.
    test::ManualClock later;
    // A second editor with its own clock opens on the loop the processor holds as active, not on
    // the first loop.
    auto reopened = test::makeEditor(*host, later);
    EXPECT_EQ(reopened->getSelectedLoop(), second)
        << "a new window opens on the processor's active loop";
    host.stop();
}

TEST(EditorWindow, RuntimeButtonOpensTheServersAddressOrLogs)
{
    test::CapturingLogger log;
    std::vector<juce::String> opened;
    VeskEditorOptions options;
    options.openUrl = [&](const juce::String& address)
    {
        opened.push_back(address);
        return true;
    };
    test::ManualClock clock;
    {
        test::ProcessorHarness bare; // no wrapper: no runtime server
        auto editor = test::makeEditor(*bare, clock, options);
        test::clickButton(*editor, "runtime-web");
        EXPECT_TRUE(opened.empty());
        // With no server, the click logs a line instead of calling openUrl.
        EXPECT_TRUE(log.contains("[tamu] runtime web UI unavailable"))
            << log.lines().joinIntoString("\n");
    }
    ::setenv("VESK_TAMU_RUNTIME_PORT", "27631", 1);
    ::setenv("VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "32", 1);
    {
        // The port variables are set before this processor is built under the VST3 wrapper type,
        // and the click below must then open a URL.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        test::ProcessorHarness hosted;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        auto editor = test::makeEditor(*hosted, clock, options);
        test::clickButton(*editor, "runtime-web");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(opened[0].startsWith("http://127.0.0.1:")) << opened[0];
        // Only the local-host prefix is fixed by the line above; the full URL must equal the one
        // the processor reports.
        EXPECT_EQ(opened[0], juce::String(hosted->liveCodingUrl()));
        EXPECT_EQ(tooltipOf(*editor, "runtime-web"), "Open runtime web editor");
    }
    ::unsetenv("VESK_TAMU_RUNTIME_PORT");
    ::unsetenv("VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT");
}

TEST(EditorWindow, GridButtonAppearsWithTheGridAndStaysToSayItIsGone)
{
    test::ProcessorHarness harness;
    test::ManualClock clock;
    // The status lambda captures grid by reference, so assigning grid between ticks changes what
    // the next tick sees.
    MonomeStatusSummary grid{false, 0, 0, "monome: disconnected"};
    VeskEditorOptions options;
    options.gridStatus = [&] { return grid; };
    auto editor = test::makeEditor(*harness, clock, options);
    auto* button = editor->findChildWithID("monome-status");
    EXPECT_FALSE(button->isVisible()) << "invisible until the first poll says connected";
    editor->tick();
    EXPECT_FALSE(button->isVisible());
    // Disconnected at the first tick, the button stays hidden but already carries the status text
    // as its tooltip.
    EXPECT_EQ(tooltipOf(*editor, "monome-status"), "monome: disconnected");

    grid = {true, 16, 8, "monome 16x8 | grid | serial=m1000"};
    editor->tick();
    EXPECT_TRUE(button->isVisible());
    // Connected shows the button fully opaque; after a disconnect it stays visible with alpha
    // below 1.
    EXPECT_EQ(button->getAlpha(), 1.0f);
    EXPECT_EQ(tooltipOf(*editor, "monome-status"), "monome 16x8 | grid | serial=m1000");
    grid = {false, 0, 0, "monome: disconnected"};
    editor->tick();
    EXPECT_TRUE(button->isVisible()) << "unplugged: the button stays, dimmed";
    EXPECT_LT(button->getAlpha(), 1.0f);
    EXPECT_EQ(tooltipOf(*editor, "monome-status"), "monome: disconnected");

    // Another instance holds the grid: shown from the start.
    MonomeStatusSummary owned{false, 0, 0, "monome: owned by another instance", true};
    VeskEditorOptions second;
    second.gridStatus = [&] { return owned; };
    auto other = test::makeEditor(*harness, clock, second);
    other->tick();
    EXPECT_TRUE(other->findChildWithID("monome-status")->isVisible());
    EXPECT_EQ(tooltipOf(*other, "monome-status"), "monome: owned by another instance");
}

TEST(EditorWindow, HoldRingAndToastRunOnTheTimer)
{
    test::ProcessorHarness harness;
    test::ManualClock clock;
    auto editor = test::makeEditor(*harness, clock);

    bool keyDown = true;
    int completions = 0;
    // A 1 s hold checks the key callback on each tick and runs the completion once the clock has
    // passed 1 s with the key still down.
    editor->startHold(
        "saving", "presets", "Z", 1.0, [&] { return keyDown; }, [&] { ++completions; });
    // 59 ticks of 1/60 s reach about 0.983 s, short of the hold length.
    for (int i = 0; i < 59; ++i)
    {
        clock.seconds += 1.0 / 60.0;
        editor->tick();
    }
    EXPECT_TRUE(editor->getHoldRing().isActive());
    EXPECT_EQ(completions, 0);
    // The extra 1e-9 keeps rounding in the 60 summed steps from landing just under 1 s.
    clock.seconds += 1.0 / 60.0 + 1e-9;
    editor->tick();
    EXPECT_EQ(completions, 1) << "completes at the first tick after 1 s with the key down";

    // Released after 0.99 s: cancelled, no action.
    editor->startHold(
        "deleting", "loop", "Del", 1.0, [&] { return keyDown; }, [&] { ++completions; });
    clock.seconds += 0.99;
    editor->tick();
    // The tick at 0.99 s finds the key down, but at 1.01 s it is up, so the hold cancels without
    // completing.
    keyDown = false;
    clock.seconds += 0.02;
    editor->tick();
    EXPECT_FALSE(editor->getHoldRing().isActive());
    EXPECT_EQ(completions, 1);

    // A failed result: 56 particles, the result gone after 0.45 s.
    editor->showHoldResult("deleting", "loop", true, 0.45, true);
    EXPECT_TRUE(editor->getHoldRing().isResultFailed());
    EXPECT_EQ(editor->getHoldRing().getParticles().size(), 56u);
    // 28 ticks come to about 0.467 s, past the 0.45 s result time, while particles remain.
    for (int i = 0; i < 28; ++i)
    {
        clock.seconds += 1.0 / 60.0;
        editor->tick();
    }
    EXPECT_FALSE(editor->getHoldRing().isResultVisible());
    EXPECT_FALSE(editor->getHoldRing().getParticles().empty());
    // 40 more ticks bring the total to about 1.13 s, by which time every particle must be gone.
    for (int i = 0; i < 40; ++i)
    {
        clock.seconds += 1.0 / 60.0;
        editor->tick();
    }
    EXPECT_TRUE(editor->getHoldRing().getParticles().empty());

    // A toast asked for 0.1 s stays 0.2 s; an error toast with a burst
    // shows the failed "loading" / "audio" result.
    editor->showStatusMessage("import failed: unsupported format", StatusToast::kindError, 0.1,
                              true);
    EXPECT_EQ(editor->getHoldRing().getResultVerb(), "loading");
    EXPECT_EQ(editor->getHoldRing().getResultNoun(), "audio");
    EXPECT_TRUE(editor->getHoldRing().isResultFailed());
    // 0.19 s is under the 0.2 s minimum, so the toast still shows; 0.201 s in all is past it.
    clock.seconds += 0.19;
    editor->tick();
    EXPECT_TRUE(editor->getStatusToast().isVisible());
    clock.seconds += 0.011;
    editor->tick();
    EXPECT_FALSE(editor->getStatusToast().isVisible());
}

TEST(EditorWindow, TheFooterShowsTheLoopsWindowNotItsWholeBuffer)
{
    // A 2 s take in an 80 s buffer: its bars fill the footer's middle column.
    test::ThreadedHost host;
    const VoiceHandle loop = host.loop(0);
    // A steady sine input gives the take audio in every part, so each footer column has something
    // to draw.
    host.setInput([](long long f) { return static_cast<float>(0.4 * std::sin(static_cast<double>(f) * 0.003)); });
    host.start();
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    host.waitFrames(2 * 48000);
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    // The buffer is over 60 s, so a footer drawing the whole buffer would leave most columns of
    // the 2 s take empty.
    ASSERT_GT(host->getEngine().getVoiceStatus(loop).allocatedSeconds, 60.0);
    test::ManualClock clock;
    auto editor = test::makeEditor(*host, clock);
    editor->selectLoop(loop);
    // Waits until the footer data covers less than 3 s, which means the 2 s window rather than the
    // buffer.
    ASSERT_TRUE(test::waitUntil(host,
                                [&]
                                {
                                    const auto data = host->readFooterWaveform(loop);
                                    return data && data->shownLengthSeconds < 3.0;
                                }));
    for (const int theme : {themeDark, themeSmile})
    {
        editor->applyTheme(theme, false);
        const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
        const juce::Rectangle<int> middle = footerColumns(editor->getLocalBounds()).middle;
        // The background is sampled just inside the middle column's corner, so the check does not
        // depend on any palette value.
        const juce::Colour background = shot.getPixelAt(middle.getX() + 2, middle.getY() + 2);
        int inked = 0;
        // 10 pixels are left out at each side, and more than 80% of the remaining columns must
        // hold some ink.
        const int columns = middle.getWidth() - 20;
        for (int x = middle.getX() + 10; x < middle.getX() + 10 + columns; ++x)
        {
            bool any = false;
            for (int y = middle.getY(); y < middle.getBottom() && !any; ++y)
                any = shot.getPixelAt(x, y) != background;
            inked += any ? 1 : 0;
        }
        EXPECT_GT(inked, columns * 8 / 10) << themeName(theme) << ": " << inked << " of " << columns
                                           << " columns drawn";
    }
}

/// Renders the editor with the flute loop playing, in every theme, at
/// scale 1 and 2, into VESK_EDITOR_SHOTS_DIR (default: editor-shots beside
/// the test program, in the build tree).
TEST(EditorWindow, ScreenshotsOfTheThreeThemes)
{
    test::ThreadedHost host(256, std::chrono::microseconds(1000), true);
    host.start();
    // The host loads one loop by itself, and the test waits for it before using loop(0).
    ASSERT_TRUE(test::waitUntil(host, [&] { return host->getLoops().size() == 1; }));
    const VoiceHandle flute = host.loop(0);
    host->getEngine().transport(flute, 2);
    test::ManualClock clock;
    auto editor = test::makeEditor(*host, clock);
    ASSERT_TRUE(editor->hasEditorTypeface()) << "Poppins is embedded";
    EXPECT_EQ(juce::Font(20.0f).getTypefacePtr()->getName(), "Poppins")
        << "the default sans-serif face";
    ASSERT_TRUE(test::waitUntil(host, [&] { return host->readFooterWaveform(flute).has_value(); }));
    // One second of frames gives the footer waveform and the playing loop something to show in the
    // shots.
    host.waitFrames(48000);
    editor->setReadoutText("Rate\n1.000");
    editor->showStatusMessage("flute.wav loaded", 0, 4.2, false);
    editor->showHoldResult("loading", "audio", false, 0.45, true);
    // Six ticks advance the toast and the hold result past their first frame before the shots are
    // taken.
    for (int i = 0; i < 6; ++i)
    {
        clock.seconds += 1.0 / 60.0;
        editor->tick();
    }

    const char* dirFromEnvironment = std::getenv("VESK_EDITOR_SHOTS_DIR");
    const juce::File dir =
        dirFromEnvironment != nullptr
            ? juce::File(dirFromEnvironment)
            : juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                  .getParentDirectory()
                  .getChildFile("editor-shots");
    ASSERT_TRUE(dir.createDirectory());
    for (const int theme : {themeDark, themeLight, themeSmile})
    {
        editor->applyTheme(theme, false);
        for (const float scale : {1.0f, 2.0f})
        {
            const juce::Image image =
                editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
            // 840 pixels wide at scale 1 and 1680 at scale 2 confirm both the window width and the
            // scale.
            ASSERT_EQ(image.getWidth(), static_cast<int>(840 * scale));
            const juce::File file =
                dir.getChildFile(juce::String("editor-") + themeName(theme) + "-x" +
                                 juce::String(static_cast<int>(scale)) + ".png");
            // A FileOutputStream opened on an existing file writes at its end, so the old image is
            // deleted first.
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk());
            ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));

            // Areas are given in scale-1 coordinates and multiplied, so the same rectangles serve
            // both shots.
            const auto at = [scale](int x, int y, int w, int h)
            { return juce::Rectangle<int>(x, y, w, h) * scale; };
            const juce::Colour background = editor->palette().background;
            // Clear of the loop circle at the field's centre.
            EXPECT_EQ(image.getPixelAt(static_cast<int>(60 * scale), static_cast<int>(200 * scale))
                          .getARGB(),
                      background.getARGB());
            // Each icon needs more than 20 ink pixels per unit of area scale: 20 at scale 1, 80 at
            // scale 2.
            for (const char* name : {"theme-toggle", "runtime-web", "tape-rewind", "tape-stop",
                                     "tape-play", "tape-fast-forward", "tape-record"})
                EXPECT_GT(
                    inkIn(image, editor->findChildWithID(name)->getBounds() * scale, background),
                    static_cast<int>(20 * scale * scale))
                    << name << " icon drawn, " << themeName(theme) << " x" << scale;
            EXPECT_GT(inkIn(image, at(8, 566, 270, 190), background), 100) << "page title";
            EXPECT_GT(inkIn(image, at(282, 566, 276, 190), background), 100) << "waveform";
            EXPECT_GT(inkIn(image, at(562, 700, 270, 56), background), 100) << "read-out";
            EXPECT_GT(inkIn(image, at(100, 50, 640, 32), background), 100) << "toast";
        }
    }
    // The editor is destroyed before the host stops, the same order as the transport fixture.
    editor.reset();
    host.stop();
}

} // namespace
} // namespace vesk
