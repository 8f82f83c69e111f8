/*
 * Collects diagnostic text lines from any thread into a fixed ring and delivers them, in order, to
 * a sink from a single reader. Each slot's `ready` counter is a sequence number that tells writers
 * and the reader whose turn the slot is. Writers claim a position by compare-exchange on
 * `writeCount`, format into the slot, then publish. `flush` delivers published slots and hands
 * them back for the next lap. The reader is either the standard-error writer thread or whoever
 * calls `flush` after `useSink`.
 */
#include "HeadDebugLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vesk
{

namespace
{
void writeToStandardError(const char* line, void*)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
}

// How often the writer thread drains the ring: quick enough to read live,
// slow enough to cost nothing.
constexpr auto writerPeriod = std::chrono::milliseconds(20);
} // namespace

HeadDebugLog::HeadDebugLog() : lines(std::make_unique<Line[]>(ringLines))
{
    // Slot i starts free for position i. After it is read it is set to the next position that maps
    // to it. Example: slot 3 is free for 3, published as 4, then freed for 1027.
    for (std::uint32_t i = 0; i < ringLines; ++i)
        lines[i].ready.store(i, std::memory_order_relaxed);
}

HeadDebugLog::~HeadDebugLog()
{
    stopWriter();
}

bool HeadDebugLog::environmentEnabled()
{
    // The lambda runs once, at the first call.
    static const bool value = []
    {
        const char* text = std::getenv("VESK_DEBUG_HEADS");
        return text != nullptr && text[0] != '0';
    }();
    return value;
}

void HeadDebugLog::startStandardErrorWriter()
{
    // A second call while the thread runs changes nothing.
    if (writer.joinable())
        return;
    sink = &writeToStandardError;
    sinkContext = nullptr;
    enabled.store(true, std::memory_order_relaxed);
    stopRequested.store(false, std::memory_order_relaxed);
    writer = std::thread(
        [this]
        {
            while (!stopRequested.load(std::memory_order_relaxed))
            {
                flush();
                std::this_thread::sleep_for(writerPeriod);
            }
            // One last pass after the stop request, so lines posted before the stop still reach
            // the sink.
            flush();
        });
}

void HeadDebugLog::useSink(Sink newSink, void* context)
{
    stopWriter();
    sink = newSink;
    sinkContext = context;
    enabled.store(newSink != nullptr, std::memory_order_relaxed);
}

void HeadDebugLog::stopWriter()
{
    if (!writer.joinable())
        return;
    stopRequested.store(true, std::memory_order_relaxed);
    writer.join();
}

void HeadDebugLog::post(const char* format, ...) noexcept
{
    if (!enabled.load(std::memory_order_relaxed))
        return;
    // Claim a line the way the command queue claims a cell: one CAS, and the
    // line is handed over only once it is complete.
    std::uint64_t position = writeCount.load(std::memory_order_relaxed);
    Line* line = nullptr;
    for (;;)
    {
        line = &lines[position % ringLines];
        const std::uint64_t ready = line->ready.load(std::memory_order_acquire);
        // The slot is free for this lap; a failed exchange reloads `position` and the loop
        // retries.
        if (ready == position)
        {
            if (writeCount.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        }
        else if (ready < position)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        else
        {
            // Another writer has already taken this position.
            position = writeCount.load(std::memory_order_relaxed);
        }
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(line->text, lineLength, format, args);
    va_end(args);
    // Release pairs with the reader's acquire, so the text is complete before the slot counts as
    // published.
    line->ready.store(position + 1, std::memory_order_release);
}

std::uint32_t HeadDebugLog::flush()
{
    std::uint32_t delivered = 0;
    for (;;)
    {
        Line& line = lines[readCount % ringLines];
        // A claimed but unpublished slot stops the pass, so lines are never delivered out of
        // order.
        if (line.ready.load(std::memory_order_acquire) != readCount + 1)
            return delivered;
        if (sink != nullptr)
            sink(line.text, sinkContext);
        line.ready.store(readCount + ringLines, std::memory_order_release);
        ++readCount;
        ++delivered;
    }
}

} // namespace vesk
