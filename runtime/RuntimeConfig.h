// RuntimeConfig: where the live-coding runtime listens, read from the
// environment. The environment is injectable so tests never depend on the
// real process environment.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vesk
{

/// Looks up one environment variable; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

/// The process environment (getenv). Any thread; reads only.
EnvironmentReader processEnvironment();

struct RuntimeConfig
{
    static constexpr const char* defaultHost = "127.0.0.1";
    /// First port of the search window; chosen once so the browser tab keeps
    /// its address across restarts.
    static constexpr int defaultBasePort = 17321;
    static constexpr int defaultSearchCount = 32;
    static constexpr int maxSearchCount = 256;
    static constexpr int maxPort = 65535;

    static constexpr const char* hostVariable = "VESK_TAMU_RUNTIME_HOST";
    static constexpr const char* portVariable = "VESK_TAMU_RUNTIME_PORT";
    static constexpr const char* searchCountVariable = "VESK_TAMU_RUNTIME_PORT_SEARCH_COUNT";

    /// Most memory the runtime's Lua VM may hold: far beyond any live-coding
    /// set, far below what takes a musician's machine down. A script that
    /// asks for more gets the Lua error "not enough memory".
    static constexpr std::size_t defaultLuaMemoryLimitBytes = std::size_t{1} << 30;

    std::string host = defaultHost;
    int basePort = defaultBasePort;
    int searchCount = defaultSearchCount;
    std::size_t luaMemoryLimitBytes = defaultLuaMemoryLimitBytes;
};

/// Reads the three variables: a non-empty host replaces the default; the port
/// (1..65535) and the search count (1..256) must be whole decimal strings with
/// nothing after the digits, otherwise the defaults apply. Any thread.
RuntimeConfig readRuntimeConfig(const EnvironmentReader& environment);

/// Parses a whole decimal string (an optional sign, then digits only: no
/// white space, nothing after) into an int within [lo, hi]; nullopt
/// otherwise. Any thread; never throws.
std::optional<int> parseWholeDecimal(const std::string& text, int lo, int hi);

} // namespace vesk
