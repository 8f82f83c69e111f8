// The fake grid's pseudo-terminal and its service thread.
#include "FakeGridPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace vesk
{

// Puts a FakeGrid behind a pseudo-terminal. create() opens the master, the slave and a wake pipe,
// and the constructor starts serve() on its own thread. That thread polls the master and the pipe,
// feeds host bytes to the grid under the mutex, writes replies back and notifies waiters. A byte
// on the wake pipe interrupts the poll, either for shutdown or after unplug() closed the master.
// The mutex guards the grid, both descriptors, logSink and sizeRequested. The destructor stops the
// thread, drains unread input so it is still logged, then unplugs.
std::unique_ptr<FakeGridPort> FakeGridPort::create(FakeGridOptions options, std::string& error)
{
    // grantpt and unlockpt must succeed before the slave can be opened. O_NOCTTY keeps the
    // terminal from becoming the process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return nullptr;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0)
    {
        error = std::string("no pseudo-terminal name: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int wake[2] = {-1, -1};
    if (slave < 0 || ::pipe2(wake, O_CLOEXEC) != 0)
    {
        error = std::string("cannot prepare the pseudo-terminal: ") + std::strerror(errno);
        if (slave >= 0)
            ::close(slave);
        ::close(master);
        return nullptr;
    }
    // Raw from the start: no echo or line editing before the host sets it up.
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0)
    {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    return std::unique_ptr<FakeGridPort>(
        new FakeGridPort(std::move(options), master, slave, wake[0], wake[1], name));
}

// onLog runs inside grid.receive(), which callers reach only while holding the mutex. That is why
// it may set sizeRequested and read logSink without locking again.
FakeGridPort::FakeGridPort(FakeGridOptions options, int master, int slaveKeeper, int wakeRead,
                           int wakeWrite, std::string slavePath)
    : grid(std::move(options)), master(master), slaveKeeper(slaveKeeper), wakeRead(wakeRead),
      wakeWrite(wakeWrite), slavePath(std::move(slavePath))
{
    // Runs inside grid.receive(), under the mutex.
    grid.onLog = [this](const std::string& line)
    {
        if (line == "size?")
            sizeRequested = true;
        if (logSink)
            logSink(line);
    };
    thread = std::thread([this] { serve(); });
}

FakeGridPort::~FakeGridPort()
{
    // stopping is set before the wake byte so that serve() sees it when poll returns. The thread
    // is joined before drain() so the two never compete for reads. drain() needs the master, so it
    // must run before unplug().
    stopping = true;
    const char byte = 0;
    (void)!::write(wakeWrite, &byte, 1);
    thread.join();
    drain();
    unplug();
    ::close(wakeRead);
    ::close(wakeWrite);
}

void FakeGridPort::serve()
{
    std::uint8_t buffer[512];
    while (!stopping)
    {
        int fd;
        {
            std::lock_guard lock(mutex);
            fd = master;
        }
        pollfd entries[2] = {{wakeRead, POLLIN, 0}, {fd, POLLIN, 0}};
        // Once unplugged, fd is -1 and only the pipe is polled. The timeout of -1 blocks until the
        // host sends bytes or a wake byte arrives.
        const int ready = ::poll(entries, fd >= 0 ? 2 : 1, -1);
        // EINTR simply loops again. Any other poll error ends the service thread.
        if (ready < 0 && errno != EINTR)
            return;
        if (entries[0].revents != 0)
        {
            char drain[16];
            (void)!::read(wakeRead, drain, sizeof drain);
            continue; // stop, or the master was closed
        }
        if (fd < 0 || (entries[1].revents & POLLIN) == 0)
            continue;
        // The lock is taken again and master is rechecked, because unplug() may have closed it
        // between the poll and this point.
        std::lock_guard lock(mutex);
        if (master < 0)
            continue;
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        const auto reply =
            grid.receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
        if (!reply.empty())
            (void)!::write(master, reply.data(), reply.size());
        // Notified after every chunk; waiters re-evaluate their own predicates.
        changed.notify_all();
    }
}

// The zero timeout reads only what is already buffered. Replies produced here are not written
// back.
void FakeGridPort::drain()
{
    std::lock_guard lock(mutex);
    std::uint8_t buffer[512];
    pollfd entry{master, POLLIN, 0};
    while (master >= 0 && ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0)
    {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            return;
        grid.receive(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    }
}

bool FakeGridPort::writeMaster(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex);
    // A short write counts as failure. After unplug this returns false.
    return master >= 0 &&
           ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool FakeGridPort::sendKey(unsigned x, unsigned y, bool down)
{
    return writeMaster(FakeGrid::keyMessage(x, y, down));
}

bool FakeGridPort::sendRaw(std::span<const std::uint8_t> bytes)
{
    return writeMaster(bytes);
}

// Repeated calls return early. The wake byte is written outside the lock so serve() drops the
// closed descriptor.
void FakeGridPort::unplug()
{
    {
        std::lock_guard lock(mutex);
        if (master < 0)
            return;
        ::close(master);
        ::close(slaveKeeper);
        master = -1;
        slaveKeeper = -1;
    }
    const char byte = 0;
    (void)!::write(wakeWrite, &byte, 1);
}

void FakeGridPort::setLog(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(mutex);
    logSink = std::move(sink);
}

std::vector<FakeGridLedMap> FakeGridPort::ledMaps() const
{
    std::lock_guard lock(mutex);
    return grid.ledMaps();
}

bool FakeGridPort::waitForLedMaps(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock, so a notification between checks is not missed. On
    // timeout it returns the predicate's current value.
    return changed.wait_for(lock, timeout, [&] { return grid.ledMaps().size() >= count; });
}

bool FakeGridPort::waitForSizeRequest(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // sizeRequested is never reset, so once any size request has been handled, this returns true
    // immediately.
    return changed.wait_for(lock, timeout, [&] { return sizeRequested; });
}

} // namespace vesk
