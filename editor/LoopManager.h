// The loop field: the large area of the editor in which every loop is a
// circle. It keeps one Loop child per loop in the processor's loop-list order
// and reconciles them with the engine 60 times a second (created, removed,
// renumbered, resized, and placed where the loop's pan and volume put it,
// whoever set them), owns the loop selection, and turns mouse gestures into
// selection, pan and volume changes, jump cuts on the rim and the vertical
// "outside" drag that sets the selected parameter.
//
// Drawing order: longer loops lie behind shorter ones, so no loop hides
// behind a bigger one, and the selected loop lies on top. Presses go to the
// topmost circle drawn under the mouse; a click (no drag) on the selected
// loop where others lie beneath selects the next of them, so every loop of a
// stack can be reached.
#pragma once

#include "Loop.h"
#include "VeskProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk
{

/// What the field takes from its surroundings; tests replace each part.
struct LoopManagerOptions
{
    /// Seconds of the clock the debug report uses; default the framework's
    /// high-resolution millisecond counter / 1000.
    std::function<double()> clock;
    /// Starts the 60 Hz reconcile timer and every circle's 120 Hz animation
    /// (tests tick by hand).
    bool startTimers = true;
    /// The snapshot timing report; default "VESK_DEBUG_UI_TIMING" (read
    /// once per process).
    std::optional<bool> debugTiming;
};

class LoopManager final : public juce::Component, private juce::Timer
{
public:
    static constexpr int timerHz = 60;
    /// A press on a circle becomes a drag after this many pixels; a press
    /// that moves less changes nothing.
    static constexpr float loopDragThreshold = 4.0f;
    /// An outside press becomes a drag after this many pixels.
    static constexpr float outsideDragThreshold = 8.0f;
    /// A circle the window placed itself (placeLoop, a drag) keeps that
    /// place until the loop's applied settings hold the same values, or at
    /// most this long (the processor refused them).
    static constexpr double windowPlacementHoldSeconds = 1.0;

    /// Message thread. Starts the 60 Hz timer at once (unless the options
    /// say otherwise); circles appear at the first reconcile.
    explicit LoopManager(VeskProcessor& processor, LoopManagerOptions options = {});
    ~LoopManager() override;

    // Selection (message thread) ---------------------------------------------
    /// Stores the selection, marks every circle, brings the selected circle
    /// to the front, and calls onSelectionChanged when it changed.
    void setSelection(std::optional<VoiceHandle> loop);
    /// Reconciles, then selects `loop` if a circle exists for it.
    void selectLoopById(VoiceHandle loop);
    /// Reconciles, then re-applies the previous selection if its circle is
    /// still there (else clears it); without `keepSelection` clears it.
    void refresh(bool keepSelection = true);
    /// The selected loop, only while its circle exists.
    std::optional<VoiceHandle> getSelectedLoopId() const;

    /// Passes theme 0..2 to every circle and repaints.
    void setThemeIndex(int index);
    int getThemeIndex() const noexcept { return themeIndex; }
    /// The font of the loop numbers drawn in the circles.
    void setNumberFont(const juce::Font& font);

    /// Moves loop `loop`'s circle to pan -1..1 (x) and volume in dB (y, the
    /// field's volume mapping); ignored while that loop is being dragged.
    /// Every reconcile places every circle this way from the loop's applied
    /// settings, once they hold what the window placed.
    void placeLoop(VoiceHandle loop, double pan, double volumeDb);
    /// The centre of a circle for pan -1..1 and volume in dB.
    juce::Point<float> centreFor(double pan, double volumeDb) const;

    /// The 60 Hz step: reconcile and the debug report. Message thread.
    void tick();

    // Callbacks set by the editor (each empty until set) ---------------------
    /// Pan -1..1 and volume in dB from a drag of the selected loop.
    std::function<void(double pan, double volumeDb)> onPanVolumeChanged;
    std::function<void(std::optional<VoiceHandle>)> onSelectionChanged;
    /// True while the window's own pan and volume edit of `loop` has not
    /// reached the processor yet (the drag's gesture is open): the circle
    /// stays where the mouse put it instead of the last applied values.
    std::function<bool(VoiceHandle)> isPlacementHeld;
    /// Runs first on every press; true when the editor consumed it.
    std::function<bool(const juce::MouseEvent&)> mouseDownFilter;
    /// Mouse moves and exits (the editor sets the cursor).
    std::function<void(const juce::MouseEvent&)> onMouseMovedOrExited;
    /// The outside drag's vertical position, 0 at the top .. 1 at the bottom.
    std::function<void(float v)> onOutsideDragMoved;
    std::function<void()> onOutsideDragEnded;

    // Read-outs (tests, benchmarks) --------------------------------------------
    int getNumLoops() const noexcept { return static_cast<int>(circles.size()); }
    /// The circles in loop-list order.
    const std::vector<std::unique_ptr<Loop>>& getLoops() const noexcept { return circles; }
    /// The circles in drawing order, back to front.
    std::vector<Loop*> getDrawingOrder() const;
    /// The circle a press at `point` (field coordinates) goes to, if any.
    Loop* circleAt(juce::Point<float> point) const;
    Loop* findLoop(VoiceHandle loop) const noexcept;
    bool isDraggingLoop() const noexcept { return dragging; }
    bool isOutsideDragActive() const noexcept { return outsideDragActive; }
    std::uint64_t getReconcileCount() const noexcept { return reconcileCount; }
    std::uint64_t getSnapshotCount() const noexcept { return snapshotCount; }

    // juce::Component ---------------------------------------------------------
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

private:
    void timerCallback() override;
    /// Brings the circles in line with the processor's loop list and feeds
    /// each one a fresh snapshot.
    void reconcile();
    void takeSnapshot(Loop& circle);
    void applySelectionFlags();
    void reportTiming();
    /// Sets every circle's centre from its loop's applied pan and volume.
    void placeFromSettings();
    /// Moves the circle, nothing else.
    void placeCircle(VoiceHandle loop, double pan, double volumeDb);
    /// Notes values the window itself sent for `loop`.
    void rememberWindowPlacement(VoiceHandle loop, double pan, double volumeDb);
    /// Numbers the circles and orders them for drawing.
    void numberAndStack();
    /// The next circle after `current` in loop-list order (wrapping) that
    /// lies under `point`, or null when none other does.
    Loop* nextUnder(const Loop& current, juce::Point<float> point) const;

    VeskProcessor& processor;
    LoopManagerOptions options;
    std::vector<std::unique_ptr<Loop>> circles;

    VoiceHandle selectedId = invalidVoiceHandle;
    bool hasSelection = false;

    bool dragging = false; ///< a press on a circle, moved past the threshold or not
    VoiceHandle draggedId = invalidVoiceHandle;
    bool dragArmed = false; ///< the press has moved past the drag threshold
    bool pressedSelected = false; ///< the press was on the loop already selected
    juce::Point<float> grabOffset;
    juce::Point<float> loopPressPosition;
    juce::Font numberFont{14.0f};
    /// Values the window sent itself, not yet seen in the loop's applied
    /// settings.
    struct WindowPlacement
    {
        VoiceHandle loop = invalidVoiceHandle;
        double pan = 0.0;
        double volumeDb = 0.0;
        double atSeconds = 0.0; ///< options.clock
    };
    std::vector<WindowPlacement> windowPlacements;

    bool pressedOutside = false;
    bool outsideDragActive = false;
    juce::Point<float> pressPosition;

    int themeIndex = themeSmile;

    LoopDisplayRecord scratch;
    std::vector<HeadInfo> headScratch;

    bool debugTiming = false;
    std::uint64_t reconcileCount = 0;
    std::uint64_t snapshotCount = 0;
    double snapshotMilliseconds = 0.0;
    double lastReportSeconds = -1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoopManager)
};

} // namespace vesk
