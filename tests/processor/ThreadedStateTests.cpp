// The state chunk with audio running on its own thread: restoring into
// instances that have already played, saving straight after a restore, and
// restores that run out of memory (in a child process with a memory limit,
// so the failure is real and cannot hurt the test run).
#include "CapturingLogger.h"
#include "MemoryLimit.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk
{
namespace
{

using test::ThreadedHost;

constexpr double twoPi = 6.283185307179586;

/// Records `seconds` of a sine into loop `index` through the running audio
/// thread, then stops (a first pass: the window is trimmed).
void recordThreaded(ThreadedHost& host, std::size_t index, double seconds, double hz)
{
    const VoiceHandle loop = host.loop(index);
    host.setInput([hz](long long f) { return static_cast<float>(0.4 * std::sin(twoPi * hz * f / 48000.0)); });
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    host.waitFrames(static_cast<long long>(seconds * 48000.0));
    ASSERT_TRUE(host->toggleLoopRecord(loop));
    host.setInput(nullptr);
    host.waitFrames(9600);
}

juce::MemoryBlock save(VeskProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation(chunk);
    return chunk;
}

TEST(ThreadedState, RoundTripIntoAnInstanceThatAlreadyPlayed)
{
    ThreadedHost source;
    source.start();
    ASSERT_TRUE(source->addEmptyLoop().ok);
    recordThreaded(source, 0, 0.4, 440.0);
    recordThreaded(source, 1, 0.25, 660.0);
    source->getEngine().transport(source.loop(1), static_cast<int>(TransportAction::stop));
    source.waitBlocks(2);
    const auto chunk = save(*source);
    ASSERT_GT(chunk.getSize(), 16u);

    ThreadedHost target;
    target.start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(target->addEmptyLoop().ok);
    recordThreaded(target, 2, 0.1, 220.0); // the target has played and recorded
    test::CapturingLogger log;
    target->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_TRUE(log.contains("[save] set_state apply_ok loops=2"));
    target.waitBlocks(4);
    source.stop();
    target.stop();

    ASSERT_EQ(target->getLoops().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        const LoopEntry& a = source->getLoops()[i];
        const LoopEntry& b = target->getLoops()[i];
        ASSERT_EQ(a.audioLeft.size(), b.audioLeft.size());
        std::size_t mismatches = 0;
        for (std::size_t f = 0; f < a.audioLeft.size(); ++f)
            mismatches += static_cast<float>(a.audioLeft[f]) != static_cast<float>(b.audioLeft[f]) ? 1 : 0;
        EXPECT_EQ(mismatches, 0u) << "loop " << a.loopNumber;
        const auto wa = source->getEngine().getLoopWindow(a.voice).value;
        const auto wb = target->getEngine().getLoopWindow(b.voice).value;
        EXPECT_NEAR(wa.endSeconds - wa.startSeconds, wb.endSeconds - wb.startSeconds, 1.0 / 48000.0);
    }
    EXPECT_EQ(target->getEngine().getVoiceStatus(target.loop(0)).playing, 1);
    EXPECT_EQ(target->getEngine().getVoiceStatus(target.loop(1)).playing, 0);
    EXPECT_EQ(target->getEngine().getCommandOverflowCount(), 0u);
}

TEST(ThreadedState, ASaveRightAfterARestoreKeepsThePlayingFlags)
{
    ThreadedHost source;
    source.start();
    ASSERT_TRUE(source->addEmptyLoop().ok);
    ASSERT_TRUE(source->addEmptyLoop().ok);
    recordThreaded(source, 0, 0.2, 440.0);
    recordThreaded(source, 2, 0.2, 550.0);
    source.waitBlocks(2);
    const auto chunk = save(*source);
    source.stop();

    ThreadedHost target;
    target.start();
    target.waitBlocks(2);
    // A host that restores and saves in one go, with no block in between
    // (an autosave while it holds processing, say).
    target->suspendProcessing(true);
    target->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    const auto again = save(*target);
    target->suspendProcessing(false);
    target.stop();

    const auto decoded =
        decodeStateChunk({static_cast<const std::uint8_t*>(again.getData()), static_cast<std::size_t>(again.getSize())});
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->loops.size(), 3u);
    int playing = 0;
    for (const auto& dump : decoded->loops)
        playing += dump.header.playing;
    EXPECT_EQ(decoded->loops[0].header.playing, 1) << "loop 1 plays";
    EXPECT_EQ(decoded->loops[1].header.playing, 0) << "loop 2 never played";
    EXPECT_EQ(decoded->loops[2].header.playing, 1) << "loop 3 plays";
    EXPECT_EQ(playing, 2);
}

/// A chunk of one loop of `frames` frames (a valid session, written by hand).
std::vector<std::uint8_t> bigChunk(std::int64_t frames)
{
    std::vector<double> left(static_cast<std::size_t>(frames), 0.25);
    std::vector<double> right(static_cast<std::size_t>(frames), -0.25);
    const FrameRange whole[] = {{0, frames}};
    const std::vector<LoopDumpSource> dumps{
        {LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames, 1, 1}, left.data(), right.data(), whole}};
    const std::string state = R"({"schemaVersion": 2, "loops": [{"loopNumber": 1, "pan": 0.5}]})";
    std::vector<std::uint8_t> bytes(*encodedStateChunkSize(state, "", dumps));
    EXPECT_TRUE(encodeStateChunk(state, "", dumps, bytes));
    return bytes;
}

