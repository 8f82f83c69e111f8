// Helpers for driving a real VeskEditor on the message thread: a clock the
// test moves, an editor built with it, clicks delivered through the window's
// peer (the path the operating system's events take), and a bounded wait
// on audio blocks.
#pragma once

#include "ThreadedHost.h"
#include "VeskEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace vesk::test
{

/// Seconds the test sets by hand.
struct ManualClock
{
    double seconds = 100.0;
    std::function<double()> function()
    {
        return [this] { return seconds; };
    }
};

/// A 3840 x 2160 main display at scale 1: the window opens at 840 x 760.
/// Where screenshots for a person to look at go: $VESK_SHOTS_DIR/<name> when
/// set, else shots/<name> beside the test program (in the build tree).
inline juce::File shotsFolder(const char* name)
{
    const char* overridden = std::getenv("VESK_SHOTS_DIR");
    const juce::File root = overridden != nullptr
                                ? juce::File(overridden)
                                : juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                      .getParentDirectory()
                                      .getChildFile("shots");
    const juce::File folder = root.getChildFile(name);
    folder.createDirectory();
    return folder;
}

inline UiDisplayInfo largeDisplay()
{
    return UiDisplayInfo{true, 1.0, 96.0, 3840, 2160, 1.0};
}

inline std::unique_ptr<VeskEditor> makeEditor(VeskProcessor& processor, ManualClock& clock,
                                              VeskEditorOptions options = {})
{
    options.clock = clock.function();
    if (!options.display)
        options.display = largeDisplay();
    if (!options.environment)
        options.environment = UiScaleEnvironment{};
    if (!options.openUrl)
        options.openUrl = [](const juce::String&) { return true; };
    options.startTimers = false;
    return std::make_unique<VeskEditor>(processor, std::move(options));
}

/// Puts `editor` on the (Xvfb) desktop so it has a peer to receive events.
inline juce::ComponentPeer& showOnDesktop(juce::Component& editor)
{
    if (!editor.isOnDesktop())
    {
        editor.addToDesktop(0);
        editor.setVisible(true);
    }
    auto* peer = editor.getPeer();
    EXPECT_NE(peer, nullptr) << "no window peer: is the X display up?";
    return *peer;
}

/// A left click at `point` (editor coordinates) through the window's peer.
inline void clickAt(juce::Component& editor, juce::Point<int> point)
{
    juce::ComponentPeer& peer = showOnDesktop(editor);
    const auto position = point.toFloat();
    auto time = juce::Time::currentTimeMillis();
    const auto none = juce::ModifierKeys();
    const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer.handleMouseEvent(mouse, position, none, 0.0f, 0.0f, time);
    peer.handleMouseEvent(mouse, position, left, 1.0f, 0.0f, ++time);
    peer.handleMouseEvent(mouse, position, none, 0.0f, 0.0f, ++time);
    // Far away again, so the next click is a fresh one (no double click).
    peer.handleMouseEvent(mouse, {-100.0f, -100.0f}, none, 0.0f, 0.0f, time + 1000);
}

/// Clicks the header button named `name` (at its centre, or at `offset`
/// from its top left corner).
inline void clickButton(juce::Component& editor, const juce::String& name,
                        std::optional<juce::Point<int>> offset = std::nullopt)
{
    auto* button = editor.findChildWithID(name);
    ASSERT_NE(button, nullptr) << name;
    const auto bounds = button->getBounds();
    clickAt(editor, offset ? bounds.getTopLeft() + *offset : bounds.getCentre());
}

/// Waits, one audio block at a time, until `condition` holds; false after
/// `maximumBlocks`.
inline bool waitUntil(ThreadedHost& host, const std::function<bool()>& condition,
                      int maximumBlocks = 4000)
{
    for (int i = 0; i < maximumBlocks; ++i)
    {
        if (condition())
            return true;
        host.waitBlocks(1);
    }
    return condition();
}

} // namespace vesk::test
