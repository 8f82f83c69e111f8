// The state chunk through a real VST3 host: a session handed to one instance
// comes back out of it, and out of a fresh instance it is loaded into, with
// the same audio (sample for sample), loop numbers, settings, LFOs, active
// loop and playing flags.
#include "PluginHost.h"
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vesk::hosttest
{
namespace
{

/// A session of two loops (numbers 2 and 7) with their own audio, settings
/// and LFOs; loop 7 is active and playing.
juce::MemoryBlock buildSession()
{
    // One second at 48 kHz for each loop; the same count is the first value of both dump headers
    // below.
    constexpr int frames = 48000;
    std::vector<double> aLeft(frames), aRight(frames), bLeft(frames), bRight(frames);
    for (int i = 0; i < frames; ++i)
    {
        // Each channel gets its own sine, and loop 7's right channel is the negation of its left,
        // so a swapped channel or a swapped loop changes the bytes that are compared exactly
        // later.
        aLeft[static_cast<std::size_t>(i)] = 0.3 * std::sin(i * 0.01);
        aRight[static_cast<std::size_t>(i)] = 0.2 * std::sin(i * 0.013);
        bLeft[static_cast<std::size_t>(i)] = 0.25 * std::sin(i * 0.02);
        bRight[static_cast<std::size_t>(i)] = -0.25 * std::sin(i * 0.02);
    }
    // Wet has an LFO from -12 to -6 and loop 2's pan has one from -0.2 to 0.2, so the test later
    // checks those two values by range instead of by equality.
    const std::string state = R"({"schemaVersion": 2, "activeLoopIndex": 1, "activeLoopNumber": 7,
        "global": {"wetDb": -9.5, "reverbDampingHz": 4000,
                   "lfos": [{"index": 50, "enabled": true, "initialized": true, "min": -12, "max": -6, "period": 30, "phase": 1}]},
        "loops": [
          {"loopNumber": 2, "pan": -0.5, "volumeDb": -3, "tapeBassBoost": 6, "loopStartSeconds": 0.1, "loopLengthSeconds": 0.5,
           "lfos": [{"index": 0, "enabled": true, "initialized": true, "min": -0.2, "max": 0.2, "period": 25, "phase": 0}]},
          {"loopNumber": 7, "pan": 0.75, "playbackRate": -1, "noteMode": 1, "loopStartSeconds": 0, "loopLengthSeconds": 1}
        ]})";
    // A single range covering every frame, shared by both dumps.
    const FrameRange whole[] = {{0, frames}};
    // 4800 and 28800 are 0.1 s and 0.6 s at 48 kHz, matching loop 2's loopStartSeconds of 0.1 and
    // that start plus its loopLengthSeconds of 0.5. Loop 7 spans all 48000 frames, and the 2 and 7
    // near the end match the loop numbers in the JSON.
    std::vector<LoopDumpSource> dumps{
        {LoopDumpHeader{frames, 48000, 48000, 4800, 28800, 0, frames, 2, 0}, aLeft.data(), aRight.data(), whole},
        {LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames, 7, 1}, bLeft.data(), bRight.data(), whole}};
    // The size is computed first so the block can be allocated exactly; both calls get the same
    // arguments, so the size and the encoding agree.
    const auto size = encodedStateChunkSize(state, "", dumps);
    juce::MemoryBlock chunk(*size);
    EXPECT_TRUE(encodeStateChunk(state, "", dumps, {static_cast<std::uint8_t*>(chunk.getData()), chunk.getSize()}));
    return chunk;
}

// If the bytes do not decode, the current test fails and an empty chunk is returned, so the size
// assertions that follow fail instead of the test reading absent loops.
DecodedStateChunk decode(const juce::MemoryBlock& block)
{
    auto decoded = decodeStateChunk({static_cast<const std::uint8_t*>(block.getData()), block.getSize()});
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(DecodedStateChunk{});
}

// Hands a chunk to a new instance, runs it briefly and reads back what it saves. Feeding the first
// round trip's output into a second one models a project that is saved and then reopened in a new
// session.
juce::MemoryBlock roundTrip(const juce::MemoryBlock& in)
{
    auto plugin = loadBuiltPlugin(48000.0, 1024);
    if (plugin == nullptr)
        return {};
    // setStateInformation expects the host's XML form, not the bare chunk.
    const auto hostState = wrapForHost(in);
    plugin->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
    plugin->prepareToPlay(48000.0, 1024);
    // Eight blocks of silence, 8192 frames or about 0.17 s at 48 kHz, let the instance run its
    // clock and LFOs before it is asked for its state.
    renderBlocks(*plugin, 1024, 8, [](int, juce::int64) { return 0.0f; });
    plugin->releaseResources();
    juce::MemoryBlock out;
    plugin->getStateInformation(out);
    // Strips the host wrapping so the result can be decoded, or wrapped again for the next round
    // trip.
    return unwrapFromHost(out);
}

