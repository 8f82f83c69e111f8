// The host state chunk through the processor: round trip of loops, numbers,
// settings and playing flags; version 2 chunks; all-or-nothing restore.
#include "CapturingLogger.h"
#include "MemoryLimit.h"
#include "ProcessorHarness.h"
#include "StateChunkCodec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>

namespace vesk
{
namespace
{

using test::ProcessorHarness;

/// Records `seconds` of a sine into loop `index` and stops (the first pass
/// trims the window to the recorded length).
void recordInto(ProcessorHarness& h, std::size_t index, double seconds, double hz)
{
    // Two record toggles bracket the played audio: the first starts recording and the second stops
    // it. The frame count is seconds times 48000, so 0.5 s gives 24000 frames of a 0.4-amplitude
    // sine at hz.
    const VoiceHandle loop = h.loop(index);
    ASSERT_TRUE(h->toggleLoopRecord(loop));
    h.play(static_cast<int>(seconds * 48000.0),
           [hz](long long f)
           {
               return static_cast<float>(
                   0.4 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(f) / 48000.0));
           });
    // A failed ASSERT here returns only from this helper, not from the calling test.
    ASSERT_TRUE(h->toggleLoopRecord(loop));
    // Runs the processor for 9600 more frames (0.2 s at 48 kHz) after the stop, before the caller
    // goes on.
    h.idle(9600);
}

// Returns whatever getStateInformation writes, the same bytes a host would be handed to store.
juce::MemoryBlock saveState(ProcessorHarness& h)
{
    juce::MemoryBlock chunk;
    h->getStateInformation(chunk);
    return chunk;
}

TEST(StateChunk, RoundTripRestoresAudioNumbersSettingsAndPlayingFlags)
{
    ProcessorHarness source;
    // The harness starts with one loop, number 1. These two additions get numbers 2 and 3, and
    // deleting index 1 removes number 2.
    ASSERT_TRUE(source->addEmptyLoop().ok);
    ASSERT_TRUE(source->addEmptyLoop().ok);
    ASSERT_TRUE(source->deleteLoop(source.loop(1))); // numbers 1 and 3 remain
    // Different lengths and pitches make each loop's audio and window distinct, so a swapped or
    // mis-sized loop fails the comparison below.
    recordInto(source, 0, 0.5, 440.0);
    recordInto(source, 1, 0.3, 660.0);
    // Stopping only the second loop makes the chunk carry one playing and one stopped flag, both
    // checked at the end.
    source->getEngine().transport(source.loop(1), static_cast<int>(TransportAction::stop));
    // Starts from the published settings so only the fields edited below change.
    LoopSettings s = *source->control().publishedLoopSettings(source.loop(1));
    s.pan = -0.25;
    s.tapeBassBoost = 6.0;
    // A loop LFO slot and a global LFO slot (50) are set, so the round trip must keep LFOs at
    // their indices.
    s.lfos[1] = {true, true, -13.6, -6.4, 25.0, 1.0};
    source->control().setLoopSettings(source.loop(1), s);
    // The active loop is the second one, so the restore must map it back to the target's second
    // loop.
    source->control().setActiveLoop(source.loop(1));
    GlobalSettings g = source->control().publishedGlobalSettings();
    g.wetDb = -9.0;
    g.lfos[50] = {true, true, -12.0, -3.0, 30.0, 0.5};
    source->control().setGlobalSettings(g);
    // Lets 2048 frames run so the settings edits are in place before the state is read.
    source.idle(2048);

    // The logger is created before saving so it captures both the save lines and the restore lines
    // below.
    test::CapturingLogger log;
    const auto chunk = saveState(source);
    // More than 16 bytes means the chunk holds more than the 12 header bytes and the first 4-byte
    // length field.
    ASSERT_GT(chunk.getSize(), 16u);
    EXPECT_TRUE(log.contains("[save] get_state begin loops=2"));
    EXPECT_TRUE(log.contains("[save] get_state ok bytes=" +
                             juce::String(static_cast<juce::int64>(chunk.getSize()))));

    ProcessorHarness target;
    // The target begins with its own default loop. The restore replaces its loop list with the two
    // saved loops.
    target->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=2"));
    target.idle(1024);

    ASSERT_EQ(target->getLoops().size(), 2u);
    // Loops are compared by position: number, length, audio, window bounds and playing flag must
    // all match.
    for (std::size_t i = 0; i < 2; ++i)
    {
        const LoopEntry& a = source->getLoops()[i];
        const LoopEntry& b = target->getLoops()[i];
        EXPECT_EQ(a.loopNumber, b.loopNumber);
        ASSERT_EQ(a.audioLeft.size(), b.audioLeft.size());
        std::size_t mismatches = 0;
        // Both sides are narrowed to float before comparing, so only differences visible at float
        // precision count.
        for (std::size_t f = 0; f < a.audioLeft.size(); ++f)
            mismatches +=
                static_cast<float>(a.audioLeft[f]) != static_cast<float>(b.audioLeft[f]) ? 1 : 0;
        EXPECT_EQ(mismatches, 0u) << "loop " << a.loopNumber
                                  << " audio, sample for sample at float precision";
        const auto wa = source->getEngine().getLoopWindow(a.voice).value;
        const auto wb = target->getEngine().getLoopWindow(b.voice).value;
        // A tolerance of 1/48000 s lets the window bounds differ by at most one frame at 48 kHz.
        EXPECT_NEAR(wa.startSeconds, wb.startSeconds, 1.0 / 48000.0);
        EXPECT_NEAR(wa.endSeconds, wb.endSeconds, 1.0 / 48000.0);
        EXPECT_EQ(source->getEngine().getVoiceStatus(a.voice).playing,
                  target->getEngine().getVoiceStatus(b.voice).playing);
    }
    // Number 3 is kept as it was: the gap left by the deleted loop 2 is not closed on restore.
    EXPECT_EQ(target->getLoops()[1].loopNumber, 3);
    EXPECT_EQ(target->control().publishedActiveLoop(), target.loop(1));
    const auto restored = *target->control().publishedLoopSettings(target.loop(1));
    EXPECT_EQ(restored.pan, -0.25);
    EXPECT_EQ(restored.tapeBassBoost, 6.0);
    EXPECT_EQ(restored.lfos[1], s.lfos[1]);
    const auto globals = target->control().publishedGlobalSettings();
    EXPECT_EQ(globals.lfos[50], g.lfos[50]);
    // The flags are also checked against fixed values, because the loop above only checks that
    // source and target agree.
    EXPECT_EQ(target->getEngine().getVoiceStatus(target.loop(0)).playing, 1);
    EXPECT_EQ(target->getEngine().getVoiceStatus(target.loop(1)).playing, 0);
}

TEST(StateChunk, LoopsTwoAndFiveReplaceLoopsOneToFour)
{
    ProcessorHarness source;
    // With the starting loop, four additions give numbers 1 to 5.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(source->addEmptyLoop().ok);
    for (int number : {1, 3, 4})
        ASSERT_TRUE(source->deleteLoop(source.loop(static_cast<std::size_t>(number == 1 ? 0 : 1))));
    // Left: numbers 2 and 5.
    ASSERT_EQ(source->getLoops().size(), 2u);
    ASSERT_EQ(source->getLoops()[0].loopNumber, 2);
    ASSERT_EQ(source->getLoops()[1].loopNumber, 5);
    const auto chunk = saveState(source);

    ProcessorHarness target;
    // The target holds four loops, numbers 1 to 4, so the restore must drop the surplus and take
    // numbers 2 and 5 rather than keep or renumber its own.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(target->addEmptyLoop().ok);
    target->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    ASSERT_EQ(target->getLoops().size(), 2u);
    EXPECT_EQ(target->getLoops()[0].loopNumber, 2);
    EXPECT_EQ(target->getLoops()[1].loopNumber, 5);
}

TEST(StateChunk, BadChunksLeaveTheInstanceUntouched)
{
    ProcessorHarness source;
    // 0.2 s at 48 kHz is 9600 frames, so the chunk's only dump holds real audio.
    recordInto(source, 0, 0.2, 330.0);
    const auto good = saveState(source);

    ProcessorHarness target;
    ASSERT_TRUE(target->addEmptyLoop().ok);
    // A snapshot of the target's two-loop voice list, which every failed restore below must leave
    // equal.
    const auto before = target->getVoiceList();

    auto withBytes = [&](std::size_t offset, std::initializer_list<std::uint8_t> values)
    {
        // Each call copies the good chunk and overwrites consecutive bytes from offset, leaving
        // good itself unchanged.
        juce::MemoryBlock bad(good);
        auto* data = static_cast<std::uint8_t*>(bad.getData());
        for (std::uint8_t value : values)
            data[offset++] = value;
        return bad;
    };
    // Offsets into the first dump: after magic, version, the two texts and the count.
    const auto* bytes = static_cast<const std::uint8_t*>(good.getData());
    auto int32At = [&](std::size_t at)
    {
        // Reads a little-endian 32-bit length at the given offset.
        return static_cast<std::size_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                        (bytes[at + 3] << 24));
    };
    // Layout as the test reads it: 12 header bytes, the state-text length at 12, the text, the
    // grid-text length, the grid text, then a 4-byte loop count.
    const std::size_t stateLength = int32At(12);
    const std::size_t gridLength = int32At(16 + stateLength);
    // For example, a 200-byte state text and an empty grid text put the first dump at 16 + 200 + 4
    // + 0 + 4 = 224.
    const std::size_t firstDump = 16 + stateLength + 4 + gridLength + 4;

