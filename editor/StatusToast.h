// The status toast: a one- or two-line message box under the header that
// goes away by itself after its lifetime. One message at a time; a new one
// replaces the old and restarts the lifetime.
#pragma once

#include "ThemePalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{

class StatusToast final
{
public:
    static constexpr int kindError = 1; ///< any other kind is information
    static constexpr double minimumLifetimeSeconds = 0.2;

    /// Shows `text` until now + max(lifetime, 0.2) s. Message thread, as
    /// every member.
    void show(const juce::String& text, int kind, double lifetimeSeconds, double nowSeconds);

    /// Hides the toast once its expiry has passed; true when it was hidden
    /// now (the caller repaints its box).
    bool hideIfExpired(double nowSeconds);

    bool isVisible() const noexcept { return visible; }
    bool isError() const noexcept { return kind == kindError; }
    const juce::String& getText() const noexcept { return text; }
    double getExpirySeconds() const noexcept { return expirySeconds; }

    /// The box in a window `windowWidth` wide: width clamp(W - 32, 120, 640),
    /// centred, 50 pixels down, 32 high.
    static juce::Rectangle<int> boxFor(int windowWidth) noexcept;

    /// Draws the box and its text (nothing when hidden).
    void paint(juce::Graphics& g, int windowWidth, const ThemePalette& palette,
               const juce::Font& font) const;

private:
    juce::String text;
    int kind = 0;
    double expirySeconds = 0.0;
    bool visible = false;
};

} // namespace vesk
