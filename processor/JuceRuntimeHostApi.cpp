/*
 * Exposes loop and engine operations to a runtime by running each one on the JUCE message thread.
 * onMessageThread either runs the work in place or posts a PendingCall and blocks until it
 * finishes or is cancelled. CallGate tracks posted and direct calls, so cancelPendingCalls can
 * refuse new ones and release the waiters. The work gives the processor's loops runtime ids,
 * resynced from its loop list on each call, and mirrors the values a script set together with the
 * sample clock at which it set them. Getters report what the engine plays, unless a script value
 * is still within two blocks of landing.
 */
#include "JuceRuntimeHostApi.h"

#include "TransportAction.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vesk
{
namespace
{

/// The loop volume range of the settings (dB); at or below the silence
/// threshold the engine gets -infinity, as the editor shows "-inf dB".
constexpr double minVolumeDb = -160.0;
constexpr double maxVolumeDb = 12.0;
// Just above minVolumeDb, so a clamped -infinity counts as silent.
constexpr double silenceThresholdDb = -159.999999999;

// A handed-off call keeps this result if its work throws and so never assigns one.
constexpr const char* hostCallFailed = "host call failed";

// The failure message is the engine status's name.
HostResult statusFailure(EngineStatus status)
{
    return HostResult::failure(std::string(engineStatusName(status)));
}

/// The mirrored volume: clamped, NaN 0 (-infinity clamps to -160).
double clampVolumeDb(double db)
{
    // +infinity clamps to 12, and so does 20; -200 becomes -160.
    if (std::isnan(db))
        return 0.0;
    return std::clamp(db, minVolumeDb, maxVolumeDb);
}

/// What the engine gets for a mirrored volume.
double engineVolumeDb(double mirroredDb)
{
    // Example: -160 (any clamped floor) becomes -infinity, while -159.9 passes through unchanged.
    return mirroredDb <= silenceThresholdDb ? -std::numeric_limits<double>::infinity() : mirroredDb;
}

using EngineSetter = EngineStatus (LoopEngine::*)(double) noexcept;

// One table row: the patch member a value comes from, the state member that mirrors it, and the
// engine setter that takes it.
struct EngineField
{
    std::optional<double> EnginePropsPatch::*patch;
    double RuntimeEngineState::*state;
    EngineSetter setter;
};

// In the order the values are applied.
constexpr EngineField engineFields[] = {
    {&EnginePropsPatch::inDb, &RuntimeEngineState::inDb, &LoopEngine::setInputGainDb},
    {&EnginePropsPatch::dryDb, &RuntimeEngineState::dryDb, &LoopEngine::setDryGainDb},
    {&EnginePropsPatch::wetDb, &RuntimeEngineState::wetDb, &LoopEngine::setWetGainDb},
    {&EnginePropsPatch::inDbSlew, &RuntimeEngineState::inDbSlew, &LoopEngine::setInputGainTime},
    {&EnginePropsPatch::dryDbSlew, &RuntimeEngineState::dryDbSlew, &LoopEngine::setDryGainTime},
    {&EnginePropsPatch::wetDbSlew, &RuntimeEngineState::wetDbSlew, &LoopEngine::setWetGainTime},
    {&EnginePropsPatch::rvPredelay, &RuntimeEngineState::rvPredelay,
     &LoopEngine::setReverbPredelayMs},
    {&EnginePropsPatch::rvPredelaySlew, &RuntimeEngineState::rvPredelaySlew,
     &LoopEngine::setReverbPredelayTime},
    {&EnginePropsPatch::rvIn, &RuntimeEngineState::rvIn, &LoopEngine::setReverbInputAmount},
    {&EnginePropsPatch::rvInSlew, &RuntimeEngineState::rvInSlew,
     &LoopEngine::setReverbInputAmountTime},
    {&EnginePropsPatch::rvLpf, &RuntimeEngineState::rvLpf, &LoopEngine::setReverbInputLowpassHz},
    {&EnginePropsPatch::rvLpfSlew, &RuntimeEngineState::rvLpfSlew,
     &LoopEngine::setReverbInputLowpassTime},
    {&EnginePropsPatch::rvHpf, &RuntimeEngineState::rvHpf, &LoopEngine::setReverbInputHighpassHz},
    {&EnginePropsPatch::rvHpfSlew, &RuntimeEngineState::rvHpfSlew,
     &LoopEngine::setReverbInputHighpassTime},
    {&EnginePropsPatch::rvDamp, &RuntimeEngineState::rvDamp, &LoopEngine::setReverbDampingHz},
    {&EnginePropsPatch::rvDampSlew, &RuntimeEngineState::rvDampSlew,
     &LoopEngine::setReverbDampingTime},
    {&EnginePropsPatch::rvModFreq, &RuntimeEngineState::rvModFreq,
     &LoopEngine::setReverbModFrequencyHz},
    {&EnginePropsPatch::rvModFreqSlew, &RuntimeEngineState::rvModFreqSlew,
     &LoopEngine::setReverbModFrequencyTime},
    {&EnginePropsPatch::rvModDepth, &RuntimeEngineState::rvModDepth,
     &LoopEngine::setReverbModDepthMs},
    {&EnginePropsPatch::rvModDepthSlew, &RuntimeEngineState::rvModDepthSlew,
     &LoopEngine::setReverbModDepthTime},
};

// Leaves target untouched when the optional is empty, so published values the script never set
// survive.
template <typename Field> void copyIfSet(Field& target, const std::optional<double>& value)
{
    if (value)
        target = *value;
}

} // namespace

// The hand-off --------------------------------------------------------------

/// One call handed to the message thread. The worker waits on it; the
/// posted message runs it unless it was cancelled first. Shared, so a
/// message that runs after the API is gone finds a cancelled call and
/// touches nothing else.
struct JuceRuntimeHostApi::PendingCall
{
    // A call only ever leaves waiting, and only under its mutex: run moves it to running, or a
    // cancel moves it to cancelled. Once it is running, a cancel leaves it alone, so the work
    // completes and the caller sees finished.
    enum class State
    {
        waiting,
        running,
        finished,
        cancelled
    };

    /// Message thread: runs the work unless the call was cancelled.
    void run()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Claiming running under the lock makes the run and a cancel exclusive.
            if (state != State::waiting)
                return;
            state = State::running;
        }
        try
        {
            work();
        }
        catch (...)
        {
            // The caller's result stays "host call failed".
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            state = State::finished;
        }
        // Wakes the caller in onMessageThread, which waits for finished or cancelled.
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::waiting;
    // Holds the caller's result and work by reference. It runs only from waiting, which is while
    // the caller is still blocked on this call.
    std::function<void()> work;
};

