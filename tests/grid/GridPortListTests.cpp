// Where the runtime looks for a grid: VESK_GRID_PORTS first in its order,
// then ttyUSB*/ttyACM* sorted, never ttyS*, each path once.
#include "GridPortList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vesk
{
namespace
{

namespace fs = std::filesystem;

class GridPortListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vesk-grid-ports-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : {"ttyUSB1", "ttyS0", "ttyACM0", "ttyUSB0", "ttyUSB10", "tty0",
                                 "ttyS12", "ttyAMA0", "console"})
            std::ofstream(dir / name).put('x');
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string node(const char* name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(GridPortListTest, ExtraPortsComeFirstThenUsbNodesSortedAndDeduplicated)
{
    struct Case
    {
        std::string extra;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {node("ttyACM0"), node("ttyUSB0"), node("ttyUSB1"), node("ttyUSB10")}},
        {"/dev/pts/7:/tmp/grid",
         {"/dev/pts/7", "/tmp/grid", node("ttyACM0"), node("ttyUSB0"), node("ttyUSB1"),
          node("ttyUSB10")}},
        // Empty entries are dropped; a node named in the variable keeps its early place.
        {"::" + node("ttyUSB1") + "::/dev/pts/2:/dev/pts/2",
         {node("ttyUSB1"), "/dev/pts/2", node("ttyACM0"), node("ttyUSB0"), node("ttyUSB10")}},
        // A built-in port named explicitly is the user's choice and is kept.
        {node("ttyS0"),
         {node("ttyS0"), node("ttyACM0"), node("ttyUSB0"), node("ttyUSB1"), node("ttyUSB10")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listGridPorts(c.extra, dir.string()), c.expected)
            << "VESK_GRID_PORTS=" << c.extra;
}

TEST_F(GridPortListTest, MissingDirectoryLeavesOnlyTheExtraPorts)
{
    EXPECT_EQ(listGridPorts("/dev/pts/3", (dir / "absent").string()),
              std::vector<std::string>{"/dev/pts/3"});
}

TEST_F(GridPortListTest, EnvironmentVariableIsRead)
{
    ::setenv(gridPortsVariable, "/tmp/vesk-a:/tmp/vesk-b", 1);
    const auto ports = listGridPorts();
    ::unsetenv(gridPortsVariable);
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0], "/tmp/vesk-a");
    EXPECT_EQ(ports[1], "/tmp/vesk-b");
    for (const auto& port : ports)
        EXPECT_FALSE(port.starts_with("/dev/ttyS")) << port;
}

} // namespace
} // namespace vesk
