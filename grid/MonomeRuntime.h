// MonomeRuntime: finds a grid on the machine's serial ports, opens it, and runs
// one device thread that reads its keys, draws its LEDs every 16 ms (the
// owner's picture plus a ripple from every pressed key) and reconnects after
// an unplug. It knows nothing of loops: keys go to a KeyCallback, the picture
// comes from a FrameCallback. Only one runtime per process drives a grid (the
// runtime owner claim); the others report that another instance owns it.
#pragma once

#include "GridDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vesk
{

/// What the open grid reported when it was opened.
struct MonomeDeviceInfo
{
    std::string port;         // the path it was opened on
    std::string serial;       // empty when the device gives none
    std::string friendlyName; // empty when the device gives none
    std::string protocolName; // empty when the device gives none
    int rows = 0;
    int cols = 0;
};

/// A copy of the runtime's published status.
struct MonomeStatus
{
    bool available = false; // false: another runtime in this process owns the grid
    bool connected = false;
    std::string port;
    std::string serial;
    std::string friendlyName;
    std::string protocolName;
    int rows = 0;
    int cols = 0;
};

/// The grid status as the editor's grid button shows it.
struct MonomeStatusSummary
{
    bool connected = false;
    int cols = 0;
    int rows = 0;
    std::string text; // empty when no runtime exists
    bool ownedElsewhere = false; ///< another instance drives the grid
};

/// "monome 16x8 | name | serial=..." when connected, "monome: disconnected"
/// when available, "monome: owned by another instance" otherwise. Any thread.
MonomeStatusSummary summarizeMonomeStatus(const MonomeStatus& status);

/// The runtime's platform and test seams.
struct MonomeRuntimeOptions
{
    /// One log line ("[monome] ..."). Called from start()/stop()'s thread and
    /// from the device thread.
    using LogSink = std::function<void(const std::string& line)>;
    /// The candidate ports, tried in order. Device thread.
    using PortLister = std::function<std::vector<std::string>()>;

    PortLister listPorts; // null: listGridPorts()
    LogSink log;          // null: no log
    /// How long a port may take to answer the grid query.
    std::chrono::milliseconds queryTimeout = GridDevice::defaultQueryTimeout;
};

class MonomeRuntime final
{
public:
    /// A key inside the grid went down (`pressed`) or up. Device thread.
    using KeyCallback = std::function<void(unsigned x, unsigned y, bool pressed)>;
    /// Fills `brightness` (cols x rows, index x + y * cols, 0..1) with the
    /// picture to show. Device thread, once per frame.
    using FrameCallback = std::function<void(int cols, int rows, std::vector<float>& brightness)>;
    using LogSink = MonomeRuntimeOptions::LogSink;
    using PortLister = MonomeRuntimeOptions::PortLister;

    static constexpr std::chrono::milliseconds framePeriod{16};
    /// A frame clock further behind than this skips the missed frames.
    static constexpr std::chrono::milliseconds maximumFrameLag{64};
    static constexpr std::chrono::milliseconds scanInterval{500};
    /// A port that fails to open is tried this many times, with this pause
    /// after each failure. A port that opens but does not answer the grid
    /// query is no grid and is not retried; a port another program holds is
    /// skipped at once.
    static constexpr int openAttempts = 6;
    static constexpr std::chrono::milliseconds openRetryPause{100};
    /// A ripple lives this long (seconds), travels at 5 cells per second.
    static constexpr float rippleLifetimeSeconds = 1.6f;
    /// No ripple lights a cell above this level.
    static constexpr int maximumRippleLevel = 6;

    using Options = MonomeRuntimeOptions;

    /// Status: not available, not connected. Nothing starts yet.
    MonomeRuntime(KeyCallback keyCallback, FrameCallback frameCallback, Options options = {});
    /// stop(), then the callbacks go.
    ~MonomeRuntime();
    MonomeRuntime(const MonomeRuntime&) = delete;
    MonomeRuntime& operator=(const MonomeRuntime&) = delete;

    /// Claims the process-wide runtime owner and launches the device thread.
    /// Does nothing when running; refused (status: not available, no thread)
    /// while another runtime owns the grid. Message thread; never blocks on
    /// the device.
    void start();

    /// Stops and joins the device thread (held keys are released through the
    /// KeyCallback first), darkens and closes the grid, releases the claim.
    /// Never call it from the device thread (a callback). Message thread;
    /// blocks up to one device wait (about 100 ms).
    void stop();

    /// A locked copy of the published status. Any thread; takes a mutex
    /// briefly, allocates the strings.
    MonomeStatus status() const;

    /// The connected flag and size of the published status, lock-free: what
    /// the audio thread compares from block to block. Any thread; never
    /// locks or allocates.
    struct Connection
    {
        bool connected = false;
        int cols = 0;
        int rows = 0;

        bool operator==(const Connection&) const = default;
    };
    Connection connection() const noexcept;

    bool isRunning() const noexcept { return running; }

private:
    void run();
    std::unique_ptr<GridDevice> scanPorts();
    std::unique_ptr<GridDevice> openPort(const std::string& port);
    void beginSession(std::unique_ptr<GridDevice> opened);
    void runSession();
    void disconnect();
    bool pollEvents(std::chrono::milliseconds timeout);
    void handleKey(const GridKeyEvent& key);
    void drawFrame(float dtSeconds);
    void releaseHeldKeys();
    void clearSessionState();
    void closeDevice();
    void publish(bool available, const MonomeDeviceInfo* info);
    /// Sleeps until `duration` has passed or stop is requested; true if stop was requested.
    bool sleepUnlessStopped(std::chrono::milliseconds duration);
    void log(const std::string& line) const;

    struct Ripple
    {
        float x = 0.0f;
        float y = 0.0f;
        float age = 0.0f;
    };

    KeyCallback keyCallback;
    FrameCallback frameCallback;
    Options options;

    bool running = false; // written by start()/stop()'s thread only
    std::atomic<bool> stopRequested{false};
    std::mutex sleepMutex; // wakes the device thread's pauses on stop
    std::condition_variable stopSignal;
    std::thread deviceThread;

    mutable std::mutex statusMutex;
    MonomeStatus published;
    /// connected in bit 32, cols in bits 16..31, rows in bits 0..15.
    std::atomic<std::uint64_t> publishedConnection{0};

    // Device thread only while it runs; stop() uses them after the join.
    std::unique_ptr<GridDevice> device;
    std::optional<MonomeDeviceInfo> deviceInfo;
    std::vector<Ripple> ripples;
    std::vector<int> sentLevels;
    std::vector<int> desiredLevels;
    std::vector<float> rippleField;
    std::vector<float> brightness;
    std::vector<GridKeyEvent> pendingKeys;
    int cols = 0;
    int rows = 0;
    std::unordered_set<std::uint64_t> heldKeys;
    /// The port problems already logged (port -> line), so a port that stays
    /// busy or refused logs once per spell, not every scan.
    std::unordered_map<std::string, std::string> portProblemsLogged;
    void reportPortProblem(const std::string& port, const std::string& line);
};

} // namespace vesk
