// Recording through the real VST3, the way a musician does it without the
// window's circles: opening the plug-in's window starts the live-coding
// runtime, a script starts loop 1 playing and recording, the host plays a
// 1 kHz sine into the input for 2 s, a script stops the take and sends the
// head back to its start, and the loop plays the sine at the level the gain
// stages give.
#include "HostRuntimeScripts.h"
#include "PluginHost.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace vesk::hosttest
{
namespace
{

constexpr double sineHz = 1000.0;
constexpr double sineAmplitude = 0.2;
constexpr double recordSeconds = 2.0;

double rms(const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

/// The phase (radians) of the sineHz component of `signal` at `rate`, from
/// its correlation with a sine and a cosine.
double sinePhase(const float* signal, int count, double rate)
{
    double s = 0.0;
    double c = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double w = 2.0 * std::numbers::pi * sineHz * i / rate;
        s += signal[i] * std::sin(w);
        c += signal[i] * std::cos(w);
    }
    return std::atan2(c, s);
}

class HostRecording : public ::testing::TestWithParam<std::pair<double, int>>
{
};

TEST_P(HostRecording, LoopOneRecordsTheHostInputAndPlaysItBack)
{
    const auto [rate, blockSize] = GetParam();
    const RuntimePort port;
    ASSERT_GT(port.base, 0);

    auto plugin = loadBuiltPlugin(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, blockSize);
    // Opening the window starts the runtime.
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr) << "the plug-in has a window";

    test::WsTestClient client;
    ASSERT_TRUE(port.connect(client)) << "the runtime listens near port " << port.base;

    const auto listed = runScript(client, "local ids = o.list() print(#ids, ids[1])");
    ASSERT_TRUE(listed.succeeded()) << listed.transcript();
    EXPECT_EQ(listed.printed(), (std::vector<std::string>{"1\t1"})) << "loop 1 exists after load";

    const auto started = runScript(client, "o.record(1, true)");
    ASSERT_TRUE(started.succeeded()) << started.transcript();

    // 2 s of a 1 kHz sine on both input channels; the record command is
    // queued and starts with the first block.
    const int recordBlocks = static_cast<int>(std::ceil(recordSeconds * rate / blockSize));
    const auto sine = [rate = rate](int, juce::int64 frame)
    {
        return static_cast<float>(sineAmplitude *
                                  std::sin(2.0 * std::numbers::pi * sineHz * frame / rate));
    };
    renderBlocks(*plugin, blockSize, recordBlocks, sine);

    const auto stopped = runScript(client, "o.record(1, false)");
    ASSERT_TRUE(stopped.succeeded()) << stopped.transcript();

    // Post-roll and ramp-out; then the head goes back to where the take
    // starts, and the loop plays it with silence in: only the loop sounds.
    const auto silence = [](int, juce::int64) { return 0.0f; };
    renderBlocks(*plugin, blockSize, static_cast<int>(std::ceil(0.3 * rate / blockSize)), silence);
    const auto state =
        runScript(client, "local l = o.get(1) print(l.recording, l.playing) o.jumpn(1, 0)");
    ASSERT_TRUE(state.succeeded()) << state.transcript();
    EXPECT_EQ(state.printed(), (std::vector<std::string>{"false\ttrue"}))
        << "recording stopped, playback runs";
    // Past the jump's crossfade and the take's ramp-in, a second of the take.
    renderBlocks(*plugin, blockSize, static_cast<int>(std::ceil(0.3 * rate / blockSize)), silence);
    const auto played = renderBlocks(*plugin, blockSize,
                                     static_cast<int>(std::ceil(1.0 * rate / blockSize)), silence);

    // Input -6 dB, the loop at 0 dB panned centre (constant power, -3 dB per
    // side), wet -6 dB. 10 % (about 0.9 dB) for the tape stage's gentle
    // saturation of a 0.1 peak.
    const double minus6dB = std::pow(10.0, -6.0 / 20.0);
    const double expected = sineAmplitude / std::sqrt(2.0) * minus6dB * std::sqrt(0.5) * minus6dB;
    const int frames = played.getNumSamples();
    const double left = rms(played.getReadPointer(0), frames);
    const double right = rms(played.getReadPointer(1), frames);
    EXPECT_NEAR(left, expected, expected * 0.1)
        << "sine RMS x input -6 dB x centre pan x wet -6 dB";
    EXPECT_NEAR(right, left, left * 0.01);

    // And it is the sine that was played in: all of the energy sits at 1 kHz.
    const double phase = sinePhase(played.getReadPointer(0), frames, rate);
    double residual = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double w = 2.0 * std::numbers::pi * sineHz * i / rate + phase;
        const double d = played.getSample(0, i) - left * std::sqrt(2.0) * std::sin(w);
        residual += d * d;
    }
    EXPECT_LT(std::sqrt(residual / frames), 0.1 * left) << "the output is a clean 1 kHz sine";

    editor.reset();
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(HostBlockSizes, HostRecording,
                         ::testing::Values(std::pair{44100.0, 512}, std::pair{48000.0, 2048}));

} // namespace
} // namespace vesk::hosttest
