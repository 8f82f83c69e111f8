// The processor's grid runtime against a fake grid on a pseudo-terminal named
// in VESK_GRID_PORTS, with audio running on its own thread: connect, the
// summary texts, a ripple on a key press, unplug, and the owner claim between
// two instances.
#include "CapturingLogger.h"
#include "FakeGridPort.h"
#include "TempSettingsFolder.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = 3s)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

/// A fake grid named in VESK_GRID_PORTS for as long as it lives.
struct NamedFakeGrid
{
    std::unique_ptr<FakeGridPort> port;

    explicit NamedFakeGrid(FakeGridOptions options)
    {
        std::string error;
        port = FakeGridPort::create(std::move(options), error);
        EXPECT_NE(port, nullptr) << error;
        if (port != nullptr)
            ::setenv("VESK_GRID_PORTS", port->devicePath().c_str(), 1);
    }
    ~NamedFakeGrid() { ::unsetenv("VESK_GRID_PORTS"); }

    bool anyLedLit() const
    {
        for (const FakeGridLedMap& map : port->ledMaps())
            for (const std::uint8_t level : map.levels)
                if (level > 0)
                    return true;
        return false;
    }
};

TEST(ProcessorGrid, ConnectsToTheNamedGridRipplesOnAPressAndReportsAnUnplug)
{
    test::TempSettingsFolder folder;
    test::CapturingLogger logger;
    NamedFakeGrid grid({.cols = 16, .rows = 8, .id = "fake-grid", .silent = false});
    ASSERT_NE(grid.port, nullptr);
    {
        test::ThreadedHost host;
        host.start();
        ASSERT_TRUE(waitFor([&] { return host->monomeStatusSummary().connected; }));
        const MonomeStatusSummary summary = host->monomeStatusSummary();
        EXPECT_EQ(summary.text, "monome 16x8 | fake-grid");
        EXPECT_EQ(summary.cols, 16);
        EXPECT_EQ(summary.rows, 8);
        EXPECT_TRUE(logger.contains("[monome] runtime owner claimed by processor instance"));
        EXPECT_TRUE(logger.contains(juce::String("[monome] connected ") + grid.port->devicePath() + " (16x8)"));

        ASSERT_TRUE(grid.port->waitForLedMaps(2, 3s));
        EXPECT_FALSE(grid.anyLedLit());
        ASSERT_TRUE(grid.port->sendKey(3, 4, true));
        EXPECT_TRUE(waitFor([&] { return grid.anyLedLit(); })) << "a press ripples on the grid";
        ASSERT_TRUE(grid.port->sendKey(3, 4, false));

        grid.port->unplug();
        ASSERT_TRUE(waitFor([&] { return !host->monomeStatusSummary().connected; }));
        EXPECT_EQ(host->monomeStatusSummary().text, "monome: disconnected");
        EXPECT_TRUE(waitFor([&] { return logger.contains("[monome] disconnected"); }));
    }
    EXPECT_TRUE(logger.contains("[monome] runtime owner released"));
}

TEST(ProcessorGrid, ASecondInstanceWaitsUntilTheOwnerIsGoneAndItIsPreparedAgain)
{
    test::TempSettingsFolder folder;
    NamedFakeGrid grid({.cols = 8, .rows = 8, .id = "shared", .silent = false});
    ASSERT_NE(grid.port, nullptr);
    auto first = std::make_unique<test::ThreadedHost>();
    test::ThreadedHost second;
    first->start();
    second.start();
    ASSERT_TRUE(waitFor([&] { return (*first)->monomeStatusSummary().connected; }));
    EXPECT_EQ(second->monomeStatusSummary().text, "monome: owned by another instance");

    first.reset();
    EXPECT_EQ(second->monomeStatusSummary().text, "monome: owned by another instance")
        << "the refused instance gets no second chance by itself";
    second.stop();
    second->prepareToPlay(48000.0, 256);
    second.start();
    ASSERT_TRUE(waitFor([&] { return second->monomeStatusSummary().connected; }));
    EXPECT_EQ(second->monomeStatusSummary().text, "monome 8x8 | shared");
}

} // namespace
} // namespace vesk