/// The calls waiting for the message thread, and whether the runtime has
/// cancelled them. Lock order: the gate, then a call.
struct JuceRuntimeHostApi::CallGate
{
    std::mutex mutex;
    std::condition_variable changed;
    // Set only by cancelPendingCalls and never cleared, so every later call gets runtimeStopping.
    bool cancelled = false;
    // Posted calls whose callers have not yet collected them; waitForPendingCalls counts these.
    std::vector<std::shared_ptr<PendingCall>> waiting;
    /// Threads running a call directly (no message manager): a cancel waits
    /// for those of other threads, so none is still inside the processor
    /// when it returns.
    std::vector<std::thread::id> direct;
};

JuceRuntimeHostApi::JuceRuntimeHostApi(VeskProcessor& owner)
    : processor(owner), gate(std::make_shared<CallGate>())
{
}

JuceRuntimeHostApi::~JuceRuntimeHostApi()
{
    // Cancelling releases any worker blocked on a posted call and waits out direct callers on
    // other threads before the members go away.
    cancelPendingCalls();
}

void JuceRuntimeHostApi::cancelPendingCalls() noexcept
{
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->cancelled = true;
        const std::thread::id self = std::this_thread::get_id();
        // The predicate excludes this thread, so a cancel issued from inside a direct call does
        // not wait for itself.
        gate->changed.wait(lock, [this, self] {
            return std::all_of(gate->direct.begin(), gate->direct.end(),
                               [self](std::thread::id caller) { return caller == self; });
        });
        // Only calls that have not started are cancelled; a running call is left to finish, and
        // its caller keeps waiting for it.
        for (const std::shared_ptr<PendingCall>& call : gate->waiting)
        {
            {
                const std::lock_guard<std::mutex> callLock(call->mutex);
                if (call->state == PendingCall::State::waiting)
                    call->state = PendingCall::State::cancelled;
            }
            call->changed.notify_all();
        }
    }
    // Wakes direct callers' waits and waitForPendingCalls after the state change.
    gate->changed.notify_all();
}

