// The grid runtime against fake grids on real pseudo-terminals: the first
// frame's quads, quiet still pictures, keys and ripples, unplug and replug,
// busy and silent ports, the owner claim between two runtimes, the summary.
#include "FakeGridPort.h"
#include "MonomeRuntime.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT; it returns null
// on failure, so each caller must follow it with ASSERT_NE before using the fake.
std::unique_ptr<FakeGridPort> makeFake(FakeGridOptions options)
{
    std::string error;
    auto fake = FakeGridPort::create(std::move(options), error);
    EXPECT_NE(fake, nullptr) << error;
    return fake;
}

/// What the runtime's callbacks and log saw, safe to read from the test.
struct Recorder
{
    // One callback call; connectedAtTheTime is the runtime's status at the moment the key arrived,
    // so a test can show that key-ups were delivered before the status turned disconnected.
    struct Key
    {
        unsigned x;
        unsigned y;
        bool pressed;
        bool connectedAtTheTime;
        bool operator==(const Key&) const = default;
    };

    // Mutable so the const readers below can lock it. Every callback and reader takes it, because
    // the runtime calls in while the test thread reads.
    mutable std::mutex mutex;
    std::vector<Key> keys;
    std::vector<std::string> lines;
    std::vector<Clock::time_point> frames;
    std::function<float(int x, int y)> picture; // null: all dark
    // Set by makeRuntime only after the runtime exists; while it is null, keys are recorded as not
    // connected.
    MonomeRuntime* runtime = nullptr;

    MonomeRuntime::KeyCallback keyCallback()
    {
        return [this](unsigned x, unsigned y, bool pressed)
        {
            // Status is read before the recorder's lock is taken, so this mutex is never held
            // while calling into the runtime.
            const bool connected = runtime != nullptr && runtime->status().connected;
            std::lock_guard lock(mutex);
            keys.push_back({x, y, pressed, connected});
        };
    }

    MonomeRuntime::FrameCallback frameCallback()
    {
        // Stamps each frame's time for the lag test, then fills the buffer row by row at index x +
        // y * cols; on a 16-wide grid cell (5,3) is index 53. The picture function runs with the
        // lock held.
        return [this](int cols, int rows, std::vector<float>& brightness)
        {
            std::lock_guard lock(mutex);
            frames.push_back(Clock::now());
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x)
                    brightness[static_cast<std::size_t>(x + y * cols)] = picture ? picture(x, y) : 0.0f;
        };
    }

    MonomeRuntime::LogSink logSink()
    {
        return [this](const std::string& line)
        {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }

    std::vector<Key> keysSeen() const
    {
        std::lock_guard lock(mutex);
        return keys;
    }
    std::vector<std::string> linesSeen() const
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Counts only lines that match the text exactly; a line with extra words or a different path
    // is not counted.
    std::size_t countLines(const std::string& text) const
    {
        const auto seen = linesSeen();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), text));
    }
};

/// A port list the test can change while the runtime scans.
struct PortList
{
    std::mutex mutex;
    std::vector<std::string> ports;

    void set(std::vector<std::string> next)
    {
        std::lock_guard lock(mutex);
        ports = std::move(next);
    }
    // Hands back a copy made under the lock, so set() may swap the list between two scans without
    // racing the runtime.
    MonomeRuntime::PortLister lister()
    {
        return [this]
        {
            std::lock_guard lock(mutex);
            return ports;
        };
    }
};

// The lambdas capture the recorder and the port list by pointer, so both must outlive the runtime.
// recorder.runtime is filled in after construction so the key callback can query status.
std::unique_ptr<MonomeRuntime> makeRuntime(Recorder& recorder, PortList& ports)
{
    MonomeRuntime::Options options;
    options.listPorts = ports.lister();
    options.log = recorder.logSink();
    auto runtime = std::make_unique<MonomeRuntime>(recorder.keyCallback(), recorder.frameCallback(),
                                                   std::move(options));
    recorder.runtime = runtime.get();
    return runtime;
}

