#include "HeadPair.h"

#include "CatmullRom.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk
{

namespace
{
// A head never fades slower than this per unit of |rate| (a stopped tape
// would otherwise never finish its fade).
constexpr double minimumFadeRate = 0.000001;
// Heads play at most four times faster than the tape was recorded.
constexpr double maxRate = 4.0;
constexpr double maxFadeSeconds = 10.0;
// A fade this close to its end has arrived: summed steps rarely land on 0 or
// 1 exactly, and a head must not linger an extra frame at a gain of 1e-29.
constexpr double fadeEpsilon = 1e-12;
} // namespace

void HeadPair::initialize(std::uint32_t capacityFrames, std::uint32_t start, std::uint32_t end,
                          double rate, double fade) noexcept
{
    capacity = std::max<std::uint32_t>(1, capacityFrames);
    windowStart = start;
    windowEnd = end;
    sampleRate = rate;
    active = 0;
    for (PlayHead& head : heads)
        head = PlayHead{HeadState::stopped, static_cast<double>(start), 1.0, 0.0, 0.0};
    for (PlayHead& tail : tails)
        tail = PlayHead{};
    soundingTails = 0;
    running = false;
    playEnabled = false;
    parked = false;
    parkPosition = static_cast<double>(start);
    looping = true;
    cutRecord = {};
    setFadeSeconds(fade);
}

void HeadPair::setWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    windowStart = start;
    windowEnd = end;
}

void HeadPair::setFadeSeconds(double seconds) noexcept
{
    fadeSeconds = clampDouble(seconds, 0.0, maxFadeSeconds);
    fadeFrames = std::max(1.0, sampleRate * fadeSeconds);
    tailFrames = std::max(1.0, std::min(fadeFrames, sampleRate * maxTailSeconds));
    updateStep(heads[0]);
    updateStep(heads[1]);
}

void HeadPair::updateStep(PlayHead& head) noexcept
{
    // A head fading out because playback stopped takes the fade time in real
    // time, whatever its speed, so it ends together with a tape-stop glide.
    if (head.state == HeadState::fadeOut && !playEnabled)
        head.fadeStep = 1.0 / fadeFrames;
    else
        head.fadeStep = std::max(std::abs(head.rate), minimumFadeRate) / fadeFrames;
}

void HeadPair::advanceFade(PlayHead& head) noexcept
{
    if (head.state == HeadState::fadeIn)
    {
        head.fadeGain += head.fadeStep;
        if (head.fadeGain >= 1.0 - fadeEpsilon)
        {
            head.fadeGain = 1.0;
            head.state = HeadState::playing;
        }
    }
    else if (head.state == HeadState::fadeOut)
    {
        head.fadeGain -= head.fadeStep;
        if (head.fadeGain <= fadeEpsilon)
        {
            head.fadeGain = 0.0;
            head.state = HeadState::stopped;
        }
    }
}

bool HeadPair::processFrameWithFades(const double* left, const double* right, double& outLeft,
                                     double& outRight) noexcept
{
    bool activeCrossed = false;
    for (int h = 0; h < 2; ++h)
    {
        PlayHead& head = heads[h];
        if (head.state == HeadState::stopped)
            continue;
        const double gain = head.state == HeadState::playing ? 1.0 : headFadeShape(head.fadeGain);
        if (gain > 0.0)
        {
            const CatmullRomTaps taps = catmullRomTaps(capacity, head.position);
            outLeft += gain * readTaps(left, taps);
            outRight += gain * readTaps(right, taps);
        }
        head.position += head.rate;
        const bool forward = head.rate >= 0.0;
        const bool crossed = forward ? head.position >= static_cast<double>(windowEnd)
                                     : head.position < static_cast<double>(windowStart);
        if (h == active)
            activeCrossed = crossed;
        if (crossed && !looping)
        {
            head.position = forward ? windowEnd : windowStart;
            head.state = HeadState::stopped;
            head.fadeGain = 0.0;
            continue;
        }
        advanceFade(head);
    }

    if (soundingTails > 0)
        playTails(left, right, outLeft, outRight);

    bool wrapped = false;
    if (activeCrossed && looping && playEnabled)
    {
        const PlayHead& current = heads[active];
        startCut(current.rate >= 0.0 ? windowStart : windowEnd, current.rate, true);
        wrapped = true;
    }
    settle();
    return wrapped;
}

void HeadPair::playTails(const double* left, const double* right, double& outLeft,
                         double& outRight) noexcept
{
    for (PlayHead& tail : tails)
    {
        if (tail.state == HeadState::stopped)
            continue;
        const double gain = headFadeShape(tail.fadeGain);
        const CatmullRomTaps taps = catmullRomTaps(capacity, tail.position);
        outLeft += gain * readTaps(left, taps);
        outRight += gain * readTaps(right, taps);
        tail.position += tail.rate;
        advanceFade(tail);
        if (tail.state == HeadState::stopped)
            --soundingTails;
    }
}

