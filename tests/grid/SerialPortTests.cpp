// The POSIX serial port on a real pseudo-terminal: raw 115200 8N1 settings,
// the exclusive claim, reads with a time-out, and an unplug seen as an error.
#include "PtyPair.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

namespace vesk
{
namespace
{

using namespace std::chrono_literals;

TEST(SerialPort, OpensRaw115200EightNOne)
{
    test::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    auto opened = openSerialPort(pty.slavePath);
    ASSERT_NE(opened.port, nullptr) << opened.reason;
    EXPECT_EQ(opened.port->path(), pty.slavePath);

    // The master reads back the slave's settings.
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.master, &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);

    // Bytes that a cooked terminal would change pass unchanged both ways.
    const std::uint8_t special[] = {0x0D, 0x0A, 0x03, 0x11, 0x13, 0x7F, 0xFF, 0x00};
    ASSERT_TRUE(opened.port->write(special));
    EXPECT_EQ(pty.read(sizeof special),
              std::vector<std::uint8_t>(std::begin(special), std::end(special)));
    ASSERT_TRUE(pty.write(special));
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[16];
    for (int i = 0; i < 20 && got.size() < sizeof special; ++i)
    {
        const auto result = opened.port->read(buffer, 200ms);
        ASSERT_TRUE(result.ok);
        got.insert(got.end(), buffer, buffer + result.count);
    }
    EXPECT_EQ(got, std::vector<std::uint8_t>(std::begin(special), std::end(special)));
}

TEST(SerialPort, SecondOpenOfAHeldPortFailsAsBusyUntilClosed)
{
    test::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    auto first = openSerialPort(pty.slavePath);
    ASSERT_NE(first.port, nullptr) << first.reason;

    auto second = openSerialPort(pty.slavePath);
    EXPECT_EQ(second.port, nullptr);
    EXPECT_EQ(second.error, SerialOpenError::busy) << second.reason;
    EXPECT_NE(second.reason.find(pty.slavePath), std::string::npos) << second.reason;

    // The terminal itself is in exclusive mode: a plain open is refused, or,
    // for a process with CAP_SYS_ADMIN (which TIOCEXCL lets through), the
    // mode reads back as set.
    const int raw = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (raw < 0)
    {
        EXPECT_EQ(errno, EBUSY);
    }
    else
    {
        int exclusive = 0;
        EXPECT_EQ(::ioctl(raw, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        ::close(raw);
    }

    first.port->close();
    auto third = openSerialPort(pty.slavePath);
    EXPECT_NE(third.port, nullptr) << third.reason;
}

TEST(SerialPort, MissingPathIsNotFound)
{
    auto opened = openSerialPort("/dev/vesk-no-such-port");
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(opened.error, SerialOpenError::notFound);
    EXPECT_FALSE(opened.reason.empty());
}

TEST(SerialPort, ReadTimesOutEmptyAndReportsAnUnplugAsAnError)
{
    test::PtyPair pty;
    ASSERT_TRUE(pty.valid());
    auto opened = openSerialPort(pty.slavePath);
    ASSERT_NE(opened.port, nullptr) << opened.reason;
    std::uint8_t buffer[8];

    const auto start = std::chrono::steady_clock::now();
    const auto quiet = opened.port->read(buffer, 30ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(quiet.ok);
    EXPECT_EQ(quiet.count, 0u);
    EXPECT_GE(waited, 25ms);
    EXPECT_LT(waited, 1s);

    pty.closeMaster();
    const auto gone = opened.port->read(buffer, 1s);
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(opened.port->write(std::span<const std::uint8_t>(buffer, 1)));
}

} // namespace
} // namespace vesk
