// DefaultRuntimeHostApi: a self-contained in-memory model of loops with no
// audio. The scripting layer runs on it when no processor is attached (the
// stand-alone runtime, tests), so scripts behave the same minus the sound.
#pragma once

#include "RuntimeHostApi.h"

#include <unordered_map>

namespace vesk
{

class DefaultRuntimeHostApi final : public RuntimeHostApi
{
public:
    /// The tempo before any setBpm, beats per minute.
    static constexpr double defaultBpm = 120.0;

    /// No loops, next id 1, tempo 120, every engine value 0. Any thread.
    DefaultRuntimeHostApi() = default;

    // Every operation: one thread at a time (the runtime's worker); never
    // blocks; allocates only for the loop table and the id list.

    /// Stores a loop with seconds and alloc_seconds = options.seconds, the
    /// other options as given, stopped, at position 0.
    HostValue<int> create(const LoopCreateOptions& options) override;
    HostResult destroy(int loopId) override;
    /// Only checks the id: there is no audio to erase.
    HostResult clear(int loopId) override;
    HostValue<std::vector<int>> list() override;
    /// Stores the present values as they are.
    HostResult setLoop(int loopId, const LoopPropsPatch& patch) override;
    HostValue<RuntimeLoopState> getLoop(int loopId) override;
    /// Stores the flag.
    HostResult record(int loopId, bool on) override;
    HostResult play(int loopId, bool on) override;
    /// Stores pos (jump) or pos_norm (jumpNormalized) as given.
    HostResult jump(int loopId, double seconds) override;
    HostResult jumpNormalized(int loopId, double position) override;
    /// bpm > 0 is stored, anything else (NaN included) fails and keeps the tempo.
    HostValue<double> setBpm(double bpm) override;
    HostValue<double> getBpm() override;
    HostResult setEngine(const EnginePropsPatch& patch) override;
    HostValue<RuntimeEngineState> getEngine() override;

private:
    /// The stored loop, or null for an unknown id.
    RuntimeLoopState* find(int loopId);

    std::unordered_map<int, RuntimeLoopState> loops;
    int nextLoopId = 1;
    RuntimeEngineState engine; ///< the 20 values (0 at start) and the tempo
};

} // namespace vesk
