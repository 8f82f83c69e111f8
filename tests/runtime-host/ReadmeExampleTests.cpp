// The live-coding examples the README shows and the editor's Examples menu
// loads, run through the real runtime server on a real processor, each
// checked for doing what the README says. The README must show every
// example file exactly.
#include "ProcessorRuntimeServer.h"
#include "RuntimeHostFixture.h"

#include "SegmentRun.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace vesk
{
namespace
{

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string example(const char* name)
{
    return fileText(std::string(VESK_EXAMPLES_DIR) + "/" + name);
}

class ReadmeExample : public test::RuntimeHostFixture
{
protected:
    void SetUp() override
    {
        server = test::startServerOn(*processor);
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(client.connect(server->port()));
    }

    void TearDown() override
    {
        if (server)
            server->stop();
    }

    /// Runs the example; its clock coroutines and metros go on afterwards.
    void run(const char* name)
    {
        const std::string code = example(name);
        ASSERT_FALSE(code.empty()) << name;
        const test::SegmentRun run = test::runSegment(client, code, [this] { serve(); });
        ASSERT_TRUE(run.finished) << name;
        ASSERT_TRUE(run.succeeded()) << name << ": " << run.frames.back().dump();
    }

    /// This thread serves the runtime's calls and plays audio for `seconds`
    /// of wall time (the scripts' clock), calling `watch` after every block.
    void playFor(double seconds, const std::function<void()>& watch = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            serve();
            if (watch)
                watch();
        }
    }

    /// Serves the runtime's calls and plays audio at the pace of the wall
    /// clock the scripts run on (never ahead of it), as a sound card would.
    void serve()
    {
        pumpMessages(2);
        const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        while (static_cast<double>(framesPlayed) < wallSeconds * sampleRate)
        {
            processBlocks(1);
            framesPlayed += blockFrames;
        }
    }

    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    long long framesPlayed = 0;

    VoiceStatus status(std::size_t index) { return processor->getEngine().getVoiceStatus(loopVoice(index)); }

    /// Counts the head's jumps on loop `index` (moves of more than 2 % of
    /// the window between two blocks; playback alone moves it far less).
    struct JumpCounter
    {
        double last = -1.0;
        int jumps = 0;
        int backwards = 0;
        void see(double phase)
        {
            if (last >= 0.0 && std::abs(phase - last) > 0.02)
            {
                ++jumps;
                backwards += phase < last ? 1 : 0;
            }
            last = phase;
        }
    };

    std::unique_ptr<RuntimeServer> server;
    test::WsTestClient client;
};

TEST(ReadmeExamples, TheReadmeShowsEveryExampleExactly)
{
    const std::string readme = fileText(VESK_README);
    ASSERT_FALSE(readme.empty());
    for (const char* name : {"1-record-a-bar.lua", "2-pan-sweep.lua", "3-groove.lua", "4-sequins-slices.lua",
                             "5-lattice-two-loops.lua"})
    {
        const std::string code = example(name);
        ASSERT_FALSE(code.empty()) << name;
        EXPECT_NE(readme.find("```lua\n" + code + "```\n"), std::string::npos) << name << " is not in the README as it is";
    }
}

TEST_F(ReadmeExample, MakeAndRecordABar)
{
    run("1-record-a-bar.lua");
    ASSERT_EQ(processor->getLoops().size(), 2u);
    processBlocks(2);
    EXPECT_NEAR(windowLength(loopVoice(1)), 2.0, 1e-3) << "four beats at 120 BPM";
    EXPECT_EQ(status(1).recording, 1);
    playFor(2.6);
    EXPECT_EQ(status(1).recording, 0) << "a bar later the take ends";
    EXPECT_EQ(status(1).playing, 1) << "and the loop plays on";
}

TEST_F(ReadmeExample, AMetroSweepsThePan)
{
    run("2-pan-sweep.lua");
    double lowest = 1.0, highest = -1.0;
    playFor(3.5, [&] {
        const double pan = status(0).panTarget;
        lowest = std::min(lowest, pan);
        highest = std::max(highest, pan);
    });
    EXPECT_GT(highest, 0.9) << "swept to the right";
    EXPECT_LT(lowest, 0.1);
}

TEST_F(ReadmeExample, TheClockJumpsTheHeadOnTheBeat)
{
    run("3-groove.lua");
    JumpCounter counter;
    playFor(3.0, [&] { counter.see(status(0).phase); });
    EXPECT_EQ(status(0).playing, 1);
    EXPECT_GE(counter.jumps, 4) << "a jump every beat (0.5 s)";
    EXPECT_GE(counter.backwards, 1) << "0.5 to 0.25 and 0.75 to 0 go back";
}

TEST_F(ReadmeExample, SequinsPickTheSlices)
{
    run("4-sequins-slices.lua");
    JumpCounter counter;
    int onSlices = 0;
    playFor(3.0, [&] {
        const double phase = status(0).phase;
        const bool jumped = counter.last >= 0.0 && std::abs(phase - counter.last) > 0.02;
        counter.see(phase);
        if (jumped && std::abs(phase * 8.0 - std::round(phase * 8.0)) < 0.05)
            ++onSlices;
    });
    EXPECT_GE(counter.jumps, 6) << "a jump every eighth note (0.25 s)";
    EXPECT_GE(onSlices, 3) << "each lands on a slice boundary";
}

TEST_F(ReadmeExample, ALatticeDrivesTwoLoopsAtTheirOwnDivisions)
{
    ASSERT_TRUE(processor->addEmptyLoop().ok); // "make loop 2 first"
    // 4 s windows: between two bar lines (2 s) a head that plays on moves
    // half its window, and never reaches the end and wraps.
    const test::SegmentRun shorten =
        test::runSegment(client, "o.set(o.loop(1), {seconds = 4}) o.set(o.loop(2), {seconds = 4})", [this] { serve(); });
    ASSERT_TRUE(shorten.finished && shorten.succeeded());
    run("5-lattice-two-loops.lua");
    JumpCounter one, two;
    playFor(3.0, [&] {
        one.see(status(0).phase);
        two.see(status(1).phase);
    });
    EXPECT_GE(one.backwards, 1) << "loop 1 starts over at the bar (2 s)";
    EXPECT_LE(one.jumps, 2);
    EXPECT_GE(two.jumps, 4) << "loop 2 jumps every dotted eighth (0.375 s)";
}

} // namespace
} // namespace vesk
