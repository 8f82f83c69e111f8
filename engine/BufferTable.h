// BufferTable: the engine's own record of every loop's buffers, window and
// written range, kept up to date by `process` so that other threads (state
// saving, exports, the footer waveform) can read them without touching the
// voice.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vesk
{

/// A copy of one entry.
struct BufferEntry
{
    double* left = nullptr;
    double* right = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    std::uint32_t recordedStart = 0;
    std::uint32_t recordedEnd = 0;
    std::uint32_t touchedStart = 0; ///< frames that may hold sound; outside them silence
    std::uint32_t touchedEnd = 0;   ///< (start == end: the whole buffer is silent)
    bool present = false;
};

class BufferTable final
{
public:
    /// Sizes the table for `voices` slots, all absent. Message thread
    /// (engine initialisation); allocates.
    void initialize(std::uint32_t voices);

    /// Registers a loop's buffers; window and recorded range start equal,
    /// the touched range empty.
    /// Structural change (audio suspended).
    void registerLoop(std::uint32_t slot, double* left, double* right, std::uint32_t capacity,
                      std::uint32_t windowStart, std::uint32_t windowEnd) noexcept;

    /// Forgets a loop. Structural change (audio suspended).
    void clear(std::uint32_t slot) noexcept;

    /// Audio thread (or the thread applying voice operations).
    void setWindow(std::uint32_t slot, std::uint32_t start, std::uint32_t end) noexcept;
    void setRecorded(std::uint32_t slot, std::uint32_t start, std::uint32_t end) noexcept;
    void setTouched(std::uint32_t slot, std::uint32_t start, std::uint32_t end) noexcept;

    /// A copy of the entry (fields read one by one; window and range may be
    /// a block apart). Any thread; never blocks.
    BufferEntry entry(std::uint32_t slot) const noexcept;

private:
    struct Entry
    {
        double* left = nullptr;
        double* right = nullptr;
        std::uint32_t capacity = 0;
        std::atomic<std::uint32_t> windowStart{0};
        std::atomic<std::uint32_t> windowEnd{0};
        std::atomic<std::uint32_t> recordedStart{0};
        std::atomic<std::uint32_t> recordedEnd{0};
        std::atomic<std::uint32_t> touchedStart{0};
        std::atomic<std::uint32_t> touchedEnd{0};
        std::atomic<bool> present{false};
    };

    std::unique_ptr<Entry[]> entries;
    std::uint32_t count = 0;
};

} // namespace vesk
