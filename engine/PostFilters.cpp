// Post high-pass and low-pass with automatic bypass at their defaults.
#include "PostFilters.h"

#include "EngineMath.h"
#include "StereoBiquadCascade.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{

// Setters store these values from any thread while the audio thread reads them; if atomic<double>
// ever needed a lock, this stops the build rather than letting a setter block the audio thread.
static_assert(std::atomic<double>::is_always_lock_free, "setters must stay lock-free");

void storeFrequency(std::atomic<double>& target, double hz) noexcept
{
    // The stored value is limited only to 10..18000 Hz; the coefficients further limit it to 0.45
    // x rate when they are computed.
    storeClamped(target, hz, PostFilters::minHz, PostFilters::maxHz);
}

void storeQ(std::atomic<double>& target, double q) noexcept
{
    // A non-finite Q falls back to the default rather than to a limit: +infinity stores 1/sqrt(2),
    // not 10.
    const double stored = std::isfinite(q) ? std::clamp(q, PostFilters::minQ, PostFilters::maxQ)
                                           : PostFilters::defaultQ;
    target.store(stored, std::memory_order_relaxed);
}

// With a 1e-9 tolerance, a corner of 10.0000000001 Hz still counts as the default and stays
// bypassed.
bool near(double a, double b) noexcept
{
    return std::abs(a - b) <= PostFilters::defaultMatchTolerance;
}

} // namespace

// Coefficients and mixStep (1/480 at 48 kHz) are valid even if prepare is never called.
PostFilters::PostFilters() noexcept
{
    prepare(defaultSampleRate);
}

PostFilters::PostFilters(const PostFilters& other) noexcept
{
    *this = other;
}

PostFilters& PostFilters::operator=(const PostFilters& other) noexcept
{
    if (this == &other)
        return *this;
    highpassHz.store(other.getHighpassHz(), std::memory_order_relaxed);
    highpassQ.store(other.getHighpassQ(), std::memory_order_relaxed);
    lowpassHz.store(other.getLowpassHz(), std::memory_order_relaxed);
    lowpassQ.store(other.getLowpassQ(), std::memory_order_relaxed);
    // Revision and appliedRevision are copied together, so a change still pending in `other` stays
    // pending in the copy.
    revision.store(other.revision.load(std::memory_order_relaxed), std::memory_order_relaxed);
    appliedRevision = other.appliedRevision;
    sampleRate = other.sampleRate;
    highpassBypassed = other.highpassBypassed;
    lowpassBypassed = other.lowpassBypassed;
    highpass = other.highpass;
    lowpass = other.lowpass;
    highpassMix = other.highpassMix;
    lowpassMix = other.lowpassMix;
    mixStep = other.mixStep;
    // The state arrays cannot be assigned as a whole, so each section and channel is copied
    // separately.
    for (int s = 0; s < sectionsPerFilter; ++s)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            highpassState[s][ch] = other.highpassState[s][ch];
            lowpassState[s][ch] = other.lowpassState[s][ch];
        }
    }
    return *this;
}

void PostFilters::prepare(double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite(newSampleRate))
        sampleRate = newSampleRate;
    // 0.01 s x 48000 = 480 frames gives a step of 1/480; at 10 Hz, round(0.1) = 0 becomes 1, so
    // the fade completes in one frame instead of dividing by zero.
    mixStep = 1.0 / std::max(1.0, std::round(bypassFadeSeconds * sampleRate));
    // The revision is read before recompute reads the settings, so a setter landing in between
    // bumps the revision again and is picked up on the next block.
    appliedRevision = revision.load(std::memory_order_acquire);
    recompute(true);
}

void PostFilters::bumpRevision() noexcept
{
    // The release pairs with the acquire loads in prepare and applyPendingChanges, so a reader
    // that sees the new revision also sees the value stored before it.
    revision.fetch_add(1, std::memory_order_release);
}

void PostFilters::setPostHighpass(double hz) noexcept
{
    storeFrequency(highpassHz, hz);
    bumpRevision();
}

void PostFilters::setPostHighpassQ(double q) noexcept
{
    storeQ(highpassQ, q);
    bumpRevision();
}

void PostFilters::setPostLowpass(double hz) noexcept
{
    storeFrequency(lowpassHz, hz);
    bumpRevision();
}

void PostFilters::setPostLowpassQ(double q) noexcept
{
    storeQ(lowpassQ, q);
    bumpRevision();
}

double PostFilters::getHighpassHz() const noexcept
{
    return highpassHz.load(std::memory_order_relaxed);
}

double PostFilters::getHighpassQ() const noexcept
{
    return highpassQ.load(std::memory_order_relaxed);
}

double PostFilters::getLowpassHz() const noexcept
{
    return lowpassHz.load(std::memory_order_relaxed);
}

double PostFilters::getLowpassQ() const noexcept
{
    return lowpassQ.load(std::memory_order_relaxed);
}

double PostFilters::getEffectiveHighpassHz() const noexcept
{
    // 16000 Hz at 32 kHz gives min(16000, 14400) = 14400.
    return std::min(getHighpassHz(), maxFractionOfRate * sampleRate);
}

double PostFilters::getEffectiveLowpassHz() const noexcept
{
    return std::min(getLowpassHz(), maxFractionOfRate * sampleRate);
}

