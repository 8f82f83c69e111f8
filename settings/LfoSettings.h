// LfoSettings: one parameter-LFO slot, as stored in loop and global settings.
#pragma once

namespace vesk
{

struct LfoSettings
{
    bool enabled = false;     ///< the slot drives its parameter
    bool initialized = false; ///< min/max/period/phase hold meaningful values
    double min = 0.0;         ///< one end of the swing, in the parameter's unit
    double max = 1.0;         ///< the other end (either order)
    double period = 2.0;      ///< seconds per cycle
    double phase = 0.0;       ///< phase offset, radians

    /// A slot is stored by the file formats only when it carries something.
    bool isWorthStoring() const noexcept { return enabled || initialized; }

    bool operator==(const LfoSettings&) const = default;
};

} // namespace vesk
