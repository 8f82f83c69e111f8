// libFuzzer target for the state chunk reader: any bytes a host hands us
// must be read whole or not at all, without crashing or leaking, and what is
// read must keep the format's promises.
// Built and run by `make fuzz` (clang with -fsanitize=fuzzer,address,undefined).
#include "StateChunkCodec.h"

#include <cstdlib>
#include <cstring>

namespace
{

/// A version 4 chunk of a few bytes can ask for gigabytes of silence (its
/// allocated lengths are not bounded by its size): the copying decoder runs
/// only up to this many frames in all (8 MB of floats), the view always.
constexpr std::int64_t decodableFrames = std::int64_t{1} << 20;

void require(bool promise)
{
    if (!promise)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto view = vesk::viewStateChunk({data, size});
    std::int64_t frames = 0;
    if (view)
    {
        for (const auto& loop : view->loops)
        {
            // Every loop has frames and a 0/1 playing byte; its ranges hold
            // frames, ascend without overlapping, lie inside the allocation
            // and point inside the bytes.
            require(loop.header.frameCount >= 1 && loop.header.playing <= 1);
            std::int64_t previousEnd = 0;
            for (const auto& range : loop.ranges)
            {
                require(range.count >= 1 && range.start >= previousEnd &&
                        range.start + range.count <= loop.header.frameCount);
                require(range.samples >= data && range.samples <= data + size &&
                        static_cast<std::uint64_t>(range.count) * 8u <=
                            static_cast<std::uint64_t>(data + size - range.samples));
                previousEnd = range.start + range.count;
            }
            frames += loop.header.frameCount;
        }
    }
    if (frames > decodableFrames)
        return 0;

    const auto decoded = vesk::decodeStateChunk({data, size});
    // The decoder refuses exactly what the view refuses.
    require(decoded.has_value() == view.has_value());
    if (!decoded)
        return 0;
    require(decoded->loops.size() == view->loops.size());
    for (std::size_t l = 0; l < decoded->loops.size(); ++l)
    {
        // A decoded dump is whole: exactly its frames, each stored range's
        // samples where the view says, silence everywhere else.
        const auto& dump = decoded->loops[l];
        require(dump.samples.size() == static_cast<std::size_t>(dump.header.frameCount) * 2u);
        std::size_t next = 0;
        for (const auto& range : view->loops[l].ranges)
        {
            const auto first = static_cast<std::size_t>(range.start) * 2u;
            const auto count = static_cast<std::size_t>(range.count) * 2u;
            for (; next < first; ++next)
                require(dump.samples[next] == 0.0f);
            // Byte comparison: the fuzzer runs on little-endian hosts only.
            require(std::memcmp(dump.samples.data() + first, range.samples, count * 4) == 0);
            next = first + count;
        }
        for (; next < dump.samples.size(); ++next)
            require(dump.samples[next] == 0.0f);
    }
    return 0;
}
