// The host API behind `o`: the in-memory DefaultRuntimeHostApi, and a
// runtime server that stops while a script waits inside a host call.
#include "DefaultRuntimeHostApi.h"
#include "LuaScriptChecks.h"
#include "LuaRuntime.h"
#include "RuntimeTestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>

namespace vesk
{
namespace
{

// Checks the in-memory DefaultRuntimeHostApi directly: how it hands out ids, how it fails on
// unknown ids, how it stores options and patches, and how it validates the tempo. It then drives
// that host through a LuaRuntime to check that loop numbers follow the order of the live loops.
// The last test runs a RuntimeServer whose host blocks inside create(). The worker thread, the
// test thread and cancelPendingCalls share one mutex and condition variable. The test waits until
// the worker is inside create, and only then calls stop(), which must cancel that pending call to
// finish.
TEST(DefaultRuntimeHostApi, IdsCountUpAndAreNeverReused)
{
    DefaultRuntimeHostApi api;
    // A fresh api starts at id 1 and each create adds one.
    EXPECT_EQ(api.create({}).value, 1);
    EXPECT_EQ(api.create({}).value, 2);
    EXPECT_EQ(api.list().value, (std::vector<int>{1, 2}));

    // Destroying id 1 does not rewind the counter, so the next create returns 3 and an old id can
    // never name a new loop.
    ASSERT_TRUE(api.destroy(1).ok);
    EXPECT_EQ(api.list().value, (std::vector<int>{2}));
    const HostValue<RuntimeLoopState> gone = api.getLoop(1);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, "invalid loop_id");
    EXPECT_EQ(api.create({}).value, 3);
    EXPECT_EQ(api.list().value, (std::vector<int>{2, 3}));
}

TEST(DefaultRuntimeHostApi, LoopNumbersCountTheLoopsInIdOrder)
{
    // Loop numbers are 1-based positions among the live loops in id order: ids 1, 2, 3 with 1
    // deleted give o.loop(1) = 2 and o.loop(2) = 3, while o.loop(3) and o.loop(0) return nil and
    // the same reason.
    LuaRuntime lua(std::make_unique<DefaultRuntimeHostApi>());
    test::expectScript(lua, R"(
        local a, b, c = o.create(), o.create(), o.create()
        o.delete(a)
        expect_eq(o.loop(1), b, 'the first loop left')
        expect_eq(o.loop(2), c, 'the second')
        local none, why = o.loop(3)
        expect_eq(none, nil, 'no third loop')
        expect_eq(why, 'invalid loop number: no loop shows that number', 'the reason')
        expect_eq(select(2, o.loop(0)), why, 'numbers start at 1')
    )");
}

TEST(DefaultRuntimeHostApi, UnknownIdsFailEveryLoopOperation)
{
    DefaultRuntimeHostApi api;
    ASSERT_TRUE(api.create({}).ok);
    // Id 5 was never created; getLoop's HostValue is converted to HostResult so every entry has
    // one callable type, and the name labels any failure.
    const std::pair<const char*, std::function<HostResult()>> calls[] = {
        {"destroy", [&] { return api.destroy(5); }},
        {"clear", [&] { return api.clear(5); }},
        {"setLoop", [&] { return api.setLoop(5, {}); }},
        {"getLoop", [&] { return HostResult(api.getLoop(5)); }},
        {"record", [&] { return api.record(5, true); }},
        {"play", [&] { return api.play(5, true); }},
        {"jump", [&] { return api.jump(5, 1.0); }},
        {"jumpNormalized", [&] { return api.jumpNormalized(5, 0.5); }},
    };
    for (const auto& [name, call] : calls)
    {
        const HostResult result = call();
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error, "invalid loop_id") << name;
    }
    // A failed call must leave the loop set as it was, with only loop 1 present.
    EXPECT_EQ(api.list().value, (std::vector<int>{1})) << "nothing was touched";
}

TEST(DefaultRuntimeHostApi, StoresWhatItIsGiven)
{
    DefaultRuntimeHostApi api;
    LoopCreateOptions options;
    options.seconds = 3.0;
    options.pre = 0.5;
    options.dbSlew = 0.2;
    const int id = api.create(options).value;

    RuntimeLoopState loop = api.getLoop(id).value;
    EXPECT_EQ(loop.loopId, id);
    EXPECT_EQ(loop.seconds, 3.0);
    // allocSeconds starts equal to the requested length; the patch below shortens seconds but not
    // the allocation.
    EXPECT_EQ(loop.allocSeconds, 3.0);
    EXPECT_EQ(loop.pre, 0.5);
    EXPECT_EQ(loop.dbSlew, 0.2);
    EXPECT_FALSE(loop.playing);
    EXPECT_FALSE(loop.recording);

    LoopPropsPatch patch;
    patch.pan = -0.5;
    patch.seconds = 2.0;
    // Only pan and seconds are engaged in the patch; every absent optional keeps its stored value.
    ASSERT_TRUE(api.setLoop(id, patch).ok);
    ASSERT_TRUE(api.record(id, true).ok);
    ASSERT_TRUE(api.play(id, true).ok);
    ASSERT_TRUE(api.jump(id, 1.25).ok);
    ASSERT_TRUE(api.jumpNormalized(id, 0.75).ok);
    // clear succeeds here without resetting the flags or positions, as the checks after it show.
    ASSERT_TRUE(api.clear(id).ok);
    loop = api.getLoop(id).value;
    EXPECT_EQ(loop.pan, -0.5);
    EXPECT_EQ(loop.seconds, 2.0);
    EXPECT_EQ(loop.allocSeconds, 3.0) << "the allocation stays";
    EXPECT_EQ(loop.pre, 0.5) << "absent values stay";
    EXPECT_TRUE(loop.recording);
    EXPECT_TRUE(loop.playing);
    // pos and posNorm are kept as given (1.25 and 0.75), neither one computed from the other.
    EXPECT_EQ(loop.pos, 1.25);
    EXPECT_EQ(loop.posNorm, 0.75);

    EnginePropsPatch engine;
    engine.wetDb = -3.0;
    engine.rvDampSlew = 0.5;
    ASSERT_TRUE(api.setEngine(engine).ok);
    const RuntimeEngineState state = api.getEngine().value;
    EXPECT_EQ(state.wetDb, -3.0);
    EXPECT_EQ(state.rvDampSlew, 0.5);
    // Engine fields absent from the patch keep their defaults: inDb 0 and bpm 120.
    EXPECT_EQ(state.inDb, 0.0);
    EXPECT_EQ(state.bpm, 120.0);
}