namespace
{
// The [2][2] parameter matches FilterState only while sectionsPerFilter is 2.
void clearFilter(BiquadState (&state)[2][2]) noexcept
{
    for (auto& section : state)
    {
        section[0].clear();
        section[1].clear();
    }
}
} // namespace

void PostFilters::clearState() noexcept
{
    clearFilter(highpassState);
    clearFilter(lowpassState);
}

void PostFilters::recompute(bool forceClear) noexcept
{
    const double hpHz = getHighpassHz();
    const double hpQ = getHighpassQ();
    const double lpHz = getLowpassHz();
    const double lpQ = getLowpassQ();
    // Bypass needs both the corner and the Q at their defaults: a 10 Hz high-pass with Q 2 is
    // engaged.
    highpassBypassed = near(hpHz, defaultHighpassHz) && near(hpQ, defaultQ);
    lowpassBypassed = near(lpHz, defaultLowpassHz) && near(lpQ, defaultQ);
    // A filter fading out to bypass keeps the corner it had: it fades from
    // what it played to the plain input, not from another filter.
    if (!highpassBypassed || forceClear)
        highpass =
            cookbookHighpass(std::min(hpHz, maxFractionOfRate * sampleRate), hpQ, sampleRate);
    if (!lowpassBypassed || forceClear)
        lowpass = cookbookLowpass(std::min(lpHz, maxFractionOfRate * sampleRate), lpQ, sampleRate);
    // Because prepare forces a clear, the mixes jump straight to 0 or 1 with no crossfade.
    if (forceClear)
    {
        clearState();
        highpassMix = highpassBypassed ? 0.0 : 1.0;
        lowpassMix = lowpassBypassed ? 0.0 : 1.0;
    }
    // A filter that fades out keeps running until it is silent and then
    // forgets its state (runFilter); one engaged from full bypass starts
    // clean. Neither touches the other filter.
}

void PostFilters::applyPendingChanges() noexcept
{
    const std::uint32_t current = revision.load(std::memory_order_acquire);
    // Several setter calls between two blocks lead to a single recompute.
    if (current == appliedRevision)
        return;
    appliedRevision = current;
    recompute(false);
}

void PostFilters::processFrame(double& left, double& right) noexcept
{
    processBlock(&left, &right, 1);
}

void PostFilters::runFilter(const BiquadCoefficients& coefficients, FilterState& state, double& mix,
                            bool engaged, double* left, double* right,
                            std::uint32_t frames) noexcept
{
    // A filter that is fully bypassed costs nothing, and its state is left as it is.
    if (!engaged && mix <= 0.0)
        return;
    const BiquadCoefficients c = coefficients;
    BiquadState s[sectionsPerFilter][2];
    for (int k = 0; k < sectionsPerFilter; ++k)
    {
        s[k][0] = state[k][0];
        s[k][1] = state[k][1];
    }
    const auto filter = [&](double& l, double& r)
    {
        for (int k = 0; k < sectionsPerFilter; ++k)
        {
            l = processBiquad(c, s[k][0], l);
            r = processBiquad(c, s[k][1], r);
        }
    };
    std::uint32_t i = 0;
    // The crossfade, engaging or bypassing, frame by frame.
    for (; i < frames && (engaged ? mix < 1.0 : mix > 0.0); ++i)
    {
        mix = engaged ? std::min(1.0, mix + mixStep) : std::max(0.0, mix - mixStep);
        double l = left[i];
        double r = right[i];
        filter(l, r);
        // Adding mix x (filtered - dry) gives (1 - mix) x dry + mix x filtered.
        left[i] += mix * (l - left[i]);
        right[i] += mix * (r - right[i]);
    }
    if (!engaged && mix <= 0.0)
        clearFilter(s);
    for (int k = 0; k < sectionsPerFilter; ++k)
    {
        // The state has to be written back before the cascade below, which reads it from the
        // member.
        state[k][0] = s[k][0];
        state[k][1] = s[k][1];
    }
    // Frames left after a completed fade-out stay dry; frames left after a completed fade-in run
    // through the plain cascade.
    if (engaged && i < frames)
    {
        const StereoBiquadFilter filter{&coefficients, state};
        runStereoBiquadCascade(&filter, 1, left + i, right + i, frames - i);
    }
}

void PostFilters::processBlock(double* left, double* right, std::uint32_t frames) noexcept
{
    applyPendingChanges();
    // Engaged from full bypass: start clean.
    if (!highpassBypassed && highpassMix <= 0.0)
        clearFilter(highpassState);
    if (!lowpassBypassed && lowpassMix <= 0.0)
        clearFilter(lowpassState);
    // The fast path requires both filters to be settled at a mix of 1; any fade in progress takes
    // the per-filter path.
    if (!highpassBypassed && highpassMix >= 1.0 && !lowpassBypassed && lowpassMix >= 1.0)
    {
        // Both engaged and settled: one pass through all four sections, the
        // same samples as two passes.
        const StereoBiquadFilter filters[2] = {{&highpass, highpassState},
                                               {&lowpass, lowpassState}};
        runStereoBiquadCascade(filters, 2, left, right, frames);
        return;
    }
    // The high-pass runs first, so the low-pass filters its output.
    runFilter(highpass, highpassState, highpassMix, !highpassBypassed, left, right, frames);
    runFilter(lowpass, lowpassState, lowpassMix, !lowpassBypassed, left, right, frames);
}

} // namespace vesk
