// Helpers for the loop field tests: a mouse that presses, drags and releases
// through the window's peer (the path the operating system's events take), a
// listener that counts host-parameter gestures, and a fixture running the
// processor's audio on its own thread while the test acts as the message
// thread.
#pragma once

#include "EditorTestSupport.h"

#include <array>
#include <atomic>

namespace vesk::test
{

/// Mouse events through the peer of `editor` (editor coordinates).
class PeerMouse
{
public:
    explicit PeerMouse(juce::Component& window) : editor(window), peer(showOnDesktop(window)) {}

    void move(juce::Point<int> p) { send(p, false); }
    void press(juce::Point<int> p)
    {
        send(p, false);
        send(p, true);
    }
    void drag(juce::Point<int> p) { send(p, true); }
    /// Releases at `p`; the next press counts as a fresh click unless
    /// `keepClickCount`.
    void release(juce::Point<int> p, bool keepClickCount = false)
    {
        send(p, false);
        if (!keepClickCount)
        {
            time += 2000;
            send({-100, -100}, false);
        }
    }
    void click(juce::Point<int> p)
    {
        press(p);
        release(p);
    }
    void doubleClick(juce::Point<int> p)
    {
        press(p);
        release(p, true);
        press(p);
        release(p);
    }

private:
    void send(juce::Point<int> p, bool down)
    {
        const auto modifiers = down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)
                                    : juce::ModifierKeys();
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p.toFloat(),
                              modifiers, down ? 1.0f : 0.0f, 0.0f, ++time);
    }

    juce::Component& editor;
    juce::ComponentPeer& peer;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/// Counts begin and end of gestures on host parameters 0 (pan) and 1 (volume).
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter(VeskProcessor& p) : processor(p)
    {
        for (int i = 0; i < 2; ++i)
            processor.getParameters()[i]->addListener(this);
    }
    ~GestureCounter() override
    {
        for (int i = 0; i < 2; ++i)
            processor.getParameters()[i]->removeListener(this);
    }
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        if (index < 0 || index > 1)
            return;
        (starting ? begins : ends)[static_cast<std::size_t>(index)]++;
    }

    VeskProcessor& processor;
    std::array<std::atomic<int>, 2> begins{};
    std::array<std::atomic<int>, 2> ends{};
};

} // namespace vesk::test
