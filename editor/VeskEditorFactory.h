// The editor library's entry point for the plug-in glue: it registers this
// with VeskProcessor::setEditorFactory, so the processor library never links
// the editor that depends on it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{

class VeskProcessor;

/// A new VeskEditor on `processor`. Message thread.
juce::AudioProcessorEditor* createVeskEditor(VeskProcessor& processor);

} // namespace vesk
