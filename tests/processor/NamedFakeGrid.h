// NamedFakeGrid: a fake grid on a pseudo-terminal, named in VESK_GRID_PORTS
// for as long as it lives, so a processor made meanwhile connects to it. Also
// waits on conditions with a deadline and reads back the LED picture the
// grid received.
#pragma once

#include "FakeGridPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vesk::test
{

/// Polls `condition` until it holds or `timeout` passes; true when it held.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(3))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct NamedFakeGrid
{
    FakeGridOptions gridOptions;
    std::unique_ptr<FakeGridPort> port;

    explicit NamedFakeGrid(FakeGridOptions options) : gridOptions(options)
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

    /// The levels the grid shows now (every received map applied in order),
    /// index x + y x cols.
    std::vector<int> levels() const
    {
        if (port == nullptr)
            return {};
        return composeLedMaps(port->ledMaps(), gridOptions.cols, gridOptions.rows, 0);
    }

    int level(int x, int y) const { return levels()[static_cast<std::size_t>(x + y * gridOptions.cols)]; }
};

} // namespace vesk::test
