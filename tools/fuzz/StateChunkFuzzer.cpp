// libFuzzer target for the state chunk decoder: any bytes a host hands us
// must decode whole or not at all, without crashing or leaking.
// Built and run by `make fuzz` (clang with -fsanitize=fuzzer,address,undefined).
#include "StateChunkCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto decoded = vesk::decodeStateChunk({data, size});
    if (!decoded)
        return 0;
    // A decoded chunk is whole: every dump holds exactly its frames.
    for (const auto& dump : decoded->loops)
        if (dump.header.frameCount < 1 || dump.samples.size() != static_cast<std::size_t>(dump.header.frameCount) * 2u ||
            dump.header.playing > 1)
            std::abort();
    return 0;
}
