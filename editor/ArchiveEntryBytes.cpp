#include "ArchiveEntryBytes.h"

#include <algorithm>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vesk
{

namespace
{

/// The first allocation for an entry's bytes; it doubles as data arrives.
constexpr std::uint64_t initialEntryBytes = std::uint64_t{4} << 20;

/// Asks for transparent huge pages on a large buffer before it is first
/// touched (a WAV entry read whole). Linux only; elsewhere, and when
/// refused, nothing changes.
void adviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace

std::size_t readFully(juce::InputStream& stream, std::uint8_t* into, std::size_t bytes)
{
    std::size_t done = 0;
    while (done < bytes)
    {
        const int got = stream.read(into + done, static_cast<int>(std::min<std::size_t>(
                                                     bytes - done, std::size_t{1} << 30)));
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void readArchiveEntry(juce::ZipFile& zip, const juce::String& name, std::uint64_t maxBytes,
                      ArchiveEntryBytes& bytes)
{
    bytes.status = ArchiveEntryBytes::Status::missing;
    bytes.length = 0;
    const int index = zip.getIndexOfFileName(name, false);
    const auto* entry = zip.getEntry(index);
    if (entry == nullptr || entry->uncompressedSize <= 0)
        return;
    const auto declared = static_cast<std::uint64_t>(entry->uncompressedSize);
    if (declared > maxBytes)
    {
        bytes.status = ArchiveEntryBytes::Status::tooLarge;
        return;
    }
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return;
    // The block grows with the data that really arrives. A block kept from
    // an earlier entry is reused as far as it goes.
    if (bytes.data.getSize() == 0)
        bytes.data.setSize(static_cast<std::size_t>(std::min(declared, initialEntryBytes)));
    std::uint64_t done = 0;
    while (done < declared)
    {
        if (done == bytes.data.getSize())
        {
            bytes.data.setSize(static_cast<std::size_t>(std::min(declared, done * 2)));
            adviseHugePages(bytes.data.getData(), bytes.data.getSize());
        }
        const auto chunk = std::min<std::uint64_t>(
            std::min<std::uint64_t>(bytes.data.getSize(), declared) - done, 1 << 20);
        const std::size_t got =
            readFully(*stream, static_cast<std::uint8_t*>(bytes.data.getData()) + done,
                      static_cast<std::size_t>(chunk));
        if (got == 0)
            break;
        done += got;
    }
    bytes.length = static_cast<std::size_t>(done);
    if (done < declared)
    {
        bytes.status = ArchiveEntryBytes::Status::short_;
        return;
    }
    char extra = 0;
    bytes.status = stream->read(&extra, 1) > 0 ? ArchiveEntryBytes::Status::tooLarge
                                               : ArchiveEntryBytes::Status::ok;
}

} // namespace vesk
