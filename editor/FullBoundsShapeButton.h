// A shape button (a vector path drawn in normal, over and down colours) that
// takes clicks on its whole rectangle, not only inside the path: the header's
// icons are thin outlines that would otherwise be hard to hit.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{

class FullBoundsShapeButton final : public juce::ShapeButton
{
public:
    /// Message thread. `name` is the component name the editor and its tests
    /// find the button by.
    explicit FullBoundsShapeButton(const juce::String& name);

    /// True for every point inside the button's bounds. Message thread.
    bool hitTest(int x, int y) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FullBoundsShapeButton)
};

} // namespace vesk
