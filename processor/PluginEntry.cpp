// The plug-in wrappers' entry point: one VeskProcessor per instance.
#include "VeskProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vesk::VeskProcessor();
}
