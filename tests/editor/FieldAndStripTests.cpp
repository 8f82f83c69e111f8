// The loop field and the parameter strip together in the real editor, with
// mouse and keys through the window's peer while audio runs on its own
// thread: a drag on empty space sets the selected parameter, a circle's
// pan/volume drag and the keys edit one cached copy of the loop's settings
// (neither undoes the other), Pan and Volume steps move the circle, and
// values changed elsewhere reach that copy without undoing an edit.
#include "LoopFieldTestSupport.h"
#include "ParamIndex.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

class FieldAndStrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.start();
        editor = test::makeEditor(*host, clock);
        mouse = std::make_unique<test::PeerMouse>(*editor);
        id = host.loop(0);
        editor->tick();
    }
    void TearDown() override
    {
        mouse.reset();
        editor.reset();
        host.stop();
    }

    LoopManager& field() { return editor->getLoopField(); }
    ParameterStrip& strip() { return editor->getParameterStrip(); }
    juce::Point<int> centre()
    {
        Loop* circle = field().findLoop(id);
        EXPECT_NE(circle, nullptr);
        return circle != nullptr ? circle->getBounds().getCentre() + field().getPosition()
                                 : juce::Point<int>();
    }
    /// The window point at field height fraction `v` (0 top, 1 bottom).
    juce::Point<int> atFieldFraction(int x, double v)
    {
        const auto bounds = field().getBounds();
        return {x, bounds.getY() + static_cast<int>(std::lround(v * bounds.getHeight()))};
    }
    void tapKey(int keyCode)
    {
        auto& peer = *editor->getPeer();
        peer.handleKeyUpOrDown(true);
        peer.handleKeyPress(juce::KeyPress(keyCode));
        peer.handleKeyUpOrDown(false);
    }
    void advance(double seconds)
    {
        clock.seconds += seconds;
        editor->tick();
    }
    bool publishedMatches(const std::function<bool(const LoopSettings&)>& condition)
    {
        return test::waitUntil(host,
                               [&]
                               {
                                   const auto s = (*host).control().publishedLoopSettings(id);
                                   return s && condition(*s);
                               });
    }

    test::ThreadedHost host;
    test::ManualClock clock;
    std::unique_ptr<VeskEditor> editor;
    std::unique_ptr<test::PeerMouse> mouse;
    VoiceHandle id = invalidVoiceHandle;
};

TEST_F(FieldAndStrip, DraggingEmptySpaceSetsTheSelectedParameter)
{
    ASSERT_EQ(editor->getSelectedLoop(), id);
    ASSERT_TRUE(strip().selectParam(ParamIndex::rate));
    const juce::Point<int> empty = atFieldFraction(60, 0.3);

    mouse->press(empty);
    ASSERT_FALSE(field().isDraggingLoop()) << "the press lands outside the circle";
    mouse->drag(atFieldFraction(60, 0.5));
    mouse->drag(atFieldFraction(60, 0.6));
    mouse->release(atFieldFraction(60, 0.6));

    EXPECT_EQ(editor->getSelectedLoop(), id) << "an outside drag keeps the selection";
    EXPECT_TRUE(publishedMatches([](const LoopSettings& s)
                                 { return std::abs(s.playbackRate + 0.8) < 2e-3; }))
        << "v = 0.6 on Rate gives -0.8";
}

TEST_F(FieldAndStrip, CircleDragsAndKeyStepsEditOneCopyOfTheLoopsSettings)
{
    strip().selectParam(ParamIndex::volume); // false when already selected
    ASSERT_EQ(strip().selectedParam(), ParamIndex::volume);
    const juce::Point<int> start = centre();
    const int quarterWidth = field().getWidth() / 4;
    mouse->press(start);
    ASSERT_TRUE(field().isDraggingLoop());
    mouse->drag(start - juce::Point<int>(quarterWidth / 2, 0));
    mouse->drag(start - juce::Point<int>(quarterWidth, 0));
    mouse->release(start - juce::Point<int>(quarterWidth, 0));
    advance(0.25); // the pan/volume gesture ends
    ASSERT_TRUE(
        publishedMatches([](const LoopSettings& s) { return std::abs(s.pan + 0.5) < 0.01; }))
        << "dragged a quarter of the field to the left: pan -0.5";
    const double volumeBefore = (*host).control().publishedLoopSettings(id)->volumeDb;
    const int yBefore = centre().y;

    tapKey(juce::KeyPress::upKey);
    advance(1.0 / 60.0);

    EXPECT_TRUE(publishedMatches(
        [&](const LoopSettings& s)
        { return s.volumeDb > volumeBefore + 0.01 && std::abs(s.pan + 0.5) < 0.01; }))
        << "the Volume step keeps the dragged pan: "
        << (*host).control().publishedLoopSettings(id)->volumeDb << " dB (from " << volumeBefore
        << "), pan " << (*host).control().publishedLoopSettings(id)->pan << ", selected "
        << strip().selectedParam();
    EXPECT_LT(centre().y, yBefore) << "a louder loop's circle moves up";
    EXPECT_NEAR(strip().settingsOf(id).pan, -0.5, 0.01) << "the strip reads the dragged pan";
}

TEST_F(FieldAndStrip, ValuesChangedElsewhereReachTheStripAndAKeyStepKeepsThem)
{
    // A script (or the grid, or host automation) turns the loop down.
    LoopSettings elsewhere = *(*host).control().publishedLoopSettings(id);
    elsewhere.volumeDb = -12.0;
    (*host).control().setLoopSettings(id, elsewhere);
    ASSERT_TRUE(publishedMatches([](const LoopSettings& s) { return s.volumeDb == -12.0; }));
    const int yBefore = centre().y;
    advance(1.0 / 60.0);
    EXPECT_DOUBLE_EQ(strip().settingsOf(id).volumeDb, -12.0) << "shown at the next tick";
    EXPECT_GT(centre().y, yBefore) << "the quieter loop's circle moves down";

    // A key step on another parameter sends the whole loop: -12 dB stays.
    ASSERT_TRUE(strip().selectParam(ParamIndex::rate));
    tapKey(juce::KeyPress::upKey);
    EXPECT_TRUE(publishedMatches([](const LoopSettings& s)
                                 { return s.playbackRate > 1.0 && s.volumeDb == -12.0; }));
}

TEST_F(FieldAndStrip, AnEditIsKeptWhileNoAudioRunsToTakeItOver)
{
    host.stop();
    strip().selectParam(ParamIndex::volume);
    ASSERT_EQ(strip().selectedParam(), ParamIndex::volume);
    const double before = strip().settingsOf(id).volumeDb;
    tapKey(juce::KeyPress::upKey);
    const double stepped = strip().settingsOf(id).volumeDb;
    ASSERT_GT(stepped, before);
    for (int tick = 0; tick < 180; ++tick) // three seconds of ticks
        advance(1.0 / 60.0);
    EXPECT_DOUBLE_EQ(strip().settingsOf(id).volumeDb, stepped)
        << "the processor's older values do not undo the step";
}

} // namespace
} // namespace vesk
