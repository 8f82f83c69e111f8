// EngineThreadParking: gives the engine's audio-thread role back after a
// structural change. While the processor has suspended audio, the message
// thread claims the role so its engine calls apply at once instead of
// queueing in the engine's command ring (which nothing drains while
// suspended). Before audio resumes the role must leave the message thread,
// or its later calls would touch voices while a block runs; the engine only
// knows "the thread that claimed last", so a parked thread that never calls
// the engine claims it until the real audio thread takes it back at its
// next block.
#pragma once

#include "LoopEngine.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk
{

class EngineThreadParking final
{
public:
    EngineThreadParking() = default;
    /// Stops the parked thread. Message thread.
    ~EngineThreadParking();
    EngineThreadParking(const EngineThreadParking&) = delete;
    EngineThreadParking& operator=(const EngineThreadParking&) = delete;

    /// Makes the parked thread (started on first use) the engine's audio
    /// thread and returns once it is. Message thread, with audio suspended;
    /// blocks only for that hand-over.
    void park(LoopEngine& engine);

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    LoopEngine* request = nullptr;
    bool quit = false;
    std::thread parked;
};

} // namespace vesk