// True once at least count calls are posted and waiting, false after the timeout; changed is
// notified whenever that list grows or shrinks.
bool JuceRuntimeHostApi::waitForPendingCalls(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(gate->mutex);
    return gate->changed.wait_for(lock, timeout,
                                  [this, count] { return gate->waiting.size() >= count; });
}

template <typename Result, typename Work> Result JuceRuntimeHostApi::onMessageThread(Work&& work)
{
    {
        // A quick refusal before looking up the message manager. Each path checks again under the
        // lock where it registers, since a cancel can land in between.
        const std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->cancelled)
            return Result::failure(HostErrors::runtimeStopping);
    }
    juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    // With no manager, or already on the message thread (where posting and waiting would block the
    // thread on itself), the work runs here.
    if (messages == nullptr || messages->isThisTheMessageThread())
    {
        // The check and the call are one step for a cancel: it either comes
        // first (the call is refused) or waits for the call to end.
        {
            const std::lock_guard<std::mutex> lock(gate->mutex);
            if (gate->cancelled)
                return Result::failure(HostErrors::runtimeStopping);
            // While this entry exists, a cancel from another thread waits until leave removes it.
            gate->direct.push_back(std::this_thread::get_id());
        }
        const auto leave = [this]
        {
            {
                const std::lock_guard<std::mutex> lock(gate->mutex);
                auto& direct = gate->direct;
                // Removes one entry for this thread, the one pushed above.
                direct.erase(std::find(direct.begin(), direct.end(), std::this_thread::get_id()));
            }
            gate->changed.notify_all();
        };
        try
        {
            Result result = work();
            leave();
            return result;
        }
        catch (...)
        {
            leave();
            // Unregistered first, then the exception reaches the caller.
            throw;
        }
    }

    // Stays the failure unless the posted work runs and assigns it.
    Result result = Result::failure(hostCallFailed);
    auto call = std::make_shared<PendingCall>();
    call->work = [&result, &work] { result = work(); };
    {
        const std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->cancelled)
            return Result::failure(HostErrors::runtimeStopping);
        // The check and the push share one lock, so a cancel either refuses this call or finds it
        // in waiting and marks it.
        gate->waiting.push_back(call);
    }
    gate->changed.notify_all();

    bool cancelled = false;
    // When posting fails, the call is never run and the caller gets messageThreadUnavailable.
    if (!juce::MessageManager::callAsync([call] { call->run(); }))
    {
        result = Result::failure(messageThreadUnavailable);
    }
    else
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        // No timeout: only run finishing or a cancel ends this wait.
        call->changed.wait(lock,
                           [&call]
                           {
                               return call->state == PendingCall::State::finished ||
                                      call->state == PendingCall::State::cancelled;
                           });
        cancelled = call->state == PendingCall::State::cancelled;
    }
    {
        const std::lock_guard<std::mutex> lock(gate->mutex);
        auto& waiting = gate->waiting;
        // Removed in every case, so waiting holds only calls whose callers are still blocked.
        waiting.erase(std::remove(waiting.begin(), waiting.end(), call), waiting.end());
    }
    gate->changed.notify_all();
    // A cancelled call never ran its work, so runtimeStopping replaces the untouched default
    // result.
    if (cancelled)
        return Result::failure(HostErrors::runtimeStopping);
    return result;
}

// The shared path for single engine calls on one loop. It resyncs ids and resolves the id to a
// voice, failing on an unknown id or an engine that isn't ready. It then runs the call and maps a
// non-ok status to its name.
template <typename EngineCall>
HostResult JuceRuntimeHostApi::onLoopEngine(int loopId, EngineCall&& call)
{
    return onMessageThread<HostResult>(
        [&]
        {
            syncIds();
            const HostValue<VoiceHandle> voice = lookUp(loopId);
            if (!voice.ok)
                return HostResult(voice);
            const EngineStatus status = call(processor.getEngine(), voice.value);
            return status == EngineStatus::ok ? HostResult::success() : statusFailure(status);
        });
}

// Public operations: hand-off only ------------------------------------------

HostValue<int> JuceRuntimeHostApi::create(const LoopCreateOptions& options)
{
    return onMessageThread<HostValue<int>>([&] { return createHere(options); });
}

