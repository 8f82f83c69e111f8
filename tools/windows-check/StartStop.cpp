// Starts the grid runtime on Windows, lists the candidate ports, stops it:
// the link check of the Windows grid layer (and a quick manual check on a
// Windows machine with a grid plugged in).
#include "GridPortList.h"
#include "MonomeRuntime.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    for (const std::string& port : vesk::listGridPorts())
        std::printf("port %s\n", port.c_str());
    vesk::MonomeRuntimeOptions options;
    options.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    vesk::MonomeRuntime runtime({}, {}, options);
    runtime.start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("%s\n", vesk::summarizeMonomeStatus(runtime.status()).text.c_str());
    runtime.stop();
    return 0;
}
