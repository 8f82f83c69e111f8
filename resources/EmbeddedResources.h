// The plug-in's table of embedded files (first-run sample, font, icons),
// looked up by file name.
#pragma once

#include <cstddef>

namespace vesk
{

struct EmbeddedData
{
    const unsigned char* data = nullptr; ///< nullptr when the name is unknown
    std::size_t size = 0;                ///< bytes; 0 when the name is unknown
};

/// The embedded file called `name` (e.g. "flute.wav"). Any thread; never
/// allocates.
EmbeddedData embeddedFile(const char* name) noexcept;

} // namespace vesk
