// The reverb bus: gate timing, sends, parameter setters and ramps, block checks and the
// final dry/wet mix.
#include "ReverbBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk
{
namespace
{

// Exercises ReverbBus through the same per-block sequence the engine uses: prepareBlock, any
// number of mixVoice calls, then exactly one run, with helpers that build silent or seeded-noise
// stereo blocks and sum their energy. The gate tests run a twin bus on identical input so the
// hold, fade-out, closed and fade-in phases can each be compared sample by sample. The parameter
// tests drive every ramped setter from one shared table of defaults and ranges. The send and block
// tests check clamping, per-frame versus per-block ramping, and the error codes returned on
// misuse. Every test builds its own buses, so no state carries from one test to the next.
static constexpr double rate = 48000.0;
static constexpr std::uint32_t maxBlock = 1024;
static constexpr std::uint32_t voices = 4;
// The same 2,400 frames are the fade-in length: after one 480-frame block the return gain is 480 /
// 2,400 = 0.2.
static constexpr std::uint32_t fadeFrames = 2400; // 50 ms at 48 kHz

// Stereo audio as two vectors of equal length; blockEnergy indexes right by the size of left, so
// the lengths must match.
struct Block
{
    std::vector<double> left;
    std::vector<double> right;
};

Block zeros(std::uint32_t frames)
{
    return {std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
}

// Draws left then right for each frame from the one engine, so the samples depend on the seed and
// on the order of calls. Tests that feed two buses build the block once and pass it to both.
Block noise(std::uint32_t frames, std::mt19937& random)
{
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    Block b = zeros(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        b.left[i] = dist(random);
        b.right[i] = dist(random);
    }
    return b;
}

// One engine block as LoopEngine runs it: prepare, mix each listed voice (slot, audio),
// run into outputs that start at zero (so they hold the return alone). Returns the outputs.
Block runBlock(ReverbBus& bus, std::uint32_t frames,
               std::initializer_list<std::pair<std::uint32_t, const Block*>> sources = {})
{
    Block out = zeros(frames);
    // EXPECT rather than ASSERT, because gtest's fatal assertions may only appear in functions
    // returning void.
    EXPECT_EQ(bus.prepareBlock(frames), EngineStatus::ok);
    for (const auto& [slot, audio] : sources)
        EXPECT_EQ(bus.mixVoice(slot, audio->left.data(), audio->right.data()), EngineStatus::ok);
    EXPECT_EQ(bus.run(out.left.data(), out.right.data(), frames), EngineStatus::ok);
    return out;
}

// A failed ASSERT here returns only from this helper, so the calling test keeps running on an
// uninitialised bus and reports further failures.
void initialise(ReverbBus& bus)
{
    ASSERT_EQ(bus.initialize(rate, maxBlock, voices), EngineStatus::ok);
}

// Sum of squares over both channels; it is exactly 0.0 only when every sample is exactly zero.
double blockEnergy(const Block& b)
{
    double e = 0.0;
    for (std::size_t i = 0; i < b.left.size(); ++i)
        e += b.left[i] * b.left[i] + b.right[i] * b.right[i];
    return e;
}

TEST(ReverbBusGate, ReturnHeldOneSecondThenFadesOver50MsAndStops)
{
    // The hold is counted in whole blocks: the fade starts in the first block whose silent
    // frames add up to 48,000. With 480-frame blocks that is the 100th silent block (99 x 480
    // = 47,520 frames unchanged); with 1,024 frames the 47th (46 x 1,024 = 47,104).
    struct Case
    {
        std::uint32_t blockFrames;
        std::uint32_t holdFrames;
    };
    for (const Case c : {Case{480, 47520}, Case{1024, 47104}})
    {
        // Bus `gated` stops sending after the burst; `reference` keeps a 0.01 send on
        // silence, so its DSP sees the very same input and its return never closes.
        ReverbBus gated;
        ReverbBus reference;
        initialise(gated);
        initialise(reference);
        gated.setSendLevel(0, 1.0);
        reference.setSendLevel(0, 1.0);

        std::mt19937 random(1234);
        static constexpr int burstBlocks = 10;
        for (int b = 0; b < burstBlocks; ++b)
        {
            // One noise block per iteration goes to both buses, so their DSP inputs stay
            // identical.
            const Block audio = noise(c.blockFrames, random);
            const Block g = runBlock(gated, c.blockFrames, {{0, &audio}});
            const Block r = runBlock(reference, c.blockFrames, {{0, &audio}});
            // Equal outputs during the burst show that both buses start from the same state; only
            // the left channel is compared.
            ASSERT_EQ(g.left, r.left);
        }
        ASSERT_TRUE(gated.isRunning());

        gated.setSendLevel(0, 0.0);
        // A 0.01 send on all-zero input still delivers zeros to the DSP, so the reference hears
        // exactly what the gated bus hears, while its nonzero send keeps its gate open.
        reference.setSendLevel(0, 0.01);
        const Block silence = zeros(c.blockFrames);
        std::vector<double> gatedOut;
        std::vector<double> referenceOut;
        // With 480-frame blocks: 47,520 + 2,400 + 96,000 = 145,920 frames, exactly 304 blocks.
        const std::uint32_t total = c.holdFrames + fadeFrames + 2 * 48000;
        std::uint64_t computedWhenClosed = 0;
        for (std::uint32_t done = 0; done < total; done += c.blockFrames)
        {
            const Block g = runBlock(gated, c.blockFrames, {{0, &silence}});
            const Block r = runBlock(reference, c.blockFrames, {{0, &silence}});
            gatedOut.insert(gatedOut.end(), g.left.begin(), g.left.end());
            referenceOut.insert(referenceOut.end(), r.left.begin(), r.left.end());
            // done counts frames before this block. The closed checks begin one whole block past
            // the last fade frame; with 480 frames that is 47,520 + 2,400 + 480 = 50,400, the
            // 106th silent block.
            if (done >= c.holdFrames + fadeFrames + c.blockFrames)
            {
                EXPECT_FALSE(gated.isRunning()) << "frame " << done;
                // Zero marks "not recorded yet"; the first checked block records the counter, and
                // every later block must leave it unchanged.
                if (computedWhenClosed == 0)
                    computedWhenClosed = gated.dspFramesComputed();
                EXPECT_EQ(gated.dspFramesComputed(), computedWhenClosed)
                    << "the DSP must not run while the gate is closed";
            }
        }

        // Exact equality for every frame of the hold: the gate must not touch the return before
        // the fade begins.
        for (std::uint32_t i = 0; i < c.holdFrames; ++i)
            ASSERT_EQ(gatedOut[i], referenceOut[i])
                << "return changed during the hold, frame " << i;
        double heldEnergy = 0.0;
        // The hold's last 4,800 frames (0.1 s) must carry energy, so the equality above is not
        // merely between two silences.
        for (std::uint32_t i = c.holdFrames - 4800; i < c.holdFrames; ++i)
            heldEnergy += referenceOut[i] * referenceOut[i];
        EXPECT_GT(heldEnergy, 1e-6) << "the tail must still sound at the end of the hold";

        for (std::uint32_t k = 0; k < fadeFrames; ++k)
        {
            const std::uint32_t i = c.holdFrames + k;
            // A linear fade that drops one step per frame and reaches zero on the last frame: k =
            // 0 gives 2,399 / 2,400, and k = 2,399 gives 0.
            const double gain = 1.0 - static_cast<double>(k + 1) / fadeFrames;
            ASSERT_NEAR(gatedOut[i], gain * referenceOut[i],
                        1e-12 * (1.0 + std::fabs(referenceOut[i])))
                << "fade frame " << k;
        }
        // Everything after the fade must be exactly zero, not just small.
        for (std::size_t i = c.holdFrames + fadeFrames; i < gatedOut.size(); ++i)
            ASSERT_EQ(gatedOut[i], 0.0) << "frame " << i << " after the fade";

        EXPECT_TRUE(reference.isRunning()) << "a 0.01 send keeps the bus running on silence";
        double referenceTail = 0.0;
        // gatedOut and referenceOut are the same length, so the bound taken from one also serves
        // the other; this sums the final 4,800 frames.
        for (std::size_t i = gatedOut.size() - 4800; i < gatedOut.size(); ++i)
            referenceTail += referenceOut[i] * referenceOut[i];
        EXPECT_GT(referenceTail, 0.0);
    }
}

TEST(ReverbBusGate, ZeroSendNeverOpensTheGate)
{
    // No setSendLevel call: the sends start at zero, so even noise on two slots leaves the gate
    // closed and the DSP uncomputed.
    ReverbBus bus;
    initialise(bus);
    std::mt19937 random(99);
    for (int b = 0; b < 100; ++b)
    {
        const Block audio = noise(maxBlock, random);
        const Block out = runBlock(bus, maxBlock, {{0, &audio}, {3, &audio}});
        ASSERT_EQ(blockEnergy(out), 0.0);
    }
    EXPECT_FALSE(bus.isRunning());
    EXPECT_EQ(bus.dspFramesComputed(), 0u);
}

TEST(ReverbBusGate, SendAfterCloseReopensWithA50MsFadeIn)
{
    ReverbBus bus;
    initialise(bus);
    const Block silence = zeros(480);
    // Slot 1 at 0.01 on pure silence: any send above zero opens the gate, even when the audio
    // itself is zero.
    bus.setSendLevel(1, 0.01);
    runBlock(bus, 480, {{1, &silence}});
    EXPECT_TRUE(bus.isRunning());
    EXPECT_NEAR(bus.returnGain(), 0.2, 1e-12) << "480 of 2,400 fade-in frames";
    // Four more 480-frame blocks bring the fade-in to 5 × 480 = 2,400 frames, so the gain lands on
    // exactly 1.0.
    for (int b = 0; b < 4; ++b)
        runBlock(bus, 480, {{1, &silence}});
    EXPECT_EQ(bus.returnGain(), 1.0);
}

TEST(ReverbBusGate, ReopenedGateStartsFromSilenceNotFromTheFrozenTail)
{
    // A noise burst rings the tank; the send stops, the gate closes after its hold and
    // fade, and two seconds later silence is sent again. The reopened return must be
    // silence, not the tail as it stood when the gate closed.
    ReverbBus bus;
    initialise(bus);
    bus.setSendLevel(0, 1.0);
    std::mt19937 random(4321);
    for (int b = 0; b < 10; ++b)
    {
        const Block audio = noise(480, random);
        runBlock(bus, 480, {{0, &audio}});
    }
    bus.setSendLevel(0, 0.0);
    const Block silence = zeros(480);
    double liveTail = 0.0;
    // 100 × 480 = 48,000 frames is the full one-second hold; the last ten blocks measure the tail
    // while it still sounds.
    for (int b = 0; b < 100; ++b) // the one-second hold: the tail sounds unchanged
    {
        const Block out = runBlock(bus, 480, {{0, &silence}});
        if (b >= 90)
            liveTail += blockEnergy(out);
    }
    // 5 × 480 = 2,400 frames of fade, then 200 × 480 = 96,000 frames, or two seconds, closed.
    for (int b = 0; b < 5 + 200; ++b) // the 50 ms fade, then two seconds closed
        runBlock(bus, 480, {{0, &silence}});
    ASSERT_FALSE(bus.isRunning());

    bus.setSendLevel(0, 0.01);
    double reopened = 0.0;
    for (int b = 0; b < 10; ++b)
        reopened += blockEnergy(runBlock(bus, 480, {{0, &silence}}));
    ASSERT_GT(liveTail, 0.0);
    // 1e-12 of the live energy is −120 dB; the message reports the measured ratio in dB as
    // 10·log10 of the energy ratio.
    EXPECT_LT(reopened, 1e-12 * liveTail)
        << "reopened return at " << 10.0 * std::log10(reopened / liveTail)
        << " dB of the live tail";
}

TEST(ReverbBusMix, WetAtMinusInfinitySilencesTheReturn)
{
    ReverbBus bus;
    initialise(bus);
    // Zero predelay removes the 7,200 frames of the default 150 ms delay before the return, so the
    // audibility check below sees the return itself.
    bus.setReverbPredelayMs(0.0);
    std::mt19937 random(7);
    bus.setSendLevel(0, 1.0);
    Block out = zeros(maxBlock);
    for (int b = 0; b < 20; ++b)
    {
        const Block audio = noise(maxBlock, random);
        out = runBlock(bus, maxBlock, {{0, &audio}});
    }
    ASSERT_GT(blockEnergy(out), 1e-3) << "the return must be audible before the wet gain";

    const Block input = noise(maxBlock, random);
    struct Case
    {
        double dry;
        double wet; // linear; -infinity dB is 0
    };
    for (const Case c : {Case{0.0, 0.0}, Case{0.5, 0.0}, Case{0.5, 1.0}})
    {
        // mixed starts as a copy of the return; mixDryWet overwrites it in place with dry × input
        // + wet × return, using one gain per sample.
        Block mixed = out;
        const std::vector<double> dry(maxBlock, c.dry);
        const std::vector<double> wet(maxBlock, c.wet);
        ReverbBus::mixDryWet(mixed.left.data(), mixed.right.data(), input.left.data(),
                             input.right.data(), dry.data(), wet.data(), maxBlock);
        for (std::uint32_t i = 0; i < maxBlock; ++i)
        {
            // Exact equality: with wet 0 the result is dry × input to the last bit, so no trace of
            // the return survives; case {0, 0} must be all zeros.
            ASSERT_EQ(mixed.left[i], c.dry * input.left[i] + c.wet * out.left[i]) << i;
            ASSERT_EQ(mixed.right[i], c.dry * input.right[i] + c.wet * out.right[i]) << i;
        }
    }
}

using Setter = EngineStatus (ReverbBus::*)(double) noexcept;

// For each parameter: its value and time setters, the default after initialize, an out-of-range
// input below and above, the limits those inputs clamp to, and an in-range value that differs from
// the default.
struct ParamCase
{
    const char* name;
    ReverbBus::Param param;
    Setter value;
    Setter time;
    double defaultValue;
    double below;
    double minimum;
    double above;
    double maximum;
    double inside;
};

// For example, input high-pass clamps 0.0 up to 1.0 and 1,001 down to 1,000, and its in-range
// value is 400 against a default of 100.
const ParamCase paramCases[] = {
    {"predelay", ReverbBus::Param::predelayMs, &ReverbBus::setReverbPredelayMs,
     &ReverbBus::setReverbPredelayTime, 150.0, -10.0, 0.0, 301.0, 300.0, 40.0},
    {"input", ReverbBus::Param::inputAmount, &ReverbBus::setReverbInputAmount,
     &ReverbBus::setReverbInputAmountTime, 100.0, -1.0, 0.0, 150.0, 100.0, 60.0},
    {"input low-pass", ReverbBus::Param::inputLowpassHz, &ReverbBus::setReverbInputLowpassHz,
     &ReverbBus::setReverbInputLowpassTime, 10000.0, 0.5, 1.0, 25000.0, 20000.0, 3000.0},
    {"input high-pass", ReverbBus::Param::inputHighpassHz, &ReverbBus::setReverbInputHighpassHz,
     &ReverbBus::setReverbInputHighpassTime, 100.0, 0.0, 1.0, 1001.0, 1000.0, 400.0},
    {"damping", ReverbBus::Param::dampingHz, &ReverbBus::setReverbDampingHz,
     &ReverbBus::setReverbDampingTime, 5500.0, 9.0, 10.0, 30000.0, 20000.0, 2000.0},
    {"mod frequency", ReverbBus::Param::modFrequencyHz, &ReverbBus::setReverbModFrequencyHz,
     &ReverbBus::setReverbModFrequencyTime, 1.0, 0.0, 0.01, 5.0, 4.0, 2.5},
    {"mod depth", ReverbBus::Param::modDepthMs, &ReverbBus::setReverbModDepthMs,
     &ReverbBus::setReverbModDepthTime, 0.5, -0.1, 0.0, 11.0, 10.0, 3.0},
};

TEST(ReverbBusParams, SettersClampRefuseNaNAndNeedInitialize)
{
    for (const ParamCase& c : paramCases)
    {
        ReverbBus fresh;
        // Before initialize, both the value and the time setter refuse with invalidState.
        EXPECT_EQ((fresh.*c.value)(c.inside), EngineStatus::invalidState) << c.name;
        EXPECT_EQ((fresh.*c.time)(0.1), EngineStatus::invalidState) << c.name;

        ReverbBus bus;
        initialise(bus);
        EXPECT_EQ(bus.getParam(c.param), c.defaultValue) << c.name;
        // Every ramp time defaults to 0.1 s.
        EXPECT_EQ(bus.getParamTime(c.param), 0.1) << c.name;

        EXPECT_EQ((bus.*c.value)(c.below), EngineStatus::ok) << c.name;
        EXPECT_EQ(bus.getParam(c.param), c.minimum) << c.name;
        EXPECT_EQ((bus.*c.value)(c.above), EngineStatus::ok) << c.name;
        EXPECT_EQ(bus.getParam(c.param), c.maximum) << c.name;
        // −infinity is clamped to the minimum and accepted, unlike NaN.
        EXPECT_EQ((bus.*c.value)(-INFINITY), EngineStatus::ok) << c.name;
        EXPECT_EQ(bus.getParam(c.param), c.minimum) << c.name;

        EXPECT_EQ((bus.*c.value)(c.inside), EngineStatus::ok) << c.name;
        // NaN is refused, and the value stays at the last accepted one.
        EXPECT_EQ((bus.*c.value)(NAN), EngineStatus::invalidArgument) << c.name;
        EXPECT_EQ(bus.getParam(c.param), c.inside) << c.name << ": NaN must keep the old value";

        EXPECT_EQ((bus.*c.time)(NAN), EngineStatus::invalidArgument) << c.name;
        EXPECT_EQ((bus.*c.time)(-0.5), EngineStatus::invalidArgument) << c.name;
        // A refused time, NaN or negative, leaves the 0.1 s default in place.
        EXPECT_EQ(bus.getParamTime(c.param), 0.1) << c.name;
    }
}

TEST(ReverbBusParams, ValuesRampOverTheirTimesAndReachTheDsp)
{
    // Ramps advance once per block by its length: with 480-frame blocks a 0.1 s ramp
    // (4,800 frames) takes exactly ten blocks.
    const Block silence = zeros(480);
    for (const ParamCase& c : paramCases)
    {
        ReverbBus bus;
        initialise(bus);
        ASSERT_EQ((bus.*c.value)(c.inside), EngineStatus::ok);
        for (int b = 1; b <= 10; ++b)
        {
            runBlock(bus, 480);
            // Linear interpolation from the default: predelay 150 → 40 after block 3 gives 150 +
            // (−110) × 0.3 = 117.
            const double expected = c.defaultValue + (c.inside - c.defaultValue) * b / 10.0;
            ASSERT_NEAR(bus.getParamCurrent(c.param), expected,
                        1e-9 * std::max(1.0, std::fabs(expected)))
                << c.name << " block " << b;
            // After each block the DSP holds the bus's current ramped value narrowed to float;
            // dspParam maps the bus's Param to the DSP's own parameter id.
            ASSERT_EQ(bus.dsp().getParameter(ReverbBus::dspParam(c.param)),
                      static_cast<float>(bus.getParamCurrent(c.param)))
                << c.name << " block " << b;
        }
        EXPECT_EQ(bus.getParamCurrent(c.param), c.inside)
            << c.name << " reaches its target exactly";

        // Time 0: the next value lands in the next block.
        ASSERT_EQ((bus.*c.time)(0.0), EngineStatus::ok);
        ASSERT_EQ((bus.*c.value)(c.defaultValue), EngineStatus::ok);
        runBlock(bus, 480);
        EXPECT_EQ(bus.getParamCurrent(c.param), c.defaultValue) << c.name;

        // Time first, then value (two requests between blocks): a 0.02 s ramp = 2 blocks.
        ASSERT_EQ((bus.*c.time)(0.02), EngineStatus::ok);
        ASSERT_EQ((bus.*c.value)(c.inside), EngineStatus::ok);
        runBlock(bus, 480);
        EXPECT_NEAR(bus.getParamCurrent(c.param), (c.defaultValue + c.inside) / 2,
                    1e-9 * std::max(1.0, std::fabs(c.inside)))
            << c.name;
        runBlock(bus, 480);
        EXPECT_EQ(bus.getParamCurrent(c.param), c.inside) << c.name;

        // Value first, then time: the value meets time 0 and jumps; the later 0.02 s time
        // finds nothing left to ramp. The order of the two requests decides.
        ASSERT_EQ((bus.*c.time)(0.0), EngineStatus::ok);
        // This block lets time 0 take effect by itself, so the next value request meets a zero
        // time.
        runBlock(bus, 480);
        ASSERT_EQ((bus.*c.value)(c.defaultValue), EngineStatus::ok);
        ASSERT_EQ((bus.*c.time)(0.02), EngineStatus::ok);
        runBlock(bus, 480);
        EXPECT_EQ(bus.getParamCurrent(c.param), c.defaultValue) << c.name;
    }
}

TEST(ReverbBusParams, NewTimeRestartsARunningRampFromTheCurrentValue)
{
    ReverbBus bus;
    initialise(bus);
    // 100 ms of change over 4,800 frames: 5 blocks, or 2,400 frames, reach 200.
    bus.setReverbPredelayMs(250.0); // 150 -> 250 over 4,800 frames
    for (int b = 0; b < 5; ++b)
        runBlock(bus, 480);
    ASSERT_NEAR(bus.getParamCurrent(ReverbBus::Param::predelayMs), 200.0, 1e-9);
    bus.setReverbPredelayTime(0.04); // the remaining 50 ms of predelay over 1,920 frames
    for (int b = 0; b < 3; ++b)
        runBlock(bus, 480);
    // 200 + 50 × 1,440 / 1,920 = 237.5 after three blocks; the fourth completes 1,920 frames and
    // lands on 250.
    EXPECT_NEAR(bus.getParamCurrent(ReverbBus::Param::predelayMs), 237.5, 1e-9);
    runBlock(bus, 480);
    EXPECT_EQ(bus.getParamCurrent(ReverbBus::Param::predelayMs), 250.0);
}

TEST(ReverbBusParams, PredelayChangeMovesTheReturnOnset)
{
    // The DSP's earliest tap is 429 frames after its input; the predelay adds to that. The
    // DSP's own per-sample smoothing settles within a frame during the second of warm-up.
    struct Case
    {
        double predelayMs;
        double onsetFrames;
    };
    // 150 ms is 7,200 frames and 20 ms is 960 frames at 48 kHz, each added to the 429-frame
    // earliest tap.
    for (const Case c : {Case{150.0, 429 + 7200}, Case{20.0, 429 + 960}})
    {
        ReverbBus bus;
        initialise(bus);
        bus.setReverbPredelayTime(0.0);
        bus.setReverbPredelayMs(c.predelayMs);
        bus.setSendLevel(0, 0.01); // keeps the DSP running on silence meanwhile
        const Block silence = zeros(480);
        // One second of warm-up (100 × 480 frames) settles the new predelay before the click.
        for (int b = 0; b < 100; ++b)
            runBlock(bus, 480, {{0, &silence}});

        bus.setSendLevel(0, 1.0);
        Block click = zeros(480);
        click.left[0] = 1.0;
        click.right[0] = 1.0;
        std::int64_t onset = -1;
        // 40 blocks, or 19,200 frames, cover the later onset of 7,629 frames.
        for (int b = 0; b < 40 && onset < 0; ++b)
        {
            const Block out = runBlock(bus, 480, {{0, b == 0 ? &click : &silence}});
            for (std::uint32_t i = 0; i < 480 && onset < 0; ++i)
            {
                // The onset is the first nonzero frame on either channel, counted from the click
                // at frame 0; ±1 frame is tolerated.
                if (out.left[i] != 0.0 || out.right[i] != 0.0)
                    onset = b * 480 + i;
            }
        }
        EXPECT_NEAR(static_cast<double>(onset), c.onsetFrames, 1.0) << c.predelayMs << " ms";
    }
}

TEST(ReverbBusSends, LevelsClampRefuseNaNAndCheckTheSlot)
{
    ReverbBus fresh;
    EXPECT_EQ(fresh.setSendLevel(0, 0.5), EngineStatus::invalidState);

    ReverbBus bus;
    initialise(bus);
    // Slots run from 0 to voices − 1, so slot 4 is refused by both calls.
    EXPECT_EQ(bus.setSendLevel(voices, 0.5), EngineStatus::invalidVoiceId);
    EXPECT_EQ(bus.clearSend(voices), EngineStatus::invalidVoiceId);
    // Levels clamp to [0, 1].
    EXPECT_EQ(bus.setSendLevel(2, 1.5), EngineStatus::ok);
    EXPECT_EQ(bus.getSendLevel(2), 1.0);
    EXPECT_EQ(bus.setSendLevel(2, -1.0), EngineStatus::ok);
    EXPECT_EQ(bus.getSendLevel(2), 0.0);
    EXPECT_EQ(bus.setSendLevel(2, 0.4), EngineStatus::ok);
    EXPECT_EQ(bus.setSendLevel(2, NAN), EngineStatus::invalidArgument);
    EXPECT_EQ(bus.getSendLevel(2), 0.4);

    // One-frame ramp by default: the level applies from the next block.
    EXPECT_EQ(bus.getSendLevelCurrent(2), 0.0);
    runBlock(bus, 256);
    EXPECT_EQ(bus.getSendLevelCurrent(2), 0.4);
}

TEST(ReverbBusSends, RampsAdvancePerFrameWhenMixedAndPerBlockOtherwise)
{
    ReverbBus bus;
    initialise(bus);
    // A send time of 0.02 s is 960 frames, shared by all slots; a negative time is refused.
    ASSERT_EQ(bus.setSendTime(0.02), EngineStatus::ok); // 960 frames
    EXPECT_EQ(bus.setSendTime(-1.0), EngineStatus::invalidArgument);
    bus.setSendLevel(0, 1.0);
    bus.setSendLevel(1, 1.0);
    const Block audio = zeros(480);
    runBlock(bus, 480, {{0, &audio}}); // voice 0 mixed, voice 1 not
    // Both slots sit at 0.5 after 480 of 960 frames: slot 0 stepped once per mixed frame, slot 1
    // jumped by the block length, and the two agree.
    EXPECT_NEAR(bus.getSendLevelCurrent(0), 0.5, 1e-12);
    EXPECT_NEAR(bus.getSendLevelCurrent(1), 0.5, 1e-12);
    EXPECT_TRUE(bus.isRunning()) << "a ramping send above 0 counts as a send";
    runBlock(bus, 480);
    EXPECT_EQ(bus.getSendLevelCurrent(0), 1.0);
    EXPECT_EQ(bus.getSendLevelCurrent(1), 1.0);

    // A destroyed loop's send drops at once, ramp or not.
    bus.clearSend(0);
    runBlock(bus, 480);
    EXPECT_EQ(bus.getSendLevelCurrent(0), 0.0);
    EXPECT_EQ(bus.getSendLevel(0), 0.0);
}

TEST(ReverbBusBlocks, RejectsMisusedBlocksAndChangesNothing)
{
    ReverbBus bus;
    // One frame more than maxBlock, so even the refused 65-frame and maxBlock + 1 calls point at
    // enough memory.
    std::vector<double> buffer(maxBlock + 1, 0.0);
    EXPECT_EQ(bus.prepareBlock(64), EngineStatus::invalidState);
    // A zero sample rate, block size or voice count is refused, as is a NaN rate, and the bus
    // stays uninitialised.
    EXPECT_EQ(bus.initialize(0.0, maxBlock, voices), EngineStatus::invalidArgument);
    EXPECT_EQ(bus.initialize(rate, 0, voices), EngineStatus::invalidArgument);
    EXPECT_EQ(bus.initialize(rate, maxBlock, 0), EngineStatus::invalidArgument);
    EXPECT_EQ(bus.initialize(NAN, maxBlock, voices), EngineStatus::invalidArgument);
    EXPECT_FALSE(bus.isInitialized());
    initialise(bus);

    // Without prepareBlock, both mixVoice and run return invalidState.
    EXPECT_EQ(bus.mixVoice(0, buffer.data(), buffer.data()), EngineStatus::invalidState)
        << "no block prepared";
    EXPECT_EQ(bus.run(buffer.data(), buffer.data(), 64), EngineStatus::invalidState);
    EXPECT_EQ(bus.prepareBlock(0), EngineStatus::invalidArgument);
    EXPECT_EQ(bus.prepareBlock(maxBlock + 1), EngineStatus::invalidArgument)
        << "blocks above the initialised size are refused, never grown into";

    ASSERT_EQ(bus.prepareBlock(64), EngineStatus::ok);
    EXPECT_EQ(bus.mixVoice(voices, buffer.data(), buffer.data()), EngineStatus::invalidVoiceId);
    EXPECT_EQ(bus.mixVoice(0, nullptr, buffer.data()), EngineStatus::nullPointer);
    EXPECT_EQ(bus.run(nullptr, buffer.data(), 64), EngineStatus::nullPointer);
    // run must be given the prepared frame count: 64 was prepared, so 65 is refused and the block
    // stays open for the 64-frame run.
    EXPECT_EQ(bus.run(buffer.data(), buffer.data(), 65), EngineStatus::invalidArgument);
    EXPECT_EQ(bus.run(buffer.data(), buffer.data(), 64), EngineStatus::ok);
    EXPECT_EQ(bus.run(buffer.data(), buffer.data(), 64), EngineStatus::invalidState)
        << "one run per prepared block";
}

} // namespace
} // namespace vesk
