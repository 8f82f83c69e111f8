/*
 * Reads where the runtime listens through an injectable lookup function. Each variable is parsed
 * on its own, and a variable that is missing, empty or malformed leaves its own default in place.
 */
#include "RuntimeConfig.h"

#include <cerrno>
#include <cstdlib>

namespace vesk
{

EnvironmentReader processEnvironment()
{
    return [](const std::string& name) -> std::optional<std::string>
    {
        // The value is copied at once, because the string that getenv returns may be overwritten
        // by a later getenv call.
        if (const char* value = std::getenv(name.c_str()))
            return std::string(value);
        return std::nullopt;
    };
}

std::optional<int> parseWholeDecimal(const std::string& text, int lo, int hi)
{
    if (text.empty())
        return std::nullopt;
    // errno is cleared first because strtol sets it on overflow but never resets it. A stale value
    // would otherwise reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading white space; a whole decimal string has none.
    const unsigned char first = static_cast<unsigned char>(text.front());
    // Space plus the range '\t' through '\r' (tab, newline, vertical tab, form feed, carriage
    // return) is the white space that strtol skips in the C locale.
    const bool startsWithSpace = first == ' ' || (first >= '\t' && first <= '\r');
    // When end equals the start, no digits were read, as with "" or "-". A non-NUL *end means text
    // follows the digits, as with "8080x" or "80 ".
    if (startsWithSpace || errno != 0 || end == text.c_str() || *end != '\0')
        return std::nullopt;
    // The range is checked on the long before narrowing, so the cast below is exact. For example,
    // "70000" for the port returns nullopt here.
    if (value < lo || value > hi)
        return std::nullopt;
    return static_cast<int>(value);
}

RuntimeConfig readRuntimeConfig(const EnvironmentReader& environment)
{
    RuntimeConfig config;
    if (!environment)
        return config;

    // An empty host variable counts as unset and keeps defaultHost.
    if (const auto host = environment(RuntimeConfig::hostVariable); host && !host->empty())
        config.host = *host;

    if (const auto port = environment(RuntimeConfig::portVariable))
    {
        if (const auto parsed = parseWholeDecimal(*port, 1, RuntimeConfig::maxPort))
            config.basePort = *parsed;
    }

    if (const auto count = environment(RuntimeConfig::searchCountVariable))
    {
        if (const auto parsed = parseWholeDecimal(*count, 1, RuntimeConfig::maxSearchCount))
            config.searchCount = *parsed;
    }
    return config;
}

} // namespace vesk
