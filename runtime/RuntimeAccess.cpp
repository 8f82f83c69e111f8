/*
 * Checks the Host and Origin headers by exact string equality against the two loop-back names
 * joined to the bound port, with no case folding, trimming or default port.
 */
#include "RuntimeAccess.h"

namespace vesk
{
namespace
{

// Builds prefix + name + ':' + port and compares the whole string. For port 8080, "localhost:8080"
// matches, while "localhost:80", "localhost" and "LOCALHOST:8080" do not.
bool isNameWithPort(const std::string& text, const std::string& prefix, const char* name, int port)
{
    std::string expected = prefix;
    expected += name;
    expected += ':';
    expected += std::to_string(port);
    return text == expected;
}

} // namespace

bool isAllowedHost(const std::string& hostHeader, int port)
{
    return isNameWithPort(hostHeader, "", "127.0.0.1", port) ||
           isNameWithPort(hostHeader, "", "localhost", port);
}

bool isAllowedOrigin(bool originPresent, const std::string& origin, int port)
{
    // Only an absent Origin passes here; an Origin header that is present but empty fails the
    // exact match.
    if (!originPresent)
        return true;
    return isNameWithPort(origin, "http://", "127.0.0.1", port) ||
           isNameWithPort(origin, "http://", "localhost", port);
}

} // namespace vesk