HostResult JuceRuntimeHostApi::destroy(int loopId)
{
    return onMessageThread<HostResult>([&] { return destroyHere(loopId); });
}

HostResult JuceRuntimeHostApi::clear(int loopId)
{
    return onLoopEngine(loopId, [](LoopEngine& engine, VoiceHandle voice)
                        { return engine.clearLoop(voice); });
}

HostValue<std::vector<int>> JuceRuntimeHostApi::list()
{
    return onMessageThread<HostValue<std::vector<int>>>(
        [&]
        {
            syncIds();
            std::vector<int> ids;
            ids.reserve(voiceById.size());
            for (const auto& entry : voiceById)
                ids.push_back(entry.first);
            return HostValue<std::vector<int>>::success(std::move(ids));
        });
}

HostResult JuceRuntimeHostApi::setLoop(int loopId, const LoopPropsPatch& patch)
{
    return onMessageThread<HostResult>([&] { return setLoopHere(loopId, patch); });
}

HostValue<RuntimeLoopState> JuceRuntimeHostApi::getLoop(int loopId)
{
    return onMessageThread<HostValue<RuntimeLoopState>>([&] { return getLoopHere(loopId); });
}

HostResult JuceRuntimeHostApi::record(int loopId, bool on)
{
    return onMessageThread<HostResult>([&] { return recordHere(loopId, on); });
}

HostResult JuceRuntimeHostApi::play(int loopId, bool on)
{
    // The runtime's on and off map to play and stop, not the toggle the grid uses.
    const TransportAction action = on ? TransportAction::play : TransportAction::stop;
    return onLoopEngine(loopId, [action](LoopEngine& engine, VoiceHandle voice)
                        { return engine.transport(voice, static_cast<int>(action)); });
}

HostResult JuceRuntimeHostApi::jump(int loopId, double seconds)
{
    return onLoopEngine(loopId, [seconds](LoopEngine& engine, VoiceHandle voice)
                        { return engine.jumpToSeconds(voice, seconds); });
}

HostResult JuceRuntimeHostApi::jumpNormalized(int loopId, double position)
{
    return onLoopEngine(loopId, [position](LoopEngine& engine, VoiceHandle voice)
                        { return engine.jumpToFraction(voice, position); });
}

HostValue<double> JuceRuntimeHostApi::setBpm(double bpm)
{
    return onMessageThread<HostValue<double>>(
        [&]
        {
            // Written as !(bpm > 0) so NaN is refused too.
            if (!(bpm > 0.0))
                return HostValue<double>::failure(HostErrors::bpmMustBePositive);
            // In this file the tempo is only stored here and returned by getBpm and getEngine.
            tempo = bpm;
            return HostValue<double>::success(tempo);
        });
}

HostValue<double> JuceRuntimeHostApi::getBpm()
{
    return onMessageThread<HostValue<double>>([&] { return HostValue<double>::success(tempo); });
}

HostResult JuceRuntimeHostApi::setEngine(const EnginePropsPatch& patch)
{
    return onMessageThread<HostResult>([&] { return setEngineHere(patch); });
}

HostValue<RuntimeEngineState> JuceRuntimeHostApi::getEngine()
{
    return onMessageThread<HostValue<RuntimeEngineState>>([&] { return getEngineHere(); });
}

// Message-thread work ---------------------------------------------------------

void JuceRuntimeHostApi::syncIds()
{
    // Each listed voice keeps its id. A voice seen for the first time takes the next id and a
    // mirror seeded with the engine's window length and allocation, when the engine reports the
    // voice.
    const LoopList& loops = processor.getLoops();
    const LoopEngine& engine = processor.getEngine();
    std::vector<VoiceHandle> current;
    current.reserve(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle voice = loops[i].voice;
        current.push_back(voice);
        if (idByVoice.count(voice) != 0)
            continue;
        // Ids only count up: if ids up to 2 were handed out and loop 1 is deleted, the next new
        // loop gets 3.
        const int id = nextLoopId++;
        idByVoice.emplace(voice, id);
        voiceById.emplace(id, voice);
        LoopMirror mirror;
        const VoiceStatus status = engine.getVoiceStatus(voice);
        if (status.status == EngineStatus::ok)
        {
            mirror.seconds = status.windowLengthSeconds;
            mirror.allocSeconds = status.allocatedSeconds;
        }
        mirrors.insert_or_assign(id, mirror);
    }

    // Ids whose voice is no longer listed are dropped together with their mirror.
    for (auto it = voiceById.begin(); it != voiceById.end();)
    {
        if (std::find(current.begin(), current.end(), it->second) != current.end())
        {
            ++it;
            continue;
        }
        idByVoice.erase(it->second);
        mirrors.erase(it->first);
        it = voiceById.erase(it);
    }
}

