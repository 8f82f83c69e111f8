// PageCommitter: makes loop buffers' pages present in the background. A
// restored loop of 80 s that holds a 2 s take is written only where the take
// is; the rest of its memory reads as zero without being touched, and one
// thread per process commits those pages shortly after, so that recording
// into them later takes no page fault on the audio thread, while the restore
// itself returns at once.
#pragma once

#include "SampleMemory.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vesk
{

class PageCommitter final
{
public:
    /// The process's committer (its thread starts with the first job).
    static PageCommitter& instance();

    /// Queues `block` to have its pages committed. Message thread (any
    /// thread but the audio thread); never blocks beyond the queue's lock.
    void commitLater(const SampleBlock& block);

    /// Drops `block` from the queue and, if it is being committed right now,
    /// waits for that to end, so the caller may free it. Any thread but the
    /// audio thread; waits at most one commit of one block.
    void forget(const SampleBlock& block) noexcept;

    /// Waits until every queued block is committed or `timeout` passes;
    /// true when none is left. For tests and benchmarks.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    ~PageCommitter();

private:
    PageCommitter() = default;
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<SampleBlock> queue;
    const void* committing = nullptr; ///< the block being committed now
    bool quit = false;
    std::thread worker;
};

} // namespace vesk
