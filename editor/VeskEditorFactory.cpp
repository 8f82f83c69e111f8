/*
 * Creates a new heap-allocated VeskEditor bound to the given processor.
 */
#include "VeskEditorFactory.h"

#include "VeskEditor.h"

namespace vesk
{

juce::AudioProcessorEditor* createVeskEditor(VeskProcessor& processor)
{
    return new VeskEditor(processor);
}

} // namespace vesk
