// EngineHarness: a headless engine at a given rate and block size that plays
// a list of timed events into it, feeds it a generated input and keeps the
// whole output and every drained event. Blocks are split at event frames, as
// the processor splits them at MIDI events, so events land on exact frames.
#pragma once

#include "LoopEngine.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace vesk::test
{

/// One timed action on the engine, run before the frame `frame` is processed.
struct TimedEvent
{
    std::uint64_t frame = 0;
    std::function<void(LoopEngine&)> action;
};

/// A drained event with the absolute frame it belongs to.
struct CapturedEvent
{
    EngineEventKind kind = EngineEventKind::wrap;
    std::uint32_t voiceSlot = 0;
    std::uint64_t blockOffset = 0;
    std::uint64_t time = 0;
};

/// A loop's buffers, owned by the harness.
struct LoopStorage
{
    std::vector<double> left;
    std::vector<double> right;
};

class EngineHarness
{
public:
    /// Initialises an engine; the input is silence until setInput.
    explicit EngineHarness(double sampleRate = 48000.0, std::uint32_t blockFrames = 1024,
                           std::uint32_t maxVoices = 16);

    /// Creates a loop with a zeroed buffer of `capacitySeconds` and the
    /// window [startSeconds, startSeconds + lengthSeconds). Fails the test
    /// when the engine refuses.
    VoiceHandle addLoop(double capacitySeconds, double startSeconds, double lengthSeconds,
                        double fadeSeconds = 0.01);

    /// The buffers of a loop made by addLoop.
    LoopStorage& storage(VoiceHandle handle);

    /// The input as a function of the absolute frame: left and right.
    void setInput(std::function<double(std::uint64_t)> left,
                  std::function<double(std::uint64_t)> right);
    /// The same signal on both channels.
    void setInput(std::function<double(std::uint64_t)> both);

    /// Processes `frames` frames from the current clock, running each event
    /// whose frame falls before the end of the run at its frame. Output and
    /// events are appended. Fails the test when `process` does not return ok.
    void run(std::uint64_t frames, std::vector<TimedEvent> events = {});

    LoopEngine engine;
    std::vector<double> outLeft; ///< every output frame since construction
    std::vector<double> outRight;
    std::vector<CapturedEvent> events;
    double sampleRate;
    std::uint32_t blockFrames;

private:
    void processSpan(std::uint64_t frames);

    std::deque<std::pair<VoiceHandle, LoopStorage>> loops;
    std::function<double(std::uint64_t)> inputLeft;
    std::function<double(std::uint64_t)> inputRight;
    std::vector<double> scratchInL, scratchInR, scratchOutL, scratchOutR;
    std::vector<EngineEvent> drained;
};

/// Events of one kind (and slot) in capture order.
std::vector<CapturedEvent> eventsOfKind(const std::vector<CapturedEvent>& events,
                                        EngineEventKind kind);

/// The largest |x[i] - x[i - 1]| for i in [from, to).
double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to);

/// Root mean square of x over [from, to).
double rms(const std::vector<double>& x, std::size_t from, std::size_t to);

/// Frequency of x over [from, to) from its rising zero crossings, in Hz (0
/// with fewer than two crossings).
double zeroCrossingFrequency(const std::vector<double>& x, std::size_t from, std::size_t to,
                             double sampleRate);

} // namespace vesk::test
