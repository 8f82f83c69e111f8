// Reading one entry of a session archive into memory, no further than the
// size its header declares: an archive is a file someone may have sent, so
// a size it only claims never becomes an allocation by itself.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace vesk
{

/// An entry's bytes, read no further than its declared size.
struct ArchiveEntryBytes
{
    enum class Status
    {
        ok,
        missing,  ///< no such entry, or it declares no bytes
        tooLarge, ///< above the caller's bound, or more data than declared
        short_,   ///< the data ended before the declared size
    } status = Status::missing;
    juce::MemoryBlock data; ///< may be larger than the entry (a reused block)
    std::size_t length = 0; ///< bytes of the entry in `data`
};

/// Reads entry `name` (exact name) of `zip` into `bytes`, whose block keeps
/// its allocation between calls and grows only with data that really
/// arrives. An entry declaring more than `maxBytes` is `tooLarge` unread.
/// Any thread that may use `zip`'s streams; never throws but std::bad_alloc.
void readArchiveEntry(juce::ZipFile& zip, const juce::String& name, std::uint64_t maxBytes,
                      ArchiveEntryBytes& bytes);

/// Reads from `stream` until `bytes` arrived or the stream ends; the count
/// read. Any thread owning the stream.
std::size_t readFully(juce::InputStream& stream, std::uint8_t* into, std::size_t bytes);

} // namespace vesk
