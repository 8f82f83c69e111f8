// PageCommitter: makes loop buffers' pages present in the background, and
// gives replaced buffers back to the system there too. A restored loop of
// 80 s that holds a 2 s take is written only where the take is; the rest of
// its memory reads as zero without being touched, and one thread per process
// commits those pages shortly after, so that recording into them later takes
// no page fault on the audio thread, while the restore itself returns at
// once. The session a restore replaces (up to a gigabyte) is unmapped on the
// same thread, not on the host's.
#pragma once

#include "LoopSamples.h"
#include "SampleMemory.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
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

    /// Takes `samples` over and frees them on the background thread.
    /// Message thread (any thread but the audio thread); never blocks beyond
    /// the queue's lock. Frees them here when no thread can be started.
    void releaseLater(LoopSamples&& samples) noexcept;

    /// While a Hold lives, no page is committed (buffers are still freed):
    /// a restore holds the committer while it allocates and fills, so its
    /// own work never waits behind the system's page zeroing. Any thread but
    /// the audio thread.
    class Hold final
    {
    public:
        explicit Hold(PageCommitter& owner) noexcept;
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PageCommitter& committer;
    };

    /// Waits until every queued block is committed and every buffer freed,
    /// or `timeout` passes; true when nothing is left. For tests and
    /// benchmarks.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    ~PageCommitter();

private:
    PageCommitter() = default;
    /// True in a process forked from the one that started the worker.
    bool forkedAway() const noexcept;
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    /// Starts the worker if it is not running. Called with `mutex` held.
    void startWorker();

    /// Pages are committed this many bytes at a time (one huge page): a
    /// buffer being freed waits for at most one step, and other threads'
    /// allocations get the address space's lock between steps.
    static constexpr std::size_t stepBytes = largeSampleBlockBytes;

    struct Pending
    {
        SampleBlock block;
        std::size_t committedBytes = 0;
    };
    std::deque<Pending> queue;
    int holds = 0;
    std::deque<LoopSamples> releases;
    const void* committing = nullptr; ///< the block being committed now
    bool releasing = false;           ///< a buffer is being freed now
    bool quit = false;
    std::unique_ptr<std::thread> worker;
    /// The process that started the worker: a forked child (a test's death
    /// test, a host's helper) has no worker and must not wait for it.
    long ownerProcess = 0;
};

} // namespace vesk
