#include "StateChunkSamples.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VESK_CONVERT_SSE2 1
#endif

namespace vesk
{

namespace
{

float floatAt(const std::uint8_t* p) noexcept
{
    std::uint32_t bits = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&bits, p, sizeof(bits));
    else
        bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(bits);
}

#if defined(VESK_CONVERT_SSE2)
/// Two frames (4 floats: L0 R0 L1 R1) into two doubles per channel.
template <bool stream>
inline void convertTwoFrames(const std::uint8_t* in, double* left, double* right) noexcept
{
    const __m128 lrlr = _mm_loadu_ps(reinterpret_cast<const float*>(in));
    const __m128 llrr = _mm_shuffle_ps(lrlr, lrlr, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128d l = _mm_cvtps_pd(llrr);
    const __m128d r = _mm_cvtps_pd(_mm_movehl_ps(llrr, llrr));
    if constexpr (stream)
    {
        _mm_stream_pd(left, l);
        _mm_stream_pd(right, r);
    }
    else
    {
        _mm_storeu_pd(left, l);
        _mm_storeu_pd(right, r);
    }
}

template <bool stream>
std::size_t convertPairs(const std::uint8_t* in, std::size_t frames, double* left,
                         double* right) noexcept
{
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4)
    {
        convertTwoFrames<stream>(in + 8 * i, left + i, right + i);
        convertTwoFrames<stream>(in + 8 * i + 16, left + i + 2, right + i + 2);
    }
    for (; i + 2 <= frames; i += 2)
        convertTwoFrames<stream>(in + 8 * i, left + i, right + i);
    return i;
}
#endif

/// Below this many frames the output is likely still in cache and wanted
/// there; above it (a restored loop is megabytes) the stores bypass the
/// cache, which saves reading every output line before writing it.
constexpr std::size_t streamingFrames = 1u << 15; // 256 KiB of doubles per channel, a typical L2

} // namespace

void convertDumpSamplesScalar(const std::uint8_t* interleaved, std::size_t frames, double* left,
                              double* right) noexcept
{
    for (std::size_t i = 0; i < frames; ++i)
    {
        left[i] = static_cast<double>(floatAt(interleaved + 8 * i));
        right[i] = static_cast<double>(floatAt(interleaved + 8 * i + 4));
    }
}

void convertDumpSamples(const std::uint8_t* interleaved, std::size_t frames, double* left,
                        double* right) noexcept
{
    std::size_t done = 0;
#if defined(VESK_CONVERT_SSE2)
    if constexpr (std::endian::native == std::endian::little)
    {
        // Peel one frame when both outputs sit 8 bytes past a 16-byte
        // boundary, so the streaming stores see aligned addresses.
        const auto misaligned = [&](std::size_t at)
        {
            return ((reinterpret_cast<std::uintptr_t>(left + at) |
                     reinterpret_cast<std::uintptr_t>(right + at)) &
                    15u) != 0;
        };
        if (frames > 0 && misaligned(0) && !misaligned(1))
        {
            convertDumpSamplesScalar(interleaved, 1, left, right);
            done = 1;
        }
        if (frames - done >= streamingFrames && !misaligned(done))
        {
            done += convertPairs<true>(interleaved + 8 * done, frames - done, left + done,
                                       right + done);
            _mm_sfence(); // streamed stores are visible to other threads before we return
        }
        else
        {
            done += convertPairs<false>(interleaved + 8 * done, frames - done, left + done,
                                        right + done);
        }
    }
#endif
    convertDumpSamplesScalar(interleaved + 8 * done, frames - done, left + done, right + done);
}

} // namespace vesk
