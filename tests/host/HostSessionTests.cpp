// What a DAW sees of a session through the real VST3: automation with the
// window closed, values that survive a save, saves that never interrupt
// audio, the globals in every save, the tail, and the first-run greeting
// left alone by a plug-in scan.
#include "PluginHost.h"
#include "HostParameterTable.h"
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace vesk::hosttest
{
namespace
{

// Undoes the host's wrapping, decodes the state chunk and parses its JSON part as UTF-8. When
// decoding fails it fails the test and returns an empty var, so later lookups on it read as void.
juce::var stateJsonOf(const juce::MemoryBlock& hostState)
{
    const auto chunk = unwrapFromHost(hostState);
    const auto decoded = decodeStateChunk({static_cast<const std::uint8_t*>(chunk.getData()), chunk.getSize()});
    if (!decoded)
    {
        ADD_FAILURE() << "the saved chunk does not decode";
        return {};
    }
    juce::var state;
    EXPECT_TRUE(juce::JSON::parse(juce::String::fromUTF8(decoded->stateJson.data(),
                                                         static_cast<int>(decoded->stateJson.size())),
                                  state)
                    .wasOk());
    return state;
}

// The ranges of the parameters these tests move (the host sees normalised
// values only): pan -1..1, volume -160..12 dB, rate -4..4.
struct Range
{
    float min, max;
};
// These match the ranges the parameter test writes out for loop_pan, loop_volume_db and loop_rate.
constexpr Range panRange{-1.0f, 1.0f}, volumeRange{-160.0f, 12.0f}, rateRange{-4.0f, 4.0f};

float normalised(Range r, float plain)
{
    // Linear mapping from a plain value to 0..1. For example, a volume of -20 dB gives 140 / 172 ≈
    // 0.814, a pan of 0.8 gives 0.9, and a rate of 2 gives 0.75.
    return (plain - r.min) / (r.max - r.min);
}

float plainValue(Range r, const juce::AudioProcessorParameter& parameter)
{
    // The inverse of normalised, which holds only for parameters mapped linearly.
    return r.min + parameter.getValue() * (r.max - r.min);
}

/// The normalised value the plug-in holds after the host set `value`: its
/// parameters keep plain values on their step grid.
float onStepGrid(int hostIndex, float value)
{
    // Uses the plug-in's own spec table to turn the host value into a plain value, rounds it to
    // the nearest step and clamps it to the range. The clamp is needed because a range that is not
    // a whole number of steps can round past max. For a spec with min 0, max 1 and step 1, a value
    // of 0.6 gives 1.0 and 0.4 gives 0.0.
    const auto& spec = hostParameterSpecs()[static_cast<std::size_t>(hostIndex)];
    const double plain = spec.min + static_cast<double>(value) * (spec.max - spec.min);
    const double snapped = spec.min + spec.step * std::round((plain - spec.min) / spec.step);
    return static_cast<float>((std::clamp(snapped, static_cast<double>(spec.min), static_cast<double>(spec.max)) -
                               spec.min) / (spec.max - spec.min));
}

void silence(juce::AudioPluginInstance& plugin, int blockSize, int blocks)
{
    // Zero input, so all that sounds is the loops and whatever the parameters change.
    renderBlocks(plugin, blockSize, blocks, [](int, juce::int64) { return 0.0f; });
}

// With the window never opened, host automation reaches loop 1 (the loop the
// window selects when it opens), and the values come back after the project
// is re-opened in a fresh instance.
TEST(HostSession, AutomationWithTheWindowClosedReachesLoopOneAndComesBack)
{
    // The save outlives the first instance's scope, so the reopened instance starts from nothing
    // but these bytes.
    juce::MemoryBlock saved;
    {
        auto plugin = loadBuiltPlugin(48000.0, 512);
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(48000.0, 512);
        silence(*plugin, 512, 2);
        auto& params = plugin->getParameters();
        params[1]->setValueNotifyingHost(normalised(volumeRange, -20.0f)); // loop_volume_db
        params[0]->setValueNotifyingHost(normalised(panRange, 0.8f));      // loop_pan
        params[7]->setValueNotifyingHost(normalised(rateRange, 2.0f));     // loop_rate
        // Eight blocks of audio come between the writes and the save, and the save is taken after
        // releaseResources with audio stopped.
        silence(*plugin, 512, 8);
        plugin->releaseResources();
        plugin->getStateInformation(saved);

        const auto state = stateJsonOf(saved);
        // Loop 1 is active and carries the automation even though no window ever opened.
        EXPECT_EQ(static_cast<int>(state["activeLoopNumber"]), 1);
        EXPECT_NEAR(static_cast<double>(state["loops"][0]["volumeDb"]), -20.0, 0.01) << "loop 1 follows the host";
        EXPECT_NEAR(static_cast<double>(state["loops"][0]["pan"]), 0.8, 0.001);
        EXPECT_NEAR(static_cast<double>(state["loops"][0]["playbackRate"]), 2.0, 0.001);
    }

    auto reopened = loadBuiltPlugin(48000.0, 512);
    ASSERT_NE(reopened, nullptr);
    // The state is restored before prepareToPlay, the way a project is opened.
    reopened->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    auto& params = reopened->getParameters();
    EXPECT_NEAR(plainValue(volumeRange, *params[1]), -20.0f, 0.01f) << "the host reads the saved volume back";
    EXPECT_NEAR(plainValue(panRange, *params[0]), 0.8f, 0.001f);
    EXPECT_NEAR(plainValue(rateRange, *params[7]), 2.0f, 0.001f);

    // The restored values are not re-applied on top of the restored loop,
    // and later automation still reaches it.
    reopened->prepareToPlay(48000.0, 512);
    silence(*reopened, 512, 4);
    // Only the volume moves, so a pan still at 0.8 in the next save shows the restore was kept and
    // not overwritten.
    params[1]->setValueNotifyingHost(normalised(volumeRange, -6.0f));
    silence(*reopened, 512, 4);
    reopened->releaseResources();
    juce::MemoryBlock again;
    reopened->getStateInformation(again);
    const auto state = stateJsonOf(again);
    EXPECT_NEAR(static_cast<double>(state["loops"][0]["volumeDb"]), -6.0, 0.01);
    EXPECT_NEAR(static_cast<double>(state["loops"][0]["pan"]), 0.8, 0.001);
}

// The plug-in validator's round trip: random values on all 43 parameters,
// save, other random values, restore, and the first values read back, for
// several random sequences.
TEST(HostSession, RandomParameterValuesSurviveSaveAndRestore)
{
    auto plugin = loadBuiltPlugin(48000.0, 1024);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 1024);
    auto& params = plugin->getParameters();
    // The parameter list also holds the wrapper's bypass after these, so it is at least
    // hostParameterCount long.
    ASSERT_GE(params.size(), hostParameterCount);
    // One instance serves all three seeds, so each round starts from the values the round before
    // left behind.
    for (const unsigned seed : {1u, 7u, 2024u})
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> first(hostParameterCount);
        for (int i = 0; i < hostParameterCount; ++i)
        {
            const float value = unit(random);
            params[i]->setValueNotifyingHost(value);
            // The expected value is the snapped one, since the plug-in keeps its plain values on
            // the step grid.
            first[static_cast<std::size_t>(i)] = onStepGrid(i, value);
        }
        silence(*plugin, 1024, 2);
        juce::MemoryBlock saved;
        plugin->getStateInformation(saved);

        // The same generator keeps running, so these second values differ from the first ones.
        for (int i = 0; i < hostParameterCount; ++i)
            params[i]->setValueNotifyingHost(unit(random));
        silence(*plugin, 1024, 2);
        // The values are read back right after the restore, with no audio in between, and must
        // match within 1e-5.
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        for (int i = 0; i < hostParameterCount; ++i)
            EXPECT_NEAR(params[i]->getValue(), first[static_cast<std::size_t>(i)], 1e-5f)
                << "seed " << seed << ", parameter " << params[i]->getName(64);
    }
    plugin->releaseResources();
}

