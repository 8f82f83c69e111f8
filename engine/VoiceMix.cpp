/*
 * Implements the last gain stage of a voice and its reverb send level, both fed by lock-free
 * requests. Any thread stores a request's value (and ramp time) and then bumps a sequence counter
 * with release order. At block start the audio thread loads that counter with acquire order,
 * compares it with the `applied` copy it keeps for itself, and moves a changed request into a
 * LinearSmoother or into SendRamp's own linear ramp. Per frame the smoothers advance, and their
 * current values are republished as relaxed atomics for read-outs.
 */
#include "VoiceMix.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{

static constexpr double quarterPi = 0.7853981633974483; // pi / 4

// The smoother counts its ramp in 32-bit frames; a longer ramp time is held to that.
double longestRampSeconds(double sampleRate) noexcept
{
    // At 48000 Hz this is 4294967295 / 48000, about 89478 seconds.
    return static_cast<double>(std::numeric_limits<std::uint32_t>::max()) / sampleRate;
}

double gainToDb(double gain) noexcept
{
    // log10(0) would give -infinity, so gain 0 reports `silentDb`; gain 1 gives 0 dB and
    // `maxVolumeGain` gives 12 dB.
    return gain > 0.0 ? 20.0 * std::log10(gain) : VoiceMix::silentDb;
}

} // namespace

// For example, pan 0.5 gives left cos(1.5 x pi/4) = 0.3827 and right cos(0.5 x pi/4) = 0.9239;
// their squares sum to 1, so power stays constant.
PanGains panGains(double pan) noexcept
{
    // cos(pi/2) is 6e-17 in doubles, not 0: a hard pan must leave the other side silent.
    if (pan <= -1.0)
        return {1.0, 0.0};
    if (pan >= 1.0)
        return {0.0, 1.0};
    // sin((1 + pan) pi/4) written as cos((1 - pan) pi/4): the two sides mirror each other
    // bit for bit, and the centre gives cos(pi/4) = 0.7071067811865476 on both.
    return {std::cos((1.0 + pan) * quarterPi), std::cos((1.0 - pan) * quarterPi)};
}

VoiceMix::VoiceMix() noexcept
{
    // `prepare` also publishes, so the read-outs show 0 dB and centre before any block runs.
    prepare(48000.0); // the engine's rate until it is initialised
}

VoiceMix::VoiceMix(const VoiceMix& other) noexcept
{
    *this = other;
}

VoiceMix& VoiceMix::operator=(const VoiceMix& other) noexcept
{
    if (this == &other)
        return *this;
    sampleRate = other.sampleRate;
    volume = other.volume;
    pan = other.pan;
    // Atomics cannot be copied, so each one is loaded and stored. `sequence` and `applied` travel
    // together, so a request still pending in `other` stays pending in the copy.
    for (auto [to, from] : {std::pair{&volumeRequest, &other.volumeRequest},
                            std::pair{&panRequest, &other.panRequest}})
    {
        to->value.store(from->value.load());
        to->seconds.store(from->seconds.load());
        to->sequence.store(from->sequence.load());
        to->applied = from->applied;
    }
    gainsPan = other.gainsPan;
    gains = other.gains;
    publishedVolume.store(other.publishedVolume.load());
    publishedPan.store(other.publishedPan.load());
    return *this;
}

void VoiceMix::prepare(double rate) noexcept
{
    sampleRate = rate;
    // Fresh smoothers drop any ramp in progress before `reset` sets the start values.
    volume = LinearSmoother{};
    pan = LinearSmoother{};
    volume.reset(1.0);
    pan.reset(0.0);
    volume.setTime(defaultSlewSeconds, sampleRate);
    pan.setTime(defaultSlewSeconds, sampleRate);

    volumeRequest.value.store(1.0);
    volumeRequest.seconds.store(defaultSlewSeconds);
    // Sequence and applied both 0, so the next `take` finds nothing pending.
    volumeRequest.sequence.store(0);
    volumeRequest.applied = 0;
    panRequest.value.store(0.0);
    panRequest.seconds.store(defaultSlewSeconds);
    panRequest.sequence.store(0);
    panRequest.applied = 0;

    gainsPan = 0.0;
    gains = panGains(0.0);
    publish();
}

