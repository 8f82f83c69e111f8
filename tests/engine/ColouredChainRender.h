// A fixed render of two loops with every stage of the voice chain engaged:
// tape bias, drive and bass boost, both post filters, held notes (attacks,
// decays, a release, varispeed in both directions, notes that cross the
// window edge) and the reverb send. Used to check that the chain still plays
// the samples it played when the render's reference values were taken.
#pragma once

#include "FloatingPointMode.h"
#include "LoopEngine.h"

#include <cstdint>
#include <vector>

namespace vesk::test
{

/// Every `colouredRenderStride`-th output frame of the render, left then right.
inline constexpr std::uint32_t colouredRenderStride = 61;
inline constexpr std::uint32_t colouredRenderBlocks = 24;
inline constexpr std::uint32_t colouredRenderBlockFrames = 256;

/// Renders the scene and returns its sampled output. Any thread; allocates.
inline std::vector<double> renderColouredChain()
{
    const ScopedFlushDenormals flushDenormals; // the processor's floating-point mode
    constexpr double rate = 48000.0;
    constexpr std::uint32_t blockFrames = colouredRenderBlockFrames;
    constexpr std::uint32_t capacity = 48000; // 1 s per loop
    LoopEngine engine;
    engine.initialize({rate, 16, blockFrames});

    std::uint32_t seed = 4242u; // fixed: the same audio on every run and platform
    auto noise = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    };
    std::vector<std::vector<double>> buffers(4, std::vector<double>(capacity));
    for (auto& buffer : buffers)
        for (double& v : buffer)
            v = noise();

    std::vector<VoiceHandle> handles;
    const double rates[2] = {1.0, -0.75};
    for (int v = 0; v < 2; ++v)
    {
        LoopCreateSpec spec;
        spec.bufferLeft = buffers[2 * v].data();
        spec.bufferRight = buffers[2 * v + 1].data();
        spec.capacityFrames = capacity;
        spec.startSeconds = 0.1;
        // A short window: the notes cross its edges several times.
        spec.lengthSeconds = 0.05 + 0.01 * v;
        spec.noteAttack = 0.002;
        spec.noteDecay = 0.01;
        spec.noteSustain = 0.7;
        spec.noteRelease = 0.02;
        const VoiceHandle handle = engine.createLoop(spec).value;
        handles.push_back(handle);
        engine.setBufferKeepGain(handle, 0.7);
        engine.setRate(handle, rates[v]);
        engine.transport(handle, 4); // play and record
        engine.setTapeBias(handle, 0.4);
        engine.setTapePregain(handle, 3.0);
        engine.setBassFrequency(handle, 80.0);
        engine.setBassBoost(handle, 9.0);
        engine.setPostHighpass(handle, 40.0);
        engine.setPostLowpass(handle, 8000.0);
        engine.setPostLowpassQ(handle, 1.2);
        engine.setPan(handle, v == 0 ? -0.5 : 0.5, 0.0);
        engine.setSendLevel(handle, 0.3);
        for (const int note : {48, 52, 55, 60, 64, 67, 71, 74})
            engine.noteOn(handle, note, 100);
    }

    std::vector<double> inLeft(blockFrames), inRight(blockFrames);
    std::vector<double> outLeft(blockFrames), outRight(blockFrames);
    std::vector<EngineEvent> events(EventRing::capacity);
    std::vector<double> sampled;
    std::uint64_t frame = 0;
    for (std::uint32_t block = 0; block < colouredRenderBlocks; ++block)
    {
        if (block == 10)
            engine.noteOff(handles[0], 55); // a release inside the render
        if (block == 14)
            engine.noteOn(handles[1], 79, 100); // a late attack
        for (std::uint32_t i = 0; i < blockFrames; ++i)
        {
            inLeft[i] = noise();
            inRight[i] = noise();
        }
        engine.process(
            {inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockFrames});
        engine.drainEvents(events.data(), static_cast<std::uint32_t>(events.size()));
        for (std::uint32_t i = 0; i < blockFrames; ++i, ++frame)
        {
            if (frame % colouredRenderStride == 0)
            {
                sampled.push_back(outLeft[i]);
                sampled.push_back(outRight[i]);
            }
        }
    }
    return sampled;
}

} // namespace vesk::test
