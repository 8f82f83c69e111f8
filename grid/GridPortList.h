// Where the grid runtime looks for a grid: the paths named in VESK_GRID_PORTS
// first, in their order, then the USB serial device nodes of the machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

/// The environment variable with extra ports (colon-separated), tried first.
/// It is how a pseudo-terminal, an unusual device name or a test reaches the
/// runtime.
inline constexpr const char* gridPortsVariable = "VESK_GRID_PORTS";

/// The candidate ports: every non-empty entry of `extraPorts` (colon-separated,
/// in order), then the "ttyUSB*" and "ttyACM*" entries of `deviceDirectory`
/// sorted as byte strings. Built-in serial ports ("ttyS*") are never listed:
/// they hold no grid and each would cost a full query time-out. A path is
/// listed once, at its first place. An unreadable directory adds nothing.
/// Any thread; reads the directory, never opens a port.
std::vector<std::string> listGridPorts(std::string_view extraPorts,
                                       const std::string& deviceDirectory);

/// listGridPorts() with VESK_GRID_PORTS and "/dev". On Windows: the entries
/// of VESK_GRID_PORTS separated by ';', then the "PortName" of every present
/// COM-port device (SetupAPI), sorted. Any thread.
std::vector<std::string> listGridPorts();

} // namespace vesk
