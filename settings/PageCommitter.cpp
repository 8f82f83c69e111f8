#include "PageCommitter.h"

#include <algorithm>

namespace vesk
{

PageCommitter& PageCommitter::instance()
{
    static PageCommitter committer;
    return committer;
}

PageCommitter::~PageCommitter()
{
    {
        std::lock_guard guard(mutex);
        quit = true;
        queue.clear();
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void PageCommitter::commitLater(const SampleBlock& block)
{
    if (block.data == nullptr)
        return;
    {
        std::lock_guard guard(mutex);
        queue.push_back(block);
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
    }
    wake.notify_one();
}

void PageCommitter::forget(const SampleBlock& block) noexcept
{
    if (block.data == nullptr)
        return;
    std::unique_lock lock(mutex);
    std::erase_if(queue, [&](const SampleBlock& queued) { return queued.data == block.data; });
    idle.wait(lock, [&] { return committing != block.data; });
}

bool PageCommitter::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, timeout, [&] { return queue.empty() && committing == nullptr; });
}

void PageCommitter::run()
{
    std::unique_lock lock(mutex);
    while (true)
    {
        wake.wait(lock, [&] { return quit || !queue.empty(); });
        if (quit)
            return;
        const SampleBlock block = queue.front();
        queue.pop_front();
        committing = block.data;
        // The block cannot be freed meanwhile: forget() waits for this.
        lock.unlock();
        commitSampleBlockPages(block);
        lock.lock();
        committing = nullptr;
        idle.notify_all();
    }
}

} // namespace vesk