void VoiceMix::post(Request& request, double value, double seconds) noexcept
{
    request.value.store(value, std::memory_order_relaxed);
    request.seconds.store(seconds, std::memory_order_relaxed);
    // The two relaxed stores come before this release increment, so a reader that acquires the new
    // sequence also sees them.
    request.sequence.fetch_add(1, std::memory_order_release);
}

bool VoiceMix::take(Request& request, LinearSmoother& smoother) noexcept
{
    const std::uint64_t sequence = request.sequence.load(std::memory_order_acquire);
    if (sequence == request.applied)
        return false;
    // A request posted while we read may mix its value with the previous one's time; its
    // bumped sequence makes the next block apply it whole.
    const double value = request.value.load(std::memory_order_relaxed);
    // The requested time is held to what the 32-bit frame count can ramp at this rate.
    const double seconds =
        std::min(request.seconds.load(std::memory_order_relaxed), longestRampSeconds(sampleRate));
    request.applied = sequence;
    smoother.setTime(seconds, sampleRate); // ramp time first, then the target
    smoother.setTarget(value);
    return true;
}

EngineStatus VoiceMix::setVolumeDb(double dB, double slewSeconds) noexcept
{
    if (std::isnan(dB) || std::isnan(slewSeconds))
        return EngineStatus::invalidArgument;
    // -infinity dB gives gain 0 without calling pow. Any other dB is clamped to +12. For example,
    // 6 dB gives 1.995, while 20 dB would give 10 and is held to 3.981.
    const double gain =
        std::isinf(dB) && dB < 0.0 ? 0.0 : std::min(std::pow(10.0, dB / 20.0), maxVolumeGain);
    post(volumeRequest, gain, slewSeconds);
    return EngineStatus::ok;
}

EngineStatus VoiceMix::setPan(double value, double slewSeconds) noexcept
{
    if (std::isnan(value) || std::isnan(slewSeconds))
        return EngineStatus::invalidArgument;
    // Only the pan is clamped; the slew goes through unchanged.
    post(panRequest, std::clamp(value, -1.0, 1.0), slewSeconds);
    return EngineStatus::ok;
}

void VoiceMix::beginBlock() noexcept
{
    take(volumeRequest, volume);
    take(panRequest, pan);
}

void VoiceMix::processFrame(double& left, double& right) noexcept
{
    const double g = volume.next();
    const double p = pan.next();
    // An exact comparison: once the ramp reaches its target, `p` stops changing and no cosine is
    // computed.
    if (p != gainsPan)
    {
        // Trigonometry only while the pan moves; a still pan reuses its gains.
        gainsPan = p;
        gains = panGains(p);
    }
    left = left * gains.left * g;
    right = right * gains.right * g;
    // Publishing every frame lets a read-out taken mid-block see the ramp's progress.
    publish();
}

void VoiceMix::processBlock(double* left, double* right, std::uint32_t frames) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i)
        processFrame(left[i], right[i]);
}

void VoiceMix::publish() noexcept
{
    // Relaxed stores: readers only want a recent value, never a consistent pair.
    publishedVolume.store(volume.current, std::memory_order_relaxed);
    publishedPan.store(pan.current, std::memory_order_relaxed);
}

double VoiceMix::panCurrent() const noexcept
{
    return publishedPan.load(std::memory_order_relaxed);
}

double VoiceMix::panTarget() const noexcept
{
    // The posted value, visible before the audio thread has applied it.
    return panRequest.value.load(std::memory_order_relaxed);
}