// A save (hosts autosave every few minutes) while audio runs on its own
// thread leaves the output sample-exact against a run without the save.
TEST(HostSession, SavingDuringPlaybackNeverInterruptsAudio)
{
    constexpr int blockSize = 512;
    // 300 blocks of 512 frames is 153,600 frames, 3.2 s at 48 kHz.
    constexpr int blocks = 300;
    const auto input = [](int channel, juce::int64 frame) {
        // Each channel's phase is shifted by one radian per channel index.
        return static_cast<float>(0.25 * std::sin(0.031 * static_cast<double>(frame) + channel));
    };
    // Two loops of two seconds play (one forwards, one backwards at half
    // speed) while the input keeps sounding through the dry path.
    constexpr int frames = 96000;
    std::vector<double> left(frames), right(frames);
    for (int i = 0; i < frames; ++i)
    {
        left[static_cast<std::size_t>(i)] = 0.3 * std::sin(i * 0.01);
        right[static_cast<std::size_t>(i)] = 0.2 * std::sin(i * 0.017);
    }
    const std::string settings = R"({"schemaVersion": 2, "loops": [
        {"loopNumber": 1, "pan": -0.3, "sendBus1": 0.2},
        {"loopNumber": 2, "playbackRate": -0.5, "tapeBias": 0.4}]})";
    const FrameRange whole[] = {{0, frames}};
    // Both loops cover all their frames; loop 2 plays the same buffers as loop 1 with left and
    // right swapped.
    const std::vector<LoopDumpSource> dumps{
        {LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames, 1, 1}, left.data(), right.data(), whole},
        {LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames, 2, 1}, right.data(), left.data(), whole}};
    // The size is computed first and dereferenced, then the chunk is encoded into a block of
    // exactly that size.
    juce::MemoryBlock session(*encodedStateChunkSize(settings, "", dumps));
    ASSERT_TRUE(encodeStateChunk(settings, "", dumps,
                                 {static_cast<std::uint8_t*>(session.getData()), session.getSize()}));
    const auto hostSession = wrapForHost(session);
    const auto prepare = [&](juce::AudioPluginInstance& plugin) {
        plugin.setStateInformation(hostSession.getData(), static_cast<int>(hostSession.getSize()));
        plugin.prepareToPlay(48000.0, blockSize);
    };

    // Both instances get the same session and preparation, so without the saves they should render
    // identical output.
    auto reference = loadBuiltPlugin(48000.0, blockSize);
    auto saving = loadBuiltPlugin(48000.0, blockSize);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(saving, nullptr);
    prepare(*reference);
    prepare(*saving);
    const auto expected = renderBlocks(*reference, blockSize, blocks, input);

    std::atomic<juce::int64> framesDone{0};
    juce::AudioBuffer<float> rendered;
    // framesDone records the latest frame the input callback was asked for, which lets the main
    // thread time each save against audio progress.
    std::thread audio([&] {
        rendered = renderBlocks(*saving, blockSize, blocks, [&](int channel, juce::int64 frame) {
            framesDone.store(frame, std::memory_order_relaxed);
            return input(channel, frame);
        });
    });
    std::vector<juce::MemoryBlock> saves(3);
    for (std::size_t s = 0; s < saves.size(); ++s)
    {
        // The saves start at blocks 50, 110 and 170, i.e. frames 25,600, 56,320 and 87,040, while
        // audio is still rendering.
        const juce::int64 from = (50 + 60 * static_cast<juce::int64>(s)) * blockSize;
        while (framesDone.load(std::memory_order_relaxed) < from)
            std::this_thread::yield();
        saving->getStateInformation(saves[s]);
    }
    audio.join();
    ASSERT_GT(framesDone.load(), static_cast<juce::int64>(200) * blockSize) << "the saves ran while audio did";

    for (const auto& save : saves)
        EXPECT_GT(unwrapFromHost(save).getSize(), static_cast<std::size_t>(frames) * 8u) << "every save holds the loops";
    int differing = 0;
    int first = -1;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (expected.getSample(ch, i) != rendered.getSample(ch, i))
            {
                ++differing;
                if (first < 0)
                    first = i;
            }
    EXPECT_EQ(differing, 0) << "samples changed by the saves; first at frame " << first;
    reference->releaseResources();
    saving->releaseResources();
}

