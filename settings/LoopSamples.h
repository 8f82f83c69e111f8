// LoopSamples: one channel of a loop's audio, the buffer the engine records
// into and plays from. Behaves like the std::vector<double> it replaces for
// reading (size, data, indexing, iteration), and adds a resize that leaves
// the samples unwritten for a caller that overwrites all of them at once (a
// restore), so the buffer is written once instead of zero-filled first.
#pragma once

#include "SampleMemory.h"

#include <cstddef>
#include <vector>

namespace vesk
{

class LoopSamples final
{
public:
    LoopSamples() noexcept = default;
    ~LoopSamples();
    LoopSamples(LoopSamples&& other) noexcept;
    LoopSamples& operator=(LoopSamples&& other) noexcept;
    LoopSamples(const LoopSamples&) = delete;
    LoopSamples& operator=(const LoopSamples&) = delete;

    /// Takes over a vector's samples without copying them (archive import
    /// decodes into plain vectors). Message thread, never on the audio thread.
    LoopSamples& operator=(std::vector<double>&& samples) noexcept;

    /// A copy of the samples as a plain vector (tests, tools). Allocates.
    operator std::vector<double>() const { return std::vector<double>(begin(), end()); }

    /// Replaces the buffer with `count` copies of `value`. Throws
    /// std::bad_alloc and keeps the old buffer when the memory is not there.
    /// Message thread, never on the audio thread (allocates).
    void assign(std::size_t count, double value);

    /// When a fresh buffer's pages get their memory.
    enum class Mapping
    {
        ahead,       ///< at once, where the system can (the fastest fill)
        onFirstWrite ///< as the caller writes them: a size that data arriving
                     ///< later may not back commits nothing until it does
    };

    /// Replaces the buffer with `count` samples whose values are unspecified
    /// until the caller writes every one of them (which also maps every page
    /// before the audio thread sees the buffer). Throws std::bad_alloc and
    /// keeps the old buffer when the memory is not there. Message thread
    /// (allocates).
    void resizeForOverwrite(std::size_t count, Mapping mapping = Mapping::ahead);

    /// Replaces the buffer with `count` zeros. With Mapping::ahead this is
    /// assign(count, 0.0). With Mapping::onFirstWrite, where the system hands
    /// out memory that reads as zero, nothing is written now: the caller may
    /// write the few frames that hold sound, and a background thread
    /// (PageCommitter) makes the other pages present shortly after, so the
    /// audio thread's writes to them take no page fault once it has run.
    /// Throws std::bad_alloc and keeps the old buffer when the memory is not
    /// there. Message thread (allocates).
    void assignSilence(std::size_t count, Mapping mapping);

    /// Releases the buffer. Message thread (frees memory).
    void clear() noexcept;

    // Reads: any thread that may read the loop's audio; never allocate.
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    double* data() noexcept { return samples; }
    const double* data() const noexcept { return samples; }
    double& operator[](std::size_t i) noexcept { return samples[i]; }
    const double& operator[](std::size_t i) const noexcept { return samples[i]; }
    double* begin() noexcept { return samples; }
    double* end() noexcept { return samples + count; }
    const double* begin() const noexcept { return samples; }
    const double* end() const noexcept { return samples + count; }

private:
    void replaceWith(SampleBlock fresh, std::size_t freshCount) noexcept;

    double* samples = nullptr;
    std::size_t count = 0;
    SampleBlock block;           ///< own storage, or empty while `adopted` holds the samples
    std::vector<double> adopted; ///< storage taken over from a vector
    bool committedLater = false; ///< `block` is queued with the PageCommitter
};

} // namespace vesk