    test::CapturingLogger log;
    // A playing byte of 2, a 0-frame dump, a wrong magic.
    for (const auto& bad :
         {withBytes(firstDump + 32, {2}), withBytes(firstDump, {0, 0, 0, 0}), withBytes(0, {'X'})})
    {
        target->setStateInformation(bad.getData(), static_cast<int>(bad.getSize()));
        EXPECT_EQ(*target->getVoiceList(), *before) << "the loops are untouched";
    }
    // A chunk cut in half tests truncated input. It too must leave the loops as they were.
    target->setStateInformation(good.getData(), static_cast<int>(good.getSize() / 2));
    EXPECT_EQ(*target->getVoiceList(), *before);
    // These log lines may come from any of the failed restores since the logger was created. The
    // check does not tie them to one case.
    EXPECT_TRUE(log.contains("[save] set_state decode_failed"));
    EXPECT_TRUE(log.contains("[VESK] V2 state restore failed."));
}

TEST(StateChunk, VersionTwoChunksNumberLoopsInDumpOrder)
{
    // A version 2 chunk of three one-second loops, written by hand.
    std::vector<double> left(48000, 0.1), right(48000, -0.1);
    std::vector<LoopDumpSource> dumps;
    for (int i = 0; i < 3; ++i)
        dumps.push_back({LoopDumpHeader{48000, 48000, 48000, 0, 48000, 0, 48000, 0, 0}, left.data(),
                         right.data(), {}});
    // The first element has no number, the second names number 1 and the third is null.
    // activeLoopIndex 2 picks the third loop.
    const std::string state = R"({"schemaVersion": 1, "activeLoopIndex": 2,
        "loops": [{"pan": 0.5}, {"loopNumber": 1, "pan": -0.5}, null]})";
    // Written as version 3 (the whole buffer after each dump's fields).
    const auto size = encodedStateChunkSize(state, "", dumps, 3);
    ASSERT_TRUE(size.has_value());
    std::vector<std::uint8_t> bytes(*size);
    ASSERT_TRUE(encodeStateChunk(state, "", dumps, bytes, 3));
    // The version field sits at offset 8 of the 12-byte header.
    bytes[8] = 2; // version 2: rewrite without the loop-number field
    // Keeps the header, the state length and text, the grid length (0, since the grid text is
    // empty) and the loop count: 12 + 4 + text + 4 + 4 bytes.
    std::vector<std::uint8_t> v2(bytes.begin(),
                                 bytes.begin() + 12 + 4 + static_cast<long>(state.size()) + 4 + 4);
    const std::size_t dumpsAt = v2.size();
    for (int i = 0; i < 3; ++i)
    {
        // Each version-3 dump takes 33 bytes of fields plus 48000 * 8 = 384000 audio bytes, so
        // dump i starts at dumpsAt + i * 384033.
        const std::size_t start = dumpsAt + static_cast<std::size_t>(i) * (33 + 48000 * 8);
        // Copies bytes 0 to 27 and then 32 onward, dropping bytes 28 to 31, the loop-number field
        // that version 2 lacks.
        v2.insert(v2.end(), bytes.begin() + static_cast<long>(start),
                  bytes.begin() + static_cast<long>(start + 28));
        v2.insert(v2.end(), bytes.begin() + static_cast<long>(start + 32),
                  bytes.begin() + static_cast<long>(start + 33 + 48000 * 8));
    }

    ProcessorHarness target;
    target->setStateInformation(v2.data(), static_cast<int>(v2.size()));
    target.idle(1024);
    ASSERT_EQ(target->getLoops().size(), 3u);
    // Without stored numbers, the loops are numbered 1, 2, 3 in the order of their dumps.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(target->getLoops()[i].loopNumber, static_cast<int>(i) + 1);
    const auto published = target->control().published();
    // The second element names number 1, so its pan of -0.5 lands on the first loop even though
    // the element sits at position 1.
    EXPECT_EQ(published->loops.at(target.loop(0)).pan, -0.5) << "matched by its loopNumber";
    EXPECT_EQ(published->loops.count(target.loop(2)), 0u) << "a null element leaves no settings";
    EXPECT_EQ(published->activeLoop, target.loop(2));
}

