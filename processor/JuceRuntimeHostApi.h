// JuceRuntimeHostApi: the live-coding runtime's host API over the plug-in's
// own loops. Scripts name loops by small ids of their own; this maps them to
// the processor's loops, keeps a mirror of the values scripts set (several
// cannot be read back from the engine), and makes every change on the
// message thread exactly as an editor action would.
//
// Threads: every operation may be called from any thread. Work runs on the
// message thread: a call from another thread (the runtime's worker) is
// handed over and the caller blocks until it ran, or until
// cancelPendingCalls() releases it (the runtime does that when it stops, so
// a message thread that is busy stopping the runtime never waits on a
// worker that waits on it). On the message thread, or when no message
// manager exists, the work runs directly.
#pragma once

#include "RuntimeHostApi.h"
#include "VoiceHandle.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk
{

class VeskProcessor;

class JuceRuntimeHostApi final : public RuntimeHostApi
{
public:
    /// The runtime's tempo before any setBpm, beats per minute.
    static constexpr double defaultBpm = 120.0;
    /// Error of a call that could not be posted to the message thread.
    static constexpr const char* messageThreadUnavailable = "message thread unavailable";

    /// Ids start at 1, tempo 120, every mirrored engine value 0. The
    /// processor must outlive this object. Any thread.
    explicit JuceRuntimeHostApi(VeskProcessor& processor);
    /// Releases any call still waiting (there is none while the runtime that
    /// owns this object is stopped). Any thread but one inside a call.
    ~JuceRuntimeHostApi() override;

    /// Adds an empty loop (the editor's "new loop") and applies the options
    /// in order: length, record fade, keep gain and its time, write gain and
    /// its time, volume, pan. The first refused value ends the call with its
    /// status name; the loop and the values before stay.
    HostValue<int> create(const LoopCreateOptions& options) override;
    /// Deletes the loop as the editor does ("delete_loop_failed" if refused).
    HostResult destroy(int loopId) override;
    /// Erases the loop's recorded audio.
    HostResult clear(int loopId) override;
    /// Ids of the processor's current loops, ascending; loops made elsewhere
    /// get new ids, deleted ones drop out.
    HostValue<std::vector<int>> list() override;
    /// The present values, in create's order; db is clamped to -160..+12
    /// (NaN 0) and -160 silences.
    HostResult setLoop(int loopId, const LoopPropsPatch& patch) override;
    /// Transport, position and lengths from the engine; the rest from the
    /// mirror of what scripts set.
    HostValue<RuntimeLoopState> getLoop(int loopId) override;
    /// true: play and record now; false: stop recording
    /// ("record_command_failed" if refused).
    HostResult record(int loopId, bool on) override;
    HostResult play(int loopId, bool on) override;
    HostResult jump(int loopId, double seconds) override;
    HostResult jumpNormalized(int loopId, double position) override;
    /// The runtime's own tempo: neither the host's nor the quantise bpm.
    HostValue<double> setBpm(double bpm) override;
    HostValue<double> getBpm() override;
    /// The present values in the order of EnginePropsPatch's fields.
    HostResult setEngine(const EnginePropsPatch& patch) override;
    /// The mirror and the tempo, with in/dry/wet read from the engine.
    HostValue<RuntimeEngineState> getEngine() override;
    /// The id of the loop whose loop number (the window's and the grid's)
    /// is `number`.
    HostValue<int> loopIdOfNumber(int number) override;
    HostValue<int> loopIdOfNumberHere(int number);

    /// Releases every call waiting for the message thread (it returns
    /// HostErrors::runtimeStopping) and makes every later call fail the
    /// same way. Work already running on the message thread finishes first.
    /// Any thread; never blocks on the message thread.
    void cancelPendingCalls() noexcept override;

    /// Waits until at least `count` calls wait for the message thread, or the
    /// timeout passes; true when they do. For tests that stop the runtime
    /// during a hand-off. Any thread.
    bool waitForPendingCalls(std::size_t count, std::chrono::milliseconds timeout);

private:
    /// What scripts set and the engine cannot report back.
    struct LoopMirror
    {
        /// The values a script set on this loop. Only these are written
        /// back to the loop's settings: the defaults above them (0 dB,
        /// centre, no fade) are not the loop's values for a loop the editor
        /// made, and writing them would change its sound.
        LoopPropsPatch scriptSet;
        /// The engine's sample clock when a script last set values: until
        /// the engine has run past it, a read-back shows the values set.
        std::uint64_t setAtClock = 0;
        double seconds = 0.0;
        double allocSeconds = 0.0;
        double fade = 0.0;
        double pre = 1.0;
        double preSlew = 0.0;
        double rec = 1.0;
        double recSlew = 0.0;
        double db = 0.0;
        double dbSlew = 0.0;
        double pan = 0.0;
        double panSlew = 0.0;
    };

    struct PendingCall;
    struct CallGate;

    /// Runs work on the message thread (see the class comment) and returns
    /// its result, or a failure when the hand-off was cancelled.
    template <typename Result, typename Work> Result onMessageThread(Work&& work);
    /// On the message thread: finds the loop, then runs call(engine, voice)
    /// and turns the engine's status into the runtime's result.
    template <typename EngineCall> HostResult onLoopEngine(int loopId, EngineCall&& call);

    // The operations themselves; message thread.
    HostValue<int> createHere(const LoopCreateOptions& options);
    HostResult destroyHere(int loopId);
    HostResult setLoopHere(int loopId, const LoopPropsPatch& patch);
    HostValue<RuntimeLoopState> getLoopHere(int loopId);
    HostResult recordHere(int loopId, bool on);
    HostResult setEngineHere(const EnginePropsPatch& patch);
    HostValue<RuntimeEngineState> getEngineHere();

    /// Gives new loops ids and forgets deleted ones.
    void syncIds();
    /// The loop's voice; "invalid loop_id" or "engine_unavailable" otherwise.
    HostValue<VoiceHandle> lookUp(int loopId);
    /// Applies the present values to the loop's voice in order, mirroring
    /// each; the first failure's status name.
    HostResult applyLoopValues(VoiceHandle voice, LoopMirror& mirror, const LoopPropsPatch& patch);
    /// Hands the values of `set` (what a call set) to the processor's record
    /// of the loop's settings as a patch of those fields only, so the editor
    /// and the saved state show them and other surfaces' edits stay.
    void storeLoopSettings(VoiceHandle voice, const LoopPropsPatch& set);
    /// The same for the engine-wide values and the global settings.
    void storeGlobalSettings();

    VeskProcessor& processor;
    int nextLoopId = 1;
    double tempo = defaultBpm;
    RuntimeEngineState engineMirror{};
    /// The engine values scripts set; only these reach the global settings,
    /// for the reason given at LoopMirror::scriptSet.
    EnginePropsPatch engineSet;
    std::uint64_t engineSetAtClock = 0;
    /// Whether values set at `clock` may not have reached the engine's
    /// read-outs yet (a queued command lands at the next block).
    bool stillOnItsWay(std::uint64_t clock) const;
    std::map<VoiceHandle, int> idByVoice;
    std::map<int, VoiceHandle> voiceById;
    std::map<int, LoopMirror> mirrors;
    std::shared_ptr<CallGate> gate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JuceRuntimeHostApi)
};

} // namespace vesk
