// One log line through the framework's logger (the debugger output unless a
// logger is installed). Every line starts with its bracketed area tag.
#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{

/// Message thread or any non-audio thread; allocates. Never call it from the
/// audio callback.
inline void logLine(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

} // namespace vesk
