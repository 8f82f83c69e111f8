// Tape stage: pre-gain, envelope-driven bias into tanh, DC blocker, tanh, bass shelf.
#include "TapeStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk
{
namespace
{

/// Stores clamp(value, lo, hi) unless the value is NaN.
void storeClamped(std::atomic<double>& target, double value, double lo, double hi) noexcept
{
    if (std::isnan(value))
        return;
    target.store(std::clamp(value, lo, hi), std::memory_order_relaxed);
}

} // namespace

TapeStage::TapeStage() noexcept
{
    prepare(defaultSampleRate);
}

TapeStage::TapeStage(const TapeStage& other) noexcept
{
    *this = other;
}

TapeStage& TapeStage::operator=(const TapeStage& other) noexcept
{
    if (this == &other)
        return *this;
    bias.store(other.bias.load(std::memory_order_relaxed), std::memory_order_relaxed);
    pregain.store(other.pregain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bassFrequency.store(other.bassFrequency.load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
    bassBoostDb.store(other.bassBoostDb.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bassQ.store(other.bassQ.load(std::memory_order_relaxed), std::memory_order_relaxed);
    revision.store(other.revision.load(std::memory_order_relaxed), std::memory_order_relaxed);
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
    if (newSampleRate > 0.0 && std::isfinite(newSampleRate))
        sampleRate = newSampleRate;
    attackCoefficient = std::exp(-1.0 / (sampleRate * envelopeAttackSeconds));
    releaseCoefficient = std::exp(-1.0 / (sampleRate * envelopeReleaseSeconds));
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
    revision.fetch_add(1, std::memory_order_release);
}

void TapeStage::setTapeBias(double value) noexcept
{
    storeClamped(bias, value, minBias, maxBias);
}

void TapeStage::setTapePregain(double value) noexcept
{
    storeClamped(pregain, value, minPregain, maxPregain);
}

void TapeStage::setBassFrequency(double hz) noexcept
{
    storeClamped(bassFrequency, hz, minBassFrequency, maxBassFrequency);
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
    // Below 2^-10 the series x - x^3/3 + 2x^5/15 is exact to double precision
    // (the next term, 17x^7/315, is under 1e-22 of x).
    constexpr double seriesLimit = 1.0 / 1024.0;
    if (std::abs(x) < seriesLimit)
    {
        const double xx = x * x;
        return x * (1.0 + xx * (-1.0 / 3.0 + xx * (2.0 / 15.0)));
    }
    return 1.0 - 2.0 / (std::exp(2.0 * x) + 1.0);
}

BiquadCoefficients TapeStage::makeBassShelf(double hz, double boostDb, double q,
                                            double rate) noexcept
{
    BiquadCoefficients c; // identity
    if (!(boostDb > 0.0) || !(rate > 0.0) || !(q > 0.0))
        return c;
    const double f = std::min(std::max(hz, 1.0), maxShelfFractionOfRate * rate);
    const double a = std::pow(10.0, boostDb / 20.0);
    const double k = std::tan(std::numbers::pi * f / rate);
    const double kk = k * k;
    const double d = 1.0 + k / q + kk;
    if (!(d > 0.0))
        return c;
    const double rootA = std::sqrt(a);
    c.b0 = (1.0 + rootA * k / q + a * kk) / d;
    c.b1 = 2.0 * (a * kk - 1.0) / d;
    c.b2 = (1.0 - rootA * k / q + a * kk) / d;
    c.a1 = 2.0 * (kk - 1.0) / d;
    c.a2 = (1.0 - k / q + kk) / d;
    return c;
}

void TapeStage::applyPendingChanges() noexcept
{
    const std::uint32_t current = revision.load(std::memory_order_acquire);
    if (current == appliedRevision)
        return;
    appliedRevision = current;
    shelf = makeBassShelf(getBassFrequency(), getBassBoost(), getBassQ(), sampleRate);
}

void TapeStage::processFrame(double& left, double& right) noexcept
{
    applyPendingChanges();
    const double gain = pregain.load(std::memory_order_relaxed);
    const double drive = bias.load(std::memory_order_relaxed);

    double x[2] = {left * gain, right * gain};
    const double peak = std::max(std::abs(x[0]), std::abs(x[1]));
    const double c = envelope < peak ? attackCoefficient : releaseCoefficient;
    envelope = (1.0 - c) * peak + c * envelope;
    const double offset = envelope * drive;

    for (int ch = 0; ch < 2; ++ch)
    {
        const double saturated = saturate(offset + x[ch]);
        const double blocked =
            saturated - dcPreviousInput[ch] + dcBlockerCoefficient * dcPreviousOutput[ch];
        dcPreviousInput[ch] = saturated;
        dcPreviousOutput[ch] = blocked;
        x[ch] = processBiquad(shelf, shelfState[ch], saturate(blocked));
    }
    left = x[0];
    right = x[1];
}

void TapeStage::processBlock(double* left, double* right, std::uint32_t frames) noexcept
{
    // Same arithmetic as processFrame, with settings read once and the state
    // kept in locals so it stays in registers across the block.
    applyPendingChanges();
    const double gain = pregain.load(std::memory_order_relaxed);
    const double drive = bias.load(std::memory_order_relaxed);
    const double attack = attackCoefficient;
    const double releaseC = releaseCoefficient;
    const BiquadCoefficients c = shelf;
    double env = envelope;
    double dcIn[2] = {dcPreviousInput[0], dcPreviousInput[1]};
    double dcOut[2] = {dcPreviousOutput[0], dcPreviousOutput[1]};
    BiquadState s[2] = {shelfState[0], shelfState[1]};
    double* io[2] = {left, right};

    for (std::uint32_t i = 0; i < frames; ++i)
    {
        double x[2] = {left[i] * gain, right[i] * gain};
        const double peak = std::max(std::abs(x[0]), std::abs(x[1]));
        const double k = env < peak ? attack : releaseC;
        env = (1.0 - k) * peak + k * env;
        const double offset = env * drive;
        for (int ch = 0; ch < 2; ++ch)
        {
            const double saturated = saturate(offset + x[ch]);
            const double blocked = saturated - dcIn[ch] + dcBlockerCoefficient * dcOut[ch];
            dcIn[ch] = saturated;
            dcOut[ch] = blocked;
            io[ch][i] = processBiquad(c, s[ch], saturate(blocked));
        }
    }

    envelope = env;
    for (int ch = 0; ch < 2; ++ch)
    {
        dcPreviousInput[ch] = dcIn[ch];
        dcPreviousOutput[ch] = dcOut[ch];
        shelfState[ch] = s[ch];
    }
}

} // namespace vesk
