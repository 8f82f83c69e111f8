/*
 * Mixes the input each voice slot records. The mix is a per-slot main gain on the incoming signal,
 * plus routes from the other slots' outputs of the previous block. Routes sit in a voiceCount ×
 * voiceCount table indexed destination × voiceCount + source, and every gain is clamped to 0..1.
 * `storeBlockEnd` must run for a slot after its block is produced, so that the next
 * `computeRoutedInput` finds that output's length and last sample. `initialize` must come first,
 * since the other methods index the vectors it sizes without checks.
 */
#include "InputMatrix.h"

#include "EngineMath.h"

#include <algorithm>

namespace vesk
{

void InputMatrix::initialize(std::uint32_t voices)
{
    voiceCount = voices;
    mainGains.assign(voices, StereoPair{});
    // Example: with 4 voices, the route from slot 1 into slot 2 is entry 2 × 4 + 1 = 9.
    routes.assign(static_cast<std::size_t>(voices) * voices, StereoPair{});
    lastOutputs.assign(voices, StereoPair{});
    previousLengths.assign(voices, 0);
}

void InputMatrix::setMainGain(std::uint32_t slot, double left, double right) noexcept
{
    mainGains[slot] = {clampDouble(left, 0.0, 1.0), clampDouble(right, 0.0, 1.0)};
}

void InputMatrix::setRoute(std::uint32_t destination, std::uint32_t source, double left,
                           double right) noexcept
{
    routes[destination * voiceCount + source] = {clampDouble(left, 0.0, 1.0),
                                                 clampDouble(right, 0.0, 1.0)};
}

void InputMatrix::clearSlot(std::uint32_t slot) noexcept
{
    mainGains[slot] = {};
    for (std::uint32_t other = 0; other < voiceCount; ++other)
    {
        // Clearing both the row and the column means the slot neither receives from nor feeds any
        // other slot.
        routes[slot * voiceCount + other] = {};
        routes[other * voiceCount + slot] = {};
    }
    lastOutputs[slot] = {};
    previousLengths[slot] = 0;
}

void InputMatrix::computeRoutedInput(std::uint32_t destination, const std::uint32_t* activeSlots,
                                     std::uint32_t activeCount, const double* gainedLeft,
                                     const double* gainedRight,
                                     const double* const* previousOutputLeft,
                                     const double* const* previousOutputRight, std::uint32_t frames,
                                     double* routedLeft, double* routedRight) const noexcept
{
    const StereoPair main = mainGains[destination];
    for (std::uint32_t j = 0; j < frames; ++j)
    {
        routedLeft[j] = main.left * gainedLeft[j];
        routedRight[j] = main.right * gainedRight[j];
    }
    for (std::uint32_t a = 0; a < activeCount; ++a)
    {
        const std::uint32_t source = activeSlots[a];
        if (source == destination && !allowSelfRoute)
            continue;
        const StereoPair gain = routes[destination * voiceCount + source];
        if (gain.left == 0.0 && gain.right == 0.0)
            continue;
        const std::uint32_t length = previousLengths[source];
        // With no stored block length, the stored last sample is added as a constant across the
        // whole block.
        if (length == 0)
        {
            const StereoPair held = lastOutputs[source];
            for (std::uint32_t j = 0; j < frames; ++j)
            {
                routedLeft[j] += gain.left * held.left;
                routedRight[j] += gain.right * held.right;
            }
            continue;
        }
        const double* sourceLeft = previousOutputLeft[source];
        const double* sourceRight = previousOutputRight[source];
        for (std::uint32_t j = 0; j < frames; ++j)
        {
            // A previous block shorter than this one repeats its last frame. Example: length 64,
            // frames 128 means j = 64..127 all read k = 63.
            const std::uint32_t k = std::min(j, length - 1);
            routedLeft[j] += gain.left * sourceLeft[k];
            routedRight[j] += gain.right * sourceRight[k];
        }
    }
}

void InputMatrix::storeBlockEnd(std::uint32_t slot, StereoPair lastSample,
                                std::uint32_t frames) noexcept
{
    lastOutputs[slot] = lastSample;
    previousLengths[slot] = frames;
}

} // namespace vesk
