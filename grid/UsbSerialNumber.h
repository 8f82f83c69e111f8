// The USB serial number behind a serial port (such as "m1000123" for a grid),
// read from sysfs on Linux. Ports that are not USB devices have none.
#pragma once

#include <string>

namespace vesk
{

/// The serial number of the USB device that provides `portPath` (a device
/// node, or a link to one such as /dev/serial/by-id/...), read below
/// `sysRoot` ("/sys" on a real system): the `serial` file of the nearest USB
/// device (the first directory with an `idVendor` file) above the tty's
/// `device` directory. Empty when the port is no USB device (a
/// pseudo-terminal) or the device reports no serial.
/// Any thread; reads a few small files.
std::string usbSerialNumber(const std::string& portPath, const std::string& sysRoot = "/sys");

} // namespace vesk
