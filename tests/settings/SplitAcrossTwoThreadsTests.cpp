// The restore's two-thread fill: every piece once, in order of index, on two
// threads, and a failure stops the job with everything before it done.
#include "SplitAcrossTwoThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{

TEST(SplitAcrossTwoThreads, RunsEveryPieceExactlyOnce)
{
    // Each count, 0 included, must report success and run every index exactly once. The counters
    // are atomics because the callback runs on two threads at once.
    for (const std::size_t count : {0u, 1u, 2u, 17u, 1000u})
    {
        // std::atomic can be neither copied nor moved, so the vector is sized once here and never
        // resized.
        std::vector<std::atomic<int>> runs(count);
        const bool ok = splitAcrossTwoThreads(count,
                                              [&](std::size_t i)
                                              {
                                                  runs[i].fetch_add(1);
                                                  return true;
                                              });
        EXPECT_TRUE(ok) << count;
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << "piece " << i << " of " << count;
    }
}

TEST(SplitAcrossTwoThreads, SharesThePiecesWithASecondThread)
{
    // Each piece waits (up to 5 s) until pieces ran on two threads, so a
    // helper that starts late on a busy machine still gets its share.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each piece's result is ignored: only which threads ran pieces matters here.
    splitAcrossTwoThreads(20,
                          [&](std::size_t)
                          {
                              std::unique_lock<std::mutex> lock(mutex);
                              threads.insert(std::this_thread::get_id());
                              // The wait drops the lock and sleeps 1 ms per turn, so the other
                              // thread can take the mutex and insert its id. Past the deadline,
                              // pieces stop waiting, so the test still ends if only one thread
                              // runs, and then fails below.
                              while (threads.size() < 2 &&
                                     std::chrono::steady_clock::now() < deadline)
                              {
                                  lock.unlock();
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  lock.lock();
                              }
                              return true;
                          });
    EXPECT_EQ(threads.size(), 2u);
    // The calling thread must be one of the two, so the split runs pieces on its caller as well as
    // on one other thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST(SplitAcrossTwoThreads, AFailureStopsTheJobWithEveryEarlierPieceDone)
{
    // Failures are tried at the first piece, an early one, a middle one and the last of 40.
    for (const std::size_t failing : {0u, 1u, 5u, 39u})
    {
        std::vector<std::atomic<int>> runs(40);
        const bool ok = splitAcrossTwoThreads(40,
                                              [&](std::size_t i)
                                              {
                                                  runs[i].fetch_add(1);
                                                  return i != failing;
                                              });
        EXPECT_FALSE(ok) << failing;
        for (std::size_t i = 0; i < runs.size(); ++i)
        {
            // Pieces after the failing one may or may not have run, since the other thread can
            // already be inside one. Each piece still runs at most once.
            EXPECT_LE(runs[i].load(), 1) << "piece " << i << ", failing " << failing;
            if (i <= failing)
            {
                // Every piece up to and including the failing one must have run exactly once.
                EXPECT_EQ(runs[i].load(), 1) << "piece " << i << ", failing " << failing;
            }
        }
    }
}

} // namespace
} // namespace vesk
