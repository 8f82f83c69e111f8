#include "PageCommitter.h"

#include <algorithm>

#if !defined(_WIN32)
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

namespace vesk
{

#if defined(__linux__)
namespace
{
/// The worker's niceness on Linux: below everything interactive.
constexpr int backgroundNice = 10;
} // namespace
#endif

PageCommitter& PageCommitter::instance()
{
    // Freed when the library unloads (the worker stops first), except in a
    // forked child (a test's death test, a host's helper process): its worker
    // and whatever that held stayed in the parent, so nothing there may be
    // waited on, locked or destroyed; the child leaves it be.
    struct Owner
    {
        PageCommitter* committer = new PageCommitter();
        ~Owner()
        {
            if (!committer->forkedAway())
                delete committer;
        }
    };
    static Owner owner;
    return *owner.committer;
}

bool PageCommitter::forkedAway() const noexcept
{
#if !defined(_WIN32)
    return worker != nullptr && ownerProcess != static_cast<long>(::getpid());
#else
    return false;
#endif
}

PageCommitter::~PageCommitter()
{
    {
        std::lock_guard guard(mutex);
        quit = true;
        queue.clear();
    }
    wake.notify_all();
    if (worker != nullptr && worker->joinable())
        worker->join();
    // Buffers still waiting are freed here, once the worker has stopped.
    releases.clear();
}

void PageCommitter::commitLater(const SampleBlock& block)
{
    if (block.data == nullptr)
        return;
    {
        std::lock_guard guard(mutex);
        queue.push_back({block, 0});
        startWorker();
    }
    wake.notify_one();
}

void PageCommitter::startWorker()
{
    if (worker != nullptr)
        return;
    worker = std::make_unique<std::thread>([this] { run(); });
#if !defined(_WIN32)
    ownerProcess = static_cast<long>(::getpid());
#endif
}

void PageCommitter::releaseLater(LoopSamples&& samples) noexcept
{
    if (samples.empty())
        return;
    try
    {
        std::lock_guard guard(mutex);
        releases.push_back(std::move(samples));
        startWorker();
    }
    catch (...)
    {
        // No room in the queue or no thread: free them on this one.
        samples.clear();
        return;
    }
    wake.notify_one();
}

void PageCommitter::forget(const SampleBlock& block) noexcept
{
    if (block.data == nullptr)
        return;
    std::unique_lock lock(mutex);
    std::erase_if(queue, [&](const Pending& queued) { return queued.block.data == block.data; });
    idle.wait(lock, [&] { return committing != block.data; });
}

bool PageCommitter::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, timeout,
                         [&]
                         {
                             return queue.empty() && releases.empty() && committing == nullptr &&
                                    !releasing;
                         });
}

PageCommitter::Hold::Hold(PageCommitter& owner) noexcept : committer(owner)
{
    std::lock_guard guard(committer.mutex);
    ++committer.holds;
}

PageCommitter::Hold::~Hold()
{
    {
        std::lock_guard guard(committer.mutex);
        --committer.holds;
    }
    committer.wake.notify_all();
}

void PageCommitter::run()
{
#if defined(__linux__)
    // Background work: the audio thread and the window come first.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), backgroundNice);
#endif
    std::unique_lock lock(mutex);
    while (true)
    {
        wake.wait(lock, [&] { return quit || !releases.empty() || (!queue.empty() && holds == 0); });
        if (quit)
            return;
        if (!releases.empty())
        {
            // Memory goes back before more is committed.
            LoopSamples released = std::move(releases.front());
            releases.pop_front();
            releasing = true;
            lock.unlock();
            released.clear();
            lock.lock();
            releasing = false;
            idle.notify_all();
            continue;
        }
        Pending& next = queue.front();
        const SampleBlock block = next.block;
        const std::size_t offset = next.committedBytes;
        next.committedBytes += stepBytes;
        if (next.committedBytes >= block.bytes)
            queue.pop_front();
        committing = block.data;
        // The block cannot be freed meanwhile: forget() waits for this step.
        lock.unlock();
        commitSampleBlockPages(block, offset, stepBytes);
        lock.lock();
        committing = nullptr;
        idle.notify_all();
    }
}

} // namespace vesk
