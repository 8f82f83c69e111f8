// The POSIX (Linux) serial port: termios raw 115200 8N1, exclusive open.
// Pseudo-terminals open here exactly like USB serial adapters, which is how
// the tests and the fake grid reach this code.
#include "SerialPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vesk
{
namespace
{

// A write that the driver does not take within this time means the device has
// stopped reading (at 115200 baud a whole 8 x 8 level map takes about 3 ms).
constexpr int writeTimeoutMs = 250;

std::string errnoText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

/// poll() on one descriptor, retried on EINTR with the remaining time.
int pollOne(int fd, short events, int timeoutMs, short& revents)
{
    pollfd entry{fd, events, 0};
    for (;;)
    {
        const int result = ::poll(&entry, 1, timeoutMs);
        if (result < 0 && errno == EINTR)
            continue; // a signal: the time-out restarts, which only lengthens one wait
        revents = entry.revents;
        return result;
    }
}

class PosixSerialPort final : public SerialPort
{
public:
    PosixSerialPort(int fd, std::string path) : fd(fd), portPath(std::move(path)) {}
    ~PosixSerialPort() override { close(); }

    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    SerialReadResult read(std::span<std::uint8_t> buffer,
                          std::chrono::milliseconds timeout) override
    {
        if (fd < 0)
            return {false, 0};
        if (buffer.empty())
            return {true, 0};
        short revents = 0;
        const int ready = pollOne(fd, POLLIN, static_cast<int>(timeout.count()), revents);
        if (ready < 0)
            return {false, 0};
        if (ready == 0)
            return {true, 0};
        if ((revents & POLLIN) == 0)
            return {false, 0}; // hang-up or error without data
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0)
            return {true, static_cast<std::size_t>(got)};
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return {true, 0};
        return {false, 0}; // 0 bytes after POLLIN is a hang-up; EIO an unplug
    }

    bool write(std::span<const std::uint8_t> bytes) override
    {
        if (fd < 0)
            return false;
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put > 0)
            {
                done += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && errno != EAGAIN)
                return false;
            short revents = 0;
            if (pollOne(fd, POLLOUT, writeTimeoutMs, revents) <= 0 || (revents & POLLOUT) == 0)
                return false;
        }
        return true;
    }

    void close() override
    {
        if (fd < 0)
            return;
        ::ioctl(fd, TIOCNXCL);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        fd = -1;
    }

    const std::string& path() const override { return portPath; }

private:
    int fd = -1;
    std::string portPath;
};

} // namespace

SerialOpenResult openSerialPort(const std::string& path)
{
    SerialOpenResult result;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        result.error = error == ENOENT  ? SerialOpenError::notFound
                       : error == EBUSY ? SerialOpenError::busy
                                        : SerialOpenError::failed;
        result.reason = errnoText("cannot open " + path, error);
        return result;
    }
    auto fail = [&](SerialOpenError error, const std::string& reason)
    {
        ::close(fd);
        result.error = error;
        result.reason = reason;
        return std::move(result);
    };

    // TIOCEXCL refuses further opens of the terminal, except to a process with
    // CAP_SYS_ADMIN; the advisory lock also turns away such a process when it
    // is a second grid runtime or another well-behaved serial program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? SerialOpenError::busy : SerialOpenError::failed,
                    errnoText("cannot lock " + path, errno));
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(SerialOpenError::failed, errnoText("cannot claim " + path, errno));

    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return fail(SerialOpenError::failed, errnoText(path + " is not a serial port", errno));
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B115200) != 0 || ::cfsetospeed(&settings, B115200) != 0 ||
        ::tcsetattr(fd, TCSANOW, &settings) != 0)
        return fail(SerialOpenError::failed, errnoText("cannot set up " + path, errno));
    ::tcflush(fd, TCIOFLUSH);

    result.port = std::make_unique<PosixSerialPort>(fd, path);
    return result;
}

} // namespace vesk
