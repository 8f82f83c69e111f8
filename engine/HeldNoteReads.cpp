// A held note's reads, two frames per step with SSE2.
#include "HeldNoteReads.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VESK_HELD_NOTE_READS_SSE2 1
#else
#define VESK_HELD_NOTE_READS_SSE2 0
#endif

namespace vesk
{

double addHeldNoteReadsOneByOne(const HeldNoteRun& run, double* outLeft, double* outRight,
                                std::uint32_t frames) noexcept
{
    double position = run.position;
    for (std::uint32_t k = 0; k < frames; ++k)
    {
        const StereoRead now = readStereoInside(run.left, run.right, position);
        outLeft[k] += now.left * run.level;
        outRight[k] += now.right * run.level;
        position += run.speed;
    }
    return position;
}

#if VESK_HELD_NOTE_READS_SSE2
namespace
{

/// [a[i], b[i]]: tap i of two reads, one per lane.
[[gnu::always_inline]] inline __m128d tapPair(const double* a, const double* b, int i) noexcept
{
    return _mm_loadh_pd(_mm_load_sd(a + i), b + i);
}

} // namespace
#endif

double addHeldNoteReads(const HeldNoteRun& run, double* outLeft, double* outRight,
                        std::uint32_t frames) noexcept
{
#if VESK_HELD_NOTE_READS_SSE2
    // Lane 0 reads frame k, lane 1 frame k + 1. The positions come from the
    // same running sum, and every expression below is readStereoInside's, in
    // its order of operations: the lanes hold exactly what two calls of it
    // would return. There is no fused multiply-add on the baseline target, so
    // nothing is contracted either.
    const double* left = run.left;
    const double* right = run.right;
    const double speed = run.speed;
    const __m128d level = _mm_set1_pd(run.level);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d minusHalf = _mm_set1_pd(-0.5);
    const __m128d threeHalves = _mm_set1_pd(1.5);
    const __m128d minusThreeHalves = _mm_set1_pd(-1.5);
    const __m128d fiveHalves = _mm_set1_pd(2.5);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d one = _mm_set1_pd(1.0);
    double position = run.position;
    std::uint32_t k = 0;
    // Positions must fit the 32-bit conversion (buffers of 12 hours and more
    // at 48 kHz take the one-by-one form).
    constexpr std::uint32_t largestPackedCapacity = 0x7fffffffu;
    if (run.capacity > largestPackedCapacity)
        return addHeldNoteReadsOneByOne(run, outLeft, outRight, frames);
    for (; k + 2 <= frames; k += 2)
    {
        const double qa = position;
        const double qb = qa + speed;
        position = qb + speed;
        // Truncation of positive positions below 2^31: floor, as in
        // readStereoInside, for both lanes in one instruction.
        const __m128d q = _mm_set_pd(qb, qa);
        const __m128i whole = _mm_cvttpd_epi32(q);
        const __m128d t = _mm_sub_pd(q, _mm_cvtepi32_pd(whole));
        const std::int64_t na = _mm_cvtsi128_si32(whole);
        const std::int64_t nb = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
        const __m128d tt = _mm_mul_pd(t, t);
        const __m128d ttt = _mm_mul_pd(tt, t);
        const __m128d w0 =
            _mm_sub_pd(_mm_add_pd(_mm_mul_pd(minusHalf, ttt), tt), _mm_mul_pd(half, t));
        const __m128d w1 =
            _mm_add_pd(_mm_sub_pd(_mm_mul_pd(threeHalves, ttt), _mm_mul_pd(fiveHalves, tt)), one);
        const __m128d w2 =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(minusThreeHalves, ttt), _mm_mul_pd(two, tt)),
                       _mm_mul_pd(half, t));
        const __m128d w3 = _mm_sub_pd(_mm_mul_pd(half, ttt), _mm_mul_pd(half, tt));

        const double* la = left + (na - 1);
        const double* lb = left + (nb - 1);
        const double* ra = right + (na - 1);
        const double* rb = right + (nb - 1);
        const __m128d sumLeft =
            _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(w0, tapPair(la, lb, 0)),
                                             _mm_mul_pd(w1, tapPair(la, lb, 1))),
                                  _mm_mul_pd(w2, tapPair(la, lb, 2))),
                       _mm_mul_pd(w3, tapPair(la, lb, 3)));
        const __m128d sumRight =
            _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(w0, tapPair(ra, rb, 0)),
                                             _mm_mul_pd(w1, tapPair(ra, rb, 1))),
                                  _mm_mul_pd(w2, tapPair(ra, rb, 2))),
                       _mm_mul_pd(w3, tapPair(ra, rb, 3)));
        _mm_storeu_pd(outLeft + k,
                      _mm_add_pd(_mm_loadu_pd(outLeft + k), _mm_mul_pd(sumLeft, level)));
        _mm_storeu_pd(outRight + k,
                      _mm_add_pd(_mm_loadu_pd(outRight + k), _mm_mul_pd(sumRight, level)));
    }
    if (k == frames)
        return position;
    HeldNoteRun rest = run;
    rest.position = position;
    return addHeldNoteReadsOneByOne(rest, outLeft + k, outRight + k, frames - k);
#else
    return addHeldNoteReadsOneByOne(run, outLeft, outRight, frames);
#endif
}

} // namespace vesk
