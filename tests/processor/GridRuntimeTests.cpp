// The processor's grid runtime against a fake grid on a pseudo-terminal named
// in VESK_GRID_PORTS, with audio running on its own thread: connect, the
// summary texts, a ripple on a key press, unplug, and the owner claim between
// two instances.
#include "CapturingLogger.h"
#include "NamedFakeGrid.h"
#include "TempSettingsFolder.h"
#include "ThreadedHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;
using test::NamedFakeGrid;
using test::waitFor;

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
        // (5, 4) is dark in the tile's picture (no C pad, not the pressed
        // note's pad), two cells from the press: only the ripple lights it.
        EXPECT_EQ(grid.level(5, 4), 0);
        ASSERT_TRUE(grid.port->sendKey(3, 4, true));
        EXPECT_TRUE(waitFor([&] { return grid.level(5, 4) > 0; })) << "a press ripples on the grid";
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
