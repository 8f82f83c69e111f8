// The plug-in wrappers' entry point, glue above every layer: one
// VeskProcessor per instance, whose window is VESK's own editor.
#include "VeskEditorFactory.h"
#include "VeskProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    vesk::VeskProcessor::setEditorFactory(&vesk::createVeskEditor);
    return new vesk::VeskProcessor();
}
