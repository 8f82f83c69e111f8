// A grid through a real pseudo-terminal: the open handshake for each size,
// key decoding, the exact level-map bytes, silent and chattering ports, and
// an unplug.
#include "FakeGridPort.h"
#include "GridDevice.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// For opens that should succeed: an answering grid returns at once, so a long
// time-out costs nothing and keeps a loaded machine from failing the test.
constexpr auto answerTimeout = 2s;

std::unique_ptr<FakeGridPort> makeFake(FakeGridOptions options)
{
    std::string error;
    auto fake = FakeGridPort::create(std::move(options), error);
    EXPECT_NE(fake, nullptr) << error;
    return fake;
}

/// Polls until `count` key events have come or two seconds passed.
std::vector<GridKeyEvent> pollKeys(GridDevice& device, std::size_t count)
{
    std::vector<GridKeyEvent> events;
    const auto deadline = Clock::now() + 2s;
    while (events.size() < count && Clock::now() < deadline)
        if (!device.poll(50ms, events))
            break;
    return events;
}

TEST(GridDevice, OpensAndReadsIdAndSizeOfEachGridSize)
{
    for (const auto& [cols, rows] : {std::pair{8, 8}, std::pair{16, 8}, std::pair{16, 16}})
    {
        const std::string id = "fake " + std::to_string(cols) + "x" + std::to_string(rows);
        auto fake = makeFake({.cols = cols, .rows = rows, .id = id, .silent = false});
        ASSERT_NE(fake, nullptr);
        auto opened = GridDevice::open(fake->devicePath(), answerTimeout);
        ASSERT_NE(opened.device, nullptr) << opened.reason;
        const GridDeviceInfo& info = opened.device->info();
        EXPECT_EQ(info.cols, cols);
        EXPECT_EQ(info.rows, rows);
        EXPECT_EQ(info.friendlyName, id);
        EXPECT_EQ(info.port, fake->devicePath());
        EXPECT_EQ(info.serial, "") << "a pseudo-terminal is no USB device";
    }
}

TEST(GridDevice, KeysDecodeInOrderAndKeysOutsideTheGridAreDropped)
{
    auto fake = makeFake({.cols = 16, .rows = 8, .id = "keys", .silent = false});
    ASSERT_NE(fake, nullptr);
    auto opened = GridDevice::open(fake->devicePath(), answerTimeout);
    ASSERT_NE(opened.device, nullptr) << opened.reason;

    const std::uint8_t garbage[] = {0xFF, 0x7E, 0x9A};
    ASSERT_TRUE(fake->sendKey(3, 4, true));
    ASSERT_TRUE(fake->sendKey(16, 0, true)); // x == cols
    ASSERT_TRUE(fake->sendRaw(garbage));
    ASSERT_TRUE(fake->sendKey(0, 8, true)); // y == rows
    ASSERT_TRUE(fake->sendKey(15, 7, true));
    ASSERT_TRUE(fake->sendKey(200, 200, false));
    ASSERT_TRUE(fake->sendKey(3, 4, false));
    ASSERT_TRUE(fake->sendRaw(garbage));
    ASSERT_TRUE(fake->sendKey(15, 7, false));

    const auto events = pollKeys(*opened.device, 4);
    EXPECT_EQ(events, (std::vector<GridKeyEvent>{
                          {3, 4, true}, {15, 7, true}, {3, 4, false}, {15, 7, false}}));
    // Nothing else is pending: the dropped keys never show up later.
    std::vector<GridKeyEvent> more;
    EXPECT_TRUE(opened.device->poll(20ms, more));
    EXPECT_TRUE(more.empty());
}

TEST(GridDevice, LevelMapsAndDarkeningGoOutAsTheExactProtocolBytes)
{
    test::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    auto port = openSerialPort(pty.slavePath);
    ASSERT_NE(port.port, nullptr) << port.reason;
    // The device's answers wait in the line before the host asks; garbage
    // and a firmware message in front of them are skipped. A key pressed
    // during the handshake is kept for the first poll.
    const std::uint8_t answers[] = {0xFE, 0x0F, 1, 2,    3, 4, 5,    6,  7, 8,
                                    0x00, 1,    1, 0x21, 9, 1, 0x03, 16, 8};
    ASSERT_TRUE(pty.write(answers));
    auto opened = GridDevice::open(std::move(port.port), answerTimeout);
    ASSERT_NE(opened.device, nullptr) << opened.reason;
    EXPECT_EQ(opened.device->info().cols, 16);
    EXPECT_EQ(opened.device->info().rows, 8);
    EXPECT_EQ(opened.device->info().friendlyName, "");
    EXPECT_EQ(pty.read(3), (std::vector<std::uint8_t>{0x00, 0x01, 0x05}));
    std::vector<GridKeyEvent> early;
    ASSERT_TRUE(opened.device->poll(0ms, early));
    EXPECT_EQ(early, (std::vector<GridKeyEvent>{{9, 1, true}}));

    std::array<std::uint8_t, 64> levels{};
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<std::uint8_t>(i % 16);
    ASSERT_TRUE(opened.device->writeLevelMap(8, 0, levels));
    std::vector<std::uint8_t> expected = {0x1A, 8, 0};
    for (int i = 0; i < 32; ++i)
        expected.push_back(static_cast<std::uint8_t>((((2 * i) % 16) << 4) | ((2 * i + 1) % 16)));
    EXPECT_EQ(pty.read(35), expected);

    ASSERT_TRUE(opened.device->darken());
    EXPECT_EQ(pty.read(2), (std::vector<std::uint8_t>{0x19, 0x00}));
}

