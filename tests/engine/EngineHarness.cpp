/*
 * Drives a LoopEngine in tests. The constructor initializes the engine and sizes the scratch
 * buffers, and addLoop creates loops whose sample storage the harness keeps in loops. run() splits
 * a span at the frames of timed actions, and processSpan feeds the engine in blocks. Each block's
 * output is appended to outLeft and outRight, and its drained events are appended to events. The
 * free functions at the end measure those recorded outputs.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vesk::test
{

EngineHarness::EngineHarness(double rate, std::uint32_t block, std::uint32_t maxVoices)
    : sampleRate(rate), blockFrames(block)
{
    EngineConfig config;
    config.sampleRate = rate;
    config.maxVoices = maxVoices;
    config.maxBlockFrames = block;
    EXPECT_EQ(engine.initialize(config), EngineStatus::ok);
    // Silent input by default, so processSpan always has a callable for each channel.
    setInput([](std::uint64_t) { return 0.0; });
    scratchInL.resize(block);
    scratchInR.resize(block);
    scratchOutL.resize(block);
    scratchOutR.resize(block);
    // Leaves room for EventRing::capacity events in each drainEvents call.
    drained.resize(EventRing::capacity);
}

VoiceHandle EngineHarness::addLoop(double capacitySeconds, double startSeconds,
                                   double lengthSeconds, double fadeSeconds)
{
    LoopStorage storage;
    // Rounds to the nearest frame, for example 2.0 s at 48000 Hz gives 96000 frames.
    const auto capacity = static_cast<std::size_t>(std::llround(capacitySeconds * sampleRate));
    storage.left.assign(capacity, 0.0);
    storage.right.assign(capacity, 0.0);
    LoopCreateSpec spec;
    spec.bufferLeft = storage.left.data();
    spec.bufferRight = storage.right.data();
    spec.capacityFrames = static_cast<std::uint32_t>(capacity);
    spec.startSeconds = startSeconds;
    spec.lengthSeconds = lengthSeconds;
    spec.fadeSeconds = fadeSeconds;
    const EngineResult<VoiceHandle> created = engine.createLoop(spec);
    // If creation fails, the failure is recorded but the storage is still kept under the returned
    // value.
    EXPECT_EQ(created.status, EngineStatus::ok);
    loops.emplace_back(created.value, std::move(storage));
    return created.value;
}

LoopStorage& EngineHarness::storage(VoiceHandle handle)
{
    for (auto& [h, s] : loops)
    {
        if (h == handle)
            return s;
    }
    // Records the failure and hands back the first loop's storage so the test can carry on.
    ADD_FAILURE() << "no storage for handle " << handle;
    return loops.front().second;
}

void EngineHarness::setInput(std::function<double(std::uint64_t)> left,
                             std::function<double(std::uint64_t)> right)
{
    inputLeft = std::move(left);
    inputRight = std::move(right);
}

void EngineHarness::setInput(std::function<double(std::uint64_t)> both)
{
    // The left channel gets a copy because the same callable is then moved into the right.
    inputLeft = both;
    inputRight = std::move(both);
}

void EngineHarness::processSpan(std::uint64_t frames)
{
    while (frames > 0)
    {
        // Splits the span into blocks of at most blockFrames, for example 1100 frames with
        // 512-frame blocks gives 512, 512 and 76.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, blockFrames));
        // The input callables receive absolute sample-clock frames, so the input continues without
        // a jump across calls to run.
        const std::uint64_t start = engine.getSampleClock();
        for (std::uint32_t i = 0; i < n; ++i)
        {
            scratchInL[i] = inputLeft(start + i);
            scratchInR[i] = inputRight(start + i);
        }
        EngineBlock block{scratchInL.data(), scratchInR.data(), scratchOutL.data(),
                          scratchOutR.data(), n};
        // Being an ASSERT inside a void function, a failure returns from processSpan at once.
        ASSERT_EQ(engine.process(block), EngineStatus::ok) << "block at frame " << start;
        outLeft.insert(outLeft.end(), scratchOutL.begin(), scratchOutL.begin() + n);
        outRight.insert(outRight.end(), scratchOutR.begin(), scratchOutR.begin() + n);
        const EngineResult<std::uint32_t> count =
            engine.drainEvents(drained.data(), static_cast<std::uint32_t>(drained.size()));
        ASSERT_EQ(count.status, EngineStatus::ok);
        for (std::uint32_t i = 0; i < count.value; ++i)
        {
            events.push_back({static_cast<EngineEventKind>(drained[i].kind), drained[i].voiceSlot,
                              drained[i].blockOffset, drained[i].time});
        }
        frames -= n;
    }
}

// The stable sort keeps actions on the same frame in their given order. Actions at or after the
// end are skipped, and actions whose frame has already passed run at once. For example, at clock
// 0, run(1000, {{300, a}}) processes 300 frames, calls a, then processes 700 frames.
void EngineHarness::run(std::uint64_t frames, std::vector<TimedEvent> timed)
{
    std::stable_sort(timed.begin(), timed.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    const std::uint64_t end = engine.getSampleClock() + frames;
    for (TimedEvent& event : timed)
    {
        if (event.frame >= end)
            break;
        const std::uint64_t now = engine.getSampleClock();
        if (event.frame > now)
            processSpan(event.frame - now);
        event.action(engine);
    }
    // Finishes the span after the last action, which also covers the case where there are no
    // actions at all.
    processSpan(end - engine.getSampleClock());
}

std::vector<CapturedEvent> eventsOfKind(const std::vector<CapturedEvent>& events,
                                        EngineEventKind kind)
{
    std::vector<CapturedEvent> result;
    for (const CapturedEvent& e : events)
    {
        if (e.kind == kind)
            result.push_back(e);
    }
    return result;
}

double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double largest = 0.0;
    // Starting at index 1 or later keeps x[i - 1] in range, and the bound on x.size() stops the
    // loop at the end of the data.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < x.size(); ++i)
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    return largest;
}

double rms(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += x[i] * x[i];
    // An empty range gives 0 rather than dividing by zero.
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

double zeroCrossingFrequency(const std::vector<double>& x, std::size_t from, std::size_t to,
                             double sampleRate)
{
    double first = 0.0;
    double last = 0.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
        {
            // Linear interpolation of the crossing between the two frames.
            const double exact = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (crossings == 0)
                first = exact;
            last = exact;
            ++crossings;
        }
    }
    // At least two rising crossings are needed to make one period. For example, 3 crossings
    // spanning 480 frames at 48000 Hz give 2 / 0.01 s = 200 Hz.
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) / ((last - first) / sampleRate);
}

} // namespace vesk::test
