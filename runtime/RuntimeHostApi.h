// RuntimeHostApi: the one interface through which scripts reach loops, the
// mix and the runtime's tempo. The `o` table calls nothing else. Two
// implementations: an in-memory model (DefaultRuntimeHostApi) and the
// processor-backed one that lives with the plug-in.
//
// Units are those of the loop and global settings: seconds for lengths,
// positions and every `...Slew` smoothing time, linear gains 0..1 for pre and
// rec, dB for db and the in/dry/wet levels, -1..1 for pan; the reverb values
// in their own units (ms, %, Hz).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{

/// Outcome of a host operation: error is empty when ok, otherwise one of the
/// fixed texts ("invalid loop_id", "engine_unavailable", an engine status
/// name, ...). Failures are values; no operation throws.
struct HostResult
{
    bool ok = true;
    std::string error;

    static HostResult success() { return {}; }
    static HostResult failure(std::string text) { return {false, std::move(text)}; }
};

/// A HostResult that also carries the operation's value (meaningful when ok).
template <typename T> struct HostValue : HostResult
{
    T value{};

    static HostValue success(T v)
    {
        HostValue result;
        result.value = std::move(v);
        return result;
    }
    static HostValue failure(std::string text)
    {
        HostValue result;
        result.ok = false;
        result.error = std::move(text);
        return result;
    }
};

/// A new loop. The scripting layer fills every value (its defaults: pre and
/// rec 1, everything else 0, seconds > 0).
struct LoopCreateOptions
{
    double seconds = 10.0; ///< window length
    double fade = 0.0;     ///< record fade (post-roll) time
    double pre = 1.0;      ///< buffer keep gain
    double preSlew = 0.0;
    double rec = 1.0; ///< input write gain
    double recSlew = 0.0;
    double db = 0.0; ///< volume
    double dbSlew = 0.0;
    double pan = 0.0;
    double panSlew = 0.0;
};

/// The same ten values, each applied only when present.
struct LoopPropsPatch
{
    std::optional<double> seconds;
    std::optional<double> fade;
    std::optional<double> pre;
    std::optional<double> preSlew;
    std::optional<double> rec;
    std::optional<double> recSlew;
    std::optional<double> db;
    std::optional<double> dbSlew;
    std::optional<double> pan;
    std::optional<double> panSlew;
};

/// One loop as a script reads it.
struct RuntimeLoopState
{
    int loopId = 0;
    bool playing = false;
    bool recording = false;
    double pos = 0.0;     ///< play position, seconds of buffer time
    double posNorm = 0.0; ///< position in the window, 0..1
    double seconds = 0.0; ///< window length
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

/// Engine-wide values, each applied only when present.
struct EnginePropsPatch
{
    std::optional<double> inDb;
    std::optional<double> dryDb;
    std::optional<double> wetDb;
    std::optional<double> inDbSlew;
    std::optional<double> dryDbSlew;
    std::optional<double> wetDbSlew;
    std::optional<double> rvPredelay; ///< ms
    std::optional<double> rvPredelaySlew;
    std::optional<double> rvIn; ///< %
    std::optional<double> rvInSlew;
    std::optional<double> rvLpf; ///< Hz
    std::optional<double> rvLpfSlew;
    std::optional<double> rvHpf; ///< Hz
    std::optional<double> rvHpfSlew;
    std::optional<double> rvDamp; ///< Hz
    std::optional<double> rvDampSlew;
    std::optional<double> rvModFreq; ///< Hz
    std::optional<double> rvModFreqSlew;
    std::optional<double> rvModDepth; ///< ms
    std::optional<double> rvModDepthSlew;
};

/// Engine-wide values as a script reads them, plus the runtime's tempo.
struct RuntimeEngineState
{
    double inDb = 0.0;
    double dryDb = 0.0;
    double wetDb = 0.0;
    double inDbSlew = 0.0;
    double dryDbSlew = 0.0;
    double wetDbSlew = 0.0;
    double rvPredelay = 0.0;
    double rvPredelaySlew = 0.0;
    double rvIn = 0.0;
    double rvInSlew = 0.0;
    double rvLpf = 0.0;
    double rvLpfSlew = 0.0;
    double rvHpf = 0.0;
    double rvHpfSlew = 0.0;
    double rvDamp = 0.0;
    double rvDampSlew = 0.0;
    double rvModFreq = 0.0;
    double rvModFreqSlew = 0.0;
    double rvModDepth = 0.0;
    double rvModDepthSlew = 0.0;
    double bpm = 120.0;
};

/// Fixed error texts shared by the implementations and their callers.
struct HostErrors
{
    static constexpr const char* invalidLoopId = "invalid loop_id";
    /// o.loop(n) for a number no loop has.
    static constexpr const char* invalidLoopNumber = "invalid loop number: no loop shows that number";
    static constexpr const char* engineUnavailable = "engine_unavailable";
    static constexpr const char* createLoopFailed = "create_loop_failed";
    static constexpr const char* failedToMapLoopId = "failed_to_map_loop_id";
    static constexpr const char* deleteLoopFailed = "delete_loop_failed";
    static constexpr const char* recordCommandFailed = "record_command_failed";
    static constexpr const char* bpmMustBePositive = "bpm must be > 0";
    /// A call made (or still waiting) while the runtime shuts down.
    static constexpr const char* runtimeStopping = "runtime is stopping: host call cancelled";
};

/// Loop ids are the scripts' own small integers (1, 2, ...), never reused by
/// one API object. Thread rule for every operation: the runtime's worker
/// thread (one caller at a time); an implementation may hand the work to
/// another thread and block until it is done. Operations never throw.
class RuntimeHostApi
{
public:
    virtual ~RuntimeHostApi() = default;