double VoiceMix::volumeCurrentGain() const noexcept
{
    return publishedVolume.load(std::memory_order_relaxed);
}

double VoiceMix::volumeTargetGain() const noexcept
{
    return volumeRequest.value.load(std::memory_order_relaxed);
}

double VoiceMix::volumeCurrentDb() const noexcept
{
    return gainToDb(volumeCurrentGain());
}

double VoiceMix::volumeTargetDb() const noexcept
{
    return gainToDb(volumeTargetGain());
}

// ---------------------------------------------------------------------------------------------

SendRamp::SendRamp(const SendRamp& other) noexcept
{
    *this = other;
}

SendRamp& SendRamp::operator=(const SendRamp& other) noexcept
{
    if (this == &other)
        return *this;
    current = other.current;
    target = other.target;
    step = other.step;
    steps = other.steps;
    counter = other.counter;
    requested.store(other.requested.load());
    jumpRequested.store(other.jumpRequested.load());
    sequence.store(other.sequence.load());
    applied = other.applied;
    return *this;
}

EngineStatus SendRamp::setLevel(double value) noexcept
{
    if (std::isnan(value))
        return EngineStatus::invalidArgument;
    // `jumpRequested` is left as it is. After a `clear`, a level set before the next `beginBlock`
    // still jumps instead of ramping.
    requested.store(std::clamp(value, 0.0, 1.0), std::memory_order_relaxed);
    sequence.fetch_add(1, std::memory_order_release);
    return EngineStatus::ok;
}

void SendRamp::clear() noexcept
{
    requested.store(0.0, std::memory_order_relaxed);
    // The jump flag is stored before the release increment, so `beginBlock` sees it with the
    // sequence.
    jumpRequested.store(true, std::memory_order_relaxed);
    sequence.fetch_add(1, std::memory_order_release);
}

void SendRamp::resetNow() noexcept
{
    current = 0.0;
    target = 0.0;
    step = 0.0;
    // steps == counter == 1 means no ramp is running, so `isRamping` is false.
    steps = 1;
    counter = 1;
    requested.store(0.0);
    jumpRequested.store(false);
    sequence.store(0);
    applied = 0;
}

void SendRamp::beginBlock(std::uint32_t rampSteps) noexcept
{
    const std::uint64_t seen = sequence.load(std::memory_order_acquire);
    if (seen == applied)
        return;
    applied = seen;
    const double wanted = requested.load(std::memory_order_relaxed);
    const bool jump = jumpRequested.exchange(false, std::memory_order_relaxed);
    target = wanted;
    // A jump also happens when the ramp would be under two frames or the distance is negligible.
    if (jump || rampSteps < 2 || std::abs(wanted - current) <= epsilon)
    {
        current = wanted;
        step = 0.0;
        steps = 1;
        counter = 1;
        return;
    }
    steps = rampSteps;
    // For example, from 0 to 0.5 over 4 steps gives step 0.125; `counter` 0 starts the ramp.
    step = (wanted - current) / static_cast<double>(rampSteps);
    counter = 0;
}

double SendRamp::nextLevel() noexcept
{
    if (counter < steps)
    {
        ++counter;
        current += step;
        // Snapping to `target` on the last step removes the rounding that repeated additions of
        // `step` accumulate.
        if (counter >= steps || std::abs(target - current) <= epsilon)
        {
            current = target;
            counter = steps;
        }
    }
    return current;
}

void SendRamp::advance(std::uint32_t frames) noexcept
{
    if (counter >= steps || frames == 0)
        return;
    // `taken` is capped at the frames left in the ramp. With steps 4, counter 1 and 10 frames, it
    // takes 3, reaches counter 4, and the level snaps to the target.
    const std::uint32_t taken = std::min(frames, steps - counter);
    counter += taken;
    current += step * static_cast<double>(taken);
    if (counter >= steps || std::abs(target - current) <= epsilon)
    {
        current = target;
        counter = steps;
    }
}

} // namespace vesk
