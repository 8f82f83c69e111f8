// libFuzzer target for the session archive reader: any bytes given as a zip
// must be read or refused with a text, never crash, leak, or make the reader
// allocate past its bounds, and whatever it accepts is consistent.
// Built and run by `make fuzz` (clang with -fsanitize=fuzzer,address,undefined).
#include "SessionArchiveReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bounds small enough for the fuzzer's memory limit; the checks are the same.
    vesk::ArchiveLimits limits;
    limits.maxTotalBytes = std::uint64_t{64} << 20;
    limits.maxJsonBytes = std::uint64_t{1} << 20;
    auto stream = std::make_unique<juce::MemoryInputStream>(data, size, false);
    const auto contents = vesk::readSessionArchive(std::move(stream), limits);
    if (!contents.fatalError.empty() && !contents.loops.empty())
        std::abort();
    if (contents.loops.size() != contents.uiObjects.size() || contents.loops.size() > 16)
        std::abort();
    for (const auto& loop : contents.loops)
    {
        const auto frames = loop.left.size();
        const auto& p = loop.positions;
        if (frames == 0 || loop.right.size() != frames ||
            !(p.recordedStartFrame < p.recordedEndFrame) || p.recordedEndFrame > frames ||
            p.loopStartFrame < p.recordedStartFrame || !(p.loopStartFrame < p.loopEndFrame) ||
            p.loopEndFrame > p.recordedEndFrame || loop.sampleRateHz == 0 ||
            (loop.loopNumber && (*loop.loopNumber < 1 || *loop.loopNumber > 16)))
            std::abort();
    }
    return 0;
}
