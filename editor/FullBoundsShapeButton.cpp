/*
 * A shape button that answers a click anywhere in its rectangle and uses its name as its component
 * ID.
 */
#include "FullBoundsShapeButton.h"

namespace vesk
{

FullBoundsShapeButton::FullBoundsShapeButton(const juce::String& name)
    : juce::ShapeButton(name, juce::Colours::grey, juce::Colours::grey, juce::Colours::grey)
{
    setComponentID(name);
}

bool FullBoundsShapeButton::hitTest(int x, int y)
{
    return x >= 0 && y >= 0 && x < getWidth() && y < getHeight();
}

} // namespace vesk
