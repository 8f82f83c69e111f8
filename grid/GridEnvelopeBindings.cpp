/*
 * Maps each loop's notes to grid cells, using one row per voice slot tagged with the handle that
 * owns it. bind stamps the row with the handle, wiping any bindings left by an earlier handle in
 * that slot. It stores x, y and a bound flag in one 32-bit cell per note. find returns a cell only
 * when the row's handle matches and the flag is set. dropLoop and clear reset rows to the invalid
 * handle with empty cells.
 */
#include "GridEnvelopeBindings.h"

namespace vesk
{

namespace
{

// The top bit marks a bound cell, so cell (0, 0) differs from an empty zero; for example, x 3 and
// y 5 pack to 0x80000305.
constexpr std::uint32_t boundBit = 0x80000000u;

} // namespace

GridEnvelopeBindings::Row* GridEnvelopeBindings::rowOf(VoiceHandle voice) noexcept
{
    const std::uint32_t slot = voiceHandleSlot(voice);
    return voice == invalidVoiceHandle || slot >= slotCount ? nullptr : &rows[slot];
}

void GridEnvelopeBindings::bind(VoiceHandle voice, int note, int x, int y) noexcept
{
    Row* row = rowOf(voice);
    if (row == nullptr || note < 0 || note >= noteCount || x < 0 || y < 0 || x > 255 || y > 255)
        return;
    if (row->voice.load(std::memory_order_relaxed) != voice)
    {
        // The slot's earlier loop is gone: its bindings go with it.
        row->voice.store(invalidVoiceHandle, std::memory_order_release);
        for (auto& cell : row->cells)
            cell.store(0, std::memory_order_relaxed);
        row->voice.store(voice, std::memory_order_release);
    }
    const auto packed = boundBit | (static_cast<std::uint32_t>(x) << 8) | static_cast<std::uint32_t>(y);
    row->cells[static_cast<std::size_t>(note)].store(packed, std::memory_order_release);
}

void GridEnvelopeBindings::dropLoop(VoiceHandle voice) noexcept
{
    Row* row = rowOf(voice);
    // A stale handle whose slot now belongs to another loop leaves that loop's bindings untouched.
    if (row == nullptr || row->voice.load(std::memory_order_relaxed) != voice)
        return;
    row->voice.store(invalidVoiceHandle, std::memory_order_release);
    for (auto& cell : row->cells)
        cell.store(0, std::memory_order_relaxed);
}

void GridEnvelopeBindings::clear() noexcept
{
    for (Row& row : rows)
    {
        row.voice.store(invalidVoiceHandle, std::memory_order_release);
        for (auto& cell : row.cells)
            cell.store(0, std::memory_order_relaxed);
    }
}

std::optional<GridCell> GridEnvelopeBindings::find(VoiceHandle voice, int note) const noexcept
{
    const std::uint32_t slot = voiceHandleSlot(voice);
    if (voice == invalidVoiceHandle || slot >= slotCount || note < 0 || note >= noteCount)
        return std::nullopt;
    const Row& row = rows[slot];
    // This acquire pairs with the release stores in bind, so a matching handle comes with the
    // cells written before it.
    if (row.voice.load(std::memory_order_acquire) != voice)
        return std::nullopt;
    const std::uint32_t packed = row.cells[static_cast<std::size_t>(note)].load(std::memory_order_acquire);
    if ((packed & boundBit) == 0)
        return std::nullopt;
    return GridCell{static_cast<int>((packed >> 8) & 0xFFu), static_cast<int>(packed & 0xFFu)};
}

} // namespace vesk
