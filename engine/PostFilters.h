// PostFilters: the voice's post high-pass and low-pass, each two identical
// cookbook biquads in series (4th order, 24 dB per octave), high-pass first.
// Each filter is bypassed while it sits at its default (high-pass 10 Hz,
// low-pass 18 kHz, both Q 1/sqrt(2)). Engaging or bypassing one filter
// crossfades that filter's output with its input over 10 ms and leaves the
// other filter alone; a filter engaged from full bypass starts from a clean
// state.
//
// How the voice uses it:
//   - `prepare(sampleRate)` at voice initialisation: coefficients and bypass
//     flags for the rate, all state cleared;
//   - right after TapeStage and before volume and pan: `processBlock(left,
//     right, frames)` once per block, or `processFrame(left, right)` per
//     frame; both give the same samples;
//   - setters, one per engine operation: `setPostHighpass`,
//     `setPostHighpassQ`, `setPostLowpass`, `setPostLowpassQ`.
// Setters may be called from any thread: they store the clamped value
// atomically, and the audio thread recomputes coefficients and bypass flags on
// its next frame, so it never runs a half-written coefficient set.
#pragma once

#include "Biquad.h"
#include "StereoBiquadCascade.h"

#include <atomic>
#include <cstdint>

namespace vesk
{

class PostFilters final
{
public:
    static constexpr double minHz = 10.0;
    static constexpr double maxHz = 18000.0;
    static constexpr double defaultHighpassHz = minHz;
    static constexpr double defaultLowpassHz = maxHz;
    /// Coefficients never go above 0.45 of the rate, safely below Nyquist.
    static constexpr double maxFractionOfRate = 0.45;
    static constexpr double minQ = 0.1;
    static constexpr double maxQ = 10.0;
    static constexpr double defaultQ = 0.7071067811865476; ///< 1/sqrt(2): Butterworth sections
    /// Settings this close to the defaults count as "at default" (bypassed).
    static constexpr double defaultMatchTolerance = 1e-9;
    static constexpr double defaultSampleRate = 48000.0;
    /// Engaging or bypassing a filter crossfades over this time.
    static constexpr double bypassFadeSeconds = 0.01;

    /// Both filters at their defaults (bypassed), prepared for 48 kHz.
    PostFilters() noexcept;
    /// Copies settings and state. Only while neither object is in use on
    /// another thread (voice construction and replacement).
    PostFilters(const PostFilters& other) noexcept;
    PostFilters& operator=(const PostFilters& other) noexcept;

    /// Sets the rate (Hz, > 0; anything else keeps the old rate), recomputes
    /// coefficients and bypass flags and clears all state. Only while the audio
    /// thread is not running this voice.
    void prepare(double sampleRate) noexcept;

    /// `setPostHighpass`: Hz clamped to 10..18000 (NaN keeps the old value).
    /// Any thread; lock-free; applied on the next frame.
    void setPostHighpass(double hz) noexcept;
    /// `setPostHighpassQ`: clamped to 0.1..10; a non-finite Q stores 1/sqrt(2).
    /// Any thread; lock-free; applied on the next frame.
    void setPostHighpassQ(double q) noexcept;
    /// `setPostLowpass`: Hz clamped to 10..18000 (NaN keeps the old value).
    void setPostLowpass(double hz) noexcept;
    /// `setPostLowpassQ`: as setPostHighpassQ.
    void setPostLowpassQ(double q) noexcept;

    /// Stored (clamped) settings. Any thread; lock-free.
    double getHighpassHz() const noexcept;
    double getHighpassQ() const noexcept;
    double getLowpassHz() const noexcept;
    double getLowpassQ() const noexcept;

    /// Bypass state in effect (updated by the first frame after a setter).
    /// Audio thread.
    bool isHighpassBypassed() const noexcept { return highpassBypassed; }
    bool isLowpassBypassed() const noexcept { return lowpassBypassed; }

    /// The corner the low-pass / high-pass coefficients use: the stored value
    /// limited to 0.45 x rate (16 kHz at 32 kHz runs at 14.4 kHz). Audio thread.
    double getEffectiveHighpassHz() const noexcept;
    double getEffectiveLowpassHz() const noexcept;

    /// Processes one frame in place: high-pass (two sections), then low-pass
    /// (two sections), each skipped while bypassed. Audio thread only; never
    /// allocates, locks or fails.
    void processFrame(double& left, double& right) noexcept;

    /// Processes `frames` frames in place. Audio thread only; never allocates.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept;

private:
    static constexpr int sectionsPerFilter = stereoBiquadSectionsPerFilter;
    using FilterState = BiquadState[sectionsPerFilter][2];

    /// Runs one filter over the block in place, crossfading with the input
    /// while `mix` (the filter's share, 0..1) moves towards 1 (engaged) or 0;
    /// a filter that fades out completely forgets its state.
    void runFilter(const BiquadCoefficients& coefficients, FilterState& state, double& mix,
                   bool engaged, double* left, double* right, std::uint32_t frames) noexcept;

    void applyPendingChanges() noexcept;
    void recompute(bool forceClear) noexcept;
    void clearState() noexcept;
    void bumpRevision() noexcept;

    std::atomic<double> highpassHz{defaultHighpassHz};
    std::atomic<double> highpassQ{defaultQ};
    std::atomic<double> lowpassHz{defaultLowpassHz};
    std::atomic<double> lowpassQ{defaultQ};
    std::atomic<std::uint32_t> revision{0};

    // Audio-thread state.
    std::uint32_t appliedRevision = 0;
    double sampleRate = defaultSampleRate;
    bool highpassBypassed = true;
    bool lowpassBypassed = true;
    BiquadCoefficients highpass;
    BiquadCoefficients lowpass;
    FilterState highpassState;
    FilterState lowpassState;
    double highpassMix = 0.0; ///< share of the filtered signal, 1 while engaged
    double lowpassMix = 0.0;
    double mixStep = 1.0 / 480.0; ///< per frame: 1 / (bypassFadeSeconds x rate)
};

} // namespace vesk
