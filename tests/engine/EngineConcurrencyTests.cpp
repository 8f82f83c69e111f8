// The lock-free exchanges between threads: several producers pushing into
// the command ring while the audio thread drains it, and readers of a
// published position while the audio thread writes it.
#include "CommandQueue.h"
#include "PublishedPosition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{

TEST(EngineCommandRing, ConcurrentProducersLoseNothingAndKeepTheirOrder)
{
    constexpr int producers = 3;
    constexpr std::uint64_t perProducer = 20000;
    CommandQueue queue;
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back(
            [&, p]
            {
                for (std::uint64_t n = 0; n < perProducer;)
                {
                    CommandRecord record;
                    record.voiceSlot = static_cast<std::uint32_t>(p);
                    record.extra = n;
                    if (queue.push(record) == EngineStatus::ok)
                        ++n; // a full ring refuses; try again once drained
                    else
                        std::this_thread::yield();
                }
                running.fetch_sub(1);
            });
    }
    // Each producer's commands arrive once each, in the order it pushed them
    // (commands of different producers have no order between them).
    std::uint64_t next[producers] = {};
    bool ordered = true;
    std::uint64_t received = 0;
    const auto apply = [&](const CommandRecord& record, std::uint64_t)
    {
        ordered = ordered && record.extra == next[record.voiceSlot];
        next[record.voiceSlot] = record.extra + 1;
        ++received;
    };
    while (running.load() > 0 || queue.size() > 0)
        queue.drain(0, 64, apply);
    for (std::thread& t : threads)
        t.join();
    queue.drain(0, 64, apply);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received, producers * perProducer);
}

TEST(EnginePublishedPosition, ReadersNeverSeeAHalfWrittenPair)
{
    PublishedPosition position;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (std::uint64_t t = 1; t <= 200000; ++t)
                position.write(static_cast<double>(t) * 0.5, t);
            done.store(true);
        });
    std::uint64_t reads = 0;
    bool consistent = true;
    // At least one read even when a busy machine lets the writer finish first.
    do
    {
        const PositionSnapshot snapshot = position.read();
        consistent = consistent && snapshot.seconds == static_cast<double>(snapshot.time) * 0.5;
        ++reads;
    } while (!done.load());
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(position.read().time, 200000u);
}

} // namespace
} // namespace vesk
