// The tape transport through the real editor: clicks on the header buttons
// while the audio runs on its own thread, checked in the engine's read-outs.
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{

// Drives the tape buttons of a real editor while a ThreadedHost runs the audio engine on its own
// thread, then checks the engine's voice status. SetUp starts the host before building the editor
// on the manual clock, and TearDown destroys the editor before stopping the host, so the editor
// never outlives the audio it watches. Clicks take effect later on the audio thread, so every
// check polls through settle or test::waitUntil one block at a time. Editors from makeEditor run
// no timers, so the tape lights are read only after an explicit tick.
class EditorTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.start();
        editor = test::makeEditor(*host, clock);
        // The fixture relies on the editor opening with the host's first loop selected, which is
        // the loop loop() returns.
        ASSERT_EQ(editor->getSelectedLoop(), loop());
    }
    void TearDown() override
    {
        editor.reset();
        host.stop();
    }

    VoiceHandle loop() { return host.loop(0); }
    // Re-read on every poll, since the audio thread updates the status.
    VoiceStatus status() { return host->getEngine().getVoiceStatus(loop()); }

    /// Plays the loop at `rate` through its settings, as a musician would
    /// have left it, and waits until the head runs at that rate.
    void playAt(double rate)
    {
        // The rate is set through the loop's stored settings rather than by a button, so a test
        // can start from rates such as 3.95 or -2.0 that the buttons would reach only after many
        // presses.
        auto settings = host->currentSettings(loop());
        ASSERT_TRUE(settings.has_value());
        settings->playbackRate = rate;
        host->control().setLoopSettings(loop(), *settings);
        // Transport command 2 follows, and settle then has to see both playing and the rate.
        host->getEngine().transport(loop(), 2);
        ASSERT_TRUE(settle(rate)) << "rate " << status().rate << " never reached " << rate;
    }

    /// Waits until the loop plays at `rate` (1e-9).
    bool settle(double rate)
    {
        return test::waitUntil(host,
                               [&]
                               {
                                   const auto s = status();
                                   // Requires playing as well as the rate, so a loop that stopped
                                   // at that rate does not pass.
                                   return s.playing != 0 && std::abs(s.rate - rate) < 1e-9;
                               });
    }

    test::ThreadedHost host;
    test::ManualClock clock;
    std::unique_ptr<VeskEditor> editor;
};

TEST_F(EditorTransport, FastForwardStartsClimbsAndClamps)
{
    struct Case
    {
        std::optional<double> playing; // none: stopped
        double expected;
    };
    // From stopped or from playing backward, fast forward starts at 1.1; playing forward it adds
    // 0.1 (1.1 to 1.2); and 3.95 + 0.1 = 4.05 is clamped to 4.0.
    const Case cases[] = {{std::nullopt, 1.1}, {-2.0, 1.1}, {1.1, 1.2}, {3.95, 4.0}};
    for (const Case& c : cases)
    {
        // Command 3 and the wait for playing == 0 give each case a stopped loop to start from.
        host->getEngine().transport(loop(), 3);
        ASSERT_TRUE(test::waitUntil(host, [&] { return status().playing == 0; }));
        if (c.playing)
            playAt(*c.playing);
        test::clickButton(*editor, "tape-fast-forward");
        EXPECT_TRUE(settle(c.expected))
            << "from " << c.playing.value_or(0.0) << ": rate " << status().rate;
        // lastRateSet is the editor's own record of the rate it sent, checked to a tighter
        // tolerance than the engine's reported rate.
        EXPECT_NEAR(editor->getTapeTransport().lastRateSet(loop()).value_or(0.0), c.expected,
                    1e-12);
        // Lights are updated on tick, so one tick is needed before they show the click.
        editor->tick();
        EXPECT_TRUE(editor->getTapeLights().fastForward);
        EXPECT_FALSE(editor->getTapeLights().play);
        EXPECT_FALSE(editor->getTapeLights().stop);
    }
}

TEST_F(EditorTransport, RewindStartsBackwardAndStepsDown)
{
    // From rest, rewind starts at -1.0 and a second press steps 0.1 further back; later, from
    // -3.95 it stops at -4.0 instead of -4.05.
    test::clickButton(*editor, "tape-rewind");
    EXPECT_TRUE(settle(-1.0));
    test::clickButton(*editor, "tape-rewind");
    EXPECT_TRUE(settle(-1.1));
    editor->tick();
    EXPECT_TRUE(editor->getTapeLights().rewind);
    playAt(-3.95);
    test::clickButton(*editor, "tape-rewind");
    EXPECT_TRUE(settle(-4.0));
}

