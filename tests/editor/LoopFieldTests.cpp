// The loop field in the real editor, driven by mouse events through the
// window's peer while audio blocks run on their own thread: selection, pan
// and volume drags as one host gesture, rim jump cuts, the outside drag,
// double clicks, loops vanishing under the mouse, crowded fields, and proof
// that the field never touches loop audio.
#include "LoopFieldTestSupport.h"
#include "ParamIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <tuple>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace vesk
{
namespace
{

class LoopField : public ::testing::Test
{
protected:
    void SetUp() override { host.start(); }
    void TearDown() override
    {
        editor.reset();
        host.stop();
    }

    void addLoops(int total)
    {
        while (static_cast<int>((*host).getLoops().size()) < total)
            ASSERT_TRUE((*host).addEmptyLoop().ok);
    }
    VoiceHandle loop(std::size_t index) { return host.loop(index); }

    VeskEditor& open()
    {
        editor = test::makeEditor(*host, clock);
        mouse = std::make_unique<test::PeerMouse>(*editor);
        field().tick();
        return *editor;
    }
    LoopManager& field() { return editor->getLoopField(); }
    juce::Point<int> centreOf(VoiceHandle id)
    {
        Loop* circle = field().findLoop(id);
        EXPECT_NE(circle, nullptr);
        return circle != nullptr ? circle->getBounds().getCentre() : juce::Point<int>();
    }
    /// A point on `id`'s rim at position fraction `p`, in field coordinates.
    juce::Point<int> rimOf(VoiceHandle id, double p)
    {
        Loop* circle = field().findLoop(id);
        return (circle->rimPoint(p) + circle->getPosition().toFloat()).roundToInt();
    }
    void advance(double seconds)
    {
        clock.seconds += seconds;
        editor->tick();
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        return test::waitUntil(host, condition);
    }

    test::ThreadedHost host;
    test::ManualClock clock;
    std::unique_ptr<VeskEditor> editor;
    std::unique_ptr<test::PeerMouse> mouse;
};

TEST_F(LoopField, ClickSelectsTheLoopAndMakesItTheProcessorsActiveLoop)
{
    addLoops(2);
    open();
    ASSERT_EQ(field().getNumLoops(), 2);
    ASSERT_EQ(field().getSelectedLoopId(), loop(0)) << "the editor opens on the first loop";
    field().placeLoop(loop(1), 0.6, -6.0);
    EXPECT_EQ(centreOf(loop(1)), juce::Point<int>(672, 570))
        << "pan 0.6, -6 dB (v 0.7494) at 840 x 760";

    for (const std::size_t index : {std::size_t{1}, std::size_t{0}})
    {
        mouse->click(centreOf(loop(index)));
        EXPECT_EQ(field().getSelectedLoopId(), loop(index));
        EXPECT_EQ(editor->getSelectedLoop(), loop(index));
        EXPECT_TRUE(field().findLoop(loop(index))->isSelected());
        EXPECT_FALSE(field().findLoop(loop(1 - index))->isSelected());
        EXPECT_TRUE(waitFor([&] { return (*host).control().publishedActiveLoop() == loop(index); }))
            << "loop " << index + 1 << " becomes the active loop";
    }
    EXPECT_FALSE(field().isDraggingLoop()) << "released";
}

TEST_F(LoopField, DraggingACircleSetsPanAndVolumeAsOneHostGesturePerDrag)
{
    open();
    const VoiceHandle id = loop(0);
    test::GestureCounter gestures(*host);
    struct Case
    {
        juce::Point<int> target; ///< where the mouse goes (the centre is clamped to the field)
        double pan;
        double volumeDb;
    };
    const Case cases[] = {
        {{210, 570}, -0.5, 20.0 * std::log10(0.5)}, // from the centre, no clamping
        {{420, -80}, 0.0, 12.0},                    // top edge
        {{900, 380}, 1.0, 0.0},                     // right edge, vertical middle
        {{-60, 900}, -1.0, -160.0},                 // bottom left: silence
    };
    int drags = 0;
    for (const Case& c : cases)
    {
        // Press inside the window on the circle (its centre may sit on the
        // window's edge after the previous drag).
        const juce::Point<int> centre = centreOf(id);
        const juce::Point<int> start(std::clamp(centre.x, 0, 839), std::clamp(centre.y, 0, 759));
        mouse->press(start);
        ASSERT_TRUE(field().isDraggingLoop());
        for (int step = 1; step <= 4; ++step)
        {
            mouse->drag(start + (c.target - start) * step / 4);
            advance(0.05); // under 0.2 s between moves: the same gesture
        }
        mouse->release(c.target);
        ++drags;
        EXPECT_EQ(gestures.begins[0], drags);
        EXPECT_EQ(gestures.begins[1], drags);
        EXPECT_EQ(gestures.ends[0], drags - 1) << "open until 0.2 s pass without a move";
        advance(0.25);
        EXPECT_EQ(gestures.ends[0], drags);
        EXPECT_EQ(gestures.ends[1], drags);

        EXPECT_NEAR((*host).getHostParameterValue(0), c.pan, 1e-4);
        EXPECT_NEAR((*host).getHostParameterValue(1), c.volumeDb, 1e-3);
        EXPECT_TRUE(waitFor(
            [&]
            {
                const auto s = (*host).currentSettings(id);
                return s && std::abs(s->pan - c.pan) < 1e-4 &&
                       std::abs(s->volumeDb - c.volumeDb) < 1e-3;
            }))
            << "the loop plays at pan " << c.pan << ", " << c.volumeDb << " dB";
    }
}

TEST_F(LoopField, DragHoldsThePanLfoOffAndGivesItBackRecentredWhenTheGestureEnds)
{
    open();
    const VoiceHandle id = loop(0);
    const auto published = [&]
    { return (*host).control().publishedLoopSettings(id).value_or(LoopSettings{}); };
    const auto panLfo = [&] { return published().lfos[ParamIndex::pan]; };
    (*host).toggleLoopLfo(id, ParamIndex::pan, true, 0.0, -1.0, 1.0, 0.01);
    ASSERT_TRUE(waitFor([&] { return panLfo().enabled; }));
    const double width = panLfo().max - panLfo().min;
    ASSERT_GT(width, 0.1);
    editor->selectLoop(id); // the drag edits settings read after this

    // The LFO moves the circle: grab it where it is and put its centre on
    // pan 0.5, 0 dB.
    const juce::Point<int> start = centreOf(id);
    mouse->press(start);
    const juce::Point<int> grab = centreOf(id) - start;
    mouse->drag(juce::Point<int>(630, 380) - grab);
    ASSERT_EQ(centreOf(id), juce::Point<int>(630, 380));
    advance(0.05);
    EXPECT_TRUE(waitFor(
        [&]
        {
            const LfoSettings lfo = panLfo();
            return !lfo.enabled && std::abs((lfo.min + lfo.max) / 2 - 0.5) < 1e-9 &&
                   std::abs(published().pan - 0.5) < 1e-6; // via the float host parameter
        }))
        << "off while dragging, swinging round the new pan: enabled " << panLfo().enabled << " min "
        << panLfo().min << " max " << panLfo().max << " pan " << published().pan;
    mouse->release({630, 380});
    advance(0.1);
    EXPECT_FALSE(panLfo().enabled) << "0.1 s after the last move the gesture still holds";
    advance(0.15);
    EXPECT_TRUE(waitFor(
        [&]
        {
            const LfoSettings lfo = panLfo();
            return lfo.enabled && std::abs((lfo.min + lfo.max) / 2 - 0.5) < 1e-9 &&
                   std::abs(lfo.max - lfo.min - width) < 1e-9;
        }))
        << "back on, same width, centred on the final pan";
    EXPECT_FALSE(published().lfos[ParamIndex::volume].enabled) << "the volume LFO was off";
}

TEST_F(LoopField, PanVolumeWithoutASelectionIsOnlyCached)
{
    test::GestureCounter gestures(*host);
    std::map<VoiceHandle, LoopSettings> cache;
    int sends = 0;
    PanVolumeDrag drag(
        *host, [&](VoiceHandle loop) -> LoopSettings& { return cache[loop]; },
        [&](VoiceHandle) { ++sends; });
    struct Case
    {
        double pan, volumeDb, cachedPan, cachedVolumeDb;
    };
    for (const Case c : {Case{2.0, 40.0, 1.0, 12.0}, Case{-3.0, -1000.0, -1.0, -160.0},
                         Case{0.25, -std::numeric_limits<double>::infinity(), 0.25, -160.0},
                         Case{-0.5, -6.0, -0.5, -6.0}})
    {
        drag.update(std::nullopt, c.pan, c.volumeDb, clock.seconds);
        EXPECT_EQ(drag.cachedPan(), c.cachedPan);
        EXPECT_EQ(drag.cachedVolumeDb(), c.cachedVolumeDb);
    }
    drag.tick(clock.seconds + 1.0);
    EXPECT_EQ(sends, 0);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(gestures.begins[0] + gestures.begins[1] + gestures.ends[0] + gestures.ends[1], 0);

    // With a selection the clamped values reach the settings and the host.
    drag.update(loop(0), 3.0, -std::numeric_limits<double>::infinity(), clock.seconds);
    EXPECT_EQ(cache[loop(0)].pan, 1.0);
    EXPECT_EQ(cache[loop(0)].volumeDb, -160.0);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(gestures.begins[0], 1);
    drag.tick(clock.seconds + 0.2);
    EXPECT_EQ(gestures.ends[1], 1);
    EXPECT_EQ(sends, 2) << "the end sends the restored settings";
}

TEST_F(LoopField, RimPressOnTheSelectedLoopJumpsThePlayHeadAndOnAnotherLoopSelectsAndDrags)
{
    addLoops(2);
    open();
    const VoiceHandle first = loop(0);
    const VoiceHandle second = loop(1);
    field().placeLoop(second, 0.7, -9.0);
    ASSERT_EQ((*host).getEngine().transport(first, 2), EngineStatus::ok);
    ASSERT_TRUE(waitFor([&] { return (*host).getEngine().getVoiceStatus(first).playing != 0; }));
    field().tick();

    // 3 o'clock of the selected loop is a quarter of the window.
    mouse->press(rimOf(first, 0.25));
    EXPECT_FALSE(field().isDraggingLoop()) << "a jump cut starts no drag";
    mouse->release(rimOf(first, 0.25));
    EXPECT_TRUE(waitFor(
        [&] { return std::abs((*host).getEngine().getVoiceStatus(first).phase - 0.25) < 0.01; }))
        << "phase " << (*host).getEngine().getVoiceStatus(first).phase;

    // The rim of the unselected loop: select and drag.
    // 9 o'clock: the bottom of this circle lies outside the window.
    const juce::Point<int> rim = rimOf(second, 0.75);
    mouse->press(rim);
    EXPECT_EQ(field().getSelectedLoopId(), second);
    EXPECT_TRUE(field().isDraggingLoop());
    const juce::Point<int> before = centreOf(second);
    mouse->drag(rim + juce::Point<int>(-30, 0));
    EXPECT_EQ(centreOf(second), before + juce::Point<int>(-30, 0)) << "the circle follows";
    mouse->release(rim + juce::Point<int>(-30, 0));
    advance(0.3);

    // Now selected: the same rim jumps to three quarters of the window.
    ASSERT_EQ((*host).getEngine().transport(second, 2), EngineStatus::ok);
    mouse->press(rimOf(second, 0.75));
    EXPECT_FALSE(field().isDraggingLoop());
    mouse->release(rimOf(second, 0.75));
    EXPECT_TRUE(waitFor(
        [&] { return std::abs((*host).getEngine().getVoiceStatus(second).phase - 0.75) < 0.01; }));
}

TEST_F(LoopField, RefusedJumpCutStartsNoDrag)
{
    open();
    const VoiceHandle id = loop(0);
    host.waitBlocks(2);
    host.stop();
    // Without audio the engine's command queue is never drained: fill it.
    EngineStatus status = EngineStatus::ok;
    for (int i = 0; i < 1000000 && status == EngineStatus::ok; ++i)
        status = (*host).getEngine().seekFraction(id, 0.5);
    ASSERT_EQ(status, EngineStatus::queueOverflow);

    const juce::Point<int> centre = centreOf(id);
    mouse->press(rimOf(id, 0.25));
    EXPECT_FALSE(field().isDraggingLoop());
    mouse->drag(rimOf(id, 0.25) + juce::Point<int>(40, 40));
    EXPECT_EQ(centreOf(id), centre) << "the circle stays";
    mouse->release(rimOf(id, 0.25) + juce::Point<int>(40, 40));
    EXPECT_EQ(field().getSelectedLoopId(), id);
}

TEST_F(LoopField, OutsideDragSendsItsPositionFromEightPixelsOnAndEnds)
{
    open();
    const juce::Point<int> empty(100, 120);
    ASSERT_FALSE(field().findLoop(loop(0))->containsFieldPoint(empty.toFloat()));

    mouse->press(empty);
    mouse->drag(empty + juce::Point<int>(0, 7));
    EXPECT_FALSE(field().isOutsideDragActive());
    mouse->release(empty + juce::Point<int>(0, 7));
    EXPECT_FALSE(editor->getLastOutsideDrag().has_value()) << "7 pixels send nothing";
    EXPECT_EQ(editor->getOutsideDragEndCount(), 0);

    mouse->press(empty);
    mouse->drag(empty + juce::Point<int>(8, 0));
    EXPECT_TRUE(field().isOutsideDragActive());
    ASSERT_TRUE(editor->getLastOutsideDrag().has_value());
    EXPECT_FLOAT_EQ(*editor->getLastOutsideDrag(), 120.0f / 760.0f);
    mouse->drag({100, 570});
    EXPECT_FLOAT_EQ(*editor->getLastOutsideDrag(), 570.0f / 760.0f);
    mouse->drag({100, 2000});
    EXPECT_FLOAT_EQ(*editor->getLastOutsideDrag(), 1.0f) << "clamped";
    EXPECT_EQ(editor->getOutsideDragEndCount(), 0);
    mouse->release({100, 2000});
    EXPECT_EQ(editor->getOutsideDragEndCount(), 1);
    EXPECT_EQ(field().getSelectedLoopId(), loop(0)) << "a single press keeps the selection";
}

TEST_F(LoopField, DoubleClickOnEmptySpaceClearsTheSelection)
{
    open();
    ASSERT_EQ(field().getSelectedLoopId(), loop(0));
    mouse->doubleClick({100, 120});
    EXPECT_FALSE(field().getSelectedLoopId().has_value());
    EXPECT_FALSE(editor->getSelectedLoop().has_value());
    EXPECT_TRUE(field().findLoop(loop(0))->isEmphasised())
        << "no selection: every circle stands out";

    // The editor selecting a loop reaches the field without a loop back.
    editor->selectLoop(loop(0));
    EXPECT_EQ(field().getSelectedLoopId(), loop(0));

    // So does the theme.
    for (const int theme : {themeLight, themeDark, themeSmile})
    {
        editor->applyTheme(theme, false);
        EXPECT_EQ(field().getThemeIndex(), theme);
    }
}

TEST_F(LoopField, LoopDeletedElsewhereVanishesWithinOneTickEvenWhileDragged)
{
    addLoops(3);
    open();
    test::GestureCounter gestures(*host);
    const VoiceHandle doomed = loop(2);
    field().placeLoop(doomed, 0.8, -20.0);
    const juce::Point<int> start = centreOf(doomed);
    mouse->press(start);
    mouse->drag(start + juce::Point<int>(-10, -10));
    ASSERT_EQ(gestures.begins[0], 1);

    // The live-coding runtime's way: another thread marshals the delete
    // onto the message thread.
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            juce::MessageManager::callAsync(
                [&]
                {
                    EXPECT_TRUE((*host).deleteLoop(doomed));
                    done = true;
                });
        });
    worker.join();
    for (int i = 0; i < 500 && !done; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    ASSERT_TRUE(done);

    field().tick();
    EXPECT_EQ(field().findLoop(doomed), nullptr);
    EXPECT_EQ(field().getNumLoops(), 2);
    EXPECT_FALSE(editor->getSelectedLoop().has_value()) << "the selected loop went away";
    mouse->drag(start + juce::Point<int>(-40, -40));
    mouse->release(start + juce::Point<int>(-40, -40));
    advance(0.3);
    EXPECT_EQ(gestures.begins[0], 1);
    EXPECT_EQ(gestures.ends[0], 1) << "the host gesture still closes";

    // A host state restore replaces every loop, again under a drag.
    juce::MemoryBlock saved;
    (*host).getStateInformation(saved);
    addLoops(4);
    field().tick();
    ASSERT_EQ(field().getNumLoops(), 4);
    const VoiceHandle dragged = loop(3);
    mouse->press(centreOf(dragged));
    mouse->drag(centreOf(dragged) + juce::Point<int>(5, 5));
    (*host).setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    field().tick();
    const auto listed = (*host).getVoiceList();
    ASSERT_EQ(field().getNumLoops(), static_cast<int>(listed->size()));
    for (std::size_t i = 0; i < listed->size(); ++i)
        EXPECT_EQ(field().getLoops()[i]->getLoopId(), (*listed)[i]) << "list order";
    EXPECT_EQ(field().findLoop(dragged), nullptr);
    mouse->drag({300, 300});
    mouse->release({300, 300});
    advance(0.3);
    EXPECT_EQ(gestures.begins[0], gestures.ends[0]);
}

/// Sets `id`'s pan and volume the way a script, the grid or automation
/// does (through the processor, not the window) and waits until applied.
void setPanVolumeElsewhere(test::ThreadedHost& host, VoiceHandle id, double pan, double volumeDb)
{
    LoopSettings settings = (*host).currentSettings(id).value();
    settings.pan = pan;
    settings.volumeDb = volumeDb;
    (*host).control().setLoopSettings(id, settings);
    ASSERT_TRUE(test::waitUntil(host,
                                [&]
                                {
                                    const auto applied = (*host).appliedSettings(id);
                                    return applied && applied->settings.pan == pan &&
                                           applied->settings.volumeDb == volumeDb;
                                }));
}

TEST_F(LoopField, EveryCircleSitsAtItsLoopsPanAndVolumeWhoeverSetThem)
{
    addLoops(3);
    open();
    ASSERT_EQ(field().getSelectedLoopId(), loop(0));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(centreOf(loop(i)), juce::Point<int>(420, 380)) << "pan 0, 0 dB: the centre, no cascade";

    // Changed elsewhere, selected or not: the circle follows at the next tick.
    struct Case
    {
        std::size_t index;
        double pan, volumeDb;
        juce::Point<int> centre; ///< in the 840 x 760 field
    };
    const Case cases[] = {{0, -0.5, 6.0, {210, 190}},
                          {2, 0.6, -6.0, {672, 570}},
                          {1, 1.0, -160.0, {840, 760}}};
    for (const Case& c : cases)
    {
        setPanVolumeElsewhere(host, loop(c.index), c.pan, c.volumeDb);
        field().tick();
        EXPECT_EQ(centreOf(loop(c.index)), c.centre) << "loop " << c.index + 1;
    }
    // Selecting a loop later leaves it where it is.
    mouse->click(centreOf(loop(2)));
    ASSERT_EQ(field().getSelectedLoopId(), loop(2));
    field().tick();
    EXPECT_EQ(centreOf(loop(2)), juce::Point<int>(672, 570));

    // Through a host parameter (Pan of the active loop, now loop 3).
    auto* pan = (*host).getParameters()[0];
    ASSERT_TRUE(waitFor([&] { return (*host).control().publishedActiveLoop() == loop(2); }));
    pan->setValueNotifyingHost(0.0f);
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto applied = (*host).appliedSettings(loop(2));
            return applied && applied->settings.pan == -1.0;
        }));
    field().tick();
    EXPECT_EQ(centreOf(loop(2)).x, 0) << "automation moved pan to -1";

    // After resizing the same pan and volume land on new pixels.
    editor->setSize(420, 380);
    field().tick();
    EXPECT_EQ(centreOf(loop(0)), field().centreFor(-0.5, 6.0).roundToInt());
    EXPECT_EQ(centreOf(loop(1)), juce::Point<int>(field().getWidth(), field().getHeight()));
}

