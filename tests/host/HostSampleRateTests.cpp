// The built VST3 at the host's sample rate, from 44.1 to 192 kHz and with
// blocks from 16 to 8,192 frames: a 1 kHz tone recorded into a 2 s loop
// plays back at 1 kHz and the loop lasts 2 s of host time; a 0.5 s loop (a
// quarter note at 120 BPM) lasts 0.5 s of host time; and when the host
// prepares again at another rate mid-session the loop keeps its audio, pitch
// and length.
#include "HostRuntimeScripts.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vesk::hosttest
{
namespace
{

/// Frequency from rising zero crossings (interpolated), in Hz.
double frequencyOf(const juce::AudioBuffer<float>& played, double rate)
{
    const float* x = played.getReadPointer(0);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < played.getNumSamples(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (i - 1) + x[i - 1] / double(x[i - 1] - x[i]);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

int blocksFor(double seconds, double rate, int block)
{
    return static_cast<int>(std::ceil(seconds * rate / block));
}

/// One number a script prints.
double printedNumber(test::WsTestClient& client, const std::string& code)
{
    const auto run = runScript(client, code);
    EXPECT_TRUE(run.succeeded()) << run.transcript();
    const auto lines = run.printed();
    return lines.size() == 1 ? std::stod(lines[0]) : std::nan("");
}

/// Plays the loop from its start for `hostSeconds` of host time and checks
/// that its head advanced by exactly that much of a window of
/// `loopSeconds`, within a millisecond: the loop lasts `loopSeconds` of host
/// time.
void expectLoopLastsInHostTime(test::WsTestClient& client, juce::AudioPluginInstance& plugin,
                               double rate, int block, double loopSeconds, double hostSeconds)
{
    const auto silence = [](int, juce::int64) { return 0.0f; };
    ASSERT_TRUE(runScript(client, "o.jumpn(1, 0)").succeeded());
    renderBlocks(plugin, block, 1, silence);
    const double before = printedNumber(client, "print(o.get(1).pos)");
    const int blocks = blocksFor(hostSeconds, rate, block);
    renderBlocks(plugin, block, blocks, silence);
    const double after = printedNumber(client, "print(o.get(1).pos)");
    const double advanced = std::fmod(after - before + loopSeconds, loopSeconds);
    const double expected = std::fmod(blocks * block / rate, loopSeconds);
    const double off = std::abs(advanced - expected);
    EXPECT_LT(std::min(off, loopSeconds - off), 1e-3)
        << "the head advanced " << advanced << " s of a " << loopSeconds << " s loop in "
        << blocks * block / rate << " s of host time";
}

struct RateAndBlock
{
    double rate;
    int block;
    double switchTo; ///< the rate the host prepares at mid-session
};

class HostSampleRate : public ::testing::TestWithParam<RateAndBlock>
{
};

TEST_P(HostSampleRate, TimeAndPitchFollowTheHostsRate)
{
    const auto [rate, block, switchTo] = GetParam();
    const RuntimePort port;
    ASSERT_GT(port.base, 0);
    auto plugin = loadBuiltPlugin(rate, block);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, block);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    test::WsTestClient client;
    ASSERT_TRUE(port.connect(client));
    const auto silence = [](int, juce::int64) { return 0.0f; };

    // A 2 s loop holding 2 s of a 1 kHz tone.
    ASSERT_TRUE(runScript(client, "o.set(1, {seconds = 2}) o.record(1, true)").succeeded());
    const auto tone = [r = rate](int, juce::int64 frame)
    { return static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * frame / r)); };
    renderBlocks(*plugin, block, blocksFor(2.0, rate, block), tone);
    ASSERT_TRUE(runScript(client, "o.record(1, false)").succeeded());
    renderBlocks(*plugin, block, blocksFor(0.3, rate, block), silence);
    const double seconds = printedNumber(client, "print(o.get(1).seconds)");
    EXPECT_NEAR(seconds, 2.0, 1e-3);
    expectLoopLastsInHostTime(client, *plugin, rate, block, 2.0, 2.7);

    ASSERT_TRUE(runScript(client, "o.jumpn(1, 0)").succeeded());
    renderBlocks(*plugin, block, blocksFor(0.2, rate, block), silence);
    const auto played = renderBlocks(*plugin, block, blocksFor(1.0, rate, block), silence);
    EXPECT_NEAR(frequencyOf(played, rate), 1000.0, 1.0) << "1 kHz within 0.1 %";

    // A quarter note at 120 BPM lasts 0.5 s of host time.
    ASSERT_TRUE(runScript(client, "o.set(1, {seconds = 0.5})").succeeded());
    renderBlocks(*plugin, block, 1, silence);
    expectLoopLastsInHostTime(client, *plugin, rate, block, 0.5, 0.7);

    // The host prepares again at another rate: the loop carries over.
    ASSERT_TRUE(runScript(client, "o.set(1, {seconds = 2})").succeeded());
    renderBlocks(*plugin, block, 1, silence);
    plugin->releaseResources();
    plugin->prepareToPlay(switchTo, block);
    const double carried = printedNumber(client, "print(o.get(1).seconds)");
    EXPECT_NEAR(carried, 2.0, 2.0 / std::min(rate, switchTo)) << "the same length in seconds";
    expectLoopLastsInHostTime(client, *plugin, switchTo, block, 2.0, 2.7);
    ASSERT_TRUE(runScript(client, "o.jumpn(1, 0)").succeeded());
    renderBlocks(*plugin, block, blocksFor(0.2, switchTo, block), silence);
    const auto afterSwitch = renderBlocks(*plugin, block, blocksFor(1.0, switchTo, block), silence);
    EXPECT_NEAR(frequencyOf(afterSwitch, switchTo), 1000.0, 1.0) << "still 1 kHz at " << switchTo;

    editor.reset();
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Rates, HostSampleRate,
                         ::testing::Values(RateAndBlock{44100.0, 512, 48000.0}, RateAndBlock{48000.0, 16, 44100.0},
                                           RateAndBlock{96000.0, 8192, 44100.0},
                                           RateAndBlock{192000.0, 1024, 48000.0}));

} // namespace
} // namespace vesk::hosttest
