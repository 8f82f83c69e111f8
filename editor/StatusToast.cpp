/*
 * Keeps one message with its kind and expiry time: show() overwrites both, hideIfExpired() is
 * polled against the same clock to clear it, and paint() draws the current message in a box placed
 * by window width alone.
 */
#include "StatusToast.h"

#include <algorithm>

namespace vesk
{

void StatusToast::show(const juce::String& message, int messageKind, double lifetimeSeconds,
                       double nowSeconds)
{
    text = message;
    kind = messageKind;
    // A lifetime of zero or less still shows for 0.2 s: now 10.0 with lifetime 0 gives expiry
    // 10.2.
    expirySeconds = nowSeconds + std::max(lifetimeSeconds, minimumLifetimeSeconds);
    visible = true;
}

bool StatusToast::hideIfExpired(double nowSeconds)
{
    // True only on the call that does the hiding, so the caller repaints once and later polls
    // return false.
    if (!visible || nowSeconds < expirySeconds)
        return false;
    visible = false;
    return true;
}

juce::Rectangle<int> StatusToast::boxFor(int windowWidth) noexcept
{
    // Example: a 400-pixel window gives width 368 at x 16; a 100-pixel window gives width 120 at x
    // -10, wider than the window itself.
    const int width = std::clamp(windowWidth - 32, 120, 640);
    return {(windowWidth - width) / 2, 50, width, 32};
}

void StatusToast::paint(juce::Graphics& g, int windowWidth, const ThemePalette& palette,
                        const juce::Font& font) const
{
    if (!visible)
        return;
    const auto box = boxFor(windowWidth).toFloat();
    const bool error = isError();
    g.setColour(error ? palette.accent.withAlpha(0.16f) : palette.muted.withAlpha(0.2f));
    g.fillRoundedRectangle(box, 7.0f);
    g.setColour(error ? palette.accent.withAlpha(0.95f) : palette.text.withAlpha(0.85f));
    g.drawRoundedRectangle(box, 7.0f, 1.1f);
    g.setColour(error ? palette.accent : palette.text);
    g.setFont(font);
    g.drawFittedText(text,
                     juce::Rectangle<int>(static_cast<int>(box.getX()) + 10,
                                          static_cast<int>(box.getY()) + 3,
                                          static_cast<int>(box.getWidth()) - 20, 26),
                     juce::Justification::centred, 2);
}

} // namespace vesk