TEST_F(EditorTransport, PlayResetsTheRateOnlyOnADoublePress)
{
    // Double presses are timed on the manual clock: presses 0.5 s apart count as two singles,
    // while 0.25 s apart falls inside the 0.3 s window.
    playAt(2.0);
    test::clickButton(*editor, "tape-play");
    clock.seconds += 0.5;
    test::clickButton(*editor, "tape-play"); // 0.5 s later: single again
    host.waitBlocks(20);
    EXPECT_NEAR(status().rate, 2.0, 1e-9) << "single presses leave a playing loop alone";
    editor->tick();
    // At rate 2.0 the lights show fast forward, not play, even after play was pressed.
    EXPECT_TRUE(editor->getTapeLights().fastForward);

    clock.seconds += 0.25;
    test::clickButton(*editor, "tape-play"); // within 0.3 s: double
    EXPECT_TRUE(settle(1.0)) << status().rate;
    editor->tick();
    EXPECT_TRUE(editor->getTapeLights().play);

    // The press after a double press is single again.
    playAt(2.0);
    // 0.1 s after the double press would count as a double by time alone, yet the rate stays 2.0,
    // so a press never pairs with one that already completed a double.
    clock.seconds += 0.1;
    test::clickButton(*editor, "tape-play");
    host.waitBlocks(20);
    EXPECT_NEAR(status().rate, 2.0, 1e-9);
}

TEST_F(EditorTransport, StopPressedAgainCutsToTheWindowStart)
{
    playAt(1.0);
    const auto window = host->getEngine().getLoopWindow(loop());
    ASSERT_TRUE(window.ok());
    // Half a second of frames at 48000 moves the head away from the window start, which gives the
    // "only stops" check meaning.
    host.waitFrames(48000 / 2);

    test::clickButton(*editor, "tape-stop");
    ASSERT_TRUE(test::waitUntil(host, [&] { return status().playing == 0; }));
    // A few extra blocks let the reported position settle once playing reads 0, before it is
    // recorded.
    host.waitBlocks(4);
    const double stoppedAt = status().positionSeconds;
    // 0.2 s is well below the 0.5 s played, leaving a margin for how soon playback began.
    EXPECT_GT(stoppedAt, window.value.startSeconds + 0.2) << "the first press only stops";
    editor->tick();
    EXPECT_TRUE(editor->getTapeLights().stop);

    // The second press puts the position on the window start (within 1e-9) and leaves the loop
    // stopped.
    test::clickButton(*editor, "tape-stop");
    EXPECT_TRUE(test::waitUntil(
        host,
        [&] { return std::abs(status().positionSeconds - window.value.startSeconds) < 1e-9; }))
        << "position " << status().positionSeconds << ", window start "
        << window.value.startSeconds;
    EXPECT_EQ(status().playing, 0);
}

TEST_F(EditorTransport, WithoutSelectionEveryLoopIsATarget)
{
    // A second loop lets the test tell "every loop" apart from "the first loop".
    ASSERT_TRUE(host->addEmptyLoop().ok);
    editor->selectLoop(std::nullopt);
    test::clickButton(*editor, "tape-fast-forward");
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(test::waitUntil(host,
                                    [&]
                                    {
                                        const auto s =
                                            host->getEngine().getVoiceStatus(host.loop(i));
                                        return s.playing != 0 && std::abs(s.rate - 1.1) < 1e-9;
                                    }))
            << "loop " << i + 1;
    editor->tick();
    // With any loop playing, the stop light must be off.
    EXPECT_FALSE(editor->getTapeLights().stop);

    test::clickButton(*editor, "tape-stop");
    ASSERT_TRUE(
        test::waitUntil(host,
                        [&]
                        {
                            return host->getEngine().getVoiceStatus(host.loop(0)).playing == 0 &&
                                   host->getEngine().getVoiceStatus(host.loop(1)).playing == 0;
                        }));
    editor->tick();
    EXPECT_TRUE(editor->getTapeLights().stop);
    EXPECT_FALSE(editor->getTapeLights().play);

    // Record needs a selection: nothing records.
    test::clickButton(*editor, "tape-record");
    host.waitBlocks(4);
    EXPECT_EQ(host->getEngine().getVoiceStatus(host.loop(0)).recording, 0);
    EXPECT_EQ(host->getEngine().getVoiceStatus(host.loop(1)).recording, 0);
}

TEST_F(EditorTransport, RecordTogglesTheSelectedLoop)
{
    test::clickButton(*editor, "tape-record");
    ASSERT_TRUE(test::waitUntil(host, [&] { return status().recording != 0; }));
    editor->tick();
    EXPECT_TRUE(editor->getTapeLights().record);
    test::clickButton(*editor, "tape-record");
    EXPECT_TRUE(test::waitUntil(host, [&] { return status().recording == 0; }));
}

TEST_F(EditorTransport, ButtonsTakeClicksOnTheirWholeRectangle)
{
    // The corner of the play icon's box lies outside the triangle.
    test::clickButton(*editor, "tape-fast-forward", juce::Point<int>(0, 0));
    // Offset (0, 0) hits the button's top-left corner, so this passes only if the whole bounds
    // accept clicks, not just the drawn shape.
    EXPECT_TRUE(settle(1.1));
}

} // namespace
} // namespace vesk
