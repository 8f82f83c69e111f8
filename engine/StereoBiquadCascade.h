// StereoBiquadCascade: runs a stereo signal in place through a cascade of
// biquad sections (Biquad.h), the post filters' inner loop. Each filter is
// two sections with one coefficient set; one or two filters run in one pass.
// With SSE2 (x86-64's baseline vector unit) the left and right channels of a
// frame share one register: every section computes processBiquad's
// expression in its order of operations, so the samples are identical to
// running processBiquad channel by channel.
#pragma once

#include "Biquad.h"

#include <cstdint>

namespace vesk
{

/// One filter of the cascade: its coefficients (shared by its sections) and
/// the memory of its two sections, [section][channel] (0 left, 1 right).
struct StereoBiquadFilter
{
    const BiquadCoefficients* coefficients = nullptr;
    BiquadState (*state)[2] = nullptr; ///< two sections, each [2] channels
};

/// Sections per filter in the cascade (two identical sections: a 4th-order
/// response).
inline constexpr int stereoBiquadSectionsPerFilter = 2;

/// Runs left[0..frames) / right[0..frames) in place through the filters in
/// order (`filterCount` 1 or 2; other counts do nothing), each section exactly
/// as processBiquad, and leaves the sections' memory in the filters' state.
/// Audio thread; never allocates, locks or fails.
void runStereoBiquadCascade(const StereoBiquadFilter* filters, int filterCount, double* left,
                            double* right, std::uint32_t frames) noexcept;

/// The same, channel by channel with processBiquad: the reference form (and
/// the form on targets without SSE2). Audio thread; never allocates.
void runStereoBiquadCascadeScalar(const StereoBiquadFilter* filters, int filterCount, double* left,
                                  double* right, std::uint32_t frames) noexcept;

} // namespace vesk
