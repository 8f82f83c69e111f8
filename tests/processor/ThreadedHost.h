// Runs a VeskProcessor the way a DAW does: audio blocks on their own thread,
// at a steady pace, each taken under the processor's callback lock and
// replaced by silence while processing is suspended (what JUCE's plug-in
// wrappers do), while the test drives the message-thread operations on its
// own thread. Waiting is on block counts, never on sleeps.
#pragma once

#include "ProcessorHarness.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::test
{

/// Called on the audio thread right before and right after each
/// processBlock (not for suspended blocks), e.g. to move host parameters as
/// a wrapper does or to watch what the block does.
struct BlockObserver
{
    virtual ~BlockObserver() = default;
    virtual void beforeBlock() {}
    virtual void afterBlock() {}
};

class ThreadedHost final
{
public:
    /// `period`: wall time between block starts (the audio thread sleeps
    /// until each deadline). The default runs 256-frame blocks about five
    /// times faster than real time, steadily.
    explicit ThreadedHost(int blockSize = 256, std::chrono::microseconds period = std::chrono::microseconds(1000),
                          bool withFlute = false)
        : harness(48000.0, blockSize, withFlute), block(blockSize), blockPeriod(period)
    {
        harness->setClock([this] { return clockSeconds.load(); });
    }

    ~ThreadedHost() { stop(); }

    VeskProcessor& operator*() { return *harness; }
    VeskProcessor* operator->() { return harness.processor.get(); }
    VoiceHandle loop(std::size_t index) const { return harness.loop(index); }
    ProcessorHarness& single() { return harness; }

    /// Starts the audio thread (idempotent).
    void start()
    {
        if (audio.joinable())
            return;
        running = true;
        audio = std::thread([this] { run(); });
    }

    /// Installs `observer` (null removes it). Call while the audio thread is
    /// stopped; the observer must outlive the thread.
    void setBlockObserver(BlockObserver* observer) { blockObserver = observer; }

    /// Stops the audio thread and waits for it.
    void stop()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

    /// The input both channels carry from now on: `value(frame)`, frame
    /// counted from the first block. Null plays silence.
    void setInput(std::function<float(long long)> value)
    {
        std::lock_guard guard(mutex);
        input = std::move(value);
    }

    /// Sends `message` at the start of the next processed block, as a host
    /// delivers live MIDI.
    void queueMidi(const juce::MidiMessage& message)
    {
        std::lock_guard guard(mutex);
        pendingMidi.push_back(message);
    }

    /// Blocks until `count` more blocks have been processed (suspended blocks
    /// do not count).
    void waitBlocks(long long count)
    {
        std::unique_lock lock(mutex);
        const long long target = processedBlocks + count;
        changed.wait(lock, [&] { return processedBlocks >= target || !running; });
    }

    /// Frames of audio that pass from now on.
    void waitFrames(long long frames) { waitBlocks((frames + block - 1) / block); }

    /// Captures the next `frames` frames of left output.
    std::vector<float> captureLeft(long long frames)
    {
        std::unique_lock lock(mutex);
        captured.clear();
        captureWanted = frames;
        changed.wait(lock, [&] { return static_cast<long long>(captured.size()) >= frames || !running; });
        captureWanted = 0;
        std::vector<float> out(std::move(captured));
        out.resize(static_cast<std::size_t>(std::min<long long>(frames, static_cast<long long>(out.size()))));
        return out;
    }

    long long blocksProcessed()
    {
        std::lock_guard guard(mutex);
        return processedBlocks;
    }
    long long blocksSuspended()
    {
        std::lock_guard guard(mutex);
        return suspendedBlocks;
    }

    ProcessorHarness harness;
    const int block;

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        auto deadline = std::chrono::steady_clock::now();
        long long frame = 0;
        while (running)
        {
            {
                std::lock_guard guard(mutex);
                for (int i = 0; i < block; ++i)
                {
                    const float x = input ? input(frame + i) : 0.0f;
                    buffer.setSample(0, i, x);
                    buffer.setSample(1, i, x);
                }
                for (const auto& message : pendingMidi)
                    midi.addEvent(message, 0);
                pendingMidi.clear();
            }
            bool suspended = false;
            {
                // What JUCE's wrappers do around every callback.
                const juce::ScopedLock callback(harness->getCallbackLock());
                suspended = harness->isSuspended();
                if (suspended)
                    buffer.clear();
                else
                {
                    if (blockObserver != nullptr)
                        blockObserver->beforeBlock();
                    harness->processBlock(buffer, midi);
                    if (blockObserver != nullptr)
                        blockObserver->afterBlock();
                }
            }
            midi.clear();
            {
                std::lock_guard guard(mutex);
                if (suspended)
                {
                    ++suspendedBlocks;
                }
                else
                {
                    ++processedBlocks;
                    frame += block;
                    clockSeconds.store(clockSeconds.load() + block / 48000.0);
                    if (captureWanted > 0)
                        for (int i = 0; i < block; ++i)
                            captured.push_back(buffer.getSample(0, i));
                }
            }
            changed.notify_all();
            deadline += blockPeriod;
            std::this_thread::sleep_until(deadline);
        }
        changed.notify_all();
    }

    const std::chrono::microseconds blockPeriod;
    BlockObserver* blockObserver = nullptr;
    std::atomic<double> clockSeconds{1000.0};
    std::atomic<bool> running{false};
    std::thread audio;
    std::mutex mutex;
    std::condition_variable changed;
    std::function<float(long long)> input;
    std::vector<juce::MidiMessage> pendingMidi;
    long long processedBlocks = 0;
    long long suspendedBlocks = 0;
    long long captureWanted = 0;
    std::vector<float> captured;
};

} // namespace vesk::test
