// Builds a VeskProcessor for tests, headless: settings folder in a temporary
// directory, a clock the test drives, and helpers that play audio and MIDI
// through processBlock in blocks of a chosen size.
#pragma once

#include "TempSettingsFolder.h"
#include "VeskProcessor.h"

#include <functional>
#include <memory>
#include <vector>

namespace vesk::test
{

struct MidiAt
{
    int sample = 0;
    juce::MidiMessage message;
};

class ProcessorHarness
{
public:
    /// `withFlute`: let the first-run greeting fill loop 1 (off by default:
    /// a marker is written first so loop 1 starts empty).
    explicit ProcessorHarness(double hostRate = 48000.0, int blockSize = 1024, bool withFlute = false)
        : folder(), rate(hostRate), block(blockSize)
    {
        if (!withFlute)
            folder.folder.getChildFile("first_run_bootstrap.json").replaceWithText("{\"default_flute_loaded\": true}");
        processor = std::make_unique<VeskProcessor>();
        processor->setClock([this] { return seconds; });
        processor->prepareToPlay(rate, block);
    }

    VeskProcessor& operator*() { return *processor; }
    VeskProcessor* operator->() { return processor.get(); }

    VoiceHandle loop(std::size_t index) const { return processor->getLoops()[index].voice; }

    /// Plays `frames` frames of `input(frame)` (both channels) in blocks,
    /// with optional MIDI events (positions relative to the first frame),
    /// and returns the left and right output.
    std::pair<std::vector<float>, std::vector<float>> play(int frames, const std::function<float(long long)>& input,
                                                           std::vector<MidiAt> midi = {})
    {
        std::vector<float> left, right;
        left.reserve(static_cast<std::size_t>(frames));
        right.reserve(static_cast<std::size_t>(frames));
        juce::AudioBuffer<float> buffer(2, block);
        for (int done = 0; done < frames; done += block)
        {
            const int n = std::min(block, frames - done);
            buffer.setSize(2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const float x = input ? input(framePosition + i) : 0.0f;
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
            }
            juce::MidiBuffer events;
            for (const auto& m : midi)
                if (m.sample >= done && m.sample < done + n)
                    events.addEvent(m.message, m.sample - done);
            processor->processBlock(buffer, events);
            for (int i = 0; i < n; ++i)
            {
                left.push_back(buffer.getSample(0, i));
                right.push_back(buffer.getSample(1, i));
            }
            framePosition += n;
            seconds += n / rate;
        }
        return {left, right};
    }

    /// Silence for `frames` frames (output discarded).
    void idle(int frames) { play(frames, nullptr); }

    TempSettingsFolder folder;
    double rate;
    int block;
    double seconds = 1000.0; ///< the driven clock
    long long framePosition = 0;
    std::unique_ptr<VeskProcessor> processor;
};

} // namespace vesk::test
