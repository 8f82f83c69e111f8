// LoopSettingsPatch: an edit of some fields of one loop's settings. Every
// writer (window, grid, script, host) sends only the fields it changed, so
// edits from different surfaces queued in the same moment all survive: the
// audio thread merges them, in order, into the loop's one record.
#pragma once

#include "LoopSettings.h"

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace vesk
{

/// The fields a patch can carry: the 27 stored scalars in stored order,
/// then DAW sync, the input percentages and the LFO slots.
namespace LoopPatchField
{
inline constexpr std::size_t scalarCount = 27;
inline constexpr std::size_t dawSync = scalarCount;
inline constexpr std::size_t firstInputPercent = dawSync + 1;
inline constexpr std::size_t firstLfo = firstInputPercent + maxLoopCount;
inline constexpr std::size_t count = firstLfo + loopParamCount;
} // namespace LoopPatchField

struct LoopSettingsPatch
{
    LoopSettings values;                       ///< only the fields in `fields` mean anything
    std::bitset<LoopPatchField::count> fields; ///< the fields this patch sets
    bool moveStart = false;                    ///< ask the next apply to move the window's start
    bool moveLength = false;                   ///< ... and its length

    /// Every field of `settings` (a whole record: a new loop, an import).
    static LoopSettingsPatch whole(const LoopSettings& settings) noexcept;
    /// The fields in which `after` differs from `before` (what an edit of a
    /// copy changed), with `after`'s window-move requests.
    static LoopSettingsPatch between(const LoopSettings& before, const LoopSettings& after) noexcept;

    /// Sets one double or integer field (a member of LoopSettings that is one
    /// of the stored scalars).
    void set(double LoopSettings::*field, double value) noexcept;
    void set(std::int32_t LoopSettings::*field, std::int32_t value) noexcept;
    void setLfo(int paramIndex, const LfoSettings& slot) noexcept;

    bool touches(double LoopSettings::*field) const noexcept;
    bool empty() const noexcept { return fields.none() && !moveStart && !moveLength; }

    /// Writes this patch's fields into `target` and adds its window-move
    /// requests. Never allocates.
    void applyTo(LoopSettings& target) const noexcept;
    /// Folds a later patch of the same loop into this one (its fields win).
    void merge(const LoopSettingsPatch& later) noexcept;
};

} // namespace vesk