// Restoring a session suspends audio only for the final swap: decoding,
// allocating and copying the loops run while the blocks go on, and saving
// suspends nothing at all.
TEST(ThreadedState, RestoreSuspendsAudioOnlyForTheSwapAndSavesNever)
{
    // Six loops of 30 s each (about 70 MB of chunk, 140 MB of new loop
    // buffers): allocating and filling them takes tens of blocks' time.
    constexpr std::int64_t frames = 30 * 48000;
    std::vector<double> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.3 * std::sin(0.01 * static_cast<double>(i));
        right[i] = -left[i];
    }
    const FrameRange whole[] = {{0, frames}};
    std::vector<LoopDumpSource> dumps;
    for (int n = 1; n <= 6; ++n)
        dumps.push_back(
            {LoopDumpHeader{frames, 48000, 48000, 0, frames, 0, frames, n, 1}, left.data(), right.data(), whole});
    const std::string state = R"({"schemaVersion": 2, "loops": []})";
    std::vector<std::uint8_t> chunk(*encodedStateChunkSize(state, "", dumps));
    ASSERT_TRUE(encodeStateChunk(state, "", dumps, chunk));

    ThreadedHost host;
    host.start();
    host.waitBlocks(4);
    const long long suspendedBefore = host.blocksSuspended();
    const long long processedBefore = host.blocksProcessed();
    host->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    const long long restoreProcessed = host.blocksProcessed() - processedBefore;
    const long long restoreSuspended = host.blocksSuspended() - suspendedBefore;
    ASSERT_EQ(host->getLoops().size(), 6u);
    // Were decoding and filling suspended too, nearly every block during the
    // call would be silent (1,200 of them once); the swap alone takes a few
    // 1 ms blocks, more when the machine is busy.
    EXPECT_LE(restoreSuspended,
              std::max<long long>(8, (restoreProcessed + restoreSuspended) / 4))
        << "blocks silenced by the restore: " << restoreSuspended << ", blocks that played meanwhile: "
        << restoreProcessed;

    host.waitBlocks(4);
    const long long beforeSaves = host.blocksSuspended();
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(save(*host).getSize(), static_cast<std::size_t>(6 * frames * 8));
    EXPECT_EQ(host.blocksSuspended(), beforeSaves) << "a save silenced audio";
}

/// In a child process: build a session of three loops, limit the address
/// space to `headroomBytes` more than it uses, restore `chunk`. Exit codes:
/// 0 the old session is whole, 1 the chunk replaced it, 2 the session is lost.
int restoreWithHeadroom(const std::vector<std::uint8_t>& chunk, std::size_t frames, std::size_t headroomBytes)
{
    test::ProcessorHarness h;
    for (int i = 0; i < 2; ++i)
        if (!h->addEmptyLoop().ok)
            return 3;
    h.idle(1024);
    const auto before = *h->getVoiceList();
    test::limitAddressSpaceGrowth(headroomBytes);
    h->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    if (*h->getVoiceList() == before)
        return 0;
    if (h->getLoops().size() == 1 && h->getLoops()[0].audioLeft.size() == frames)
        return 1;
    return 2;
}

TEST(ThreadedStateDeathTest, RestoreThatRunsOutOfMemoryKeepsTheSession)
{
    VESK_SKIP_UNDER_THREAD_SANITIZER();
    GTEST_FLAG_SET(death_test_style, "fast");
    // 12 M frames: a 96 MB chunk, 96 MB of decoded floats, 192 MB of loop buffers.
    constexpr std::size_t frames = 12'000'000;
    const auto chunk = bigChunk(frames);
    // Not even the decoded samples fit: the decoder runs out of memory.
    EXPECT_EXIT(std::exit(restoreWithHeadroom(chunk, frames, 40u << 20)), ::testing::ExitedWithCode(0),
                "") << "decode out of memory";
    // The samples decode, the loop buffers do not.
    EXPECT_EXIT(std::exit(restoreWithHeadroom(chunk, frames, 160u << 20)), ::testing::ExitedWithCode(0),
                "") << "loop buffers out of memory";
    // Enough for everything: the chunk replaces the session.
    EXPECT_EXIT(std::exit(restoreWithHeadroom(chunk, frames, 600u << 20)), ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace vesk
