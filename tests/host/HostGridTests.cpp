// The built VST3 in a host drives a fake grid named in VESK_GRID_PORTS: it
// connects and draws the whole grid, ripples on a key press, and survives an
// unplug and a replug under the same device name.
#include "FakeGridPort.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vesk::hosttest
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<FakeGridPort> makeFake(const std::string& id)
{
    std::string error;
    auto fake = FakeGridPort::create({.cols = 16, .rows = 8, .id = id, .silent = false}, error);
    EXPECT_NE(fake, nullptr) << error;
    return fake;
}

/// The level the 16 x 8 fake grid shows now at (x, y).
int levelAt(const FakeGridPort& fake, int x, int y)
{
    return composeLedMaps(fake.ledMaps(), 16, 8, 0)[static_cast<std::size_t>(x + y * 16)];
}

/// Points `link` at `target` in one step (a device node that is replaced,
/// as udev does when a grid is plugged back in).
void pointLink(const std::filesystem::path& link, const std::string& target)
{
    const auto next = link.parent_path() / "grid.next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(target, next);
    std::filesystem::rename(next, link);
}

TEST(HostGrid, TheLoadedPluginDrawsOnTheNamedGridRipplesAndSurvivesAReplug)
{
    const auto folder = std::filesystem::temp_directory_path() / ("vesk-grid-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto link = folder / "grid";

    auto fake = makeFake("first");
    ASSERT_NE(fake, nullptr);
    pointLink(link, fake->devicePath());
    ::setenv("VESK_GRID_PORTS", link.c_str(), 1);

    auto plugin = loadBuiltPlugin(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    renderBlocks(*plugin, 256, 8, [](int, juce::int64) { return 0.0f; });
    ASSERT_TRUE(fake->waitForLedMaps(2, 3s)) << "the plug-in draws the whole 16x8 grid once";
    // Loop 1's tile shows its iso keyboard; tile 1 has no loop: only its
    // mode light, so (10, 4) is dark until a ripple passes.
    EXPECT_EQ(levelAt(*fake, 0, 0), 15);
    EXPECT_EQ(levelAt(*fake, 1, 0), 4);
    EXPECT_EQ(levelAt(*fake, 8, 0), 15);
    EXPECT_EQ(levelAt(*fake, 10, 4), 0);
    // Loading the plug-in description makes a first instance that connects,
    // draws and lets go before the loaded one connects: a press that falls
    // between the two reaches nobody, so the press repeats until the loaded
    // instance answers it.
    const auto deadline = Clock::now() + 10s;
    auto nextPress = Clock::now();
    while (levelAt(*fake, 10, 4) == 0 && Clock::now() < deadline)
    {
        if (Clock::now() >= nextPress)
        {
            ASSERT_TRUE(fake->sendKey(8, 4, true));
            ASSERT_TRUE(fake->sendKey(8, 4, false));
            nextPress = Clock::now() + 500ms;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(levelAt(*fake, 10, 4), 0) << "a key press ripples";

    fake->unplug();
    auto replugged = makeFake("second");
    ASSERT_NE(replugged, nullptr);
    pointLink(link, replugged->devicePath());
    EXPECT_TRUE(replugged->waitForLedMaps(2, 3s)) << "the replugged grid is drawn again";

    plugin.reset();
    ::unsetenv("VESK_GRID_PORTS");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vesk::hosttest