    /// A new loop with the options applied; its id.
    virtual HostValue<int> create(const LoopCreateOptions& options) = 0;
    /// Deletes the loop.
    virtual HostResult destroy(int loopId) = 0;
    /// Erases the loop's recorded audio; window and transport stay.
    virtual HostResult clear(int loopId) = 0;
    /// Every loop id, ascending.
    virtual HostValue<std::vector<int>> list() = 0;
    /// Applies the present values in the order of the LoopPropsPatch fields.
    virtual HostResult setLoop(int loopId, const LoopPropsPatch& patch) = 0;
    virtual HostValue<RuntimeLoopState> getLoop(int loopId) = 0;
    /// true starts play-and-record, false stops recording.
    virtual HostResult record(int loopId, bool on) = 0;
    /// true plays, false stops.
    virtual HostResult play(int loopId, bool on) = 0;
    /// Cuts the play head to `seconds` of buffer time.
    virtual HostResult jump(int loopId, double seconds) = 0;
    /// Cuts the play head to `position` (0..1) of the loop.
    virtual HostResult jumpNormalized(int loopId, double position) = 0;
    /// bpm > 0 becomes the runtime's tempo (neither the host's tempo nor the
    /// plug-in's quantise bpm); returns the stored tempo.
    virtual HostValue<double> setBpm(double bpm) = 0;
    virtual HostValue<double> getBpm() = 0;
    virtual HostResult setEngine(const EnginePropsPatch& patch) = 0;
    virtual HostValue<RuntimeEngineState> getEngine() = 0;

    /// The id of the loop the window and the grid show as number `number`
    /// (script ids are the script's own and never reused, so after loops
    /// come and go they differ from the numbers). This default takes the
    /// loops in id order as numbers 1, 2, ...; a host with numbered loops
    /// answers from its numbers.
    virtual HostValue<int> loopIdOfNumber(int number)
    {
        const HostValue<std::vector<int>> ids = list();
        if (!ids.ok)
            return HostValue<int>::failure(ids.error);
        if (number < 1 || static_cast<std::size_t>(number) > ids.value.size())
            return HostValue<int>::failure(HostErrors::invalidLoopNumber);
        return HostValue<int>::success(ids.value[static_cast<std::size_t>(number) - 1]);
    }

    /// Ends every call that waits on another thread and makes later calls
    /// fail with HostErrors::runtimeStopping, so a stopping runtime never
    /// waits on a thread that is itself waiting for the runtime. Any thread;
    /// never blocks. Implementations that never hand work over keep this
    /// no-op.
    virtual void cancelPendingCalls() noexcept {}
};

} // namespace vesk
