// The voice's later stages as wired into the engine, proved on the engine's
// output: notes, tape-stop glide, tape stage, post filters, volume, pan and
// the send into the shared reverb.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace vesk::test
{
namespace
{

// Used both by the harness and to turn frequencies into sample phases and frame counts.
constexpr double rate = 48000.0;

/// A playing loop whose whole buffer holds a sine of `hz` at `level`.
struct TonePlayer
{
    EngineHarness h{rate, 512};
    VoiceHandle loop;

    TonePlayer(double hz, double level, bool play = true)
    {
        // A 2 s capacity with start 0 and length 2 s gives a window covering the whole buffer of
        // 96000 frames.
        loop = h.addLoop(2.0, 0.0, 2.0);
        // Both channels get the same sine. For example, 40 Hz at 48 kHz repeats every 1200 frames.
        for (auto* channel : {&h.storage(loop).left, &h.storage(loop).right})
        {
            for (std::size_t i = 0; i < channel->size(); ++i)
                (*channel)[i] = level * std::sin(2.0 * std::numbers::pi * hz * i / rate);
        }
        // With play false the caller can change settings before the loop starts, and then starts
        // it itself.
        if (play)
        {
            EXPECT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
        }
    }

    /// RMS of the left output over the next `frames` frames, after `settle`.
    double measure(std::uint64_t settle = 9600, std::uint64_t frames = 24000)
    {
        // The default settle of 9600 frames (0.2 s) lets filters and envelopes settle. The next
        // 24000 frames (0.5 s) are then measured from the index where this call began, because
        // outLeft keeps growing across runs.
        h.run(settle);
        const std::size_t from = h.outLeft.size();
        h.run(frames);
        return rms(h.outLeft, from, h.outLeft.size());
    }
};

// For example, a ratio of 2 gives about 6.02 dB and 0.5 gives about -6.02 dB.
double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

TEST(EngineChainWiring, BassBoostRaisesLowFrequencies)
{
    // Small level, so the tape stage's saturation stays out of the way.
    TonePlayer flat(40.0, 0.01);
    // Each player has its own engine, and the two differ only in the settings below, so the ratio
    // of their levels isolates the effect.
    TonePlayer boosted(40.0, 0.01);
    ASSERT_EQ(boosted.h.engine.setBassBoost(boosted.loop, 12.0), EngineStatus::ok);
    ASSERT_EQ(boosted.h.engine.setBassFrequency(boosted.loop, 110.0), EngineStatus::ok);
    // Both players are measured over the same frames, so the ratio compares like with like.
    const double gain = db(boosted.measure() / flat.measure());
    EXPECT_GT(gain, 9.0) << "a 12 dB shelf at 110 Hz lifts 40 Hz by most of its boost";
    EXPECT_LT(gain, 12.5);
}

TEST(EngineChainWiring, PostLowpassAndHighpassCutWhatTheyShould)
{
    struct Case
    {
        const char* what;
        double toneHz;
        bool lowpass;
        double cornerHz;
        double minimumCutDb;
    };
    // Two cascaded biquads: 24 dB per octave beyond the corner.
    const Case cases[] = {{"low-pass at 1 kHz on 5 kHz", 5000.0, true, 1000.0, 40.0},
                          {"high-pass at 1 kHz on 200 Hz", 200.0, false, 1000.0, 40.0}};
    for (const Case& c : cases)
    {
        TonePlayer open(c.toneHz, 0.05);
        TonePlayer filtered(c.toneHz, 0.05);
        // Only one of the two filters is set per case; the other stays at its default.
        ASSERT_EQ(c.lowpass ? filtered.h.engine.setPostLowpass(filtered.loop, c.cornerHz)
                            : filtered.h.engine.setPostHighpass(filtered.loop, c.cornerHz),
                  EngineStatus::ok);
        // A ratio below -40 dB means the tone lost more than 40 dB to the filter.
        EXPECT_LT(db(filtered.measure() / open.measure()), -c.minimumCutDb) << c.what;
    }
}

TEST(EngineChainWiring, TapePregainZeroSilencesAndBiasColours)
{
    TonePlayer plain(300.0, 0.3);
    TonePlayer muted(300.0, 0.3);
    TonePlayer biased(300.0, 0.3);
    ASSERT_EQ(muted.h.engine.setTapePregain(muted.loop, 0.0), EngineStatus::ok);
    ASSERT_EQ(biased.h.engine.setTapeBias(biased.loop, 2.0), EngineStatus::ok);
    // The unchanged player gives the level that the biased one is compared against.
    const double reference = plain.measure();
    EXPECT_LT(muted.measure(), 1e-9);
    EXPECT_GT(std::abs(db(biased.measure() / reference)), 0.5) << "bias changes the sound";
}

TEST(EngineChainWiring, VolumeAndPan)
{
    TonePlayer centre(300.0, 0.01);
    TonePlayer left(300.0, 0.01);
    TonePlayer louder(300.0, 0.01);
    ASSERT_EQ(left.h.engine.setPan(left.loop, -1.0, 0.0), EngineStatus::ok);
    ASSERT_EQ(louder.h.engine.setVolumeDb(louder.loop, 6.0, 0.0), EngineStatus::ok);
    // The NaN is refused, and the +6 dB set just before stays in effect, as the check on louder
    // below expects.
    EXPECT_EQ(louder.h.engine.setVolumeDb(louder.loop, std::nan(""), 0.0),
              EngineStatus::invalidArgument);
    const double c = centre.measure();
    // left.measure() runs the harness, so outRight is filled for the same frames before it is
    // checked on the next line from index 9600.
    EXPECT_NEAR(db(left.measure() / c), 3.01, 0.05) << "hard left: cos 0 instead of cos pi/4";
    EXPECT_LT(rms(left.h.outRight, 9600, left.h.outRight.size()), 1e-12);
    EXPECT_NEAR(db(louder.measure() / c), 6.0, 0.05);
}

TEST(EngineChainWiring, SendFeedsTheReverbReturn)
{
    // A short burst, then silence: with a send the reverb tail follows it;
    // without one the output falls silent.
    const auto tail = [](double send)
    {
        // The loop starts stopped so that its tape can be edited and the send set before playback.
        TonePlayer burst(300.0, 0.2, false);
        auto& tape = burst.h.storage(burst.loop).left;
        // Everything from frame 4800 (0.1 s) on is zeroed in both channels, so only a 0.1 s burst
        // is played.
        std::fill(tape.begin() + 4800, tape.end(), 0.0);
        std::fill(burst.h.storage(burst.loop).right.begin() + 4800,
                  burst.h.storage(burst.loop).right.end(), 0.0);
        EXPECT_EQ(burst.h.engine.setSendLevel(burst.loop, send), EngineStatus::ok);
        EXPECT_EQ(burst.h.engine.transport(burst.loop, 2), EngineStatus::ok);
        // Runs the burst plus 0.2 s of silence. measure(0, 4800) then reads the next 0.1 s with no
        // extra settle.
        burst.h.run(4800 + 9600);
        // The reverb bus is expected to be running only when the send is above zero.
        EXPECT_EQ(burst.h.engine.getReverbBus().isRunning(), send > 0.0);
        return burst.measure(0, 4800);
    };
    EXPECT_LT(tail(0.0), 1e-6);
    EXPECT_GT(tail(0.5), 1e-3);
}

TEST(EngineChainWiring, NoteSoundsOnAStoppedLoopAtItsPitch)
{
    TonePlayer tone(200.0, 0.2, false);
    ASSERT_EQ(tone.h.engine.setNoteEnvelope(tone.loop, 0.0, 0.0, 1.0, 0.0, true, 0.0),
              EngineStatus::ok);
    // Notes outside 0..127 are refused.
    EXPECT_EQ(tone.h.engine.noteOn(tone.loop, 128, 100), EngineStatus::invalidArgument);
    EXPECT_EQ(tone.h.engine.noteOn(tone.loop, -1, 100), EngineStatus::invalidArgument);
    // This note is expected to play the 200 Hz buffer at 400 Hz on a loop that is not playing.
    ASSERT_EQ(tone.h.engine.noteOn(tone.loop, 72, 100), EngineStatus::ok);
    tone.h.run(4800);
    const std::size_t from = tone.h.outLeft.size();
    tone.h.run(9600);
    // The pitch is measured over 9600 frames, after 4800 frames for the attack to pass.
    EXPECT_NEAR(zeroCrossingFrequency(tone.h.outLeft, from, tone.h.outLeft.size(), rate), 400.0,
                1.0)
        << "an octave up";
    ASSERT_EQ(tone.h.engine.noteOff(tone.loop, 72), EngineStatus::ok);
    // The release was set to 0 with setNoteEnvelope, so the output is expected to be silent 0.1 s
    // after note-off.
    EXPECT_LT(tone.measure(4800, 4800), 1e-6) << "release 0: silent after note-off";
}

TEST(EngineChainWiring, TapeStopGlidesTheSpeedDownOverTheFadeTime)
{
    TonePlayer tone(300.0, 0.1);
    ASSERT_EQ(tone.h.engine.setTapeStopMode(tone.loop, 2), EngineStatus::ok);
    ASSERT_EQ(tone.h.engine.setFadeTime(tone.loop, 0.5), EngineStatus::ok);
    tone.h.run(4800);
    ASSERT_EQ(tone.h.engine.transport(tone.loop, 3), EngineStatus::ok);
    // 12000 frames is 0.25 s, half of the 0.5 s fade, so the speed is expected to lie between its
    // start and its floor.
    tone.h.run(12000);
    const Voice* voice = tone.h.engine.findVoice(tone.loop);
    const double midway = voice->getTapeStopRamp().getSpeedFactor();
    EXPECT_LT(midway, 0.9);
    EXPECT_GT(midway, 1.0 / 128.0);
    tone.h.run(12000);
    // After 24000 frames (the full 0.5 s) the speed factor has reached its floor of exactly 1/128.
    EXPECT_EQ(voice->getTapeStopRamp().getSpeedFactor(), 1.0 / 128.0);
    EXPECT_FALSE(voice->getHeads().isRunning()) << "the heads faded out over the same time";
}

TEST(EngineChainWiring, DestroyedLoopTakesItsSendWithIt)
{
    TonePlayer tone(300.0, 0.2);
    ASSERT_EQ(tone.h.engine.setSendLevel(tone.loop, 1.0), EngineStatus::ok);
    // One run is needed before the bus reports that it is running.
    tone.h.run(1024);
    EXPECT_TRUE(tone.h.engine.getReverbBus().isRunning());
    ASSERT_EQ(tone.h.engine.destroyLoop(tone.loop), EngineStatus::ok);
    EXPECT_EQ(tone.h.engine.setSendLevel(tone.loop, 1.0), EngineStatus::invalidVoiceId);
    // The new loop takes the freed slot. A send level of zero there shows that destroyLoop cleared
    // the old one.
    const VoiceHandle reused = tone.h.addLoop(1.0, 0.0, 0.5);
    ASSERT_EQ(voiceHandleSlot(reused), voiceHandleSlot(tone.loop));
    EXPECT_EQ(tone.h.engine.getReverbBus().getSendLevel(voiceHandleSlot(reused)), 0.0);
}

TEST(EngineChainWiring, ReverbSettersCheckTheEngineAndTheirValues)
{
    LoopEngine fresh;
    // The call is refused on an engine that was never initialized.
    EXPECT_EQ(fresh.setReverbPredelayMs(10.0), EngineStatus::invalidState);
    EngineHarness h;
    EXPECT_EQ(h.engine.setReverbPredelayMs(std::nan("")), EngineStatus::invalidArgument);
    // An input amount of 150 is accepted but clamped to 100.
    EXPECT_EQ(h.engine.setReverbInputAmount(150.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.getReverbBus().getParam(ReverbBus::Param::inputAmount), 100.0);
    EXPECT_EQ(h.engine.setReverbDampingTime(-1.0), EngineStatus::invalidArgument);
}

} // namespace
} // namespace vesk::test
