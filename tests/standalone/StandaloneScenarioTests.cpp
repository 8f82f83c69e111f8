// A musician's session on the real Standalone app: under a private Xvfb
// display, xdotool types into the window (new loop, volume, pan and rate by
// the arrow keys, "Z" held to store a preset), and the outcome is read back
// the way other clients see it: the loops' properties over the live-coding
// runtime's WebSocket (the loop list) and the written "presets.json" (the
// loops' settings as the processor holds them).
//
// Audio: the app is built without JACK, so its ALSA output goes to the null
// device of a temporary HOME/.asoundrc (the settings reach the engine only
// while audio blocks run).
#include "SegmentRun.h"
#include "StandaloneTestSupport.h"
#include "WsTestClient.h"
#include "XvfbDisplay.h"

#include "HttpTestClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk
{
namespace
{

using namespace standalonetest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StandaloneScenario, KeysMakeAndTuneALoopAndAHeldZStoresThePreset)
{
    if (!onPath("xdotool") || !onPath("Xvfb"))
        GTEST_SKIP() << "xdotool or Xvfb missing: the Standalone scenario needs both";
    if (!fs::exists(VESK_STANDALONE_APP))
        GTEST_SKIP() << "no Standalone app at " << VESK_STANDALONE_APP;

    test::XvfbDisplay display;
    // ALSA's null device stands in for a sound card; loop 1 starts empty.
    const AppFolders folders("vesk-standalone");
    const fs::path& home = folders.home;
    const fs::path& settings = folders.settings;

    const int port = test::pickFreePort();
    StandaloneApp app(home, settings, port);
    ASSERT_GT(app.pid, 0);

    const std::string window = waitForAppWindow();
    ASSERT_FALSE(window.empty()) << "the app's window did not appear";
    test::WsTestClient client;
    ASSERT_TRUE(eventually([&] { return client.connect(port, {}, 1000ms); }, 60s))
        << "the live-coding runtime did not answer on port " << port;
    ASSERT_EQ(lua(client, "print(#o.list())"), std::vector<std::string>{"1"});

    const auto keys = [&](const std::string& names) { typeKeys(window, names); };
    ASSERT_TRUE(waitUntilTheWindowTakesKeys(window, settings)) << "the window never took a key";

    // "N": a new loop, selected.
    keys("n");
    ASSERT_TRUE(eventually(
        [&] { return lua(client, "print(#o.list())") == std::vector<std::string>{"2"}; }, 10s));
    const std::string id = lua(client, "print(o.list()[2])").at(0);

    // Volume is the loop page's first parameter: three steps up. Then Pan
    // (Right) one step down, Rate (Right) one tenth of a semitone up. Presses
    // 250 ms apart: single steps, no acceleration.
    run("xdotool windowfocus --sync " + window + " key --delay 250 Up Up Up Right Down Right Up");
    // Hold "Z" past the ring's one second: the setup is stored in slot 1.
    run("xdotool windowfocus --sync " + window + " keydown z");
    std::this_thread::sleep_for(1500ms); // the hold's own duration
    run("xdotool keyup z");
    const fs::path presets = settings / "presets.json";
    ASSERT_TRUE(eventually([&] { return fs::exists(presets); }, 10s)) << "no presets.json written";
    std::ifstream in(presets);
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(json.is_array() && json.size() == 16) << json.dump();
    const nlohmann::json& loops = json[0]["loops"];
    ASSERT_EQ(loops.size(), 2u) << json[0].dump();
    EXPECT_NEAR(loops[1]["volume_db"].get<double>(), 3.0, 1e-6);
    EXPECT_NEAR(loops[1]["pan"].get<double>(), -0.05, 1e-6);
    EXPECT_NEAR(loops[1]["playback_rate"].get<double>(), std::pow(2.0, 0.1 / 12.0), 1e-4)
        << "a tenth of a semitone (the host parameter keeps 4 decimals)";
    EXPECT_NEAR(loops[0]["playback_rate"].get<double>(), 1.0, 1e-9) << "loop 1 untouched";
}

} // namespace
} // namespace vesk