TEST_F(LoopField, APressThatMovesLessThanTheDragThresholdChangesNothing)
{
    open();
    const VoiceHandle id = loop(0);
    test::GestureCounter gestures(*host);
    const juce::Point<int> centre = centreOf(id);
    mouse->press(centre + juce::Point<int>(30, 0));
    mouse->drag(centre + juce::Point<int>(32, 1));
    mouse->release(centre + juce::Point<int>(32, 1));
    advance(0.3);
    host.waitBlocks(4);
    field().tick();
    EXPECT_EQ(centreOf(id), centre);
    EXPECT_EQ(gestures.begins[0], 0);
    const auto applied = (*host).appliedSettings(id);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->settings.pan, 0.0);
    EXPECT_EQ(applied->settings.volumeDb, 0.0);

    // Past the threshold the circle moves by what the mouse moved, no jump.
    mouse->press(centre + juce::Point<int>(30, 0));
    mouse->drag(centre + juce::Point<int>(40, 0));
    EXPECT_EQ(centreOf(id), centre + juce::Point<int>(10, 0));
    mouse->release(centre + juce::Point<int>(40, 0));
    EXPECT_EQ(gestures.begins[0], 1);
}

TEST_F(LoopField, LoopsAreNumberedLongestDrawnBehindAndEveryLoopOfAStackCanBeReached)
{
    addLoops(16);
    open();
    const auto listed = (*host).getVoiceList();
    ASSERT_EQ(field().getNumLoops(), 16);
    for (int i = 0; i < 16; ++i)
    {
        const Loop& circle = *field().getLoops()[static_cast<std::size_t>(i)];
        EXPECT_EQ(circle.getLoopId(), (*listed)[static_cast<std::size_t>(i)]);
        EXPECT_EQ(circle.getWidth(), 512);
        EXPECT_EQ(circle.getNumber(), i + 1);
    }

    // Windows from 0.5 s (loop 1) growing to 60 s, and one of 5 ms.
    const VoiceHandle tiny = loop(1);
    for (int i = 0; i < 16; ++i)
    {
        const VoiceHandle id = loop(static_cast<std::size_t>(i));
        LoopSettings settings = (*host).currentSettings(id).value();
        settings.loopLengthSeconds = id == tiny ? 0.005 : std::min(60.0, 0.5 * std::pow(1.4, i));
        settings.lengthChanged = true;
        (*host).control().setLoopSettings(id, settings);
        ASSERT_EQ((*host).getEngine().transport(id, 2), EngineStatus::ok);
    }
    ASSERT_TRUE(waitFor(
        [&] { return (*host).getEngine().getVoiceStatus(tiny).windowLengthSeconds < 0.01; }));
    host.waitBlocks(8);
    mouse->doubleClick({20, 740}); // empty space: no selection
    field().tick();
    for (int i = 0; i < Loop::lengthRampTicks; ++i)
        for (const auto& circle : field().getLoops())
            circle->advanceAnimation();
    EXPECT_FLOAT_EQ(field().findLoop(tiny)->getRadius(), 7.0f);

    // Back to front: longest first.
    const auto lengthOf = [&](const Loop* c)
    { return (*host).getEngine().getVoiceStatus(c->getLoopId()).windowLengthSeconds; };
    const auto order = field().getDrawingOrder();
    ASSERT_EQ(order.size(), 16u);
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_GE(lengthOf(order[i - 1]), lengthOf(order[i])) << "drawing position " << i;

    // All sixteen sit at the centre: a press goes to what is drawn on top;
    // clicking the stack again walks through every loop under the mouse,
    // the selected one always drawn on top.
    const juce::Point<int> centre(420, 380);
    std::set<VoiceHandle> reached;
    for (int click = 0; click < 16; ++click)
    {
        mouse->click(centre);
        const auto selected = field().getSelectedLoopId();
        ASSERT_TRUE(selected.has_value());
        if (click == 0)
        {
            EXPECT_EQ(*selected, order.back()->getLoopId()) << "the top of the stack first";
        }
        reached.insert(*selected);
        EXPECT_EQ(field().getDrawingOrder().back()->getLoopId(), *selected);
    }
    EXPECT_EQ(reached.size(), 16u);

    // A short loop drawn over a long one gets the press, though the long
    // loop's centre is nearer.
    setPanVolumeElsewhere(host, tiny, 0.1, 0.0);
    mouse->doubleClick({20, 740});
    field().tick();
    mouse->click(centreOf(tiny) + juce::Point<int>(-6, 0));
    EXPECT_EQ(field().getSelectedLoopId(), tiny);

    // Silence sits on the bottom edge.
    field().placeLoop(loop(5), -1.0, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(centreOf(loop(5)), juce::Point<int>(0, 760));
}

TEST_F(LoopField, ResizingKeepsEveryCircleAtItsPanAndVolumeAndResizesEveryBox)
{
    addLoops(2);
    setPanVolumeElsewhere(host, loop(1), 0.5, -6.0);
    LoopManagerOptions options;
    options.startTimers = false;
    options.debugTiming = false;
    LoopManager own(*host, options);
    own.setBounds(0, 0, 900, 600);
    ASSERT_EQ(own.getNumLoops(), 2);
    const double v = positionFromVolume(-6.0);
    for (const auto& [w, h, side] : {std::tuple{900, 600, 512}, {300, 200, 200}, {900, 600, 512}})
    {
        own.setBounds(0, 0, w, h);
        for (const auto& circle : own.getLoops())
            EXPECT_EQ(circle->getWidth(), side) << w << "x" << h;
        EXPECT_EQ(own.getLoops()[0]->getBounds().getCentre(), juce::Point<int>(w / 2, h / 2));
        EXPECT_EQ(own.getLoops()[1]->getBounds().getCentre(),
                  juce::Point<float>(0.75f * static_cast<float>(w), static_cast<float>(v * h)).roundToInt());
    }
    own.setBounds(0, 0, 300, 200);
    EXPECT_FLOAT_EQ(loopRadius(200.0f, 200.0f, 600.0), 94.0f) << "the largest circle here";
    EXPECT_LE(own.getLoops()[0]->getRadius(), 94.0f);
}

TEST_F(LoopField, DebugTimingReportsOncePerSecondOnStandardError)
{
    addLoops(3);
    open();
    LoopManagerOptions options;
    options.clock = clock.function();
    options.startTimers = false;
    options.debugTiming = true;
    LoopManager own(*host, options);
    own.setBounds(0, 0, 600, 400);
    testing::internal::CaptureStderr();
    own.tick();
    clock.seconds += 0.5;
    own.tick();
    clock.seconds += 0.6;
    own.tick();
    const std::string text = testing::internal::GetCapturedStderr();
    // Counted since the first report time: resize + 3 ticks = 4 reconciles
    // of 3 loops, one line after a second.
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            R"(\[UIDBG_SNAPSHOT reconcile=4 snapshots=12 avgSnapshotMs=\d+\.\d{3} loops=3\]\n)")))
        << text;
}