TEST(DefaultRuntimeHostApi, TempoMustBePositive)
{
    DefaultRuntimeHostApi api;
    // NaN is refused together with zero and negatives, and each refusal leaves the tempo at 120.
    for (const double bad : {0.0, -1.0, std::nan("")})
    {
        const HostValue<double> result = api.setBpm(bad);
        EXPECT_FALSE(result.ok) << bad;
        EXPECT_EQ(result.error, "bpm must be > 0");
        EXPECT_EQ(api.getBpm().value, 120.0) << "unchanged after " << bad;
    }
    EXPECT_EQ(api.setBpm(96.5).value, 96.5);
    EXPECT_EQ(api.getBpm().value, 96.5);
    // A tempo set through setBpm is also reported in getEngine's bpm field.
    EXPECT_EQ(api.getEngine().value.bpm, 96.5);
}

// A host whose create() waits until the runtime cancels it, the way a call
// handed to a busy message thread waits.
class BlockingHostApi final : public RuntimeHostApi
{
public:
    // Sets entered and wakes waitEntered before blocking; the predicate form of wait also handles
    // a cancel that lands before the wait starts. Once cancelled, it returns the runtimeStopping
    // failure.
    HostValue<int> create(const LoopCreateOptions&) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return cancelled; });
        return HostValue<int>::failure(HostErrors::runtimeStopping);
    }
    // The lock is released before notify_all, so woken waiters do not immediately block on the
    // mutex.
    void cancelPendingCalls() noexcept override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
    }
    // Returns false if create was not entered within the timeout.
    bool waitEntered(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return entered; });
    }

    // The script below calls only create; these overrides answer with default-constructed results.
    HostResult destroy(int) override { return {}; }
    HostResult clear(int) override { return {}; }
    HostValue<std::vector<int>> list() override { return {}; }
    HostResult setLoop(int, const LoopPropsPatch&) override { return {}; }
    HostValue<RuntimeLoopState> getLoop(int) override { return {}; }
    HostResult record(int, bool) override { return {}; }
    HostResult play(int, bool) override { return {}; }
    HostResult jump(int, double) override { return {}; }
    HostResult jumpNormalized(int, double) override { return {}; }
    HostValue<double> setBpm(double) override { return {}; }
    HostValue<double> getBpm() override { return {}; }
    HostResult setEngine(const EnginePropsPatch&) override { return {}; }
    HostValue<RuntimeEngineState> getEngine() override { return {}; }

private:
    // Guards both flags; changed is notified whenever either flag turns true.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool cancelled = false;
};

TEST(RuntimeServerHostCalls, StopCancelsAHostCallTheScriptWaitsIn)
{
    BlockingHostApi* host = nullptr;
    std::unique_ptr<RuntimeServer> server;
    // A port from pickFreePort can be taken before start binds it, so up to 20 attempts are made.
    // Each attempt needs a new host, because the host is moved into that attempt's server; host
    // keeps a raw pointer that is valid while server owns it.
    for (int attempt = 0; attempt < 20 && server == nullptr; ++attempt)
    {
        auto owned = std::make_unique<BlockingHostApi>();
        host = owned.get();
        auto candidate = std::make_unique<RuntimeServer>(AssetTable{}, std::move(owned));
        try
        {
            candidate->start("127.0.0.1", test::pickFreePort());
            server = std::move(candidate);
        }
        catch (const RuntimeStartError& e)
        {
            // Any start failure other than an address in use ends the test immediately.
            ASSERT_TRUE(e.addressInUse()) << e.what();
        }
    }
    ASSERT_NE(server, nullptr);

    test::WsTestClient client;
    ASSERT_TRUE(client.connect(server->port()));
    // The segment's only code is o.create(), which blocks the worker inside
    // BlockingHostApi::create.
    client.send(
        nlohmann::json{{"type", "run_segment"}, {"requestId", "r"}, {"code", "o.create()"}}.dump());
    // Stopping only means something once the worker is inside the host call.
    ASSERT_TRUE(host->waitEntered(test::WsTestClient::defaultTimeout));

    // Stopping waits for the worker, which waits in the host call.
    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    const bool finished =
        stopped.wait_for(test::WsTestClient::defaultTimeout) == std::future_status::ready;
    EXPECT_TRUE(finished) << "stop() and the waiting host call wait for each other";
    if (!finished)
        host->cancelPendingCalls(); // let the test end
    // Joins the stop thread and rethrows anything stop threw.
    stopped.get();
    EXPECT_FALSE(server->isRunning());
}

} // namespace
} // namespace vesk
