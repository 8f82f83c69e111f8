// Helpers for tests that run the real Standalone app as another process:
// shell commands (xdotool), polling for the app's effects, starting the app
// with a private HOME and settings folder, and Lua over its runtime.
#pragma once

#include "SegmentRun.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vesk::standalonetest
{

inline bool onPath(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

/// Runs a shell command and returns its standard output.
inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

/// Polls `condition` every 50 ms until it holds or `patience` passes. The
/// app is another process: there is nothing to wait on but its effects.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience)
{
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class StandaloneApp
{
public:
    /// `log`: where the app's standard output and error go (inherited when
    /// empty).
    StandaloneApp(const std::filesystem::path& home, const std::filesystem::path& settings, int port,
                  const std::filesystem::path& log = {})
    {
        pid = ::fork();
        if (pid == 0)
        {
            if (!log.empty())
                if (FILE* out = std::fopen(log.c_str(), "w"))
                {
                    ::dup2(::fileno(out), STDOUT_FILENO);
                    ::dup2(::fileno(out), STDERR_FILENO);
                }
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("VESK_SETTINGS_DIR", settings.c_str(), 1);
            ::setenv("VESK_TAMU_RUNTIME_PORT", std::to_string(port).c_str(), 1);
            ::setenv("VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT", "1", 1);
            ::execl(VESK_STANDALONE_APP, VESK_STANDALONE_APP, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~StandaloneApp()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    pid_t pid = -1;
};

/// Runs Lua in the app's runtime and returns what it printed, or nothing when
/// the run did not succeed (for polling).
inline std::optional<std::vector<std::string>> tryLua(test::WsTestClient& client, const std::string& code)
{
    const test::SegmentRun result = test::runSegment(client, code, [] {}, std::chrono::seconds(5));
    if (!result.succeeded())
        return std::nullopt;
    return result.printed();
}

/// Runs Lua in the app's runtime and returns what it printed.
inline std::vector<std::string> lua(test::WsTestClient& client, const std::string& code)
{
    const test::SegmentRun result = test::runSegment(
        client, code, [] {}, std::chrono::seconds(20));
    EXPECT_TRUE(result.succeeded()) << result.transcript();
    return result.printed();
}

/// The whole text of a file (empty when it cannot be read).
inline std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A private HOME (with ~/.config) and settings folder under the temporary
/// folder, for one run of the app: no first-run sample (loop 1 starts
/// empty), no help overlay over the window, and ALSA's null device standing
/// in for a sound card (write another `.asoundrc` to change that). Removed
/// when destroyed.
struct AppFolders
{
    explicit AppFolders(const std::string& name)
        : root(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          home(root / "home"), settings(root / "settings")
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(settings);
        std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
        std::ofstream(settings / "first_run_bootstrap.json") << "{\"default_flute_loaded\": true}";
        std::ofstream(settings / "ui-settings.json") << "{\"show_help_on_startup\": false}";
    }
    ~AppFolders() { std::filesystem::remove_all(root); }
    AppFolders(const AppFolders&) = delete;
    AppFolders& operator=(const AppFolders&) = delete;

    const std::filesystem::path root, home, settings;
};

/// The id of the app's visible window once it shows (a minute at most);
/// empty when it never did.
inline std::string waitForAppWindow()
{
    std::string window;
    eventually(
        [&]
        {
            window = run("xdotool search --onlyvisible --name '^VESK$' 2>/dev/null | head -n 1");
            return !window.empty();
        },
        std::chrono::seconds(60));
    return window;
}

/// Types `names` into `window` (xdotool key names, `delayMs` apart).
inline void typeKeys(const std::string& window, const std::string& names, int delayMs = 60)
{
    run("xdotool windowfocus --sync " + window + " key --delay " + std::to_string(delayMs) + " " + names);
}

/// The window takes keys once its focus has settled: presses "T" (a theme
/// step, saved to the editor settings in `settings`) until the saved theme
/// changes, 20 s at most. True when it did.
inline bool waitUntilTheWindowTakesKeys(const std::string& window, const std::filesystem::path& settings)
{
    const auto theme = [&] { return fileText(settings / "ui-settings.json"); };
    const std::string before = theme();
    return eventually(
        [&]
        {
            typeKeys(window, "t");
            return theme() != before;
        },
        std::chrono::seconds(20));
}

} // namespace vesk::standalonetest
