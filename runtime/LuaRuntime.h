// LuaRuntime: the one Lua virtual machine of the live-coding runtime, with the
// standard libraries, a `print` that sends console output to the browser, the
// `o` loop API over its RuntimeHostApi, the clock and metro scheduler and the
// core music modules. Everything here runs on the runtime's worker thread,
// except requestStop() and requestInterrupt(), which the server's network
// thread and the thread that stops the runtime call.
#pragma once

#include "ClockScheduler.h"
#include "ConsoleThrottle.h"
#include "LuaOApi.h"
#include "MetroScheduler.h"
#include "RuntimeConfig.h"
#include "RuntimeHostApi.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace vesk
{

/// Outcome of one run: message is the Lua error text; traceback is the
/// standard Lua traceback of a run-time error (empty for a syntax error).
struct RunResult
{
    bool ok = false;
    std::string message;
    std::string traceback;
};

/// A completion query: the whole document, the 1-based cursor and how many
/// items the client wants at most.
struct CompletionRequest
{
    static constexpr int defaultMaxItems = 64;

    std::string code;
    std::string filename;
    int line = 1;
    int column = 1;
    int maxItems = defaultMaxItems;
};

/// One completion proposal; kind is "function", "variable" or "module".
/// detail and insertText are left out of the reply when empty.
struct CompletionItem
{
    std::string label;
    std::string kind;
    std::string detail;
    std::string insertText;
};

class LuaRuntime final
{
public:
    /// (stream, text): stream is "stdout" for print and "info" for notices.
    using ConsoleSink = std::function<void(const std::string& stream, const std::string& text)>;
    /// A run-time error that belongs to no request (scheduler callbacks).
    using ErrorSink = std::function<void(const std::string& message)>;

    /// Lua executes this many VM instructions between two checks of the
    /// interrupt flag: often enough that stopping never waits noticeably on a
    /// runaway loop, rarely enough that the check costs nothing measurable.
    static constexpr int interruptCheckInstructions = 1000;

    /// Text of the error that ends a chunk interrupted by requestInterrupt().
    static constexpr const char* interruptedMessage = "runtime is stopping: script interrupted";
    /// Text of the error that ends a chunk stopped by requestStop().
    static constexpr const char* stoppedMessage = "script stopped";

    static constexpr std::size_t defaultMemoryLimitBytes = RuntimeConfig::defaultLuaMemoryLimitBytes;

    /// Builds the VM; `o` reaches loops through hostApi (owned; null: an
    /// in-memory DefaultRuntimeHostApi). The VM never holds more than
    /// memoryLimitBytes: an allocation beyond it fails, and the script gets
    /// the Lua error "not enough memory". Worker (or constructing) thread.
    /// Throws std::runtime_error ("failed to create Lua state", or the text
    /// of a failed set-up step).
    explicit LuaRuntime(std::unique_ptr<RuntimeHostApi> hostApi = nullptr,
                        std::size_t memoryLimitBytes = defaultMemoryLimitBytes);
    ~LuaRuntime();

    /// The host API the `o` table calls. Worker thread, except
    /// cancelPendingCalls(), which any thread may call.
    RuntimeHostApi& hostApi() noexcept { return *host; }

    LuaRuntime(const LuaRuntime&) = delete;
    LuaRuntime& operator=(const LuaRuntime&) = delete;

    /// Loads code as a text chunk named chunkName and calls it with no
    /// arguments; results are dropped. Script errors never escape: they come
    /// back in the result, and globals set before the error stay. Worker thread.
    RunResult run(const std::string& code, const std::string& chunkName);

    /// Closes the VM and builds a fresh one exactly as at construction. Worker
    /// thread. Throws std::runtime_error when the new VM cannot be built; the
    /// runtime then answers every run with an error until a reset succeeds.
    void reset();

    /// One pass of the script scheduler: resumes the clock coroutines that
    /// are due, then delivers due metro ticks. A failing callback sends its
    /// error and "clock.resume callback failed" / "metro.event.tick callback
    /// failed" to the error sink and the others still run. The worker calls it
    /// after every message it handles (or after waiting for one). Worker thread.
    void step();

    /// The musical clock. o.bpm passes the host's new tempo to its setTempo();
    /// scripts reach it as clock.*. Worker thread (its calls lock briefly).
    ClockScheduler& clockScheduler() noexcept { return musicalClock; }
    /// The metros; scripts reach them as metro.*. Worker thread.
    MetroScheduler& metroScheduler() noexcept { return metroTimers; }

    /// Gives both schedulers this time source (tests drive a fake clock). The
    /// beat count restarts at 0. Before the worker starts.
    void setTimeSource(const SteadyTimeSource& now);

    /// How long until the next clock wake or metro tick is due, at most cap
    /// (cap when nothing is scheduled, 0 when something is due). Worker thread;
    /// never throws (the worker calls it outside its error handling).
    std::chrono::nanoseconds timeUntilNextWake(std::chrono::nanoseconds cap) const noexcept;

    /// Completion proposals for the request, in display order. Worker thread.
    std::vector<CompletionItem> complete(const CompletionRequest& request);

    /// Where print and runtime notices go. Any thread, but only before the
    /// worker starts (the worker reads it without a lock).
    void setConsoleSink(ConsoleSink sink);
    /// Where scheduler errors go. Same rule as setConsoleSink().
    void setErrorSink(ErrorSink sink);

    /// Sends (stream, text) to the console sink. Worker thread; never throws.
    void emitConsole(const char* stream, const char* text, std::size_t length) noexcept;
    /// Sends message to the error sink. Worker thread; never throws.
    void emitError(const std::string& message) noexcept;

    /// Makes the running chunk (and any later one) fail with
    /// interruptedMessage at its next instruction check, so a runaway script
    /// cannot keep the runtime from stopping. Any thread; never blocks.
    void requestInterrupt() noexcept;

    /// The musician's stop: the running chunk or callback fails with
    /// stoppedMessage at its next instruction check, and the error is raised
    /// again at every instruction until it has unwound to the runtime (pcall
    /// cannot swallow it). Pattern matching and os.execute check it too.
    /// Stays in force until finishStop(). Any thread; never blocks.
    void requestStop() noexcept;

    /// Ends a stop: drops every pending clock wake and metro, then lets
    /// scripts run again. Call when no chunk runs. Worker thread.
    void finishStop() noexcept;

    /// True while a stop or the runtime's shutdown interrupts scripts. Any
    /// thread.
    bool interruptRequested() const noexcept;

    /// The error text of the pending interrupt (stoppedMessage or
    /// interruptedMessage); nullptr when there is none. Any thread.
    const char* interruptMessage() const noexcept;

    /// Scratch record the `o` functions keep host results in (C++ memory no
    /// script can reach). Worker thread.
    HostScratch& hostScratch() noexcept { return scratch; }

    /// Bytes the VM holds now, and its limit. Worker thread.
    std::size_t memoryInUse() const noexcept { return memory.used; }
    std::size_t memoryLimit() const noexcept { return memory.limit; }

    /// The console lines coalescing keeps back until its budget refills.
    /// Worker thread.
    ConsoleThrottle& consoleThrottle() noexcept { return throttle; }

private:
    void buildState();
    void closeState() noexcept;
    // Registers the clock and metro natives and runs their prelude; returns
    // the error text, empty on success.
    std::string openClockApi(lua_State* L);
    // Calls the two-argument callback pushed above base and reports failure.
    void finishCallback(int base, const char* failure);

public:
    /// What the VM's allocator counts; outlives every state it serves.
    struct MemoryBudget
    {
        std::size_t limit = defaultMemoryLimitBytes;
        std::size_t used = 0;
    };

private:
    void flushDroppedConsoleLines() noexcept;

    std::unique_ptr<RuntimeHostApi> host;
    MemoryBudget memory;
    HostScratch scratch;
    ConsoleThrottle throttle;
    lua_State* state = nullptr;
    ConsoleSink consoleSink;
    ErrorSink errorSink;
    // 0: scripts run; otherwise the pending interrupt (stop or shutdown).
    std::atomic<int> interrupt{0};
    // Both outlive VM resets: reset() empties them, tempo and beat stay.
    ClockScheduler musicalClock;
    MetroScheduler metroTimers;
    std::vector<ClockWake> clockWakes; // reused by step()
    std::vector<MetroTick> metroTicks; // reused by step()
};

} // namespace vesk
