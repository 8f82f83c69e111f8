// EventRing: the fixed ring through which the audio thread tells the
// processor what happened inside a block (wraps, applied windows, recordings
// stopping and finishing, flag changes, command trouble).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vesk
{

/// What an engine event reports.
enum class EngineEventKind : std::uint8_t
{
    wrap = 0,           ///< a voice's play head wrapped around its window
    windowApplied = 1,  ///< a queued loop window was applied
    recordStopping = 2, ///< a recording began its stop phase (post-roll)
    recordFinished = 3, ///< a recording finished (recorder idle again)
    flagsChanged = 4,   ///< a voice's playback or record flag changed
    commandTrouble = 5, ///< a queued command was dropped or the queue overflowed
};

/// Slot number carried by events that concern no single voice.
inline constexpr std::uint32_t noVoiceSlot = 0xFFFFFFFFu;

/// One drained event, as `LoopEngine::drainEvents` hands it out.
struct EngineEvent
{
    std::uint8_t kind = 0;         ///< an EngineEventKind value
    std::uint32_t voiceSlot = 0;   ///< slot of the voice, or noVoiceSlot
    std::uint64_t blockOffset = 0; ///< frame within the block that emitted it
    std::uint64_t time = 0;        ///< engine sample clock of the event
};

/// Single-producer, single-consumer ring of 2,048 events. The producer is the
/// audio thread inside `process`; the consumer is whoever drains (also the
/// audio thread in the processor). A push into a full ring is dropped and
/// counted.
class EventRing final
{
public:
    /// Ring size; also the most events one drain returns.
    static constexpr std::uint32_t capacity = 2048;

    /// Allocates the ring and the drain's sort space. Message thread.
    EventRing();
    EventRing(const EventRing&) = delete;
    EventRing& operator=(const EventRing&) = delete;

    /// Appends an event; returns false (and counts the overflow) when the
    /// ring is full. Producer thread; never allocates or blocks.
    bool push(EngineEventKind kind, std::uint32_t voiceSlot, std::uint64_t blockOffset,
              std::uint64_t time) noexcept;

    /// Takes up to min(maxEvents, 2,048) events in ring order, sorts them by
    /// (time, kind, voice slot, sequence) and copies them into `destination`
    /// (which must hold maxEvents). Returns how many were copied. Consumer
    /// thread; never allocates or blocks.
    std::uint32_t drain(EngineEvent* destination, std::uint32_t maxEvents) noexcept;

    /// Events dropped because the ring was full. Any thread.
    std::uint64_t overflowCount() const noexcept
    {
        return overflow.load(std::memory_order_relaxed);
    }

    /// Events waiting to be drained. Any thread.
    std::uint64_t size() const noexcept;

    /// Empties the ring and zeroes the counters. Only while neither side runs
    /// (engine initialisation).
    void reset() noexcept;

private:
    struct Record
    {
        std::uint8_t kind;
        std::uint32_t voiceSlot;
        std::uint64_t blockOffset;
        std::uint64_t time;
        std::uint64_t sequence;
    };

    std::unique_ptr<Record[]> records;
    std::unique_ptr<Record[]> sortSpace;
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
    std::atomic<std::uint64_t> overflow{0};
    std::atomic<std::uint64_t> sequenceCounter{0};
};

} // namespace vesk