// Loop audio must stay out of the message thread: the field draws only from
// read-outs. The loops' buffers are made unreadable while the field
// reconciles and paints; any touch faults, and the handler records it and
// lifts the protection so the run can finish and fail cleanly.
std::atomic<bool> audioTouched{false};
std::vector<std::pair<char*, std::size_t>> protectedRanges;

void onFault(int, siginfo_t* info, void*)
{
    audioTouched = true;
    for (const auto& [start, length] : protectedRanges)
        ::mprotect(start, length, PROT_READ | PROT_WRITE);
    (void)info;
}

TEST_F(LoopField, ReconcileAndPaintNeverReadLoopAudio)
{
    addLoops(4);
    open();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ((*host).getEngine().transport(loop(static_cast<std::size_t>(i)), 2),
                  EngineStatus::ok);
    host.waitBlocks(20);
    host.stop(); // the audio thread reads the buffers legitimately

    const long page = ::sysconf(_SC_PAGESIZE);
    protectedRanges.clear();
    for (std::size_t i = 0; i < (*host).getLoops().size(); ++i)
    {
        const LoopEntry& entry = (*host).getLoops()[i];
        for (const LoopSamples* samples : {&entry.audioLeft, &entry.audioRight})
        {
            auto begin = reinterpret_cast<std::uintptr_t>(samples->data());
            auto end = begin + samples->size() * sizeof(double);
            begin = (begin + static_cast<std::uintptr_t>(page) - 1) &
                    ~(static_cast<std::uintptr_t>(page) - 1);
            end &= ~(static_cast<std::uintptr_t>(page) - 1);
            ASSERT_GT(end, begin);
            protectedRanges.emplace_back(reinterpret_cast<char*>(begin), end - begin);
        }
    }
    struct sigaction action = {}, previous = {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    ASSERT_EQ(::sigaction(SIGSEGV, &action, &previous), 0);
    audioTouched = false;
    for (const auto& [start, length] : protectedRanges)
        ASSERT_EQ(::mprotect(start, length, PROT_NONE), 0);

    for (int theme = 0; theme < themeCount; ++theme)
    {
        field().setThemeIndex(theme);
        for (int tick = 0; tick < 4; ++tick)
        {
            field().tick();
            for (const auto& circle : field().getLoops())
                circle->advanceAnimation();
            juce::Image image(juce::Image::ARGB, 840, 760, true);
            juce::Graphics g(image);
            field().paintEntireComponent(g, true);
        }
    }

    for (const auto& [start, length] : protectedRanges)
        ::mprotect(start, length, PROT_READ | PROT_WRITE);
    ::sigaction(SIGSEGV, &previous, nullptr);
    EXPECT_FALSE(audioTouched) << "the field read a loop's audio buffer";
    // The protection was real: a deliberate read faults and is recorded.
    ::sigaction(SIGSEGV, &action, &previous);
    ::mprotect(protectedRanges[0].first, protectedRanges[0].second, PROT_NONE);
    volatile char probe = *protectedRanges[0].first;
    (void)probe;
    ::sigaction(SIGSEGV, &previous, nullptr);
    EXPECT_TRUE(audioTouched) << "the guard itself works";
}

} // namespace
} // namespace vesk
