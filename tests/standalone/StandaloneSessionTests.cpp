// The stand-alone app keeps its last session in "VESK.session": a session of
// nine loops with short takes comes back when the app starts (after its
// window shows), a change made while it runs is in the file once the window
// is closed, and the file holds only what sounds. The times from start to
// window, to the restore's log line and from close to exit are printed for
// the record (no assertion on them: a busy machine may be slow).
#include "StandaloneTestSupport.h"
#include "StateChunkCodec.h"
#include "XvfbDisplay.h"

#include "HttpTestClient.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <fstream>
#include <iterator>

namespace vesk
{
namespace
{

using namespace standalonetest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Used both to build the chunk and to check the loop count and the size bound of the saved file.
constexpr int loopCount = 9;
// 80 s at 48 kHz, i.e. 3,840,000 frames per loop.
constexpr std::int64_t allocationFrames = 80 * 48000;
constexpr std::int64_t takeStart = 10 * 48000;
// The take runs from frame 480,000 (10 s) to frame 575,999, 96,000 frames (2 s) in all.
constexpr std::int64_t takeFrames = 2 * 48000;

/// Nine loops of 80 s, each with a 2 s take at its window start.
std::vector<std::uint8_t> nineTakes()
{
    // One pair of 80 s buffers serves all nine loops; every frame outside the take stays silent.
    std::vector<double> left(static_cast<std::size_t>(allocationFrames), 0.0), right(left.size(), 0.0);
    // Only the take's frames get the 440 Hz sine at amplitude 0.3.
    for (auto f = takeStart; f < takeStart + takeFrames; ++f)
        left[static_cast<std::size_t>(f)] = right[static_cast<std::size_t>(f)] =
            0.3 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(f) / 48000.0);
    // A single stored range, so the encoder writes 96,000 frames per loop rather than the whole
    // 3,840,000-frame allocation.
    const FrameRange take[] = {{takeStart, takeFrames}};
    std::vector<LoopDumpSource> dumps;
    // Each loop gets the same header values, buffers and range; only its loop number differs,
    // running from 1 to 9.
    for (int l = 0; l < loopCount; ++l)
        dumps.push_back({LoopDumpHeader{allocationFrames, 48000, 48000, takeStart, takeStart + takeFrames,
                                        takeStart, takeStart + takeFrames, l + 1, 1},
                         left.data(), right.data(), take});
    const std::string state = R"({"schemaVersion": 2, "loops": []})";
    // The size is dereferenced unchecked, and the chunk is encoded into a buffer of exactly that
    // size, with an empty grid text and the default version.
    std::vector<std::uint8_t> chunk(*encodedStateChunkSize(state, "", dumps));
    EXPECT_TRUE(encodeStateChunk(state, "", dumps, chunk));
    return chunk;
}

// Returns an empty vector when the file cannot be opened.
std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
void closeWindow(const std::string& window)
{
    // Opens the display named by the environment. On failure, ASSERT_NE returns from this void
    // helper before any event is sent.
    Display* display = ::XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    // xdotool prints window ids in decimal, so stoul turns the id straight into an X Window.
    event.xclient.window = static_cast<Window>(std::stoul(window));
    event.xclient.message_type = ::XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // A WM_PROTOCOLS client message whose first datum is WM_DELETE_WINDOW asks the app to close
    // itself rather than killing its connection.
    event.xclient.data.l[0] = static_cast<long>(::XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    ::XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    ::XFlush(display);
    ::XCloseDisplay(display);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a session before the first start, checks that it is restored, changes one loop, closes
// the window and reads the saved file. It then starts the app again on the same folders.
TEST(StandaloneSession, NineShortTakesComeBackAndTheLastChangeIsSavedOnClose)
{
    if (!onPath("xdotool") || !onPath("Xvfb"))
        GTEST_SKIP() << "xdotool or Xvfb missing: the Standalone scenario needs both";
    if (!fs::exists(VESK_STANDALONE_APP))
        GTEST_SKIP() << "no Standalone app at " << VESK_STANDALONE_APP;

    test::XvfbDisplay display;
    const AppFolders folders("vesk-session");
    const fs::path& root = folders.root;
    const fs::path& home = folders.home;
    const fs::path& settings = folders.settings;
    // The file lives in the private HOME's .config folder, the place the app reads at start and
    // writes on close.
    const fs::path sessionFile = home / ".config" / "VESK.session";
    {
        // Written before the app starts, so the app finds nine loops to restore on launch.
        const auto chunk = nineTakes();
        std::ofstream(sessionFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }

    const int port = test::pickFreePort();
    fs::path log = root / "app.log";
    // Captures `log` by reference, so after the reassignment before the restart it reads the
    // second run's log.
    const auto restoredLine = [&] { return fileText(log).find("[save] set_state apply_ok loops=9") != std::string::npos; };
    const auto started = Clock::now();
    // Held by unique_ptr so it can be replaced for the restart. The destructor sends SIGTERM only
    // while pid is positive.
    auto app = std::make_unique<StandaloneApp>(home, settings, port, log);
    ASSERT_GT(app->pid, 0);
    const std::string window = waitForAppWindow();
    ASSERT_FALSE(window.empty());
    const double toWindow = secondsSince(started);
    ASSERT_TRUE(eventually(restoredLine, 30s)) << fileText(log);
    const double toRestored = secondsSince(started);
    // If the runtime line is missing, find gives npos, which is never less than the other
    // position, so the check fails.
    EXPECT_LT(fileText(log).find("[tamu] runtime listening"), fileText(log).find("[save] set_state begin"))
        << "the window (which starts the runtime) comes before the session";
    test::WsTestClient client;
    ASSERT_TRUE(eventually([&] { return client.connect(port, {}, 1000ms); }, 60s));
    // tryLua gives nullopt while the runtime is still busy, so the poll keeps trying instead of
    // failing at once.
    ASSERT_TRUE(eventually([&] { return tryLua(client, "print(#o.list())") == std::vector<std::string>{"9"}; }, 30s))
        << "the nine loops came back";

    // A change made while the app runs: loop 3 panned right.
    lua(client, "o.set(o.list()[3], {pan = 0.75})");
    // Waits until the pan reads back as 0.75, so the save on close can see the change.
    ASSERT_TRUE(eventually(
        [&] { return tryLua(client, "print(o.get(o.list()[3]).pan)") == std::vector<std::string>{"0.75"}; }, 10s));

    const auto closing = Clock::now();
    closeWindow(window);
    int status = -1;
    // waitpid with WNOHANG returns 0 while the app runs and its pid once it has exited, reaping it
    // in the same call.
    ASSERT_TRUE(eventually([&] { return ::waitpid(app->pid, &status, WNOHANG) == app->pid; }, 30s))
        << "the app quits when its window is closed";
    // The process is already reaped, so this stops the destructor from signalling or waiting on a
    // pid that may be reused.
    app->pid = -1;
    const double toExit = secondsSince(closing);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    const auto saved = readBytes(sessionFile);
    const auto view = viewStateChunk(saved);
    ASSERT_TRUE(view.has_value()) << "the session file holds a state chunk";
    ASSERT_EQ(view->loops.size(), static_cast<std::size_t>(loopCount));
    // The bound is 9 × 3 s × 48000 × 8 bytes = 10,368,000. Nine stored takes need about 6.9 MB,
    // while nine whole buffers would need about 276 MB.
    EXPECT_LT(saved.size(), static_cast<std::size_t>(loopCount) * 3 * 48000 * 8)
        << "only the takes are stored, not nine 80 s buffers";
    // Matches the text exactly, including the space after the colon, as the app's JSON writer lays
    // it out.
    EXPECT_NE(std::string(view->stateJson).find("\"pan\": 0.75"), std::string::npos)
        << "the change made before closing is in the file";
    // The file ending in .writing must be gone once the app has exited.
    EXPECT_FALSE(fs::exists(sessionFile.string() + ".writing")) << "no temporary file left";

    // And it comes back again.
    log = root / "app-again.log"; // the first run's lines must not count
    const auto restarted = Clock::now();
    // The old object's pid is already -1, so replacing it signals nothing. The new app reuses the
    // same port and folders.
    app = std::make_unique<StandaloneApp>(home, settings, port, log);
    ASSERT_TRUE(eventually(restoredLine, 60s)) << fileText(log);
    const double restartToRestored = secondsSince(restarted);

    std::printf("[standalone session] start->window %.3f s, start->restored %.3f s, close->exit %.3f s, "
                "restart->restored %.3f s, file %zu bytes\n",
                toWindow, toRestored, toExit, restartToRestored, saved.size());
    // Stops the second run with SIGTERM and waits for it before the folders are removed.
    app.reset();
}

TEST(StandaloneFirstStart, TheFirstRecordingHoldsTheInput)
{
    if (!onPath("xdotool") || !onPath("Xvfb"))
        GTEST_SKIP() << "xdotool or Xvfb missing: the Standalone scenario needs both";
    if (!fs::exists(VESK_STANDALONE_APP))
        GTEST_SKIP() << "no Standalone app at " << VESK_STANDALONE_APP;

    test::XvfbDisplay display;
    const AppFolders folders("vesk-first");
    const fs::path& root = folders.root;
    const fs::path& home = folders.home;
    const fs::path& settings = folders.settings;
    // The sound card: ALSA's null device, whose capture side reads a 440 Hz
    // tone (16-bit stereo at 48 kHz) from a file.
    const fs::path tone = root / "tone.raw";
    {
        // 30 s of interleaved stereo at 48 kHz: 2 × 48000 × 30 = 2,880,000 samples, the same value
        // on both channels.
        std::vector<std::int16_t> frames(static_cast<std::size_t>(2 * 48000 * 30));
        for (std::size_t i = 0; i < frames.size() / 2; ++i)
            frames[2 * i] = frames[2 * i + 1] = static_cast<std::int16_t>(
                12000.0 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 48000.0));
        // Two bytes per int16 sample, as raw S16_LE on this little-endian host.
        std::ofstream(tone, std::ios::binary)
            .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
    }
    // Playback goes to the null device, while capture reads the raw tone file through a plug that
    // converts it to the app's format.
    std::ofstream(home / ".asoundrc")
        << "pcm.tonein { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << tone.string()
        << "\" format \"raw\" }\n"
        << "pcm.!default { type asym playback.pcm \"null\" capture.pcm { type plug slave { pcm \"tonein\" "
           "format S16_LE rate 48000 channels 2 } } }\n"
        << "ctl.!default { type hw card 0 }\n";

    // First start: no settings file yet.
    const int port = test::pickFreePort();
    auto app = std::make_unique<StandaloneApp>(home, settings, port, root / "app.log");
    const std::string window = waitForAppWindow();
    ASSERT_FALSE(window.empty());
    test::WsTestClient client;
    ASSERT_TRUE(eventually([&] { return client.connect(port, {}, 1000ms); }, 60s));
    // Keys here go 100 ms apart instead of the default 60.
    const auto keys = [&](const std::string& names) { typeKeys(window, names, 100); };
    ASSERT_TRUE(waitUntilTheWindowTakesKeys(window, settings)) << "the window never took a key";
    keys("n");
    ASSERT_TRUE(eventually([&] { return tryLua(client, "print(#o.list())") == std::vector<std::string>{"2"}; }, 10s));
    // The first "r" starts recording on the selected new loop; the second, 1.5 s later, stops it.
    keys("r");
    ASSERT_TRUE(eventually(
        [&] { return tryLua(client, "print(o.get(o.list()[2]).recording)") == std::vector<std::string>{"true"}; },
        10s));
    // About 72,000 frames at 48 kHz, well above the 24,000 asserted below.
    std::this_thread::sleep_for(1500ms);
    keys("r");
    ASSERT_TRUE(eventually(
        [&] { return tryLua(client, "print(o.get(o.list()[2]).recording)") == std::vector<std::string>{"false"}; },
        10s));

    // Closing saves the session: loop 2 holds the tone.
    closeWindow(window);
    int status = -1;
    ASSERT_TRUE(eventually([&] { return ::waitpid(app->pid, &status, WNOHANG) == app->pid; }, 30s));
    app->pid = -1;
    const auto saved = readBytes(home / ".config" / "VESK.session");
    const auto view = viewStateChunk(saved);
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->loops.size(), 2u);
    double energy = 0.0;
    std::int64_t frames = 0;
    // Stored samples are interleaved little-endian floats, 8 bytes per frame, so frame f's left
    // sample starts at byte 8 × f.
    for (const StoredRangeView& range : view->loops[1].ranges)
        for (std::int64_t f = 0; f < range.count; ++f)
        {
            float left = 0.0f;
            std::memcpy(&left, range.samples + 8 * f, sizeof left);
            // Only the left channel is summed, since both channels of the tone carry the same
            // sample.
            energy += static_cast<double>(left) * left;
            ++frames;
        }
    ASSERT_GT(frames, 24000) << "at least half a second recorded";
    const double rms = std::sqrt(energy / static_cast<double>(frames));
    // 12000 / 32768 peak, -6 dB of input gain: an RMS near 0.13.
    EXPECT_GT(rms, 0.05) << "the take holds the tone, not the silence of a muted input";
    // The app's settings file must record the input as not muted after this first start.
    EXPECT_NE(fileText(home / ".config" / "VESK.settings").find("\"shouldMuteInput\" val=\"0\""), std::string::npos);
}

} // namespace
} // namespace vesk
