// The processor's ordered loop list: one LoopEntry per loop, sorted by loop
// number (ties by the handle's slot), with the loops' own audio buffers and
// the mirrors MIDI dispatch reads. Changed only on the message thread with
// audio processing suspended; the audio thread reads it while processing.
#pragma once

#include "LoopSamples.h"
#include "ParamIndex.h"
#include "VoiceHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{

struct LoopEntry
{
    VoiceHandle voice = invalidVoiceHandle;
    int loopNumber = 0;               ///< 1..16, unique in the list
    LoopSamples audioLeft;            ///< the engine records into and plays from these
    LoopSamples audioRight;
    std::int32_t midiChannelMode = 0; ///< mirror of the loop's settings, for MIDI dispatch
    std::int32_t noteMode = 0;        ///< mirror of the loop's settings
    std::atomic<bool> armed{false};   ///< a record start is pending (shown by editor and grid)

    LoopEntry() = default;
    LoopEntry(const LoopEntry&) = delete;
    LoopEntry& operator=(const LoopEntry&) = delete;
};

/// The voice handles of the list in list order, as published for other
/// threads (the grid's tile -> loop map).
using VoiceList = std::vector<VoiceHandle>;

class LoopList final
{
public:
    static constexpr int maxLoops = 16;

    /// The lowest loop number 1..16 not in use; none when all are taken.
    std::optional<int> lowestFreeNumber() const noexcept;
    bool isNumberInUse(int number) const noexcept;

    /// Appends an entry and re-sorts; returns it. Message thread, suspended.
    LoopEntry& add(std::unique_ptr<LoopEntry> entry);

    /// Removes the entry of `voice`; false when it is not listed.
    bool remove(VoiceHandle voice);
    /// Removes the entry of `voice` and hands it (with its buffers) to the
    /// caller; null when it is not listed.
    std::unique_ptr<LoopEntry> take(VoiceHandle voice);

    /// Removes every entry.
    void clear();

    /// The entry of `voice`, or nullptr. Entries live on the heap, so the
    /// pointer stays valid while the entry is listed.
    LoopEntry* find(VoiceHandle voice) noexcept;
    const LoopEntry* find(VoiceHandle voice) const noexcept;

    /// The entry that follows `voice` in list order, or nullptr.
    const LoopEntry* next(VoiceHandle voice) const noexcept;

    std::size_t size() const noexcept { return entries.size(); }
    bool empty() const noexcept { return entries.empty(); }
    LoopEntry& operator[](std::size_t index) noexcept { return *entries[index]; }
    const LoopEntry& operator[](std::size_t index) const noexcept { return *entries[index]; }

    /// Position of `voice` in the list, or none.
    std::optional<std::size_t> indexOf(VoiceHandle voice) const noexcept;

    /// {voice, number} pairs in list order (for slot mapping and formats).
    std::vector<LoopRef> refs() const;
    /// Voice handles in list order.
    VoiceList voices() const;

    /// Rebuilds and atomically publishes the voice list. Message thread.
    void publishVoiceList();

    /// The last published voice list. Any thread; lock-free apart from the
    /// shared-pointer swap.
    std::shared_ptr<const VoiceList> publishedVoiceList() const { return published.load(); }

private:
    void sort();

    std::vector<std::unique_ptr<LoopEntry>> entries;
    std::atomic<std::shared_ptr<const VoiceList>> published{std::make_shared<const VoiceList>()};
};

} // namespace vesk
