// Tape stage: pre-gain, envelope-driven bias into tanh, DC blocker, tanh, bass shelf.
#include "TapeStage.h"

#include "EngineMath.h"
#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vesk
{
namespace
{

/// The stage's curve, tanh(x): 1 - 2 / (e^(2|x|) + 1) with the sign of x, its
/// Taylor series x - x^3/3 + 2x^5/15 below 2^-10 (where the first form loses
/// precision; the next term, 17x^7/315, is under 1e-22 of x), and exactly 1
/// beyond |x| = 20 (tanh(20) rounds to 1). e^y is computed here, without
/// branches or calls, so that a loop over a block vectorises: e^y = 2^n e^r
/// with n = round(y / ln 2), |r| <= ln 2 / 2, and e^r by its Taylor
/// polynomial to degree 13 (remainder under 1e-17 of the result).
[[gnu::always_inline]] inline double tanhCurve(double x) noexcept
{
    constexpr double saturatedBeyond = 20.0;
    constexpr double seriesLimit = 1.0 / 1024.0;
    const double ax = std::min(std::abs(x), saturatedBeyond);

    const double xx = ax * ax;
    const double series = ax * (1.0 + xx * (-1.0 / 3.0 + xx * (2.0 / 15.0)));

    // Adding 1.5 * 2^52 rounds to an integer, which then sits in the low
    // bits of the sum. y <= 40, so n <= 58 and n * ln2Hi is exact.
    constexpr double roundingShift = 0x1.8p52;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // ln 2 to 32 bits (fdlibm's split)
    constexpr double ln2Lo = 1.90821492927058770002e-10; // the rest of ln 2
    const double y = 2.0 * ax;
    const double shifted = y * std::numbers::log2e + roundingShift;
    const double n = shifted - roundingShift;
    const double r = (y - n * ln2Hi) - n * ln2Lo;
    double p = 1.0 / 6227020800.0; // 1/13!
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const std::uint64_t exponent =
        std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(roundingShift);
    const double scale = std::bit_cast<double>((exponent + 1023u) << 52);
    const double curve = 1.0 - 2.0 / (p * scale + 1.0);

    return std::copysign(ax < seriesLimit ? series : curve, x);
}

} // namespace

// The attack and release coefficients start at 0 in the member initialisers, so the constructor
// runs prepare to give them their 48 kHz values, build the shelf from the default settings and
// clear the state.
TapeStage::TapeStage() noexcept
{
    prepare(defaultSampleRate);
}

// Members are first default-initialised, then every setting and every piece of state is
// overwritten by the assignment.
TapeStage::TapeStage(const TapeStage& other) noexcept
{
    *this = other;
}

TapeStage& TapeStage::operator=(const TapeStage& other) noexcept
{
    if (this == &other)
        return *this;
    // Atomics cannot be copied as a whole, so each value is loaded and stored one by one; relaxed
    // order is used because a copy happens only while neither object runs on another thread.
    bias.store(other.bias.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pregain.store(other.pregain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bassFrequency.store(other.bassFrequency.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
    bassBoostDb.store(other.bassBoostDb.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bassQ.store(other.bassQ.load(std::memory_order_relaxed), std::memory_order_relaxed);
    revision.store(other.revision.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // appliedRevision is copied together with revision and shelf, so the copy rebuilds its shelf
    // only if the source still had a change pending.
    appliedRevision = other.appliedRevision;
    sampleRate = other.sampleRate;
    attackCoefficient = other.attackCoefficient;
    releaseCoefficient = other.releaseCoefficient;
    envelope = other.envelope;
    shelf = other.shelf;
    for (int ch = 0; ch < 2; ++ch)
    {
        shelfState[ch] = other.shelfState[ch];
        dcPreviousInput[ch] = other.dcPreviousInput[ch];
        dcPreviousOutput[ch] = other.dcPreviousOutput[ch];
    }
    return *this;
}

void TapeStage::prepare(double newSampleRate) noexcept
{
    // NaN, infinite, zero and negative rates fail this test and keep the old rate; the
    // coefficients are still recomputed and the state is still cleared.
    if (newSampleRate > 0.0 && std::isfinite(newSampleRate))
        sampleRate = newSampleRate;
    // One-pole coefficient e^(-1/(rate x time)): at 48 kHz the 1 ms attack gives e^(-1/48) ≈
    // 0.9794 and the 20 ms release gives e^(-1/960) ≈ 0.99896.
    attackCoefficient = std::exp(-1.0 / (sampleRate * envelopeAttackSeconds));
    releaseCoefficient = std::exp(-1.0 / (sampleRate * envelopeReleaseSeconds));
    // The revision is read before the bass settings. A setter that stores after this load also
    // bumps the revision past appliedRevision, so the next frame rebuilds the shelf instead of
    // missing the change.
    appliedRevision = revision.load(std::memory_order_acquire);
    shelf = makeBassShelf(getBassFrequency(), getBassBoost(), getBassQ(), sampleRate);
    reset();
}

void TapeStage::reset() noexcept
{
    envelope = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        shelfState[ch].clear();
        dcPreviousInput[ch] = 0.0;
        dcPreviousOutput[ch] = 0.0;
    }
}

void TapeStage::bumpRevision() noexcept
{
    // Release order: a reader that acquires the new revision also sees the value stored before the
    // bump.
    revision.fetch_add(1, std::memory_order_release);
}

void TapeStage::setTapeBias(double value) noexcept
{
    // Bias and pre-gain have no derived coefficients and are read afresh on every frame or block,
    // so they bump no revision.
    storeClamped(bias, value, minBias, maxBias);
}

void TapeStage::setTapePregain(double value) noexcept
{
    storeClamped(pregain, value, minPregain, maxPregain);
}

void TapeStage::setBassFrequency(double hz) noexcept
{
    storeClamped(bassFrequency, hz, minBassFrequency, maxBassFrequency);
    // The bump comes after the store, so an audio thread that sees the new revision also reads the
    // new corner.
    bumpRevision();
}

void TapeStage::setBassBoost(double db) noexcept
{
    storeClamped(bassBoostDb, db, minBassBoostDb, maxBassBoostDb);
    bumpRevision();
}

void TapeStage::setBassQ(double q) noexcept
{
    storeClamped(bassQ, q, minBassQ, maxBassQ);
    bumpRevision();
}

double TapeStage::getTapeBias() const noexcept
{
    return bias.load(std::memory_order_relaxed);
}

double TapeStage::getTapePregain() const noexcept
{
    return pregain.load(std::memory_order_relaxed);
}

double TapeStage::getBassFrequency() const noexcept
{
    return bassFrequency.load(std::memory_order_relaxed);
}

double TapeStage::getBassBoost() const noexcept
{
    return bassBoostDb.load(std::memory_order_relaxed);
}

double TapeStage::getBassQ() const noexcept
{
    return bassQ.load(std::memory_order_relaxed);
}

double TapeStage::saturate(double x) noexcept
{
    return tanhCurve(x);
}

BiquadCoefficients TapeStage::makeBassShelf(double hz, double boostDb, double q,
                                            double rate) noexcept
{
    BiquadCoefficients c; // identity
    // The comparisons are negated so that a NaN boost, rate or Q also returns the identity.
    if (!(boostDb > 0.0) || !(rate > 0.0) || !(q > 0.0))
        return c;
    // The corner lies between 1 Hz and 0.49 of the rate; at 48 kHz the upper bound is 23520 Hz,
    // far above the C4 setter limit.
    const double f = std::min(std::max(hz, 1.0), maxShelfFractionOfRate * rate);
    // dB to linear gain: 24 dB gives about 15.85, 6 dB about 1.995.
    const double a = std::pow(10.0, boostDb / 20.0);
    // Bilinear prewarp: 110 Hz at 48 kHz gives k = tan(pi x 110 / 48000) ≈ 0.0072.
    const double k = std::tan(std::numbers::pi * f / rate);
    const double kk = k * k;
    const double d = 1.0 + k / q + kk;
    // Every coefficient is divided by d so that a0 is 1; this check turns a NaN denominator into
    // the identity.
    if (!(d > 0.0))
        return c;
    const double rootA = std::sqrt(a);
    // At z = 1 the response (b0+b1+b2)/(1+a1+a2) reduces to 4a·kk / 4kk = a, and at z = -1 it
    // reduces to 4/4 = 1. These are the shelf's 0 Hz gain and its unity gain at Nyquist.
    c.b0 = (1.0 + rootA * k / q + a * kk) / d;
    c.b1 = 2.0 * (a * kk - 1.0) / d;
    c.b2 = (1.0 - rootA * k / q + a * kk) / d;
    c.a1 = 2.0 * (kk - 1.0) / d;
    c.a2 = (1.0 - k / q + kk) / d;
    return c;
}

void TapeStage::applyPendingChanges() noexcept
{
    // Acquire pairs with the setters' release, so the bass values read below are at least as new
    // as those stored before this revision.
    const std::uint32_t current = revision.load(std::memory_order_acquire);
    if (current == appliedRevision)
        return;
    // appliedRevision is updated before the values are read. A setter racing with the reads bumps
    // the revision again, and the next call rebuilds the shelf a second time.
    appliedRevision = current;
    shelf = makeBassShelf(getBassFrequency(), getBassBoost(), getBassQ(), sampleRate);
}

void TapeStage::processFrame(double& left, double& right) noexcept
{
    applyPendingChanges();
    const double gain = pregain.load(std::memory_order_relaxed);
    const double drive = bias.load(std::memory_order_relaxed);

    double x[2] = {left * gain, right * gain};
    // One envelope is shared by both channels and follows the larger gained magnitude, so left and
    // right get the same bias offset.
    const double peak = std::max(std::abs(x[0]), std::abs(x[1]));
    // A rising level uses the faster attack coefficient. Starting from envelope 0 with peak 1 at
    // 48 kHz, one frame gives (1 - 0.9794) x 1 ≈ 0.021.
    const double c = envelope < peak ? attackCoefficient : releaseCoefficient;
    envelope = (1.0 - c) * peak + c * envelope;
    // With bias 0 the offset is 0 and the stage is two plain tanh stages; a negative bias shifts
    // the curve the other way.
    const double offset = envelope * drive;

    for (int ch = 0; ch < 2; ++ch)
    {
        const double saturated = tanhCurve(offset + x[ch]);
        // The DC blocker removes the constant part that the bias offset leaves after the first
        // tanh. A constant input gives a first output equal to the step, and each later output is
        // 0.99 of the one before.
        const double blocked =
            saturated - dcPreviousInput[ch] + dcBlockerCoefficient * dcPreviousOutput[ch];
        dcPreviousInput[ch] = saturated;
        dcPreviousOutput[ch] = blocked;
        x[ch] = processBiquad(shelf, shelfState[ch], tanhCurve(blocked));
    }
    left = x[0];
    right = x[1];
}

VESK_AVX2_CLONE void TapeStage::processBlock(double* left, double* right,
                                             std::uint32_t frames) noexcept
{
    // Same arithmetic as processFrame, frame for frame, in passes over short
    // chunks: the recursive parts (envelope, DC blocker, shelf) run frame by
    // frame with their state in locals, and the two tanh stages run over the
    // whole chunk, where they vectorise.
    applyPendingChanges();
    const double gain = pregain.load(std::memory_order_relaxed);
    const double drive = bias.load(std::memory_order_relaxed);
    // Settings and state are copied into locals for the whole block and written back at the end;
    // between those points the members are not touched. A bass change is picked up only at the
    // start of a block.
    const double attack = attackCoefficient;
    const double releaseC = releaseCoefficient;
    const BiquadCoefficients c = shelf;
    double env = envelope;
    double dcIn[2] = {dcPreviousInput[0], dcPreviousInput[1]};
    double dcOut[2] = {dcPreviousOutput[0], dcPreviousOutput[1]};
    BiquadState s[2] = {shelfState[0], shelfState[1]};
    // Each chunk is at most 64 frames, so the stack buffer holds 2 x 64 doubles; 150 frames run as
    // chunks of 64, 64 and 22.
    constexpr std::uint32_t chunkFrames = 64;
    double stage[2][chunkFrames];
    for (std::uint32_t base = 0; base < frames; base += chunkFrames)
    {
        // base < frames holds inside the loop, so frames - base cannot wrap.
        const std::uint32_t n = std::min(chunkFrames, frames - base);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // The envelope recursion runs here and only stores the first tanh's input for each
            // frame.
            const double x0 = left[base + i] * gain;
            const double x1 = right[base + i] * gain;
            const double peak = std::max(std::abs(x0), std::abs(x1));
            const double k = env < peak ? attack : releaseC;
            env = (1.0 - k) * peak + k * env;
            const double offset = env * drive;
            stage[0][i] = offset + x0;
            stage[1][i] = offset + x1;
        }
        // Each recursive pass runs both channels in one loop: two independent
        // chains, so one channel's latency hides behind the other's work.
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // tanhCurve has no state, so this pass and the second tanh pass can run over the chunk
            // in any lane order.
            stage[0][i] = tanhCurve(stage[0][i]);
            stage[1][i] = tanhCurve(stage[1][i]);
        }
        for (std::uint32_t i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const double saturated = stage[ch][i];
                // Same DC blocker as processFrame, carried across frames and chunks through dcIn
                // and dcOut.
                const double blocked = saturated - dcIn[ch] + dcBlockerCoefficient * dcOut[ch];
                dcIn[ch] = saturated;
                dcOut[ch] = blocked;
                stage[ch][i] = blocked;
            }
        }
        for (std::uint32_t i = 0; i < n; ++i)
        {
            stage[0][i] = tanhCurve(stage[0][i]);
            stage[1][i] = tanhCurve(stage[1][i]);
        }
        for (std::uint32_t i = 0; i < n; ++i)
        {
            // Overwriting left and right here is fine because their input samples for this chunk
            // were already read by the first pass.
            left[base + i] = processBiquad(c, s[0], stage[0][i]);
            right[base + i] = processBiquad(c, s[1], stage[1][i]);
        }
    }

    // With frames 0 no chunk runs and the state is written back unchanged.
    envelope = env;
    for (int ch = 0; ch < 2; ++ch)
    {
        dcPreviousInput[ch] = dcIn[ch];
        dcPreviousOutput[ch] = dcOut[ch];
        shelfState[ch] = s[ch];
    }
}

} // namespace vesk
