/*
 * Keeps loop and engine settings in memory behind the host API. Loops are keyed by ids drawn from
 * nextLoopId, and each per-loop call looks its loop up through find, returning invalidLoopId when
 * the loop is absent. Patch calls copy only the fields whose optional holds a value, so any field
 * left out keeps its earlier value. The methods only store and report values; getLoop and
 * getEngine return what earlier calls wrote.
 */
#include "DefaultRuntimeHostApi.h"

#include <algorithm>

namespace vesk
{
namespace
{

// An empty optional leaves field untouched, which is what lets a patch name only some fields.
template <typename T> void store(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

} // namespace

// Every per-loop method checks for nullptr here before it reads or writes a loop.
RuntimeLoopState* DefaultRuntimeHostApi::find(int loopId)
{
    const auto found = loops.find(loopId);
    return found == loops.end() ? nullptr : &found->second;
}

HostValue<int> DefaultRuntimeHostApi::create(const LoopCreateOptions& options)
{
    RuntimeLoopState loop;
    // Ids come from a counter that only counts up, so a destroyed loop's id is not handed out
    // again by this call.
    loop.loopId = nextLoopId++;
    loop.seconds = options.seconds;
    // allocSeconds keeps the length given at creation, because setLoop changes only seconds.
    loop.allocSeconds = options.seconds;
    loop.fade = options.fade;
    loop.pre = options.pre;
    loop.preSlew = options.preSlew;
    loop.rec = options.rec;
    loop.recSlew = options.recSlew;
    loop.db = options.db;
    loop.dbSlew = options.dbSlew;
    loop.pan = options.pan;
    loop.panSlew = options.panSlew;
    loops.emplace(loop.loopId, loop);
    return HostValue<int>::success(loop.loopId);
}

HostResult DefaultRuntimeHostApi::destroy(int loopId)
{
    // erase returns how many entries it removed, so 0 means the id was unknown.
    if (loops.erase(loopId) == 0)
        return HostResult::failure(HostErrors::invalidLoopId);
    return HostResult::success();
}

HostResult DefaultRuntimeHostApi::clear(int loopId)
{
    // Only checks that the loop exists; none of the stored fields change.
    if (find(loopId) == nullptr)
        return HostResult::failure(HostErrors::invalidLoopId);
    return HostResult::success();
}

HostValue<std::vector<int>> DefaultRuntimeHostApi::list()
{
    std::vector<int> ids;
    ids.reserve(loops.size());
    for (const auto& entry : loops)
        ids.push_back(entry.first);
    // Sorting gives callers ascending ids whatever order the container iterates in.
    std::sort(ids.begin(), ids.end());
    return HostValue<std::vector<int>>::success(std::move(ids));
}

HostResult DefaultRuntimeHostApi::setLoop(int loopId, const LoopPropsPatch& patch)
{
    RuntimeLoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult::failure(HostErrors::invalidLoopId);
    store(loop->seconds, patch.seconds);
    store(loop->fade, patch.fade);
    store(loop->pre, patch.pre);
    store(loop->preSlew, patch.preSlew);
    store(loop->rec, patch.rec);
    store(loop->recSlew, patch.recSlew);
    store(loop->db, patch.db);
    store(loop->dbSlew, patch.dbSlew);
    store(loop->pan, patch.pan);
    store(loop->panSlew, patch.panSlew);
    return HostResult::success();
}

HostValue<RuntimeLoopState> DefaultRuntimeHostApi::getLoop(int loopId)
{
    const RuntimeLoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostValue<RuntimeLoopState>::failure(HostErrors::invalidLoopId);
    return HostValue<RuntimeLoopState>::success(*loop);
}

HostResult DefaultRuntimeHostApi::record(int loopId, bool on)
{
    RuntimeLoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult::failure(HostErrors::invalidLoopId);
    // Only the flag is stored, so record(id, true) twice has the same effect as once.
    loop->recording = on;
    return HostResult::success();
}

HostResult DefaultRuntimeHostApi::play(int loopId, bool on)
{
    RuntimeLoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult::failure(HostErrors::invalidLoopId);
    loop->playing = on;
    return HostResult::success();
}

HostResult DefaultRuntimeHostApi::jump(int loopId, double seconds)
{
    RuntimeLoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult::failure(HostErrors::invalidLoopId);
    // pos and posNorm are stored separately, and neither one updates the other.
    loop->pos = seconds;
    return HostResult::success();
}

HostResult DefaultRuntimeHostApi::jumpNormalized(int loopId, double position)
{
    RuntimeLoopState* loop = find(loopId);
    if (loop == nullptr)
        return HostResult::failure(HostErrors::invalidLoopId);
    loop->posNorm = position;
    return HostResult::success();
}

HostValue<double> DefaultRuntimeHostApi::setBpm(double bpm)
{
    // Written as !(bpm > 0) so NaN is refused too.
    if (!(bpm > 0.0))
        return HostValue<double>::failure(HostErrors::bpmMustBePositive);
    // For example, setBpm(0) or setBpm(NaN) fails with bpmMustBePositive, while setBpm(90) stores
    // 90 and returns it.
    engine.bpm = bpm;
    return HostValue<double>::success(engine.bpm);
}

HostValue<double> DefaultRuntimeHostApi::getBpm()
{
    return HostValue<double>::success(engine.bpm);
}

HostResult DefaultRuntimeHostApi::setEngine(const EnginePropsPatch& patch)
{
    // Each value and its slew are stored independently: a patch that sets only inDb leaves
    // inDbSlew as it was.
    store(engine.inDb, patch.inDb);
    store(engine.dryDb, patch.dryDb);
    store(engine.wetDb, patch.wetDb);
    store(engine.inDbSlew, patch.inDbSlew);
    store(engine.dryDbSlew, patch.dryDbSlew);
    store(engine.wetDbSlew, patch.wetDbSlew);
    store(engine.rvPredelay, patch.rvPredelay);
    store(engine.rvPredelaySlew, patch.rvPredelaySlew);
    store(engine.rvIn, patch.rvIn);
    store(engine.rvInSlew, patch.rvInSlew);
    store(engine.rvLpf, patch.rvLpf);
    store(engine.rvLpfSlew, patch.rvLpfSlew);
    store(engine.rvHpf, patch.rvHpf);
    store(engine.rvHpfSlew, patch.rvHpfSlew);
    store(engine.rvDamp, patch.rvDamp);
    store(engine.rvDampSlew, patch.rvDampSlew);
    store(engine.rvModFreq, patch.rvModFreq);
    store(engine.rvModFreqSlew, patch.rvModFreqSlew);
    store(engine.rvModDepth, patch.rvModDepth);
    store(engine.rvModDepthSlew, patch.rvModDepthSlew);
    return HostResult::success();
}

HostValue<RuntimeEngineState> DefaultRuntimeHostApi::getEngine()
{
    // bpm comes back here along with the mix and reverb fields, since setBpm writes into the same
    // engine state.
    return HostValue<RuntimeEngineState>::success(engine);
}

} // namespace vesk
