// VoiceReadoutBoard: one voice's play heads and sounding notes, and the
// active head's rate, as the thread that runs the voice last published them.
// The editor, the grid and the runtime read it from their own threads while
// the voice plays. It is a sequence lock over atomic words: a reader that
// overlaps a publication sees the sequence move and reads again, so it never
// gets a half-written entry, and the writer never waits.
#pragma once

#include "EngineReadouts.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace vesk
{

class VoiceReadoutBoard final
{
public:
    /// Two play heads plus one entry per MIDI note.
    static constexpr std::uint32_t maxEntries = 2 + 128;

    VoiceReadoutBoard() = default;
    VoiceReadoutBoard(const VoiceReadoutBoard&) = delete;
    VoiceReadoutBoard& operator=(const VoiceReadoutBoard&) = delete;

    /// Starts a publication. Writer thread only (the audio thread, or a
    /// structural operation while audio is suspended); never blocks.
    void beginPublish() noexcept;
    /// Adds one entry (ignored beyond maxEntries). Writer thread, between
    /// beginPublish and endPublish.
    void add(const HeadInfo& entry) noexcept;
    /// Stores the active head's rate and ends the publication. Writer thread.
    void endPublish(double activeRate) noexcept;

    /// True once something was published. Any thread.
    bool isPublished() const noexcept { return sequence.load(std::memory_order_acquire) != 0; }

    /// Replaces `out` with the last published entries and sets `activeRate`.
    /// False (and `out` emptied) when nothing was published yet. Any thread;
    /// allocates only to grow `out`; spins only while a publication is in
    /// progress.
    bool read(std::vector<HeadInfo>& out, double& activeRate) const;

    /// The last published active head rate; false when nothing was
    /// published. Any thread; never allocates.
    bool readRate(double& activeRate) const noexcept;

private:
    // One entry: kind, state, note and the fading flag packed into the first
    // word, then the bits of position, phase, rate and gain.
    static constexpr std::uint32_t wordsPerEntry = 5;

    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uint64_t> rateBits{0};
    std::atomic<std::uint64_t> words[maxEntries * wordsPerEntry] = {};
    std::uint32_t writing = 0; ///< entries added to the publication in progress
};

} // namespace vesk
