// A bare pseudo-terminal for tests that play the device side byte by byte:
// the test holds the master, the code under test opens slavePath.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace vesk::test
{

class PtyPair final
{
public:
    PtyPair()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128] = {};
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
            ::ptsname_r(master, name, sizeof name) == 0)
            slavePath = name;
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool valid() const { return master >= 0 && !slavePath.empty(); }

    bool write(std::span<const std::uint8_t> bytes) const
    {
        return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    /// Reads until `count` bytes have come or `timeoutMs` passes between two
    /// pieces; returns what came.
    std::vector<std::uint8_t> read(std::size_t count, int timeoutMs = 1000) const
    {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count)
        {
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, timeoutMs) <= 0)
                break;
            std::uint8_t buffer[256];
            const ssize_t got =
                ::read(master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    int master = -1;
    std::string slavePath;
};

} // namespace vesk::test
