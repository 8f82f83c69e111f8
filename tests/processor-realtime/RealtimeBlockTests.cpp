// The processor's audio thread as a host runs it, guarded: every block is
// counted for allocations, frees, mutex locks and blocking system calls
// while the host automates every parameter, all loops run LFOs, a grid on a
// pseudo-terminal presses keys, a script sets loops, the window edits, the
// footer reads and the host saves. A real-time callback may do none of these.
#include "JuceRuntimeHostApi.h"
#include "NamedFakeGrid.h"
#include "RealtimeGuard.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;

/// Moves every host parameter before each block (as a wrapper delivers
/// automation on the audio thread) and counts what each block does.
class GuardedBlocks final : public test::BlockObserver
{
public:
    explicit GuardedBlocks(VeskProcessor& p) : parameters(p.getParameters()) {}

    void beforeBlock() override
    {
        guard.emplace();
        ++blocks;
        for (int i = 0; i < parameters.size(); ++i)
        {
            // A slow sweep per parameter, each at its own speed and phase.
            const double phase = 0.013 * static_cast<double>(blocks) * (1.0 + 0.1 * i) + i;
            parameters[i]->setValue(static_cast<float>(0.5 + 0.5 * std::sin(phase)));
        }
    }

    void afterBlock() override
    {
        const test::RealtimeOffences seen = guard->offences();
        guard.reset();
        std::lock_guard lock(mutex);
        sum.allocations += seen.allocations;
        sum.frees += seen.frees;
        sum.locks += seen.locks;
        sum.syscalls += seen.syscalls;
    }

    test::RealtimeOffences offences()
    {
        std::lock_guard lock(mutex);
        return sum;
    }

private:
    const juce::Array<juce::AudioProcessorParameter*>& parameters;
    std::optional<test::ScopedRealtimeGuard> guard;
    long long blocks = 0;
    std::mutex mutex;
    test::RealtimeOffences sum;
};

TEST(ProcessorRealtime, NoBlockAllocatesFreesLocksOrCallsTheSystemWhileEverySurfaceDrivesTheLoops)
{
    test::NamedFakeGrid grid({.cols = 16, .rows = 8});
    ASSERT_NE(grid.port, nullptr);
    test::ThreadedHost host(256, 1000us);
    VeskProcessor& p = *host;
    for (int i = 1; i < LoopList::maxLoops; ++i)
        ASSERT_TRUE(p.addEmptyLoop().ok);
    ASSERT_EQ(p.getLoops().size(), 16u);

    // Four LFOs on every loop, the window's start among them.
    for (std::size_t i = 0; i < p.getLoops().size(); ++i)
    {
        const VoiceHandle loop = host.loop(i);
        p.toggleLoopLfo(loop, ParamIndex::pan, true, 0.0, -1.0, 1.0, 0.01);
        p.toggleLoopLfo(loop, ParamIndex::volume, true, -6.0, -24.0, 0.0, 0.1);
        p.toggleLoopLfo(loop, ParamIndex::rate, true, 1.0, 0.5, 2.0, 0.01);
        p.toggleLoopLfo(loop, ParamIndex::loopStart, true, 0.0, 0.0, 10.0, 0.001);
    }
    JuceRuntimeHostApi script(p);
    const std::vector<int> ids = script.list().value;
    ASSERT_EQ(ids.size(), 16u);

    GuardedBlocks guarded(p);
    host.setBlockObserver(&guarded);
    host.setInput([](long long frame) { return 0.25f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame))); });
    host.start();
    ASSERT_TRUE(test::waitFor([&] { return p.monomeStatusSummary().connected; }, 10s));

    // The grid player: random pads pressed and released on their own thread.
    std::atomic<bool> playing{true};
    std::thread player([&] {
        std::mt19937 random(7);
        while (playing)
        {
            const auto x = static_cast<unsigned>(random() % 16);
            const auto y = static_cast<unsigned>(random() % 8);
            grid.port->sendKey(x, y, true);
            std::this_thread::sleep_for(3ms);
            grid.port->sendKey(x, y, false);
            std::this_thread::sleep_for(2ms);
        }
    });

    // The message thread: the window, a script, the footer and the host's
    // saves, in turn, until enough blocks have run.
    const long long firstBlock = host.blocksProcessed();
    std::mt19937 random(11);
    int step = 0;
    while (host.blocksProcessed() - firstBlock < 2000)
    {
        const std::size_t index = random() % 16;
        const VoiceHandle loop = host.loop(index);
        switch (step++ % 8)
        {
        case 0:
            if (auto settings = p.control().publishedLoopSettings(loop))
            {
                settings->sendBus1 = 0.01 * static_cast<double>(random() % 100);
                p.control().setLoopSettings(loop, *settings);
            }
            break;
        case 1:
            p.toggleLoopLfo(loop, ParamIndex::postLpf, random() % 2 == 0, 18000.0, 20.0, 18000.0, 1.0);
            break;
        case 2:
        {
            LoopPropsPatch patch;
            patch.pan = -1.0 + 0.02 * static_cast<double>(random() % 100);
            patch.db = -0.1 * static_cast<double>(random() % 200);
            EXPECT_TRUE(script.setLoop(ids[index], patch).ok);
            break;
        }
        case 3:
        {
            juce::MemoryBlock saved;
            p.getStateInformation(saved);
            EXPECT_GT(saved.getSize(), 0u);
            break;
        }
        case 4:
            p.control().setActiveLoop(loop);
            break;
        case 5:
            p.setFooterVoice(loop);
            (void)p.readFooterWaveform(loop);
            break;
        case 6:
            (void)script.jumpNormalized(ids[index], 0.01 * static_cast<double>(random() % 100));
            break;
        case 7:
        {
            GlobalSettings globals;
            globals.inputDb = -0.1 * static_cast<double>(random() % 60);
            p.control().setGlobalSettings(globals);
            break;
        }
        }
        std::this_thread::sleep_for(1ms);
    }
    playing = false;
    player.join();
    host.stop();

    const test::RealtimeOffences seen = guarded.offences();
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_EQ(seen.frees, 0u);
    if (test::realtimeLockGuardAvailable())
    {
        EXPECT_EQ(seen.locks, 0u);
        EXPECT_EQ(seen.syscalls, 0u);
    }
    if (seen.total() > 0)
        ADD_FAILURE() << "where the blocks offended first:\n" << test::takeRealtimeOffenceStacks();
    EXPECT_GT(grid.port->ledMaps().size(), 0u) << "the grid was live throughout";
}

} // namespace
} // namespace vesk