// Expects syncIds to have just run. An unknown id is reported before engine readiness is checked.
HostValue<VoiceHandle> JuceRuntimeHostApi::lookUp(int loopId)
{
    const auto found = voiceById.find(loopId);
    if (found == voiceById.end())
        return HostValue<VoiceHandle>::failure(HostErrors::invalidLoopId);
    if (!processor.isEngineReady())
        return HostValue<VoiceHandle>::failure(HostErrors::engineUnavailable);
    return HostValue<VoiceHandle>::success(found->second);
}

HostValue<int> JuceRuntimeHostApi::createHere(const LoopCreateOptions& options)
{
    // The sync before the add gives ids to loops created elsewhere, so the sync after gives an id
    // to the new voice.
    syncIds();
    const LoopOperationResult added = processor.addEmptyLoop();
    if (!added.ok)
        return HostValue<int>::failure(HostErrors::createLoopFailed);
    syncIds();
    const auto found = idByVoice.find(added.voice);
    if (found == idByVoice.end())
        return HostValue<int>::failure(HostErrors::failedToMapLoopId);
    const int id = found->second;

    // Every creation option goes into one patch, so creation takes the same apply and store path
    // as setLoop.
    LoopPropsPatch all;
    all.seconds = options.seconds;
    all.fade = options.fade;
    all.pre = options.pre;
    all.preSlew = options.preSlew;
    all.rec = options.rec;
    all.recSlew = options.recSlew;
    all.db = options.db;
    all.dbSlew = options.dbSlew;
    all.pan = options.pan;
    all.panSlew = options.panSlew;
    LoopMirror& mirror = mirrors[id];
    // Stamping the clock makes getLoop report these values as fresh for the next two engine
    // blocks.
    mirror.setAtClock = processor.getEngine().getSampleClock();
    const HostResult applied = applyLoopValues(added.voice, mirror, all);
    if (!applied.ok)
        return HostValue<int>::failure(applied.error);
    storeLoopSettings(added.voice, mirror.scriptSet);
    return HostValue<int>::success(id);
}

HostResult JuceRuntimeHostApi::destroyHere(int loopId)
{
    syncIds();
    const HostValue<VoiceHandle> voice = lookUp(loopId);
    if (!voice.ok)
        return voice;
    if (!processor.deleteLoop(voice.value))
        return HostResult::failure(HostErrors::deleteLoopFailed);
    syncIds();
    return HostResult::success();
}

HostResult JuceRuntimeHostApi::setLoopHere(int loopId, const LoopPropsPatch& patch)
{
    syncIds();
    const HostValue<VoiceHandle> voice = lookUp(loopId);
    if (!voice.ok)
        return voice;
    LoopMirror& mirror = mirrors[loopId];
    mirror.setAtClock = processor.getEngine().getSampleClock();
    const HostResult applied = applyLoopValues(voice.value, mirror, patch);
    if (!applied.ok)
        return applied;
    // Unlike create, only this patch's fields are stored, not every value the script set before.
    storeLoopSettings(voice.value, patch);
    return HostResult::success();
}

