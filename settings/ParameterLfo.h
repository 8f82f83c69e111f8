// The slow sine LFOs that sweep loop and global parameters: evaluation,
// initialisation when switched on, phase alignment so switching on never
// makes the parameter jump, and the grid's request queue.
#pragma once

#include "LfoSettings.h"
#include "SpinLock.h"
#include "VoiceHandle.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace vesk
{

/// The slot's value at time t (seconds of the one shared clock):
/// 0 when not initialised; the centre when min == max; otherwise
/// centre + amplitude x sin(t x 2 pi / max(period, 0.001) + phase).
/// Any thread; pure.
double evaluateLfo(const LfoSettings& slot, double timeSeconds) noexcept;

/// Uniform random numbers in 0..1 for new periods and phases.
using LfoRandom = std::function<double()>;

/// Fills a slot that is not yet initialised for parameter `paramIndex` with
/// current value `value`, range lo..hi and strip step `step`: a range around
/// the value (Loop Length: from the value up; Rate: a tenth of a semitone
/// either side; Volume: +-3.6 dB; others: +-max(step, 10 % of the range)),
/// a period of 20..40 s and a random phase. Initialised slots are left alone.
/// Any thread; pure apart from `random`.
void initialiseLfo(LfoSettings& slot, int paramIndex, double value, double lo, double hi, double step,
                   const LfoRandom& random);

/// Sets `phase` so the slot evaluates to `value` at `timeSeconds`, choosing of
/// the two matching angles the one nearer to where the slot would have been.
/// Does nothing when the range is empty. Any thread; pure.
void alignLfoPhase(LfoSettings& slot, double timeSeconds, double value) noexcept;

/// Editor toggle: switching on initialises (if needed), aligns the phase to
/// the current value and enables; switching off only clears `enabled`.
void toggleLfo(LfoSettings& slot, bool on, int paramIndex, double value, double lo, double hi, double step,
               double timeSeconds, const LfoRandom& random);

/// One grid gesture's request to the LFOs of a loop (pan, volume, rate).
struct GridLfoUpdate
{
    struct LfoChange
    {
        bool enable = false;
        double min = 0.0;
        double max = 0.0;
        bool present = false;
    };

    VoiceHandle voice = invalidVoiceHandle;
    std::optional<double> pan;
    std::optional<double> volumeDb;
    std::optional<double> rate;
    LfoChange panLfo;
    LfoChange volumeLfo;
    LfoChange rateLfo;
};

/// The grid's request queue: at most 256 requests, the oldest dropped first.
/// Pushed on the audio thread during grid dispatch, taken at the next block.
class GridLfoQueue final
{
public:
    static constexpr std::size_t capacity = 256;

    GridLfoQueue();

    /// Appends a request, dropping the oldest when full. Any thread; holds
    /// the spin lock only for the copy; never allocates.
    void push(const GridLfoUpdate& update) noexcept;

    /// Moves every queued request, oldest first, into `out` (cleared first;
    /// reserve `capacity` in it once so this never allocates).
    void takeAll(std::vector<GridLfoUpdate>& out) noexcept;

private:
    SpinLock lock;
    std::array<GridLfoUpdate, capacity> ring{};
    std::size_t head = 0; ///< index of the oldest request
    std::size_t count = 0;
};

} // namespace vesk
