// TapeStage: the voice's small tape model, always in the signal path. Per
// frame on the played pair: pre-gain, an envelope follower that drives the
// bias, tanh(envelope x bias + x), a DC blocker, a second tanh, and a bass low
// shelf (gain A at 0 Hz, 1 at Nyquist). At the defaults it is two gentle tanh
// stages and a DC blocker.
//
// How the voice uses it:
//   - `prepare(sampleRate)` at voice initialisation (and on a rate change):
//     recomputes the shelf for the rate and clears all state;
//   - on the played pair after the note voices were added and before
//     PostFilters: `processBlock(left, right, frames)` once per block over the
//     block's played pairs (nothing else in the voice's frame depends on the
//     chain's output, and the block form is faster), or `processFrame(left,
//     right)` per frame; both give the same samples;
//   - setters, one per engine operation: `setTapeBias`, `setTapePregain` (the
//     processor passes the loop's tapePregain + 1), `setBassFrequency`,
//     `setBassBoost`, `setBassQ`.
// Setters may be called from any thread: they store the clamped value
// atomically and the audio thread picks it up on its next frame (the shelf
// coefficients are recomputed there), so a half-written coefficient set is
// never heard.
#pragma once

#include "Biquad.h"

#include <atomic>
#include <cstdint>

namespace vesk
{

class TapeStage final
{
public:
    static constexpr double minBias = -2.0;
    static constexpr double maxBias = 2.0;
    static constexpr double minPregain = 0.0;
    static constexpr double maxPregain = 16.0;
    /// Bass shelf corner range: C1 to C4 (MIDI notes 24 and 60).
    static constexpr double minBassFrequency = 32.70319566257483;
    static constexpr double maxBassFrequency = 261.6255653005986;
    static constexpr double defaultBassFrequency = 110.0; ///< A2
    static constexpr double minBassBoostDb = 0.0;
    static constexpr double maxBassBoostDb = 24.0;
    static constexpr double minBassQ = 0.25;
    static constexpr double maxBassQ = 4.0;
    static constexpr double defaultBassQ = 0.7071067811865476; ///< 1/sqrt(2): no resonance bump
    /// The shelf corner stays below 0.49 of the rate, where tan() is still tame.
    static constexpr double maxShelfFractionOfRate = 0.49;
    /// One-pole DC blocker y = x - x1 + 0.99 y1.
    static constexpr double dcBlockerCoefficient = 0.99;
    /// Envelope follower: 1 ms attack, 20 ms release.
    static constexpr double envelopeAttackSeconds = 0.001;
    static constexpr double envelopeReleaseSeconds = 0.02;
    static constexpr double defaultSampleRate = 48000.0;

    /// Defaults: bias 0, pre-gain 1, bass 110 Hz, 0 dB, Q 1/sqrt(2), prepared
    /// for 48 kHz.
    TapeStage() noexcept;
    /// Copies settings and state. Only while neither object is in use on
    /// another thread (voice construction and replacement).
    TapeStage(const TapeStage& other) noexcept;
    TapeStage& operator=(const TapeStage& other) noexcept;

    /// Sets the rate (Hz, > 0; anything else keeps the old rate), recomputes
    /// the envelope and shelf coefficients and clears the shelf, DC blocker and
    /// envelope state. Only while the audio thread is not running this stage.
    void prepare(double sampleRate) noexcept;

    /// Clears shelf, DC blocker and envelope state. Same thread rule as prepare.
    void reset() noexcept;

    /// `setTapeBias`: bias = clamp(x, -2, 2). NaN keeps the old value (it would
    /// silence the voice for good). Any thread; lock-free, never allocates.
    void setTapeBias(double bias) noexcept;
    /// `setTapePregain`: pre-gain = clamp(x, 0, 16) (linear). NaN keeps the old
    /// value. Any thread; lock-free.
    void setTapePregain(double pregain) noexcept;
    /// `setBassFrequency`: shelf corner, Hz, clamped to C1..C4. NaN keeps the
    /// old value. Any thread; coefficients follow on the next frame.
    void setBassFrequency(double hz) noexcept;
    /// `setBassBoost`: dB at 0 Hz, clamped to 0..24 (0 = shelf off). NaN keeps
    /// the old value. Any thread; coefficients follow on the next frame.
    void setBassBoost(double db) noexcept;
    /// `setBassQ`: clamped to 0.25..4. NaN keeps the old value. Any thread.
    void setBassQ(double q) noexcept;

    /// Stored (clamped) settings. Any thread; lock-free.
    double getTapeBias() const noexcept;
    double getTapePregain() const noexcept;
    double getBassFrequency() const noexcept;
    double getBassBoost() const noexcept;
    double getBassQ() const noexcept;

    /// Processes one frame in place. Audio thread only; never allocates,
    /// locks or fails (four tanh calls and two biquad sections).
    void processFrame(double& left, double& right) noexcept;

    /// Processes `frames` frames in place; same as calling processFrame on
    /// each. Audio thread only; never allocates.
    void processBlock(double* left, double* right, std::uint32_t frames) noexcept;

    /// The shelf coefficients in use (identity while the boost is 0 dB).
    /// Audio thread (after at least one frame since the last setter).
    const BiquadCoefficients& getShelfCoefficients() const noexcept { return shelf; }

    /// The stage's saturation curve: tanh(x), computed as 1 - 2 / (e^(2x) + 1)
    /// with its own branch-free exp (so block loops vectorise; no library
    /// call), and as its Taylor series near 0, where that form would lose
    /// precision. Within 1e-15 of std::tanh everywhere. Any thread; pure.
    static double saturate(double x) noexcept;

    /// Bass low-shelf coefficients for the given corner (Hz), boost (dB at
    /// 0 Hz), Q and rate. Identity for a boost <= 0 dB. Any thread; pure.
    static BiquadCoefficients makeBassShelf(double hz, double boostDb, double q,
                                            double sampleRate) noexcept;

private:
    void applyPendingChanges() noexcept;
    void bumpRevision() noexcept;

    std::atomic<double> bias{0.0};
    std::atomic<double> pregain{1.0};
    std::atomic<double> bassFrequency{defaultBassFrequency};
    std::atomic<double> bassBoostDb{0.0};
    std::atomic<double> bassQ{defaultBassQ};
    std::atomic<std::uint32_t> revision{0};

    // Audio-thread state.
    std::uint32_t appliedRevision = 0;
    double sampleRate = defaultSampleRate;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double envelope = 0.0;
    BiquadCoefficients shelf;
    BiquadState shelfState[2];
    double dcPreviousInput[2] = {0.0, 0.0};
    double dcPreviousOutput[2] = {0.0, 0.0};
};

} // namespace vesk
