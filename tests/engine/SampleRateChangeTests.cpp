// Following the host's sample rate: the resampler that converts a loop's
// audio once (pitch, level, silence, partial ranges) and the engine's rate
// change, which keeps every loop under its handle with its window, recorded
// region and touched range in frames of the new rate.
#include "BufferResampler.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vesk::test
{
namespace
{

std::vector<double> sine(double hz, double rate, std::size_t frames, double amplitude = 0.5)
{
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    return out;
}

struct RatePair
{
    double from;
    double to;
};

class ResamplerRates : public ::testing::TestWithParam<RatePair>
{
};

// A 1 kHz tone keeps its pitch (zero crossings within 0.01 %) and level
// (0.01 dB) at every common rate pair, up and down.
TEST_P(ResamplerRates, ToneKeepsItsPitchAndLevel)
{
    const auto [from, to] = GetParam();
    const std::size_t inFrames = static_cast<std::size_t>(from); // one second
    const auto left = sine(1000.0, from, inFrames);
    const auto right = sine(1000.0, from, inFrames, 0.25);
    const BufferResampler resampler(from, to);
    const std::size_t outFrames = static_cast<std::size_t>(std::llround(inFrames * resampler.ratio()));
    std::vector<double> outLeft(outFrames), outRight(outFrames);
    resampler.process(left.data(), right.data(), 0, inFrames, outLeft.data(), outRight.data(), 0,
                      outFrames);

    // Away from the ends, where the kernel reads silence beyond the buffer.
    const std::size_t margin = outFrames / 10;
    EXPECT_NEAR(zeroCrossingFrequency(outLeft, margin, outFrames - margin, to), 1000.0, 0.1);
    const double expectedRms = 0.5 / std::sqrt(2.0);
    const double levelDb = 20.0 * std::log10(rms(outLeft, margin, outFrames - margin) / expectedRms);
    EXPECT_NEAR(levelDb, 0.0, 0.01) << from << " -> " << to;
    const double rightDb =
        20.0 * std::log10(rms(outRight, margin, outFrames - margin) / (expectedRms * 0.5));
    EXPECT_NEAR(rightDb, 0.0, 0.01) << "each channel converts on its own";
}

INSTANTIATE_TEST_SUITE_P(CommonRates, ResamplerRates,
                         ::testing::Values(RatePair{48000.0, 44100.0}, RatePair{44100.0, 48000.0},
                                           RatePair{48000.0, 96000.0}, RatePair{192000.0, 44100.0},
                                           RatePair{44100.0, 176400.0}, RatePair{88200.0, 48000.0}));

TEST(BufferResampler, WritesOnlyTheAskedFramesAndSilenceStaysSilent)
{
    const BufferResampler resampler(48000.0, 44100.0);
    std::vector<double> silence(48000, 0.0);
    std::vector<double> outLeft(44100, 7.0), outRight(44100, 7.0);
    resampler.process(silence.data(), silence.data(), 0, silence.size(), outLeft.data(),
                      outRight.data(), 100, 200);
    for (std::size_t i = 0; i < outLeft.size(); ++i)
    {
        const double expected = (i >= 100 && i < 200) ? 0.0 : 7.0;
        ASSERT_EQ(outLeft[i], expected) << "frame " << i;
        ASSERT_EQ(outRight[i], expected) << "frame " << i;
    }
}

// A piece of input given with its offset converts to the same samples as the
// whole buffer would, and the span it reaches covers every frame it changes.
TEST(BufferResampler, APieceAtItsOffsetMatchesTheWholeBuffer)
{
    const double from = 44100.0, to = 48000.0;
    std::vector<double> whole(20000, 0.0);
    const std::size_t start = 5000, count = 3000;
    const auto tone = sine(440.0, from, count);
    std::copy(tone.begin(), tone.end(), whole.begin() + static_cast<std::ptrdiff_t>(start));
    const BufferResampler resampler(from, to);
    const std::size_t outFrames = static_cast<std::size_t>(std::llround(20000 * resampler.ratio()));

    std::vector<double> fromWhole(outFrames), scratch(outFrames);
    resampler.process(whole.data(), whole.data(), 0, whole.size(), fromWhole.data(), scratch.data(),
                      0, outFrames);
    const auto span = resampler.outputSpanOf(start, start + count, outFrames);
    std::vector<double> fromPiece(outFrames, 0.0);
    resampler.process(tone.data(), tone.data(), start, count, fromPiece.data(), scratch.data(),
                      span.first, span.end);
    for (std::size_t i = 0; i < outFrames; ++i)
        ASSERT_NEAR(fromPiece[i], fromWhole[i], 1e-12) << "output frame " << i;
}

// The engine's rate change: the handle stays valid, the window and the
// recorded region keep their length in seconds, the loop plays what it was
// given at the new rate, and a change that leaves a loop out is refused.
TEST(EngineSampleRate, LoopsKeepTheirHandlesWindowsAndTouchedRanges)
{
    EngineHarness h(48000.0, 512);
    const VoiceHandle loop = h.addLoop(4.0, 1.0, 2.0);
    const VoiceHandle other = h.addLoop(4.0, 0.0, 1.0);

    std::vector<double> left(3 * 44100, 0.0), right(3 * 44100, 0.0);
    const LoopRebase missingOther{loop, left.data(), right.data(), 3 * 44100, 44100, 2 * 44100};
    EXPECT_EQ(h.engine.changeSampleRate(44100.0, {&missingOther, 1}), EngineStatus::invalidArgument)
        << "every live loop must be carried";
    EXPECT_EQ(h.engine.getSampleRate(), 48000.0) << "a refused change changes nothing";

    std::vector<double> otherLeft(4 * 44100, 0.0), otherRight(4 * 44100, 0.0);
    LoopRebase first = missingOther;
    first.hasRecordedRegion = true;
    first.recordedStart = 44100;
    first.recordedEnd = 2 * 44100;
    first.touchedStart = 44100;
    first.touchedEnd = 44100 + 4410;
    first.positionFrames = 1.5 * 44100;
    LoopRebase second{other, otherLeft.data(), otherRight.data(), 4 * 44100, 0, 44100};
    const std::vector<LoopRebase> both{first, second};
    ASSERT_EQ(h.engine.changeSampleRate(44100.0, both), EngineStatus::ok);

    EXPECT_EQ(h.engine.getSampleRate(), 44100.0);
    const auto window = h.engine.getLoopWindow(loop);
    ASSERT_TRUE(window.ok()) << "the handle is still valid";
    EXPECT_DOUBLE_EQ(window.value.startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(window.value.endSeconds, 2.0);
    const VoiceStatus status = h.engine.getVoiceStatus(loop);
    EXPECT_DOUBLE_EQ(status.spanStartSeconds, 1.0);
    EXPECT_DOUBLE_EQ(status.spanEndSeconds, 2.0);
    EXPECT_DOUBLE_EQ(status.allocatedSeconds, 3.0);
    EXPECT_NEAR(status.positionSeconds, 1.5, 1.0 / 44100);
    const auto entry = h.engine.getBufferEntry(loop);
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry.value.touchedStart, 44100u);
    EXPECT_EQ(entry.value.touchedEnd, 44100u + 4410u);
    EXPECT_EQ(h.engine.getBufferEntry(other).value.touchedEnd, 0u) << "a silent loop stays silent";

    // The loop plays its new buffer: a 1 kHz tone there sounds as 1 kHz at
    // the new rate.
    const auto tone = sine(1000.0, 44100.0, 44100);
    std::copy(tone.begin(), tone.end(), left.begin() + 44100);
    std::copy(tone.begin(), tone.end(), right.begin() + 44100);
    h.sampleRate = 44100.0;
    ASSERT_EQ(h.engine.transport(loop, static_cast<int>(TransportAction::play)), EngineStatus::ok);
    const std::size_t before = h.outLeft.size();
    h.run(22050);
    EXPECT_NEAR(zeroCrossingFrequency(h.outLeft, before + 4410, h.outLeft.size(), 44100.0), 1000.0,
                1.0);
}

} // namespace
} // namespace vesk::test
