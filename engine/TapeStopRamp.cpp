// Tape-stop glide: ln(speed) follows a smoothstep from ln(from) to ln(to), so
// the pitch moves evenly in octaves with soft ends.
#include "TapeStopRamp.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

TapeStopRamp::TapeStopRamp(const TapeStopRamp& other) noexcept
{
    *this = other;
}

TapeStopRamp& TapeStopRamp::operator=(const TapeStopRamp& other) noexcept
{
    if (this == &other)
        return *this;
    // Atomics are copied value by value, with relaxed order under the same single-thread rule as
    // the copy constructor.
    mode.store(other.mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    requests.store(other.requests.load(std::memory_order_relaxed), std::memory_order_relaxed);
    speedFactor = other.speedFactor;
    rampActive = other.rampActive;
    rampProgress = other.rampProgress;
    rampIncrement = other.rampIncrement;
    rampLogStart = other.rampLogStart;
    rampLogDelta = other.rampLogDelta;
    rampTarget = other.rampTarget;
    return *this;
}

void TapeStopRamp::setMode(int newMode) noexcept
{
    // Out-of-range values such as -1 or 4 store None.
    const int stored = (newMode >= 1 && newMode <= 3) ? newMode : 0;
    mode.store(static_cast<std::uint8_t>(stored), std::memory_order_relaxed);
    // Only None posts a reset; switching to modes 1..3 leaves a running glide as it is.
    if (stored == 0)
        requests.fetch_or(resetRequest, std::memory_order_release);
}

TapeStopMode TapeStopRamp::getMode() const noexcept
{
    return static_cast<TapeStopMode>(mode.load(std::memory_order_relaxed));
}

void TapeStopRamp::playbackChanged(bool playing) noexcept
{
    // The loop swaps out only the start and stop bits and keeps a pending reset bit, so the latest
    // playback change wins: a start then a stop before one frame leaves only the stop request.
    const std::uint32_t wanted = playing ? startRequest : stopRequest;
    std::uint32_t current = requests.load(std::memory_order_relaxed);
    while (!requests.compare_exchange_weak(current,
                                           (current & ~(startRequest | stopRequest)) | wanted,
                                           std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

void TapeStopRamp::reset() noexcept
{
    requests.store(0, std::memory_order_relaxed);
    speedFactor = 1.0;
    rampActive = false;
    rampProgress = 0.0;
    rampIncrement = 0.0;
    rampLogStart = 0.0;
    rampLogDelta = 0.0;
    rampTarget = 1.0;
}

void TapeStopRamp::startRamp(double from, double to, double fadeSeconds, double sampleRate) noexcept
{
    const double a = std::clamp(from, minSpeedFactor, maxSpeedFactor);
    const double b = std::clamp(to, minSpeedFactor, maxSpeedFactor);
    rampTarget = b;
    speedFactor = a;
    // The glide increment is 1 / (fade x rate): 0.5 s at 48 kHz gives 1/24000, a glide of about
    // 24000 frames. A zero fade, a non-positive rate or equal factors jump straight to the target.
    if (fadeSeconds > 0.0 && sampleRate > 0.0 && std::abs(b - a) > sameFactorTolerance)
    {
        rampLogStart = std::log(a);
        // The glide runs in the log domain. From 1 to 1/128 the delta is -7 ln 2, and halfway
        // (smoothstep 0.5) the factor is 2^-3.5 ≈ 0.088.
        rampLogDelta = std::log(b) - rampLogStart;
        rampProgress = 0.0;
        rampIncrement = 1.0 / (fadeSeconds * sampleRate);
        rampActive = true;
        return;
    }
    speedFactor = b;
    rampActive = false;
}

void TapeStopRamp::applyRequests(std::uint32_t pending, double fadeSeconds,
                                 double sampleRate) noexcept
{
    const auto currentMode = getMode();
    // The reset is applied first, so a stop arriving in the same batch glides down from 1.
    if ((pending & resetRequest) != 0)
    {
        speedFactor = 1.0;
        rampActive = false;
    }
    if ((pending & stopRequest) != 0)
    {
        if (currentMode == TapeStopMode::Stop || currentMode == TapeStopMode::StartStop)
            startRamp(speedFactor, minSpeedFactor, fadeSeconds, sampleRate);
    }
    else if ((pending & startRequest) != 0)
    {
        if (currentMode == TapeStopMode::Start || currentMode == TapeStopMode::StartStop)
        {
            // A spin-up always starts from 1/128, whatever the current factor.
            startRamp(minSpeedFactor, maxSpeedFactor, fadeSeconds, sampleRate);
        }
        else
        {
            // Without a spin-up, a loop that spun down must not stay at 1/128.
            speedFactor = maxSpeedFactor;
            rampActive = false;
        }
    }
}

double TapeStopRamp::next(double fadeSeconds, double sampleRate) noexcept
{
    if (requests.load(std::memory_order_relaxed) != 0)
        applyRequests(requests.exchange(0, std::memory_order_acquire), fadeSeconds, sampleRate);

    if (!rampActive)
        return speedFactor;

    const double x = std::clamp(rampProgress, 0.0, 1.0);
    // The factor is taken from the progress before it advances, so a glide's first frame returns
    // its start factor. The smoothstep 3x² - 2x³ has zero slope at both ends.
    speedFactor = std::exp(rampLogStart + rampLogDelta * (x * x * (3.0 - 2.0 * x)));
    if (x >= 1.0 || rampIncrement <= 0.0)
    {
        speedFactor = rampTarget;
        rampActive = false;
        return speedFactor;
    }
    rampProgress = std::min(1.0, rampProgress + rampIncrement);
    if (rampProgress >= 1.0 - progressArrivalTolerance)
    {
        rampProgress = 1.0;
        speedFactor = rampTarget;
        rampActive = false;
    }
    return speedFactor;
}

} // namespace vesk
