// InputMatrix: what each loop hears. Per voice a main-input gain pair and a
// route gain pair from every other voice's output, taken from the previous
// block so that voices can run in any order within one block.
#pragma once

#include <cstdint>
#include <vector>

namespace vesk
{

/// A left/right gain or sample pair.
struct StereoPair
{
    double left = 0.0;
    double right = 0.0;
};

class InputMatrix final
{
public:
    /// Sizes the tables for `voices` slots, all gains 0. Message thread
    /// (engine initialisation); allocates.
    void initialize(std::uint32_t voices);

    /// Main-input gains of `slot`, each clamped to 0..1. Audio thread.
    void setMainGain(std::uint32_t slot, double left, double right) noexcept;
    StereoPair mainGain(std::uint32_t slot) const noexcept { return mainGains[slot]; }

    /// Gain of `source`'s output into `destination`'s input, each clamped to
    /// 0..1. Audio thread.
    void setRoute(std::uint32_t destination, std::uint32_t source, double left,
                  double right) noexcept;
    StereoPair route(std::uint32_t destination, std::uint32_t source) const noexcept
    {
        return routes[destination * voiceCount + source];
    }

    /// Zeroes every route into and out of `slot`, its main-input gains and
    /// its remembered output. Audio thread or structural change.
    void clearSlot(std::uint32_t slot) noexcept;

    /// Computes `destination`'s routed input for `frames` frames:
    /// main gain x gained input plus, for every active source s != destination
    /// with a non-zero route, route gain x s's previous-block output at
    /// min(j, previous length - 1) (its held last sample when it had no
    /// block). `previousOutput*[s]` point at s's output of the previous block.
    /// Audio thread; never allocates.
    void computeRoutedInput(std::uint32_t destination, const std::uint32_t* activeSlots,
                            std::uint32_t activeCount, const double* gainedLeft,
                            const double* gainedRight, const double* const* previousOutputLeft,
                            const double* const* previousOutputRight, std::uint32_t frames,
                            double* routedLeft, double* routedRight) const noexcept;

    /// Remembers `slot`'s last output pair and this block's length for the
    /// next block. Audio thread.
    void storeBlockEnd(std::uint32_t slot, StereoPair lastSample, std::uint32_t frames) noexcept;

private:
    std::uint32_t voiceCount = 0;
    std::vector<StereoPair> mainGains;
    std::vector<StereoPair> routes; ///< destination row, source column
    std::vector<StereoPair> lastOutputs;
    std::vector<std::uint32_t> previousLengths;
    bool allowSelfRoute = false;
};

} // namespace vesk
