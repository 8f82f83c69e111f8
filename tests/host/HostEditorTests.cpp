// The built VST3's window in a real host: opened and closed again and again
// on the message thread while the audio runs on its own thread.
#include "HttpTestClient.h"
#include "PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vesk::hosttest
{
namespace
{

/// Resident memory of this process in bytes.
long long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

/// Plays blocks back to back on its own thread, as a host's audio thread
/// does, and records how many ran and the longest one took.
class AudioThread final
{
public:
    AudioThread(juce::AudioPluginInstance& instance, int blockSize)
        : plugin(instance), block(blockSize)
    {
        thread = std::thread([this] { run(); });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    long long blocks() const { return processed.load(); }
    double longestBlockSeconds() const { return longest.load(); }

    /// Waits (yielding the message thread's events) until `count` more
    /// blocks have run; false after 10 s.
    bool waitBlocks(long long count)
    {
        const long long target = processed.load() + count;
        for (int i = 0; i < 10000 && processed.load() < target; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        return processed.load() >= target;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int i = 0; i < block; ++i)
            {
                const float x = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
            }
            const auto start = std::chrono::steady_clock::now();
            plugin.processBlock(buffer, midi);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest.store(std::max(longest.load(), took));
            ++processed;
            midi.clear();
            // About real time for 512 frames at 48 kHz.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    juce::AudioPluginInstance& plugin;
    const int block;
    std::atomic<bool> running{true};
    std::atomic<long long> processed{0};
    std::atomic<double> longest{0.0};
    std::thread thread;
};

/// Resident memory once it has stopped moving: the loops' memory is
/// committed in the background after the plug-in loads, and on a busy
/// machine that is still going on after the first windows. Waits for two
/// readings 300 ms apart within 256 KiB of each other, at most 20 s.
long long settledResidentBytes()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long long previous = residentBytes();
    for (;;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long now = residentBytes();
        if (std::llabs(now - previous) < 256 * 1024 || std::chrono::steady_clock::now() > deadline)
            return now;
        previous = now;
    }
}

TEST(HostEditor, OpensAndClosesTwentyTimesWithAudioRunning)
{
    const int basePort = test::pickFreePort();
    ASSERT_GT(basePort, 0);
    ::setenv("VESK_TAMU_RUNTIME_PORT", std::to_string(basePort).c_str(), 1);

    constexpr int blockSize = 512;
    auto plugin = loadBuiltPlugin(48000.0, blockSize);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->hasEditor());
    plugin->prepareToPlay(48000.0, blockSize);
    AudioThread audio(*plugin, blockSize);

    long long residentAfterWarmUp = 0;
    constexpr int warmUp = 3;
    for (int round = 0; round < warmUp + 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr) << "round " << round;
        // On the desktop the plug-in's view attaches and builds its window.
        editor->addToDesktop(0);
        editor->setVisible(true);
        EXPECT_GE(editor->getWidth(), 400) << "VESK's own window, not an empty view";
        EXPECT_GE(editor->getHeight(), 300);
        ASSERT_TRUE(audio.waitBlocks(5))
            << "audio keeps running while the window is open, round " << round;
        editor.reset();
        ASSERT_TRUE(audio.waitBlocks(2))
            << "audio keeps running after the window closed, round " << round;
        if (round == warmUp - 1)
            residentAfterWarmUp = settledResidentBytes();
    }
    const long long growth = residentBytes() - residentAfterWarmUp;
    EXPECT_LT(growth, 4ll * 1024 * 1024)
        << "resident memory grew by " << growth << " bytes over 20 windows";
    // A window that took a lock the audio thread waits on would show as a
    // block lasting as long as the window's set-up; blocks of 10.7 ms stay
    // far below this even on a loaded machine.
    EXPECT_LT(audio.longestBlockSeconds(), 0.25)
        << "longest block " << audio.longestBlockSeconds() << " s";
    ::unsetenv("VESK_TAMU_RUNTIME_PORT");
}

} // namespace
} // namespace vesk::hosttest