/// Waits until `condition` holds or `timeout` passed; true when it held.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = 3s)
{
    // Polls every 2 ms and tests the condition before the deadline, so a condition that already
    // holds returns true even with a zero timeout.
    const auto deadline = Clock::now() + timeout;
    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

/// The grid's picture after applying every received level map in order.
std::vector<int> pictureFrom(const std::vector<FakeGridLedMap>& maps, int cols, int rows)
{
    return composeLedMaps(maps, cols, rows, -1);
}

// Each case starts a fresh fake grid and runtime and lights every cell alike. The quad origins it
// lists are the 8x8 blocks that cover the grid: a 12x10 grid still needs four quads, and the last
// three only partly fall inside it.
TEST(MonomeRuntime, TheFirstFrameSendsEveryQuadOnceAndAStillPictureSendsNothing)
{
    struct Case
    {
        int cols;
        int rows;
        float brightness; // of every cell
        std::vector<std::pair<unsigned, unsigned>> quads;
    };
    // Brightness 1.0 should become level 15 and 0.0 level 0. The last case checks that an all-dark
    // first picture is still written once.
    const Case cases[] = {
        {16, 8, 1.0f, {{0, 0}, {8, 0}}},
        {16, 16, 1.0f, {{0, 0}, {8, 0}, {0, 8}, {8, 8}}},
        {12, 10, 1.0f, {{0, 0}, {8, 0}, {0, 8}, {8, 8}}}, // partial quads
        {16, 8, 0.0f, {{0, 0}, {8, 0}}},                  // a dark picture is sent too
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " at " + std::to_string(c.brightness));
        auto fake = makeFake({.cols = c.cols, .rows = c.rows, .id = "still", .silent = false});
        ASSERT_NE(fake, nullptr);
        Recorder recorder;
        recorder.picture = [&c](int, int) { return c.brightness; };
        PortList ports;
        ports.set({fake->devicePath()});
        auto runtime = makeRuntime(recorder, ports);
        runtime->start();
        // Waits for exactly one map per expected quad. The second of silence that follows, then
        // the exact-size check, proves that an unchanged picture is never written again.
        ASSERT_TRUE(fake->waitForLedMaps(c.quads.size(), 3s));
        // A whole second of the same picture: no further writes.
        std::this_thread::sleep_for(1s);
        const auto maps = fake->ledMaps();
        ASSERT_EQ(maps.size(), c.quads.size());
        std::vector<std::pair<unsigned, unsigned>> sent;
        for (const FakeGridLedMap& map : maps)
        {
            sent.emplace_back(map.x0, map.y0);
            for (int cell = 0; cell < 64; ++cell)
            {
                // For a map cell, the column is cell % 8 and the row is cell / 8 from the quad
                // origin. In the 12x10 quad at (8,8), cell 3 is (11,8), inside and lit 15, while
                // cell 4 is (12,8), outside and 0.
                const bool inside = static_cast<int>(map.x0) + cell % 8 < c.cols &&
                                    static_cast<int>(map.y0) + cell / 8 < c.rows;
                EXPECT_EQ(map.levels[static_cast<std::size_t>(cell)], inside && c.brightness > 0 ? 15 : 0)
                    << "quad " << map.x0 << "," << map.y0 << " cell " << cell;
            }
        }
        // Both lists are sorted because the order the runtime sends quads in is not fixed.
        std::sort(sent.begin(), sent.end());
        auto expected = c.quads;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sent, expected);
        const MonomeStatus status = runtime->status();
        EXPECT_TRUE(status.available);
        EXPECT_TRUE(status.connected);
        EXPECT_EQ(status.cols, c.cols);
        EXPECT_EQ(status.rows, c.rows);
        EXPECT_EQ(status.friendlyName, "still");
        EXPECT_EQ(status.port, fake->devicePath());
        const std::string connectedLine = "[monome] connected " + fake->devicePath() + " (" +
                                          std::to_string(c.cols) + "x" + std::to_string(c.rows) + ")";
        // The connect log line must appear once, not once per scan.
        EXPECT_EQ(recorder.countLines(connectedLine), 1u);
    }
}