HostResult JuceRuntimeHostApi::applyLoopValues(VoiceHandle voice, LoopMirror& mirror,
                                               const LoopPropsPatch& patch)
{
    LoopEngine& engine = processor.getEngine();
    // Records every value a script has set on this loop; fields are added here, never cleared.
    LoopPropsPatch& set = mirror.scriptSet;
    EngineStatus status = EngineStatus::ok;

    if (patch.seconds)
    {
        // The engine needs a positive length that fits the allocation.
        status = *patch.seconds > 0.0 ? engine.setLoopLength(voice, *patch.seconds)
                                      : EngineStatus::invalidArgument;
        if (status != EngineStatus::ok)
            return statusFailure(status);
        mirror.seconds = set.seconds.emplace(*patch.seconds);
    }
    // Each value with its engine setter, in order; the mirror and the record
    // of script-set values change only when the engine took it.
    const auto apply = [&](const std::optional<double>& value, double& mirrored,
                           std::optional<double>& scriptValue, auto&& call)
    {
        // An absent field is skipped and counts as success.
        if (!value)
            return true;
        status = call(*value);
        // Returns false with status holding the refusal, so the caller can report it; fields
        // earlier in the chain stay applied.
        if (status != EngineStatus::ok)
            return false;
        mirrored = scriptValue.emplace(*value);
        return true;
    };
    // The || chain stops at the first refused setter, so later fields in the patch are not
    // attempted.
    if (!apply(patch.fade, mirror.fade, set.fade,
               [&](double v) { return engine.setRecordFadeTime(voice, v); }) ||
        !apply(patch.pre, mirror.pre, set.pre,
               [&](double v) { return engine.setBufferKeepGain(voice, v); }) ||
        !apply(patch.preSlew, mirror.preSlew, set.preSlew,
               [&](double v) { return engine.setBufferKeepGainTime(voice, v); }) ||
        !apply(patch.rec, mirror.rec, set.rec,
               [&](double v) { return engine.setInputWriteGain(voice, v); }) ||
        !apply(patch.recSlew, mirror.recSlew, set.recSlew,
               [&](double v) { return engine.setInputWriteGainTime(voice, v); }))
        return statusFailure(status);

    if (patch.db)
    {
        // The volume enters the mirror before its engine call, clamped.
        mirror.db = clampVolumeDb(*patch.db);
        set.db = mirror.db;
        // Sent with the mirrored slew; a dbSlew in the same patch then re-sends this level with
        // its new time.
        status = engine.setVolumeDb(voice, engineVolumeDb(mirror.db), mirror.dbSlew);
        if (status != EngineStatus::ok)
            return statusFailure(status);
    }
    // Each slew change re-sends the current level or pan with the new time. Pan goes out with the
    // old panSlew first when the same patch also changes panSlew.
    if (!apply(patch.dbSlew, mirror.dbSlew, set.dbSlew,
               [&](double v) { return engine.setVolumeDb(voice, engineVolumeDb(mirror.db), v); }) ||
        !apply(patch.pan, mirror.pan, set.pan,
               [&](double v) { return engine.setPan(voice, v, mirror.panSlew); }) ||
        !apply(patch.panSlew, mirror.panSlew, set.panSlew,
               [&](double v) { return engine.setPan(voice, mirror.pan, v); }))
        return statusFailure(status);
    return HostResult::success();
}

void JuceRuntimeHostApi::storeLoopSettings(VoiceHandle voice, const LoopPropsPatch& set)
{
    // The processor keeps the pan and volume ramp times beside the settings.
    if (set.panSlew || set.dbSlew)
    {
        // An unset slew keeps the processor's current ramp time, or 0 when the voice has no
        // applied settings.
        const std::optional<AppliedLoopSettings> applied = processor.appliedSettings(voice);
        const double panRamp = applied ? applied->panRampSeconds : 0.0;
        const double volumeRamp = applied ? applied->volumeRampSeconds : 0.0;
        processor.setRampTimes(voice, set.panSlew.value_or(panRamp),
                               set.dbSlew.value_or(volumeRamp));
    }

    // Only the fields the script set travel to the audio thread, which
    // hands them to the engine and records them as the loop's applied
    // values; edits other surfaces queued meanwhile keep theirs.
    LoopSettingsPatch patch;
    if (set.pan)
        patch.set(&LoopSettings::pan, *set.pan);
    if (set.db)
        patch.set(&LoopSettings::volumeDb, *set.db);
    if (set.rec)
        patch.set(&LoopSettings::inputWriteGain, *set.rec);
    if (set.pre)
        patch.set(&LoopSettings::bufferKeepGain, *set.pre);
    // The window was set already: the record takes its length without
    // asking for another move.
    if (set.seconds)
        patch.set(&LoopSettings::loopLengthSeconds, *set.seconds);
    // The runtime's `fade` is the post-roll (0..20 s), not the loop's Fade
    // Time (the heads' crossfade): it is kept beside the settings.
    if (set.fade)
        processor.setPostRoll(voice, *set.fade);
    // A patch holding only slews or fade leaves this empty, and nothing is queued.
    if (!patch.empty())
        processor.control().queueLoopPatch(voice, patch);
}

