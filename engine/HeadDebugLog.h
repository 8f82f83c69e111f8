// HeadDebugLog: the "VESK_DEBUG_HEADS" diagnostics. Voices format their lines
// into a fixed ring of fixed-size lines (no allocation, no system call on the
// audio thread); a writer outside the real-time path hands them to a sink,
// by default the standard error stream, flushed after every line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace vesk
{

class HeadDebugLog final
{
public:
    /// Longest line kept (longer lines are cut).
    static constexpr std::uint32_t lineLength = 512;
    /// Lines that can wait for the writer; more are dropped and counted.
    static constexpr std::uint32_t ringLines = 1024;

    /// Receives one finished line (with its newline).
    using Sink = void (*)(const char* line, void* context);

    HeadDebugLog();
    ~HeadDebugLog();
    HeadDebugLog(const HeadDebugLog&) = delete;
    HeadDebugLog& operator=(const HeadDebugLog&) = delete;

    /// True when "VESK_DEBUG_HEADS" exists and does not start with "0". The
    /// variable is read the first time this is called and never again. Call
    /// it outside the audio thread first (the engine does, in initialize).
    static bool environmentEnabled();

    /// Turns the log on with the standard-error sink and a writer thread
    /// that drains it every 20 ms. Message thread; allocates (the thread).
    void startStandardErrorWriter();

    /// Turns the log on with `sink`, delivered only by `flush` (tools and
    /// tests). Message thread; stops a running writer thread first.
    void useSink(Sink sink, void* context);

    /// Whether lines are being collected. Any thread.
    bool isEnabled() const noexcept { return enabled.load(std::memory_order_relaxed); }

    /// Formats one line into the ring; drops it when the ring is full. Any
    /// thread; never allocates or blocks (vsnprintf into the ring slot).
    void post(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

    /// Hands every finished line to the sink, in order. Returns how many.
    /// Any one thread at a time, outside the audio thread.
    std::uint32_t flush();

    /// Lines dropped because the ring was full. Any thread.
    std::uint64_t droppedLines() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    struct Line
    {
        std::atomic<std::uint64_t> ready{0};
        char text[lineLength];
    };

    void stopWriter();

    std::unique_ptr<Line[]> lines;
    std::atomic<std::uint64_t> writeCount{0};
    std::uint64_t readCount = 0;
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> enabled{false};
    Sink sink = nullptr;
    void* sinkContext = nullptr;
    std::thread writer;
    std::atomic<bool> stopRequested{false};
};

} // namespace vesk