TEST(MonomeRuntime, KeysReachTheCallbackAndEachPressRipplesOutAndFades)
{
    auto fake = makeFake({.cols = 16, .rows = 8, .id = "keys", .silent = false});
    ASSERT_NE(fake, nullptr);
    Recorder recorder;
    // One lit cell beside the pressed key: full brightness beats any ripple.
    recorder.picture = [](int x, int y) { return x == 5 && y == 3 ? 1.0f : 0.0f; };
    PortList ports;
    ports.set({fake->devicePath()});
    auto runtime = makeRuntime(recorder, ports);
    runtime->start();
    // A 16x8 grid needs two quads, so waiting for two maps means the first whole picture has
    // arrived before any key is sent.
    ASSERT_TRUE(fake->waitForLedMaps(2, 3s));

    // Sent between a press and its release. Exactly three keys must come out, showing these bytes
    // neither make a key nor break the parsing of the next one.
    const std::uint8_t garbage[] = {0xFF, 0x7E, 0x9A}; // unknown headers, skipped
    ASSERT_TRUE(fake->sendKey(4, 3, true));
    ASSERT_TRUE(fake->sendRaw(garbage));
    ASSERT_TRUE(fake->sendKey(4, 3, false));
    ASSERT_TRUE(fake->sendKey(9, 2, true));
    ASSERT_TRUE(waitFor([&] { return recorder.keysSeen().size() >= 3; }));
    // Taken after the last press is seen, so the 2.2 s watch below starts no earlier than the last
    // ripple.
    const auto pressedAt = Clock::now();
    const auto keys = recorder.keysSeen();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], (Recorder::Key{4, 3, true, true}));
    EXPECT_EQ(keys[1], (Recorder::Key{4, 3, false, true}));
    EXPECT_EQ(keys[2], (Recorder::Key{9, 2, true, true}));

    // Watch the picture until the ripples have faded: every ripple-lit cell
    // stays at or below 6, the pressed key itself reaches 5 at the start,
    // the lit cell stays at 15 throughout, and the grid ends dark.
    int highestRipple = 0;
    int pressedCellPeak = 0;
    bool litCellAlwaysFull = true;
    std::size_t applied = 0;
    std::vector<int> picture;
    // Every map is applied in turn, and the picture is rebuilt from the first map up to it. This
    // catches short-lived ripple levels that a later map covers. Index 53 is the lit cell (5,3)
    // and 52 the pressed key (4,3).
    while (Clock::now() < pressedAt + 2200ms)
    {
        std::this_thread::sleep_for(10ms);
        const auto maps = fake->ledMaps();
        for (; applied < maps.size(); ++applied)
        {
            picture = pictureFrom({maps.begin(), maps.begin() + static_cast<long>(applied) + 1}, 16, 8);
            for (int cell = 0; cell < 16 * 8; ++cell)
                if (cell != 5 + 3 * 16)
                    highestRipple = std::max(highestRipple, picture[static_cast<std::size_t>(cell)]);
            pressedCellPeak = std::max(pressedCellPeak, picture[4 + 3 * 16]);
            litCellAlwaysFull = litCellAlwaysFull && picture[5 + 3 * 16] == 15;
        }
    }
    EXPECT_GE(pressedCellPeak, 4) << "the ripple starts at the pressed key";
    EXPECT_LE(highestRipple, MonomeRuntime::maximumRippleLevel);
    EXPECT_TRUE(litCellAlwaysFull);
    // Composing all maps gives the grid's end state: only the lit cell may still be on.
    const auto finalPicture = pictureFrom(fake->ledMaps(), 16, 8);
    for (int cell = 0; cell < 16 * 8; ++cell)
        EXPECT_EQ(finalPicture[static_cast<std::size_t>(cell)], cell == 5 + 3 * 16 ? 15 : 0)
            << "cell " << cell << " still lit 2.2 s after the last press";

    // Stopping releases the key still held.
    runtime->stop();
    const auto afterStop = recorder.keysSeen();
    // Four keys means stop() released only (9,2); (4,3) was already released and is not released
    // again.
    ASSERT_EQ(afterStop.size(), 4u);
    EXPECT_EQ(afterStop[3].x, 9u);
    EXPECT_EQ(afterStop[3].y, 2u);
    EXPECT_FALSE(afterStop[3].pressed);
    EXPECT_FALSE(runtime->status().connected);
}