void HeadPair::retire(const PlayHead& head) noexcept
{
    // A free tail, or else the quietest one: the least that can be cut off.
    PlayHead* slot = &tails[0];
    for (PlayHead& tail : tails)
    {
        if (tail.state == HeadState::stopped)
        {
            slot = &tail;
            break;
        }
        if (tail.fadeGain < slot->fadeGain)
            slot = &tail;
    }
    if (slot->state == HeadState::stopped)
        ++soundingTails;
    *slot = head;
    slot->state = HeadState::fadeOut;
    slot->fadeStep = std::max(head.fadeStep, 1.0 / tailFrames);
}

void HeadPair::startCut(double target, double rate, bool wrap) noexcept
{
    cutRecord.wrap = wrap;
    cutRecord.audible = running;
    cutRecord.target = target;
    cutRecord.oldActive = heads[active];
    cutRecord.oldInactive = heads[1 - active];

    PlayHead& old = heads[active];
    PlayHead& fresh = heads[1 - active];
    // The old head fades out from the gain it has: a head cut while still
    // fading in must not jump up to full gain first.
    if (old.state != HeadState::stopped)
        old.state = HeadState::fadeOut;
    // The head taken for the new place may still be fading out from the last
    // cut: a tail head finishes that fade.
    if (fresh.state != HeadState::stopped && fresh.fadeGain > fadeEpsilon)
        retire(fresh);
    fresh.state = HeadState::fadeIn;
    fresh.fadeGain = 0.0;
    fresh.position = target;
    fresh.rate = rate;
    active = 1 - active;
    updateStep(heads[0]);
    updateStep(heads[1]);

    cutRecord.newActive = heads[active];
    cutRecord.newInactive = heads[1 - active];
}

void HeadPair::cut(double target, double rate) noexcept
{
    const double r = clampDouble(rate, -maxRate, maxRate);
    const double t = positiveModulo(target, static_cast<double>(capacity));
    if (running && playEnabled)
    {
        startCut(t, r, false);
        return;
    }
    cutRecord.wrap = false;
    cutRecord.audible = running;
    cutRecord.target = t;
    cutRecord.oldActive = heads[active];
    cutRecord.oldInactive = heads[1 - active];
    if (running)
    {
        // Stopping: let the heads finish their fade-out and resume at the
        // target. Starting a fade-in here would play on though stopped.
        parked = true;
        parkPosition = t;
    }
    else
    {
        PlayHead& head = heads[active];
        head = PlayHead{HeadState::stopped, t, r, 0.0, 0.0};
        heads[1 - active] = head;
        updateStep(heads[0]);
        updateStep(heads[1]);
    }
    cutRecord.newActive = heads[active];
    cutRecord.newInactive = heads[1 - active];
}

void HeadPair::setPlayEnabled(bool on) noexcept
{
    const bool was = playEnabled;
    playEnabled = on;
    if (on)
    {
        parked = false;
        PlayHead& head = heads[active];
        if (running && head.state != HeadState::stopped)
        {
            // Only the active head turns back; a head already fading out from
            // an earlier cut keeps fading, or both would end up playing.
            if (head.state == HeadState::fadeOut)
                head.state = HeadState::fadeIn;
        }
        else
        {
            head.state = HeadState::fadeIn;
            if (head.fadeGain <= 0.0)
                head.fadeGain = 0.0;
            heads[1 - active] = PlayHead{HeadState::stopped, head.position, head.rate, 0.0, 0.0};
            running = true;
        }
    }
    else
    {
        if (was)
        {
            parked = true;
            parkPosition = heads[active].position;
        }
        for (PlayHead& head : heads)
        {
            // Fading out from the present gain keeps a head that was still
            // fading in from jumping to full level.
            if (head.state == HeadState::playing || head.state == HeadState::fadeIn)
                head.state = HeadState::fadeOut;
        }
        if (heads[0].state == HeadState::stopped && heads[1].state == HeadState::stopped)
        {
            running = false;
            if (parked)
                park();
        }
    }
    updateStep(heads[0]);
    updateStep(heads[1]);
}

void HeadPair::settle() noexcept
{
    if (heads[active].state == HeadState::stopped && heads[1 - active].state != HeadState::stopped)
        active = 1 - active;
    PlayHead& other = heads[1 - active];
    if (other.state == HeadState::stopped)
        other.fadeGain = 0.0;
    if (!playEnabled && heads[0].state == HeadState::stopped &&
        heads[1].state == HeadState::stopped)
    {
        running = false;
        if (parked)
            park();
    }
}

void HeadPair::park() noexcept
{
    PlayHead& head = heads[active];
    head.position = positiveModulo(parkPosition, static_cast<double>(capacity));
    head.state = HeadState::stopped;
    head.fadeGain = 0.0;
    heads[1 - active] = PlayHead{HeadState::stopped, head.position, head.rate, 0.0, 0.0};
    updateStep(heads[0]);
    updateStep(heads[1]);
    parked = false;
}

double HeadPair::publishedPosition() const noexcept
{
    return parked ? parkPosition : heads[active].position;
}

} // namespace vesk
