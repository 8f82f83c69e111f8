// The fake-grid program as a musician or a script runs it: a child process
// that prints its device path, sends the keys it is told to on standard
// input, logs the level maps it receives and unplugs on command.
#include "GridDevice.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk
{
namespace
{

using namespace std::chrono_literals;

/// The program with pipes on its standard input and output.
class FakeGridProcess
{
public:
    // Spawns the program with one pipe on its standard input and one on its standard output. Both
    // pipes are close-on-exec, and the dup2 actions give the child plain copies on descriptors 0
    // and 1, so the child keeps no other pipe ends. If a pipe cannot be made, pid stays -1, which
    // each test checks first.
    explicit FakeGridProcess(std::vector<std::string> args)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // argv points into the strings of args, which lives until the constructor returns, so the
        // pointers stay valid through the spawn.
        args.insert(args.begin(), VESK_FAKE_GRID_PROGRAM);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        // The parent then drops the child's ends. After that, closing input gives the child end of
        // file, and the child's exit gives readLine end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }

    // Closing input first lets the program see end of file. A program not already reaped by wait()
    // is then terminated and reaped, so no zombie is left.
    ~FakeGridProcess()
    {
        if (input >= 0)
            ::close(input);
        if (pid > 0 && !exited)
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }

    /// The next output line, or "" when none comes within `timeout`.
    std::string readLine(std::chrono::milliseconds timeout)
    {
        std::string line;
        char c = 0;
        // Reads one byte at a time, so nothing after the newline leaves the pipe and the next call
        // starts at the next line. The time-out restarts for each byte. A time-out, end of file or
        // error drops any partial line and returns the same "" as an empty line.
        for (;;)
        {
            pollfd entry{output, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0 ||
                ::read(output, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    bool send(const std::string& commands)
    {
        // A short write counts as failure; nothing is retried.
        return ::write(input, commands.data(), commands.size()) ==
               static_cast<ssize_t>(commands.size());
    }

    /// Waits for the program to end by itself; its exit status, or -1.
    int wait()
    {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        // A program ended by a signal also gives -1. Setting exited keeps the destructor from
        // signalling a pid that is already reaped.
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;

private:
    int input = -1;
    int output = -1;
    bool exited = false;
};

std::vector<GridKeyEvent> pollKeys(GridDevice& device, std::size_t count)
{
    // Stops at count events, after two seconds, or when poll reports the device gone. One poll may
    // append several events, so the result can hold more than count.
    std::vector<GridKeyEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (events.size() < count && std::chrono::steady_clock::now() < deadline)
        if (!device.poll(50ms, events))
            break;
    return events;
}

TEST(FakeGridProgram, AnswersSendsKeysLogsMapsAndUnplugs)
{
    // Both names carry the process id so parallel runs do not share files. The stale log is
    // removed so only this run's lines are checked.
    const auto log = std::filesystem::temp_directory_path() /
                     ("vesk-fake-grid-" + std::to_string(::getpid()) + ".log");
    const auto link = std::filesystem::temp_directory_path() /
                      ("vesk-fake-grid-" + std::to_string(::getpid()) + ".port");
    std::filesystem::remove(log);
    FakeGridProcess program(
        {"--size", "8x8", "--id", "stage left", "--log", log.string(), "--link", link.string()});
    ASSERT_GT(program.pid, 0);
    const std::string path = program.readLine(2s);
    ASSERT_TRUE(path.starts_with("/dev/pts/")) << "first line: " << path;

    EXPECT_EQ(std::filesystem::read_symlink(link), path);

    auto opened = GridDevice::open(link.string(), 2s);
    ASSERT_NE(opened.device, nullptr) << opened.reason;
    EXPECT_EQ(opened.device->info().cols, 8);
    EXPECT_EQ(opened.device->info().rows, 8);
    EXPECT_EQ(opened.device->info().friendlyName, "stage left");

    // Only the first and third lines are valid keys inside the 8 x 8 grid; the bogus line and
    // column 9 must produce nothing.
    ASSERT_TRUE(program.send("down 2 3\nbogus line\nup 2 3\ndown 9 0\n"));
    EXPECT_EQ(pollKeys(*opened.device, 2),
              (std::vector<GridKeyEvent>{{2, 3, true}, {2, 3, false}}));

    std::array<std::uint8_t, 64> levels{};
    // Row-major index inside the 8 x 8 quad: x 2, y 3 gives 2 + 3 × 8 = 26.
    levels[2 + 3 * 8] = 15;
    ASSERT_TRUE(opened.device->writeLevelMap(0, 0, levels));

    ASSERT_TRUE(program.send("unplug\n"));
    std::vector<GridKeyEvent> events;
    bool alive = true;
    // Up to 40 polls of 50 ms, about two seconds, for poll to return false after the unplug.
    for (int i = 0; i < 40 && alive; ++i)
        alive = opened.device->poll(50ms, events);
    EXPECT_FALSE(alive) << "the host never saw the unplug";
    EXPECT_TRUE(events.empty()) << "a key outside the 8 x 8 grid came through";

    // Plugged back in: a new pseudo-terminal behind the same link.
    opened.device.reset();
    ASSERT_TRUE(program.send("plug\n"));
    const std::string replugged = program.readLine(2s);
    ASSERT_TRUE(replugged.starts_with("/dev/pts/")) << "after plug: " << replugged;
    EXPECT_EQ(std::filesystem::read_symlink(link), replugged);
    auto again = GridDevice::open(link.string(), 2s);
    ASSERT_NE(again.device, nullptr) << again.reason;
    EXPECT_EQ(again.device->info().cols, 8);

    ASSERT_TRUE(program.send("quit\n"));
    EXPECT_EQ(program.wait(), 0);

    std::ifstream lines(log);
    std::vector<std::string> logged;
    for (std::string line; std::getline(lines, line);)
        logged.push_back(line);
    // The expected log line is "map", the quad origin and all 64 levels in order, each separated
    // by a single space.
    std::string map = "map 0 0";
    for (const auto level : levels)
        map.append(" ").append(std::to_string(level));
    EXPECT_NE(std::find(logged.begin(), logged.end(), map), logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "size?"), logged.end());
    std::filesystem::remove(log);
    std::filesystem::remove(link);
}

TEST(FakeGridProgram, RejectsABadSize)
{
    // "16by8" is not in the COLSxROWS form used above, so the program is expected to end by itself
    // with status 2.
    FakeGridProcess program({"--size", "16by8"});
    ASSERT_GT(program.pid, 0);
    EXPECT_EQ(program.wait(), 2);
}

} // namespace
} // namespace vesk