TEST(MonomeRuntime, UnplugReleasesHeldKeysThenDisconnectsAndAReplugReconnects)
{
    auto fake = makeFake({.cols = 16, .rows = 8, .id = "unplug", .silent = false});
    ASSERT_NE(fake, nullptr);
    Recorder recorder;
    PortList ports;
    ports.set({fake->devicePath()});
    auto runtime = makeRuntime(recorder, ports);
    runtime->start();
    ASSERT_TRUE(fake->waitForLedMaps(2, 3s));
    ASSERT_TRUE(fake->sendKey(1, 1, true));
    ASSERT_TRUE(fake->sendKey(14, 6, true));
    ASSERT_TRUE(waitFor([&] { return recorder.keysSeen().size() == 2; }));

    // The port list is emptied first, so the scan cannot find the unplugged path again before the
    // disconnect is checked.
    ports.set({});
    fake->unplug();
    ASSERT_TRUE(waitFor([&] { return !runtime->status().connected; }));
    auto keys = recorder.keysSeen();
    // Two presses plus one release for each held key.
    ASSERT_EQ(keys.size(), 4u);
    std::vector<std::pair<unsigned, unsigned>> released;
    for (std::size_t i = 2; i < keys.size(); ++i)
    {
        EXPECT_FALSE(keys[i].pressed);
        EXPECT_TRUE(keys[i].connectedAtTheTime) << "key-ups come before the status changes";
        released.emplace_back(keys[i].x, keys[i].y);
    }
    // Sorted because the order in which held keys are released is not fixed.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::pair<unsigned, unsigned>>{{1, 1}, {14, 6}}));
    EXPECT_EQ(summarizeMonomeStatus(runtime->status()).text, "monome: disconnected");
    // Waited for rather than read at once, in case the log line lands after the status change.
    EXPECT_TRUE(waitFor([&] { return recorder.countLines("[monome] disconnected") == 1; }));

    // A new fake with a different id gets a new device path, and friendlyName shows the runtime
    // read the new grid's identity rather than keeping the old one.
    auto replugged = makeFake({.cols = 16, .rows = 8, .id = "again", .silent = false});
    ASSERT_NE(replugged, nullptr);
    const auto pluggedAt = Clock::now();
    ports.set({replugged->devicePath()});
    ASSERT_TRUE(waitFor([&] { return runtime->status().connected; }, 3s));
    EXPECT_LT(Clock::now() - pluggedAt, 1s) << "a replugged grid reconnects within a second";
    EXPECT_TRUE(replugged->waitForLedMaps(2, 3s)) << "the new grid gets a whole picture";
    EXPECT_EQ(runtime->status().friendlyName, "again");
}

TEST(MonomeRuntime, BusyRefusedAndSilentPortsAreSkippedAndTheScanGoesOn)
{
    // Not a terminal at all: every open is refused.
    const std::string notATerminal =
        (std::filesystem::temp_directory_path() / ("vesk-not-a-tty-" + std::to_string(::getpid()))).string();
    // A regular file in the temp directory, named with the process id so parallel test runs do not
    // collide.
    std::ofstream(notATerminal) << "plain file";
    auto silent = makeFake({.cols = 16, .rows = 8, .id = "silent", .silent = true});
    auto busy = makeFake({.cols = 16, .rows = 8, .id = "busy", .silent = false});
    auto grid = makeFake({.cols = 8, .rows = 8, .id = "grid", .silent = false});
    ASSERT_TRUE(silent && busy && grid);
    // Another program holds this one.
    SerialOpenResult holder = openSerialPort(busy->devicePath());
    ASSERT_NE(holder.port, nullptr) << holder.reason;

    Recorder recorder;
    PortList ports;
    ports.set({busy->devicePath(), notATerminal});
    auto runtime = makeRuntime(recorder, ports);
    runtime->start();
    // Scans of a busy port and a refused one (each scan costs the refused
    // port's retries, about half a second, plus the pause): one log line
    // each, no connection.
    std::this_thread::sleep_for(2200ms);
    const std::string busyLine =
        "[monome] " + busy->devicePath() + " is in use by another program; skipping it";
    EXPECT_EQ(recorder.countLines(busyLine), 1u);
    std::size_t refusedLines = 0;
    for (const std::string& line : recorder.linesSeen())
        if (line.starts_with("[monome] cannot claim " + notATerminal) && line.ends_with("; skipping it"))
            ++refusedLines;
    EXPECT_EQ(refusedLines, 1u) << "a refused port is reported once, with the reason";
    EXPECT_FALSE(runtime->status().connected);
    // A zero wait only asks whether a size request has already come.
    EXPECT_FALSE(busy->waitForSizeRequest(0ms)) << "a held port is never queried";

    // The silent port comes first, so the runtime must wait it out and move past both it and the
    // busy port to reach the grid; hence the longer 6 s wait.
    ports.set({silent->devicePath(), busy->devicePath(), grid->devicePath()});
    ASSERT_TRUE(waitFor([&] { return runtime->status().connected; }, 6s));
    EXPECT_EQ(runtime->status().port, grid->devicePath());
    EXPECT_TRUE(silent->waitForSizeRequest(0ms)) << "the silent port was asked and skipped";
    // Still one busy line after the new scans: a port reported busy is not reported again while it
    // stays busy.
    EXPECT_EQ(recorder.countLines(busyLine), 1u);
    std::filesystem::remove(notATerminal);
}

