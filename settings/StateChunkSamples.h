// Moving a loop dump's samples from the state chunk into a loop's buffers:
// the chunk stores interleaved little-endian float32 pairs, the loops hold
// one double buffer per channel. This is the bulk of a restore's work, so it
// runs vectorised where the processor allows, with results identical to a
// plain float-to-double cast of each sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk
{

/// Converts `frames` interleaved (left, right) little-endian float32 pairs
/// starting at `interleaved` (any alignment) into `left[0..frames)` and
/// `right[0..frames)` (any alignment, not overlapping the source). Each value
/// is exactly static_cast<double>(the float), NaN payloads included.
/// Any thread; never allocates, locks or blocks.
void convertDumpSamples(const std::uint8_t* interleaved, std::size_t frames, double* left,
                        double* right) noexcept;

/// The same conversion one sample at a time, without vector instructions:
/// the reference the fast path is checked against, and the path for
/// processors without SSE2. Any thread; never allocates.
void convertDumpSamplesScalar(const std::uint8_t* interleaved, std::size_t frames, double* left,
                              double* right) noexcept;

} // namespace vesk