// The first save of an instance already holds every global setting, and a
// save, restore, save gives the same bytes.
TEST(HostSession, EverySaveHoldsTheGlobalsAndSaveRestoreSaveIsStable)
{
    auto plugin = loadBuiltPlugin(48000.0, 1024);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 1024);
    silence(*plugin, 1024, 4);
    plugin->releaseResources();
    juce::MemoryBlock first;
    plugin->getStateInformation(first);
    const auto state = stateJsonOf(first);
    const auto* global = state["global"].getDynamicObject();
    ASSERT_NE(global, nullptr);
    // There are fourteen global keys, and every one must be present in the first save, even though
    // nothing ever set them.
    for (const char* key : {"inputDb", "dryDb", "wetDb", "lengthQuantizeMode", "lengthQuantizeBpm", "reverbPredelayMs",
                            "reverbInputAmountPercent", "reverbInputLowpassHz", "reverbInputHighpassHz",
                            "reverbDampingHz", "reverbModFrequencyHz", "reverbModDepthMs", "recordChainEnabled",
                            "recordThresholdDb"})
        EXPECT_TRUE(global->hasProperty(key)) << key;
    // The default wet level is -6 dB.
    EXPECT_EQ(static_cast<double>(state["global"]["wetDb"]), -6.0);

    auto restored = loadBuiltPlugin(48000.0, 1024);
    ASSERT_NE(restored, nullptr);
    // The second instance goes through the same restore, four silent blocks and release as the
    // first before saving.
    restored->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    restored->prepareToPlay(48000.0, 1024);
    silence(*restored, 1024, 4);
    restored->releaseResources();
    juce::MemoryBlock second;
    restored->getStateInformation(second);
    const auto a = unwrapFromHost(first);
    const auto b = unwrapFromHost(second);
    ASSERT_EQ(a.getSize(), b.getSize());
    EXPECT_TRUE(a == b) << "save, restore, save gives the same bytes";
    // When the bytes differ, both chunks are decoded and compared field by field so the failure
    // shows which part moved.
    if (!(a == b))
    {
        const auto da = decodeStateChunk({static_cast<const std::uint8_t*>(a.getData()), a.getSize()});
        const auto db = decodeStateChunk({static_cast<const std::uint8_t*>(b.getData()), b.getSize()});
        ASSERT_TRUE(da && db);
        EXPECT_EQ(da->stateJson, db->stateJson);
        EXPECT_EQ(da->gridJson, db->gridJson);
        ASSERT_EQ(da->loops.size(), db->loops.size());
        for (std::size_t i = 0; i < da->loops.size(); ++i)
        {
            const auto& x = da->loops[i].header;
            const auto& y = db->loops[i].header;
            EXPECT_EQ(x.frameCount, y.frameCount);
            EXPECT_EQ(x.loopStartFrame, y.loopStartFrame);
            EXPECT_EQ(x.loopEndFrame, y.loopEndFrame);
            EXPECT_EQ(x.recordedStartFrame, y.recordedStartFrame);
            EXPECT_EQ(x.recordedEndFrame, y.recordedEndFrame);
            EXPECT_EQ(x.playing, y.playing);
            EXPECT_EQ(x.sourceSampleRate, y.sourceSampleRate);
            EXPECT_TRUE(da->loops[i].samples == db->loops[i].samples);
        }
    }
}