/// A chunk of loops with the given frame counts, every sample a different
/// float (seeded), none playing.
std::vector<std::uint8_t> chunkOfLoops(const std::vector<std::int64_t>& frameCounts,
                                       std::vector<std::vector<double>>& buffers)
{
    // A fixed seed makes the chunk the same on every run.
    std::mt19937 random(7);
    // Samples are drawn as float and widened to double, so each value is exact at both precisions.
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<LoopDumpSource> dumps;
    std::vector<FrameRange> wholes; // each dump stores its whole buffer
    // Reserving both vectors keeps the addresses taken for each dump, of a range and of buffer
    // data, valid while later loops are added.
    wholes.reserve(frameCounts.size());
    buffers.clear();
    buffers.reserve(frameCounts.size() * 2);
    // Loop numbers run 1, 2, 3 in dump order.
    std::int64_t number = 1;
    for (const std::int64_t frames : frameCounts)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto& buffer = buffers.emplace_back(static_cast<std::size_t>(frames));
            for (double& s : buffer)
                s = static_cast<double>(sample(random));
        }
        // One range from frame 0 to frames covers the whole buffer.
        wholes.push_back({0, frames});
        dumps.push_back({LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames, number++, 0},
                         buffers[buffers.size() - 2].data(), buffers.back().data(),
                         std::span(&wholes.back(), 1)});
    }
    // An empty loops array carries no per-loop settings, so only audio and headers are under test.
    const std::string state = R"({"schemaVersion": 2, "loops": []})";
    std::vector<std::uint8_t> chunk(*encodedStateChunkSize(state, "", dumps));
    EXPECT_TRUE(encodeStateChunk(state, "", dumps, chunk));
    return chunk;
}