HostValue<RuntimeLoopState> JuceRuntimeHostApi::getLoopHere(int loopId)
{
    syncIds();
    const HostValue<VoiceHandle> voice = lookUp(loopId);
    if (!voice.ok)
        return HostValue<RuntimeLoopState>::failure(voice.error);
    const VoiceStatus status = processor.getEngine().getVoiceStatus(voice.value);
    if (status.status != EngineStatus::ok)
        return HostValue<RuntimeLoopState>::failure(std::string(engineStatusName(status.status)));

    // What the engine plays now (LFOs, drags, the grid and the host
    // included), except values this script set that the engine has not
    // taken yet: a script reads back what it just set.
    LoopMirror& mirror = mirrors[loopId];
    // Fresh for two engine blocks after the last create or setLoop on this loop.
    const bool fresh = stillOnItsWay(mirror.setAtClock);
    const LoopPropsPatch& set = mirror.scriptSet;
    const auto pick = [fresh](const std::optional<double>& setByScript, double mirrored, double played)
    { return fresh && setByScript ? mirrored : played; };
    const std::optional<AppliedLoopSettings> applied = processor.appliedSettings(voice.value);
    mirror.allocSeconds = status.allocatedSeconds;

    RuntimeLoopState state;
    state.loopId = loopId;
    state.playing = status.playing != 0;
    state.recording = status.recording != 0;
    state.pos = status.positionSeconds;
    state.posNorm = status.phase;
    state.seconds = pick(set.seconds, mirror.seconds, status.windowLengthSeconds);
    state.allocSeconds = mirror.allocSeconds;
    state.fade = pick(set.fade, mirror.fade, status.recordFadeSeconds);
    // pre and rec come from the processor's applied settings, falling back to the mirror when the
    // loop has none.
    state.pre = pick(set.pre, mirror.pre, applied ? applied->settings.bufferKeepGain : mirror.pre);
    // Slews are always taken from the mirror.
    state.preSlew = mirror.preSlew;
    state.rec = pick(set.rec, mirror.rec, applied ? applied->settings.inputWriteGain : mirror.rec);
    state.recSlew = mirror.recSlew;
    state.db = pick(set.db, mirror.db, status.volumeTargetDb);
    state.dbSlew = mirror.dbSlew;
    state.pan = pick(set.pan, mirror.pan, status.panTarget);
    state.panSlew = mirror.panSlew;
    // Once no script length is pending, the mirror's length follows the engine's.
    if (!fresh)
        mirror.seconds = status.windowLengthSeconds;
    return HostValue<RuntimeLoopState>::success(state);
}

bool JuceRuntimeHostApi::stillOnItsWay(std::uint64_t clock) const
{
    // A command queued during a block lands at the start of the next one,
    // and its effect shows when that one ends: two engine blocks at most.
    return processor.getEngine().getSampleClock() < clock + 2 * VeskProcessor::engineBlockFrames;
}

HostValue<int> JuceRuntimeHostApi::loopIdOfNumber(int number)
{
    return onMessageThread<HostValue<int>>([&] { return loopIdOfNumberHere(number); });
}

HostValue<int> JuceRuntimeHostApi::loopIdOfNumberHere(int number)
{
    syncIds();
    const LoopList& loops = processor.getLoops();
    // Returns the id of the first loop whose number matches; no match gives invalidLoopNumber.
    for (std::size_t i = 0; i < loops.size(); ++i)
        if (loops[i].loopNumber == number)
            if (const auto found = idByVoice.find(loops[i].voice); found != idByVoice.end())
                return HostValue<int>::success(found->second);
    return HostValue<int>::failure(HostErrors::invalidLoopNumber);
}

HostResult JuceRuntimeHostApi::recordHere(int loopId, bool on)
{
    syncIds();
    const HostValue<VoiceHandle> voice = lookUp(loopId);
    if (!voice.ok)
        return voice;
    const bool ok =
        on ? processor.beginPlayRecord(voice.value) : processor.stopLoopRecord(voice.value);
    return ok ? HostResult::success() : HostResult::failure(HostErrors::recordCommandFailed);
}

