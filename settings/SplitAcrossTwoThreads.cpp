/*
 * Shares indices 0..count-1 between the caller and, for two or more, one helper thread: both run
 * the same loop, claiming the next index from one atomic counter, and a shared failure flag stops
 * either from claiming more.
 */
#include "SplitAcrossTwoThreads.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace vesk
{

bool splitAcrossTwoThreads(std::size_t count, const std::function<bool(std::size_t)>& piece)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&]
    {
        while (!failed.load(std::memory_order_acquire))
        {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count)
                return;
            if (!piece(index))
                failed.store(true, std::memory_order_release);
        }
    };
    std::thread helper;
    if (count > 1)
    {
        try
        {
            helper = std::thread(work);
        }
        catch (const std::system_error&)
        {
            // No second thread now: this one does every piece.
        }
    }
    work();
    // Joining before reading the flag makes the helper's pieces and any failure it set visible
    // here.
    if (helper.joinable())
        helper.join();
    return !failed.load(std::memory_order_acquire);
}

} // namespace vesk
