// fake-grid: a grid on a pseudo-terminal, for trying VESK without hardware.
//
//   fake-grid [--size 16x8] [--id NAME] [--link PATH] [--log FILE] [--silent] [SCRIPT]
//
// Prints the device path on its first output line (point VESK_GRID_PORTS at
// it, or at the --link path, which survives unplug/plug). Commands come from
// SCRIPT, else from standard input, one per line:
//   down X Y | up X Y | sleep MS | unplug | plug | quit
// Every LED message received is logged, level maps as "map X0 Y0 L0 ... L63".
// After a script file the fake grid keeps serving until interrupted; with
// standard input it stops at end of input.
#include "FakeGridPort.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{

using vesk::FakeGridOptions;
using vesk::FakeGridPort;

int usage(const std::string& problem)
{
    std::cerr << "fake-grid: " << problem << "\n"
              << "usage: fake-grid [--size COLSxROWS] [--id NAME] [--link PATH] [--log FILE]"
                 " [--silent] [SCRIPT]\n";
    return 2;
}

struct Session
{
    FakeGridOptions options;
    std::string linkPath;
    std::ostream* log = &std::cout;
    std::mutex logMutex;
    std::unique_ptr<FakeGridPort> port;

    bool plug()
    {
        std::string error;
        port = FakeGridPort::create(options, error);
        if (port == nullptr)
        {
            std::cerr << "fake-grid: " << error << "\n";
            return false;
        }
        port->setLog(
            [this](const std::string& line)
            {
                std::lock_guard lock(logMutex);
                *log << line << std::endl;
            });
        if (!linkPath.empty())
        {
            std::error_code ignored;
            std::filesystem::remove(linkPath, ignored);
            std::filesystem::create_symlink(port->devicePath(), linkPath, ignored);
            if (ignored)
                std::cerr << "fake-grid: cannot link " << linkPath << ": " << ignored.message()
                          << "\n";
        }
        std::lock_guard lock(logMutex);
        std::cout << port->devicePath() << std::endl;
        return true;
    }

    /// Runs one command line; false on "quit". Bad lines are reported and skipped.
    bool run(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command) || command.starts_with('#'))
            return true;
        if (command == "down" || command == "up")
        {
            unsigned x = 0, y = 0;
            if (!(words >> x >> y) || x > 255 || y > 255)
                std::cerr << "fake-grid: bad key line: " << line << "\n";
            else if (port == nullptr || !port->sendKey(x, y, command == "down"))
                std::cerr << "fake-grid: unplugged, key not sent: " << line << "\n";
        }
        else if (command == "sleep")
        {
            unsigned ms = 0;
            if (!(words >> ms))
                std::cerr << "fake-grid: bad sleep line: " << line << "\n";
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        else if (command == "unplug")
        {
            port.reset();
        }
        else if (command == "plug")
        {
            if (port == nullptr)
                plug();
        }
        else if (command == "quit")
        {
            return false;
        }
        else
        {
            std::cerr << "fake-grid: unknown command: " << line << "\n";
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    Session session;
    std::string scriptPath;
    std::string logPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue)
        {
            if (!vesk::parseGridSize(argv[++i], session.options.cols, session.options.rows))
                return usage("bad size (want COLSxROWS, each 1..255)");
        }
        else if (arg == "--id" && hasValue)
            session.options.id = argv[++i];
        else if (arg == "--link" && hasValue)
            session.linkPath = argv[++i];
        else if (arg == "--log" && hasValue)
            logPath = argv[++i];
        else if (arg == "--silent")
            session.options.silent = true;
        else if (!arg.starts_with("--") && scriptPath.empty())
            scriptPath = arg;
        else
            return usage("unknown argument " + arg);
    }

    std::ofstream logFile;
    if (!logPath.empty())
    {
        logFile.open(logPath, std::ios::app);
        if (!logFile)
            return usage("cannot write the log " + logPath);
        session.log = &logFile;
    }
    // The port's service thread writes to the log: it stops before the log
    // file closes, on every way out.
    struct PortCloser
    {
        Session& session;
        ~PortCloser() { session.port.reset(); }
    } closer{session};

    std::ifstream scriptFile;
    if (!scriptPath.empty())
    {
        scriptFile.open(scriptPath);
        if (!scriptFile)
            return usage("cannot read the script " + scriptPath);
    }
    if (!session.plug())
        return 1;

    std::istream& commands = scriptPath.empty() ? std::cin : scriptFile;
    std::string line;
    while (std::getline(commands, line))
        if (!session.run(line))
            return 0;
    if (!scriptPath.empty())
        for (;;)
            ::pause(); // keep serving the host until interrupted
    return 0;
}
