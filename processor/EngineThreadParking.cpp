/*
 * Runs one helper thread, started by the first park, that sleeps until handed an engine, claims
 * its audio-thread role, then clears the request and wakes the caller. The destructor sets quit
 * and joins it.
 */
#include "EngineThreadParking.h"

namespace vesk
{

EngineThreadParking::~EngineThreadParking()
{
    {
        std::lock_guard guard(mutex);
        quit = true;
    }
    wake.notify_all();
    if (parked.joinable())
        parked.join();
}

void EngineThreadParking::park(LoopEngine& engine)
{
    std::unique_lock lock(mutex);
    if (!parked.joinable())
        parked = std::thread([this] { run(); });
    request = &engine;
    wake.notify_all();
    // The one condition variable serves both directions, so the caller waits for the request to be
    // cleared, which happens only after claimAudioThread returns.
    wake.wait(lock, [this] { return request == nullptr; });
}

void EngineThreadParking::run()
{
    std::unique_lock lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return quit || request != nullptr; });
        if (quit)
            return;
        request->claimAudioThread();
        request = nullptr;
        wake.notify_all();
    }
}

} // namespace vesk
