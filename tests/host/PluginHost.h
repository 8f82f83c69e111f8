// A small VST3 host for tests: loads the built bundle through JUCE's
// VST3PluginFormat, prepares it, and plays blocks of audio and MIDI into it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesk::hosttest
{

/// Path of the bundle under test (the build tree's VESK.vst3).
juce::File builtBundle();

/// Describes the bundle the way a host scan does; fails the test when the
/// bundle cannot be scanned. Message thread.
juce::PluginDescription describeBuiltPlugin();

/// Creates a fresh instance at the given rate and block size; nullptr (with a
/// test failure carrying the host's error) when loading fails. Message thread.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin(double sampleRate, int blockSize);

/// Runs `blockCount` blocks of `blockSize` frames through a prepared
/// instance, feeding `input(channel, frameIndexSinceStart)` and collecting
/// the output of channel 0 and 1 (interleaved by frame, stereo).
/// Returns the rendered output as a buffer of blockCount x blockSize frames.
juce::AudioBuffer<float> renderBlocks(juce::AudioPluginInstance& plugin, int blockSize, int blockCount,
                                      const std::function<float(int channel, juce::int64 frame)>& input);

/// A JUCE host keeps a VST3 plug-in's state as XML with the component's
/// state in base64, and JUCE's VST3 wrapper appends its private trailer to
/// the plug-in's own bytes. wrapForHost puts a VESK chunk into that form;
/// unwrapFromHost takes the plug-in's own chunk out of a host state (empty
/// when the state has no component).
juce::MemoryBlock wrapForHost(const juce::MemoryBlock& chunk);
juce::MemoryBlock unwrapFromHost(const juce::MemoryBlock& hostState);

} // namespace vesk::hosttest