TEST(HostState, SessionsSurviveSaveAndLoadThroughTheHost)
{
    const auto original = buildSession();
    const auto first = roundTrip(original);
    // An empty block means the instance failed to load, so the test stops before decoding.
    ASSERT_GT(first.getSize(), 0u);
    const auto second = roundTrip(first);
    ASSERT_GT(second.getSize(), 0u);

    const auto a = decode(first);
    const auto b = decode(second);
    // The chunk saved by the instance carries version 4.
    EXPECT_EQ(a.version, 4);
    ASSERT_EQ(a.loops.size(), 2u);
    ASSERT_EQ(b.loops.size(), 2u);
    // The chunk this test built, decoded so it can be compared with what came out of the first
    // instance.
    const auto source = decode(original);
    for (std::size_t i = 0; i < 2; ++i)
    {
        const auto& x = a.loops[i];
        const auto& y = b.loops[i];
        // Order is kept: index 0 is loop 2 and index 1 is loop 7.
        EXPECT_EQ(x.header.loopNumber, i == 0 ? 2 : 7);
        EXPECT_EQ(x.header.loopNumber, y.header.loopNumber);
        EXPECT_EQ(x.header.playing, source.loops[i].header.playing) << "playing flag of loop " << i;
        EXPECT_EQ(x.header.playing, y.header.playing);
        EXPECT_EQ(x.header.loopStartFrame, y.header.loopStartFrame);
        EXPECT_EQ(x.header.loopEndFrame, y.header.loopEndFrame);
        EXPECT_EQ(x.header.loopStartFrame, source.loops[i].header.loopStartFrame);
        EXPECT_EQ(x.header.loopEndFrame, source.loops[i].header.loopEndFrame);
        // The sample vectors are compared exactly, with no tolerance.
        EXPECT_EQ(x.samples, source.loops[i].samples) << "audio sample for sample, loop " << i;
        EXPECT_EQ(x.samples, y.samples);
    }

    juce::var stateA, stateB;
    ASSERT_TRUE(juce::JSON::parse(juce::String(a.stateJson), stateA).wasOk());
    ASSERT_TRUE(juce::JSON::parse(juce::String(b.stateJson), stateB).wasOk());
    // 7 is the active loop's number from buildSession, not its index, which was 1.
    EXPECT_EQ(static_cast<int>(stateA["activeLoopNumber"]), 7);
    // Wet and loop 2's pan are swept by their LFOs: they hold the value of
    // the moment, inside each LFO's range.
    const double wet = stateA["global"]["wetDb"];
    EXPECT_GE(wet, -12.0);
    EXPECT_LE(wet, -6.0);
    EXPECT_EQ(static_cast<double>(stateA["global"]["reverbDampingHz"]), 4000.0);
    const auto& loop2 = stateA["loops"][0];
    EXPECT_GE(static_cast<double>(loop2["pan"]), -0.2);
    EXPECT_LE(static_cast<double>(loop2["pan"]), 0.2);
    // Values without an LFO must come back unchanged.
    EXPECT_EQ(static_cast<double>(loop2["volumeDb"]), -3.0);
    EXPECT_EQ(static_cast<double>(loop2["tapeBassBoost"]), 6.0);
    EXPECT_EQ(static_cast<int>(loop2["lfos"][0]["index"]), 0);
    EXPECT_TRUE(static_cast<bool>(loop2["lfos"][0]["enabled"]));
    // Loop 7 has no LFO, so its settings are also compared whole against the second round trip
    // below.
    EXPECT_EQ(static_cast<int>(stateA["loops"][1]["noteMode"]), 1);
    EXPECT_EQ(static_cast<double>(stateA["loops"][1]["playbackRate"]), -1.0);
    // LFO-driven values move with the clock; everything else matches exactly.
    EXPECT_EQ(juce::JSON::toString(stateA["loops"][1]), juce::JSON::toString(stateB["loops"][1]));
    EXPECT_EQ(juce::JSON::toString(stateA["global"]["lfos"]), juce::JSON::toString(stateB["global"]["lfos"]));
}

TEST(HostState, AFreshInstanceHasLoopOne)
{
    auto plugin = loadBuiltPlugin(44100.0, 512);
    ASSERT_NE(plugin, nullptr);
    juce::MemoryBlock state;
    // No state has been set, so this reads the instance's own default session.
    plugin->getStateInformation(state);
    const auto decoded = decode(unwrapFromHost(state));
    ASSERT_EQ(decoded.loops.size(), 1u);
    EXPECT_EQ(decoded.loops[0].header.loopNumber, 1);
    EXPECT_EQ(decoded.loops[0].header.frameCount, 80 * 48000) << "80 s at the engine's fixed 48 kHz";
}

} // namespace
} // namespace vesk::hosttest