TEST(StateChunk, RestoredBuffersHoldEverySampleExactlyAndSaveBackTheSameBytes)
{
    // Odd lengths, one above the size that is mapped in huge pages.
    std::vector<std::vector<double>> buffers;
    // The lengths are 1, 4801 and 300001 frames, all odd.
    const auto chunk = chunkOfLoops({1, 4801, 300001}, buffers);

    ProcessorHarness target;
    test::CapturingLogger log;
    target->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=3"));
    ASSERT_EQ(target->getLoops().size(), 3u);
    for (std::size_t l = 0; l < 3; ++l)
    {
        const LoopEntry& entry = target->getLoops()[l];
        const auto& left = buffers[2 * l];
        const auto& right = buffers[2 * l + 1];
        ASSERT_EQ(entry.audioLeft.size(), left.size());
        ASSERT_EQ(entry.audioRight.size(), right.size());
        std::size_t mismatches = 0;
        for (std::size_t f = 0; f < left.size(); ++f)
            mismatches += (std::bit_cast<std::uint64_t>(entry.audioLeft[f]) !=
                           std::bit_cast<std::uint64_t>(left[f])) +
                          (std::bit_cast<std::uint64_t>(entry.audioRight[f]) !=
                           std::bit_cast<std::uint64_t>(right[f]));
        EXPECT_EQ(mismatches, 0u) << "loop " << entry.loopNumber;
    }

    // Saved again, the audio comes back byte for byte (the texts differ).
    target.idle(1024);
    const auto again = saveState(target);
    // The original chunk is decoded too, so each loop's stored samples can be set against the
    // resaved ones element by element.
    const auto first = decodeStateChunk(chunk);
    const auto second = decodeStateChunk({static_cast<const std::uint8_t*>(again.getData()),
                                          static_cast<std::size_t>(again.getSize())});
    ASSERT_TRUE(first && second);
    ASSERT_EQ(second->loops.size(), 3u);
    for (std::size_t l = 0; l < 3; ++l)
        EXPECT_TRUE(first->loops[l].samples == second->loops[l].samples) << "loop " << l + 1;
}