TEST(MonomeRuntime, OnlyOneRuntimePerProcessOwnsTheGrid)
{
    auto fake = makeFake({.cols = 16, .rows = 8, .id = "owner", .silent = false});
    ASSERT_NE(fake, nullptr);
    Recorder firstRecorder, secondRecorder;
    PortList ports;
    ports.set({fake->devicePath()});
    auto first = makeRuntime(firstRecorder, ports);
    auto second = makeRuntime(secondRecorder, ports);
    // A runtime never started has no claim, and its summary reads the same as one refused the
    // claim.
    EXPECT_EQ(summarizeMonomeStatus(first->status()).text, "monome: owned by another instance")
        << "a runtime never started is not available";
    EXPECT_TRUE(summarizeMonomeStatus(first->status()).ownedElsewhere);

    first->start();
    second->start();
    EXPECT_TRUE(first->isRunning());
    // The claim is per process, so the second start fails even though it uses the same port list.
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(summarizeMonomeStatus(second->status()).text, "monome: owned by another instance");
    EXPECT_EQ(firstRecorder.countLines("[monome] runtime owner claimed by processor instance"), 1u);
    EXPECT_EQ(secondRecorder.countLines(
                  "[monome] runtime already owned by another processor instance; skipping start"),
              1u);
    ASSERT_TRUE(waitFor([&] { return first->status().connected; }));

    // The refused runtime gets no second chance by itself...
    second->stop();
    // Destroying the owner gives up the claim, as the released log line shows, but the stopped
    // second runtime does not pick it up on its own.
    first.reset();
    EXPECT_EQ(firstRecorder.countLines("[monome] runtime owner released"), 1u);
    EXPECT_EQ(summarizeMonomeStatus(second->status()).text, "monome: owned by another instance");
    // ...only when it is started again.
    second->start();
    EXPECT_TRUE(second->isRunning());
    ASSERT_TRUE(waitFor([&] { return second->status().connected; }));
    EXPECT_EQ(secondRecorder.countLines("[monome] runtime owner claimed by processor instance"), 1u);
}

TEST(MonomeRuntime, AFrameLateByMoreThanTheLagLimitSkipsTheMissedFrames)
{
    auto fake = makeFake({.cols = 8, .rows = 8, .id = "lag", .silent = false});
    ASSERT_NE(fake, nullptr);
    Recorder recorder;
    // Atomic because the picture runs on the runtime's frame thread while the test polls the
    // count.
    std::atomic<int> frameCount{0};
    recorder.picture = [&](int x, int y)
    {
        // The tenth frame stalls for 200 ms (more than 12 frame periods).
        if (x == 0 && y == 0 && ++frameCount == 10)
            std::this_thread::sleep_for(200ms);
        return 0.0f;
    };
    PortList ports;
    ports.set({fake->devicePath()});
    auto runtime = makeRuntime(recorder, ports);
    runtime->start();
    ASSERT_TRUE(waitFor([&] { return frameCount >= 16; }));
    runtime->stop();
    // Copied under the recorder's lock, since frames is written from the frame callback.
    std::vector<Clock::time_point> frames;
    {
        std::lock_guard lock(recorder.mutex);
        frames = recorder.frames;
    }
    ASSERT_GE(frames.size(), 14u);
    // Without skipping, the frames after the stall would come back to back
    // to catch up; with it, they keep the frame period.
    for (std::size_t i = 10; i < 14; ++i)
        EXPECT_GE(frames[i] - frames[i - 1], 8ms) << "frame " << i << " came in a burst";
}

TEST(MonomeRuntime, SummaryTexts)
{
    struct Case
    {
        MonomeStatus status;
        std::string text;
    };
    // Empty serial and name fields are left out of the text, as in the plain "monome 8x8". An
    // unavailable status reads as owned elsewhere whatever the other fields say. An available but
    // unconnected one reads as disconnected.
    const Case cases[] = {
        {{true, true, "/dev/ttyUSB0", "m1000123", "monome 128", "", 8, 16},
         "monome 16x8 | monome 128 | serial=m1000123"},
        {{true, true, "/dev/pts/3", "", "", "", 8, 8}, "monome 8x8"},
        {{true, true, "/dev/pts/3", "m42", "", "", 16, 16}, "monome 16x16 | serial=m42"},
        {{true, false, "", "", "", "", 0, 0}, "monome: disconnected"},
        {{false, false, "", "", "", "", 0, 0}, "monome: owned by another instance"},
    };
    for (const Case& c : cases)
    {
        const MonomeStatusSummary summary = summarizeMonomeStatus(c.status);
        EXPECT_EQ(summary.text, c.text);
        // Besides the text, connected, cols and rows must be copied straight from the status.
        EXPECT_EQ(summary.connected, c.status.connected);
        EXPECT_EQ(summary.cols, c.status.cols);
        EXPECT_EQ(summary.rows, c.status.rows);
    }
}

} // namespace
} // namespace vesk