TEST(HostSession, ReportsAnInfiniteTail)
{
    auto plugin = loadBuiltPlugin(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    // An infinite tail also keeps hosts from cutting off processing when the input goes silent.
    EXPECT_EQ(plugin->getTailLengthSeconds(), std::numeric_limits<double>::infinity())
        << "a looper sounds without input: hosts must not put it to sleep";
    plugin->releaseResources();
}

// A host's scan creates an instance and never plays it: the first-run
// greeting stays for the musician's first real insert.
TEST(HostSession, PluginScanLeavesTheFirstRunGreetingForTheFirstRealInsert)
{
    // The previous value is kept so it can be put back at the end.
    const juce::String previous = juce::SystemStats::getEnvironmentVariable("VESK_SETTINGS_DIR", {});
    // Only a unique name in the temp folder is taken here, and it is used as the settings folder.
    const auto folder = juce::File::createTempFile("vesk-first-run");
    ::setenv("VESK_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    const auto marker = folder.getChildFile("first_run_bootstrap.json");

    // A description followed by an instance that is created and destroyed without prepareToPlay is
    // what a scan does.
    describeBuiltPlugin();
    loadBuiltPlugin(48000.0, 512).reset(); // what a scan does
    EXPECT_FALSE(marker.exists()) << "the scan used up the greeting";

    auto plugin = loadBuiltPlugin(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    // The greeting marker is written once the instance is prepared, not when it is created.
    plugin->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(marker.existsAsFile()) << "the first real insert gets the greeting";
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    const auto chunk = unwrapFromHost(state);
    const auto decoded = decodeStateChunk({static_cast<const std::uint8_t*>(chunk.getData()), chunk.getSize()});
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->loops.size(), 1u);
    // 80 × 48,000 = 3,840,000 frames, which the message names as the size of an empty buffer.
    EXPECT_NE(decoded->loops[0].header.frameCount, 80 * 48000) << "loop 1 holds the sample, not an empty buffer";
    plugin->releaseResources();
    plugin.reset();

    ::setenv("VESK_SETTINGS_DIR", previous.toRawUTF8(), 1);
    // This deletes the temporary settings folder and the marker written into it.
    folder.deleteRecursively();
}

} // namespace
} // namespace vesk::hosttest