TEST(GridDevice, FakeGridLogsTheLevelMapsItReceives)
{
    auto fake = makeFake({.cols = 16, .rows = 16, .id = "log", .silent = false});
    ASSERT_NE(fake, nullptr);
    std::vector<std::string> lines;
    std::mutex linesMutex;
    fake->setLog(
        [&](const std::string& line)
        {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        });
    auto opened = GridDevice::open(fake->devicePath(), answerTimeout);
    ASSERT_NE(opened.device, nullptr) << opened.reason;

    std::array<std::uint8_t, 64> levels{};
    levels[9] = 6; // (1, 1) inside the quad
    ASSERT_TRUE(opened.device->writeLevelMap(8, 8, levels));
    ASSERT_TRUE(fake->waitForLedMaps(1, 2s));
    const auto maps = fake->ledMaps();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].x0, 8u);
    EXPECT_EQ(maps[0].y0, 8u);
    EXPECT_EQ(maps[0].levels, levels);
    std::lock_guard lock(linesMutex);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "query");
    std::string expected = "map 8 8";
    for (const auto level : levels)
        expected.append(" ").append(std::to_string(level));
    EXPECT_EQ(lines[3], expected);
}

TEST(GridDevice, APortHeldElsewhereIsReportedBusyWithoutAQuery)
{
    auto fake = makeFake({.cols = 8, .rows = 8, .id = "held", .silent = false});
    ASSERT_NE(fake, nullptr);
    std::atomic<int> queries{0};
    fake->setLog([&](const std::string& line) { queries += line == "query" ? 1 : 0; });
    auto first = GridDevice::open(fake->devicePath(), answerTimeout);
    ASSERT_NE(first.device, nullptr) << first.reason;
    auto second = GridDevice::open(fake->devicePath(), answerTimeout);
    EXPECT_EQ(second.device, nullptr);
    EXPECT_EQ(second.portError, SerialOpenError::busy) << second.reason;
    // The holder's line is untouched: one query (the first open's) reached
    // the device. The fake logs it before answering, so it is counted by now.
    EXPECT_EQ(queries, 1);
}

TEST(GridDevice, SilentPortIsNotAGridWithinTheTimeOut)
{
    auto fake = makeFake({.cols = 16, .rows = 8, .id = "mute", .silent = true});
    ASSERT_NE(fake, nullptr);
    const auto start = Clock::now();
    auto opened = GridDevice::open(fake->devicePath(), 100ms);
    const auto took = Clock::now() - start;
    EXPECT_EQ(opened.device, nullptr);
    EXPECT_NE(opened.reason.find("no grid answered within 100 ms"), std::string::npos)
        << opened.reason;
    EXPECT_TRUE(fake->waitForSizeRequest(1s)) << "the port was never asked";
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 1s);

    // The port is released again: a real grid could be opened there now.
    auto again = openSerialPort(fake->devicePath());
    EXPECT_NE(again.port, nullptr) << again.reason;
}

TEST(GridDevice, EndlessGarbageNeitherOpensNorStallsTheHandshake)
{
    test::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    auto port = openSerialPort(pty.slavePath);
    ASSERT_NE(port.port, nullptr) << port.reason;

    std::atomic<bool> done{false};
    std::thread chatter(
        [&]
        {
            // Unknown headers only: nothing in it may ever read as a size.
            const std::vector<std::uint8_t> noise(64, 0xFF);
            while (!done)
            {
                pollfd entry{pty.master, POLLOUT, 0};
                if (::poll(&entry, 1, 10) > 0)
                    (void)!::write(pty.master, noise.data(), noise.size());
            }
        });
    const auto start = Clock::now();
    auto opened = GridDevice::open(std::move(port.port), 100ms);
    const auto took = Clock::now() - start;
    done = true;
    chatter.join();
    EXPECT_EQ(opened.device, nullptr);
    EXPECT_LT(took, 1s);
}

TEST(GridDevice, UnplugMakesPollAndWritesFail)
{
    auto fake = makeFake({.cols = 8, .rows = 8, .id = "gone", .silent = false});
    ASSERT_NE(fake, nullptr);
    auto opened = GridDevice::open(fake->devicePath(), answerTimeout);
    ASSERT_NE(opened.device, nullptr) << opened.reason;
    ASSERT_TRUE(fake->sendKey(1, 1, true));
    const auto before = pollKeys(*opened.device, 1);
    EXPECT_EQ(before, (std::vector<GridKeyEvent>{{1, 1, true}}));

    fake->unplug();
    std::vector<GridKeyEvent> events;
    EXPECT_FALSE(opened.device->poll(1s, events));
    std::array<std::uint8_t, 64> levels{};
    EXPECT_FALSE(opened.device->writeLevelMap(0, 0, levels));
}

} // namespace
} // namespace vesk