TEST(StateChunkDeathTest, RestoreWithoutMemoryForTheBuffersReportsItAndKeepsTheSession)
{
    VESK_SKIP_UNDER_THREAD_SANITIZER();
    // Fast death tests fork the child without re-running the program, so the chunk built here is
    // already in the child's memory.
    GTEST_FLAG_SET(death_test_style, "fast");
    // 4 M frames: a 32 MB chunk needing 64 MB of loop buffers; 16 MB to
    // spare. Alone, or between two short loops that fit (the restore fills
    // loops on two threads; the first that fails is the one reported).
    struct Case
    {
        std::vector<std::int64_t> frames;
        const char* reported;
    };
    // 4000000 frames in two channels of 8-byte doubles need 4000000 * 2 * 8 = 64000000 bytes, the
    // figure each report must name. dump is the failing loop's position in the chunk.
    const std::vector<Case> cases{
        {{4'000'000}, "reason=buffer-allocation-bad_alloc dump=0 frames=4000000 bytes=64000000"},
        {{1000, 4'000'000, 1000},
         "reason=buffer-allocation-bad_alloc dump=1 frames=4000000 bytes=64000000"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::vector<double>> buffers;
        const auto chunk = chunkOfLoops(c.frames, buffers);
        // Only the encoded chunk is needed from here on, so the source samples are released.
        buffers.clear();
        const auto restoreInChild = [&chunk, &c]
        {
            ProcessorHarness h;
            // Exit code 3 marks a setup failure, kept apart from codes 1 and 2, which are
            // explained below.
            if (!h->addEmptyLoop().ok)
                std::exit(3);
            h.idle(1024);
            const auto before = *h->getVoiceList();
            test::CapturingLogger log;
            // The limit is applied after setup and the snapshot, so only the restore's allocations
            // meet it. 16u << 20 is 16777216 bytes of growth.
            test::limitAddressSpaceGrowth(16u << 20);
            h->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
            if (*h->getVoiceList() != before)
                std::exit(2);
            // All four lines must appear. Decoding succeeds with every loop counted (3 in the
            // second case), then applying fails and the current session is kept.
            const bool reported =
                log.contains("[save] set_state decoded loops=" +
                             juce::String(static_cast<int>(c.frames.size()))) &&
                log.contains("[save] set_state apply_failed") &&
                log.contains(juce::String("[save] set_state kept_current_session ") + c.reported) &&
                log.contains("[VESK] V2 state restore failed.");
            std::exit(reported ? 0 : 1);
        };
        EXPECT_EXIT(restoreInChild(), ::testing::ExitedWithCode(0), "")
            << c.reported << " (1: the failure was not reported as before, 2: the session changed)";
    }
}

} // namespace
} // namespace vesk