HostResult JuceRuntimeHostApi::setEngineHere(const EnginePropsPatch& patch)
{
    if (!processor.isEngineReady())
        return HostResult::failure(HostErrors::engineUnavailable);
    // Stamped before applying, so getEngine treats every value in this patch as fresh for two
    // blocks.
    engineSetAtClock = processor.getEngine().getSampleClock();
    LoopEngine& engine = processor.getEngine();
    // Applied in table order. A refused value stops here, leaving earlier values applied and
    // mirrored, but nothing published.
    for (const EngineField& field : engineFields)
    {
        const std::optional<double>& value = patch.*field.patch;
        if (!value)
            continue;
        const EngineStatus status = (engine.*field.setter)(*value);
        if (status != EngineStatus::ok)
            return statusFailure(status);
        engineMirror.*field.state = *value;
        engineSet.*field.patch = *value;
    }
    // Publishes every value the script has set on the engine so far, not just this patch's values.
    storeGlobalSettings();
    return HostResult::success();
}

// Only levels and reverb values are copied into the published record; slews are mirrored and
// applied but not published.
void JuceRuntimeHostApi::storeGlobalSettings()
{
    // The published record keeps every other global field (and the LFO
    // slots) as they are; the audio thread applies and remembers the record.
    GlobalSettings globals = processor.control().publishedGlobalSettings();
    copyIfSet(globals.inputDb, engineSet.inDb);
    copyIfSet(globals.dryDb, engineSet.dryDb);
    copyIfSet(globals.wetDb, engineSet.wetDb);
    copyIfSet(globals.reverbPredelayMs, engineSet.rvPredelay);
    copyIfSet(globals.reverbInputAmountPercent, engineSet.rvIn);
    copyIfSet(globals.reverbInputLowpassHz, engineSet.rvLpf);
    copyIfSet(globals.reverbInputHighpassHz, engineSet.rvHpf);
    copyIfSet(globals.reverbDampingHz, engineSet.rvDamp);
    copyIfSet(globals.reverbModFrequencyHz, engineSet.rvModFreq);
    copyIfSet(globals.reverbModDepthMs, engineSet.rvModDepth);
    processor.control().setGlobalSettings(globals);
}

HostValue<RuntimeEngineState> JuceRuntimeHostApi::getEngineHere()
{
    // Starts from the mirror, so slews and any value with no published or engine reading come from
    // what the script last set.
    RuntimeEngineState state = engineMirror;
    state.bpm = tempo;
    // The reverb as the plug-in has it (the window's values, presets, the
    // host), unless this script set a value the engine has not taken yet.
    const bool fresh = stillOnItsWay(engineSetAtClock);
    const GlobalSettings globals = processor.getGlobals();
    const auto take = [&](const std::optional<double>& setByScript, double& field, const std::optional<double>& played)
    {
        // The published value wins unless the script set this field and it is still fresh; a
        // global with no value leaves the mirror's.
        if (!(fresh && setByScript) && played)
            field = *played;
    };
    take(engineSet.rvPredelay, state.rvPredelay, globals.reverbPredelayMs);
    take(engineSet.rvIn, state.rvIn, globals.reverbInputAmountPercent);
    take(engineSet.rvLpf, state.rvLpf, globals.reverbInputLowpassHz);
    take(engineSet.rvHpf, state.rvHpf, globals.reverbInputHighpassHz);
    take(engineSet.rvDamp, state.rvDamp, globals.reverbDampingHz);
    take(engineSet.rvModFreq, state.rvModFreq, globals.reverbModFrequencyHz);
    take(engineSet.rvModDepth, state.rvModDepth, globals.reverbModDepthMs);
    const LoopEngine& engine = processor.getEngine();
    // The gains come from the engine's getters under the same fresh rule; a getter that fails
    // leaves the mirrored value.
    if (const auto in = engine.getInputGainDb(); in.ok() && !(fresh && engineSet.inDb))
        state.inDb = in.value;
    if (const auto dry = engine.getDryGainDb(); dry.ok() && !(fresh && engineSet.dryDb))
        state.dryDb = dry.value;
    if (const auto wet = engine.getWetGainDb(); wet.ok() && !(fresh && engineSet.wetDb))
        state.wetDb = wet.value;
    return HostValue<RuntimeEngineState>::success(state);
}

} // namespace vesk
