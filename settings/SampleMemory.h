// SampleMemory: the raw storage behind loop buffers. Long loops are hundreds
// of megabytes that a restore fills at once, so large blocks come from the
// platform in 2 MiB-aligned pieces the kernel may back with huge pages,
// mapped ahead of the first write where it can (one platform file each).
#pragma once

#include <cstddef>

namespace vesk
{

/// A block of at least `bytes` bytes, aligned to 64 bytes (2 MiB for large
/// blocks), or null with `bytes` 0.
struct SampleBlock
{
    void* data = nullptr;
    std::size_t bytes = 0; ///< what was asked for
    /// Every page is already mapped and reads as zero (fresh pages mapped
    /// ahead): writing zeros into it would change nothing.
    bool mappedZeroed = false;
    /// Every page reads as zero until written, mapped yet or not (a fresh
    /// anonymous mapping): a buffer of silence needs no writing at all.
    bool readsZero = false;
};

/// Blocks of at least this many bytes are mapped from the system directly.
inline constexpr std::size_t largeSampleBlockBytes = std::size_t{2} << 20; // one x86-64 huge page

/// Allocates `bytes` (> 0) of sample memory. With `prefault` the pages are
/// made present up front (one system call instead of a fault per page) when
/// the system can; the contents are unspecified unless `mappedZeroed` is set.
/// Throws std::bad_alloc when the memory is not there. Message thread (or any
/// thread but the audio thread): makes system calls.
SampleBlock allocateSampleBlock(std::size_t bytes, bool prefault);

/// Makes the pages of bytes [offset, offset + bytes) of the block present
/// now, without changing what they hold, so later writes (the audio thread
/// recording) take no page fault. Safe while other threads read and write the
/// block. Returns false where the system cannot (the pages then map on first
/// write). Any thread but the audio thread: a system call that zeroes memory
/// (0.1 to 5 ms per MiB, depending on the machine).
bool commitSampleBlockPages(const SampleBlock& block, std::size_t offset, std::size_t bytes) noexcept;

/// Gives a block from allocateSampleBlock back; a null block is ignored.
/// Any thread but the audio thread: makes system calls. Never throws.
void freeSampleBlock(const SampleBlock& block) noexcept;

} // namespace vesk
