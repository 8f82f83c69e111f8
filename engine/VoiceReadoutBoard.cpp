/*
 * Implements both sides of a sequence lock over the board's atomic words. The writer makes the
 * sequence odd in beginPublish, stores five words per entry through add, then stores the count and
 * rate and makes the sequence even again in endPublish. Readers load the sequence, then copy the
 * count, the entries and the rate. They keep the copy only if the sequence was even and has not
 * changed since; an odd value means a publication is in progress, and zero means none has finished
 * yet.
 */
#include "VoiceReadoutBoard.h"

#include <bit>

namespace vesk
{

namespace
{
// The first word of an entry holds kind in bits 0-7, state in bits 8-15, note in bits 16-23 and
// the fading flag in bit 24. For example, kind 2, state 3, note 60 and fading pack to 0x013C0302.
constexpr int stateShift = 8;
constexpr int noteShift = 16;
constexpr int fadingShift = 24;
constexpr std::uint64_t byteMask = 0xFF;

std::uint64_t packFlags(const HeadInfo& e) noexcept
{
    return std::uint64_t{e.kind} | (std::uint64_t{e.state} << stateShift) |
           (std::uint64_t{e.note} << noteShift) |
           (std::uint64_t{e.fadingOut ? 1u : 0u} << fadingShift);
}

// Reverses packFlags on w[0] and turns words 1 to 4 back into doubles bit for bit, in the same
// order that add stores them.
HeadInfo unpack(const std::uint64_t* w) noexcept
{
    HeadInfo e;
    e.kind = static_cast<std::uint8_t>(w[0] & byteMask);
    e.state = static_cast<std::uint8_t>((w[0] >> stateShift) & byteMask);
    e.note = static_cast<std::uint8_t>((w[0] >> noteShift) & byteMask);
    e.fadingOut = ((w[0] >> fadingShift) & 1u) != 0;
    e.positionSeconds = std::bit_cast<double>(w[1]);
    e.phase = std::bit_cast<double>(w[2]);
    e.rate = std::bit_cast<double>(w[3]);
    e.gain = std::bit_cast<double>(w[4]);
    return e;
}
} // namespace

// The sequence lock needs no fences: every word is stored with release (so
// the odd sequence before it is visible to whoever sees the word) and loaded
// with acquire (so the sequence check after it cannot move ahead of it). On
// x86 these are plain moves; thread sanitizers understand them.

void VoiceReadoutBoard::beginPublish() noexcept
{
    // Only the writer changes the sequence, so a relaxed load and increment are enough here; the
    // odd value it leaves makes readers retry.
    const std::uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    writing = 0;
}

void VoiceReadoutBoard::add(const HeadInfo& entry) noexcept
{
    // Entries past maxEntries are dropped, so the published count is at most 130 and reads stay
    // inside words.
    if (writing >= maxEntries)
        return;
    std::atomic<std::uint64_t>* w = words + std::size_t(writing) * wordsPerEntry;
    w[0].store(packFlags(entry), std::memory_order_release);
    w[1].store(std::bit_cast<std::uint64_t>(entry.positionSeconds), std::memory_order_release);
    w[2].store(std::bit_cast<std::uint64_t>(entry.phase), std::memory_order_release);
    w[3].store(std::bit_cast<std::uint64_t>(entry.rate), std::memory_order_release);
    w[4].store(std::bit_cast<std::uint64_t>(entry.gain), std::memory_order_release);
    ++writing;
}

void VoiceReadoutBoard::endPublish(double activeRate) noexcept
{
    // Count and rate are stored before the sequence turns even, so a reader that sees the new even
    // value also sees this count and rate.
    count.store(writing, std::memory_order_release);
    rateBits.store(std::bit_cast<std::uint64_t>(activeRate), std::memory_order_release);
    const std::uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_release);
}

bool VoiceReadoutBoard::read(std::vector<HeadInfo>& out, double& activeRate) const
{
    out.clear();
    out.reserve(maxEntries);
    for (;;)
    {
        const std::uint64_t before = sequence.load(std::memory_order_acquire);
        if (before == 0)
            return false;
        if (before & 1u)
            continue;
        // Clearing inside the loop discards entries copied during an attempt that a publication
        // overlapped.
        out.clear();
        const std::uint32_t n = count.load(std::memory_order_acquire);
        for (std::uint32_t i = 0; i < n && i < maxEntries; ++i)
        {
            std::uint64_t w[wordsPerEntry];
            for (std::uint32_t k = 0; k < wordsPerEntry; ++k)
                w[k] = words[std::size_t(i) * wordsPerEntry + k].load(std::memory_order_acquire);
            out.push_back(unpack(w));
        }
        const double rate = std::bit_cast<double>(rateBits.load(std::memory_order_acquire));
        // If the sequence moved, the copy may mix two publications, so the loop reads again;
        // activeRate is assigned only on a consistent copy.
        if (sequence.load(std::memory_order_relaxed) == before)
        {
            activeRate = rate;
            return true;
        }
    }
}

// Same protocol as read, but copies only the rate, so it needs no vector.
bool VoiceReadoutBoard::readRate(double& activeRate) const noexcept
{
    for (;;)
    {
        const std::uint64_t before = sequence.load(std::memory_order_acquire);
        if (before == 0)
            return false;
        if (before & 1u)
            continue;
        const double rate = std::bit_cast<double>(rateBits.load(std::memory_order_acquire));
        if (sequence.load(std::memory_order_relaxed) == before)
        {
            activeRate = rate;
            return true;
        }
    }
}

} // namespace vesk
