// The post filters' biquad cascade, both channels in one SSE2 register.
#include "StereoBiquadCascade.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
// The packed path is built whenever the compiler targets SSE2 or MSVC's 64-bit x86, where SSE2 is
// always present.
#define VESK_STEREO_BIQUAD_SSE2 1
#else
#define VESK_STEREO_BIQUAD_SSE2 0
#endif

namespace vesk
{

// Only one or two filters are handled; any other count leaves the buffers untouched. Per frame,
// each filter runs all its sections with the same coefficients, filter 0 before filter 1, and each
// channel keeps its own state per section.
void runStereoBiquadCascadeScalar(const StereoBiquadFilter* filters, int filterCount, double* left,
                                  double* right, std::uint32_t frames) noexcept
{
    if (filterCount < 1 || filterCount > 2)
        return;
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        for (int f = 0; f < filterCount; ++f)
        {
            const BiquadCoefficients& c = *filters[f].coefficients;
            for (int k = 0; k < stereoBiquadSectionsPerFilter; ++k)
            {
                left[i] = processBiquad(c, filters[f].state[k][0], left[i]);
                right[i] = processBiquad(c, filters[f].state[k][1], right[i]);
            }
        }
    }
}

#if VESK_STEREO_BIQUAD_SSE2
namespace
{

/// One section's coefficients, each in both lanes.
struct PackedCoefficients
{
    __m128d b0, b1, b2, a1, a2;
};

/// One section's memory, lane 0 left, lane 1 right.
struct PackedState
{
    __m128d x1, x2, y1, y2;
};

// Each coefficient is broadcast to both lanes, so one multiply serves left and right.
PackedCoefficients pack(const BiquadCoefficients& c) noexcept
{
    return {_mm_set1_pd(c.b0), _mm_set1_pd(c.b1), _mm_set1_pd(c.b2), _mm_set1_pd(c.a1),
            _mm_set1_pd(c.a2)};
}

// `_mm_set_pd` takes the high lane first, so left lands in lane 0 and right in lane 1, matching
// the frame load below.
PackedState pack(const BiquadState& l, const BiquadState& r) noexcept
{
    return {_mm_set_pd(r.x1, l.x1), _mm_set_pd(r.x2, l.x2), _mm_set_pd(r.y1, l.y1),
            _mm_set_pd(r.y2, l.y2)};
}

void unpack(const PackedState& p, BiquadState& l, BiquadState& r) noexcept
{
    _mm_storel_pd(&l.x1, p.x1);
    _mm_storeh_pd(&r.x1, p.x1);
    _mm_storel_pd(&l.x2, p.x2);
    _mm_storeh_pd(&r.x2, p.x2);
    _mm_storel_pd(&l.y1, p.y1);
    _mm_storeh_pd(&r.y1, p.y1);
    _mm_storel_pd(&l.y2, p.y2);
    _mm_storeh_pd(&r.y2, p.y2);
}

/// processBiquad on both lanes: b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, left
/// to right.
[[gnu::always_inline]] inline __m128d section(const PackedCoefficients& c, PackedState& s,
                                              __m128d x) noexcept
{
    const __m128d y =
        _mm_sub_pd(_mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c.b0, x), _mm_mul_pd(c.b1, s.x1)),
                                         _mm_mul_pd(c.b2, s.x2)),
                              _mm_mul_pd(c.a1, s.y1)),
                   _mm_mul_pd(c.a2, s.y2));
    // Shifting the history after computing y keeps x1/y1 as the previous frame and x2/y2 as the
    // one before.
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// The filters' state is copied into locals, run over the whole block, and written back only at the
// end, so the `filters` state reflects the block only after the call returns.
template <int FilterCount>
void runPacked(const StereoBiquadFilter* filters, double* left, double* right,
               std::uint32_t frames) noexcept
{
    constexpr int sections = FilterCount * stereoBiquadSectionsPerFilter;
    PackedCoefficients c[FilterCount];
    PackedState s[sections];
    for (int f = 0; f < FilterCount; ++f)
    {
        c[f] = pack(*filters[f].coefficients);
        for (int k = 0; k < stereoBiquadSectionsPerFilter; ++k)
            s[f * stereoBiquadSectionsPerFilter + k] =
                pack(filters[f].state[k][0], filters[f].state[k][1]);
    }
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // Loads the frame's left sample into lane 0 and right into lane 1; the stores below split
        // them the same way.
        __m128d x = _mm_loadh_pd(_mm_load_sd(left + i), right + i);
        for (int k = 0; k < sections; ++k)
            x = section(c[k / stereoBiquadSectionsPerFilter], s[k], x);
        _mm_storel_pd(left + i, x);
        _mm_storeh_pd(right + i, x);
    }
    for (int f = 0; f < FilterCount; ++f)
        for (int k = 0; k < stereoBiquadSectionsPerFilter; ++k)
            unpack(s[f * stereoBiquadSectionsPerFilter + k], filters[f].state[k][0],
                   filters[f].state[k][1]);
}

} // namespace
#endif

void runStereoBiquadCascade(const StereoBiquadFilter* filters, int filterCount, double* left,
                            double* right, std::uint32_t frames) noexcept
{
#if VESK_STEREO_BIQUAD_SSE2
    // With SSE2, a count other than 1 or 2 matches neither branch and does nothing, the same as
    // the scalar path's early return.
    if (filterCount == 1)
        runPacked<1>(filters, left, right, frames);
    else if (filterCount == 2)
        runPacked<2>(filters, left, right, frames);
#else
    runStereoBiquadCascadeScalar(filters, filterCount, left, right, frames);
#endif
}

} // namespace vesk
