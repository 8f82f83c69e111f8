/*
 * Keeps one Loop circle for each loop in the processor's published voice list, in list order. It
 * reconciles on every timer tick, resize and press (plus selectLoopById and refresh). Each
 * reconcile drops circles for vanished loops, creates new ones, snapshots every loop from the
 * engine, places circles from their applied pan and volume, and numbers and restacks them. The
 * selection, the window placements held back until the processor catches up, and the drag state
 * are shared by these steps and by the mouse handlers. Mouse gestures become selection changes,
 * rim jumps, drags that report pan and volume, and outside drags that report a vertical fraction.
 */
#include "LoopManager.h"

#include "DebugFlags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk
{

namespace
{
bool uiTimingDebugEnabled()
{
    // The static keeps the first reading for the life of the process; later changes to the
    // environment are not seen.
    static const bool on = isDiagnosticValueOn(std::getenv("VESK_DEBUG_UI_TIMING"));
    return on;
}
} // namespace

LoopManager::LoopManager(VeskProcessor& owner, LoopManagerOptions fieldOptions)
    : processor(owner), options(std::move(fieldOptions))
{
    // Placements are timestamped with this clock, so an injected clock can drive the hold timeout
    // and the timing report.
    if (!options.clock)
        options.clock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    debugTiming = options.debugTiming.value_or(uiTimingDebugEnabled());
    setComponentID("loop-field");
    setOpaque(false);
    headScratch.reserve(Loop::maxHeads);
    // Reserved for Loop::maxHeads because takeSnapshot copies at most that many heads into it.
    scratch.heads.reserve(Loop::maxHeads);
    if (options.startTimers)
        startTimerHz(timerHz);
}

LoopManager::~LoopManager()
{
    stopTimer();
}

// Selection -------------------------------------------------------------------

void LoopManager::setSelection(std::optional<VoiceHandle> loop)
{
    // Changed means none-to-some, some-to-none, or a different id. Reselecting the current loop
    // re-applies the flags and the stacking but does not call onSelectionChanged.
    const bool changed =
        loop.has_value() != hasSelection || (loop.has_value() && *loop != selectedId);
    hasSelection = loop.has_value();
    // With no selection, selectedId holds invalidVoiceHandle; every test also checks hasSelection
    // first.
    selectedId = loop.value_or(invalidVoiceHandle);
    applySelectionFlags();
    // Restacking is needed because the selected circle always goes on top.
    numberAndStack();
    if (changed && onSelectionChanged)
        onSelectionChanged(loop);
}

void LoopManager::selectLoopById(VoiceHandle loop)
{
    // Reconciles first, so a loop that was just added to the list already has a circle; an id
    // without one is ignored.
    reconcile();
    if (findLoop(loop) != nullptr)
        setSelection(loop);
}

void LoopManager::refresh(bool keepSelection)
{
    // Captured before reconcile, because reconcile clears the selection when its loop has gone.
    const std::optional<VoiceHandle> previous =
        hasSelection ? std::optional<VoiceHandle>(selectedId) : std::nullopt;
    reconcile();
    // Otherwise the selection is cleared, and onSelectionChanged fires if something had been
    // selected.
    if (keepSelection && previous && findLoop(*previous) != nullptr)
        setSelection(previous);
    else
        setSelection(std::nullopt);
}

std::optional<VoiceHandle> LoopManager::getSelectedLoopId() const
{
    // Reports the id only while a circle for it exists.
    if (hasSelection && findLoop(selectedId) != nullptr)
        return selectedId;
    return std::nullopt;
}

void LoopManager::applySelectionFlags()
{
    for (const auto& circle : circles)
    {
        // With no selection every circle is unselected and marked noSelection, so all of them are
        // emphasised.
        circle->setSelected(hasSelection && circle->getLoopId() == selectedId);
        circle->setNoSelection(!hasSelection);
    }
}

Loop* LoopManager::findLoop(VoiceHandle loop) const noexcept
{
    // A linear search over the circles in list order; nullptr when no circle has that id.
    for (const auto& circle : circles)
        if (circle->getLoopId() == loop)
            return circle.get();
    return nullptr;
}

void LoopManager::setThemeIndex(int index)
{
    // Stored so that circles created by later reconciles take the same theme.
    themeIndex = index;
    for (const auto& circle : circles)
        circle->setTheme(index);
    repaint();
}

void LoopManager::setNumberFont(const juce::Font& font)
{
    numberFont = font;
    // Renumbers every circle in the new font; the numbers themselves stay the same.
    numberAndStack();
}

// Placing ----------------------------------------------------------------------

juce::Point<float> LoopManager::centreFor(double pan, double volumeDb) const
{
    const auto field = getLocalBounds().toFloat();
    // Pan -1 maps to the left edge and +1 to the right. Example: width 800 and pan 0 give x = 400;
    // 0 dB gives position 0.5, mid-height.
    const double x = field.getX() + (std::clamp(pan, -1.0, 1.0) + 1.0) / 2.0 * field.getWidth();
    const double y = field.getY() + positionFromVolume(volumeDb) * field.getHeight();
    return {static_cast<float>(x), static_cast<float>(y)};
}

void LoopManager::placeLoop(VoiceHandle loop, double pan, double volumeDb)
{
    // The drag owns that circle's position, so values echoed back while dragging are neither
    // applied nor remembered.
    if (dragging && draggedId == loop)
        return;
    placeCircle(loop, pan, volumeDb);
    rememberWindowPlacement(loop, pan, volumeDb);
}

void LoopManager::rememberWindowPlacement(VoiceHandle loop, double pan, double volumeDb)
{
    // The window's own edit reaches the processor at its next block: until
    // then the circle stays where the window put it rather than jumping back
    // to the values the edit replaces.
    const WindowPlacement placed{loop, pan, volumeDb, options.clock()};
    // At most one entry per loop; a newer placement replaces the older one, including its
    // timestamp.
    for (auto& earlier : windowPlacements)
        if (earlier.loop == loop)
        {
            earlier = placed;
            return;
        }
    windowPlacements.push_back(placed);
}

void LoopManager::placeCircle(VoiceHandle loop, double pan, double volumeDb)
{
    if (Loop* circle = findLoop(loop))
    {
        const juce::Point<int> at = centreFor(pan, volumeDb).roundToInt();
        // Rounds to whole pixels and moves only when the centre really differs, so an unchanged
        // loop causes no bounds change.
        if (circle->getBounds().getCentre() != at)
            circle->setCentrePosition(at);
    }
}

void LoopManager::placeFromSettings()
{
    const double now = options.clock();
    for (const auto& circle : circles)
    {
        const VoiceHandle id = circle->getLoopId();
        // A loop keeps its current spot while it is being dragged, while isPlacementHeld says so,
        // or while the processor has no applied settings for it yet.
        if ((dragging && draggedId == id) || (isPlacementHeld && isPlacementHeld(id)))
            continue;
        const auto applied = processor.appliedSettings(id);
        if (!applied)
            continue;
        const double pan = applied->settings.pan;
        const double volumeDb = applied->settings.volumeDb;
        const auto placed = std::find_if(windowPlacements.begin(), windowPlacements.end(),
                                         [id](const WindowPlacement& p) { return p.loop == id; });
        if (placed != windowPlacements.end())
        {
            // Held until the processor has the window's values (or refused
            // them for longer than a block could take).
            const bool arrived = std::abs(placed->pan - pan) < 1e-6 &&
                                 (std::abs(placed->volumeDb - volumeDb) < 1e-6 ||
                                  (placed->volumeDb <= -160.0 && volumeDb <= -160.0));
            // Example: with a hold of H seconds, a placement made at time T keeps the circle still
            // until its values arrive or until T + H. After that the processor's values win.
            if (!arrived && now - placed->atSeconds < windowPlacementHoldSeconds)
                continue;
            windowPlacements.erase(placed);
        }
        placeCircle(id, pan, volumeDb);
    }
    // Drops placements for loops with no circle, so deleted loops leave nothing behind.
    std::erase_if(windowPlacements, [this](const WindowPlacement& p) { return findLoop(p.loop) == nullptr; });
}

std::vector<Loop*> LoopManager::getDrawingOrder() const
{
    std::vector<Loop*> order;
    order.reserve(circles.size());
    // JUCE keeps children back to front, so this is the drawing order; children that are not Loops
    // are skipped.
    for (auto* child : getChildren())
        if (auto* circle = dynamic_cast<Loop*>(child))
            order.push_back(circle);
    return order;
}

void LoopManager::numberAndStack()
{
    std::vector<Loop*> wanted;
    wanted.reserve(circles.size());
    for (std::size_t i = 0; i < circles.size(); ++i)
    {
        // Numbers follow the order of circles, which reconcile keeps equal to the loop list,
        // starting from 1.
        circles[i]->setNumber(static_cast<int>(i) + 1, numberFont);
        wanted.push_back(circles[i].get());
    }
    // Longest at the back; equal lengths keep the loop-list order; the
    // selected loop on top.
    std::stable_sort(wanted.begin(), wanted.end(),
                     [this](const Loop* a, const Loop* b)
                     {
                         const bool aOnTop = hasSelection && a->getLoopId() == selectedId;
                         const bool bOnTop = hasSelection && b->getLoopId() == selectedId;
                         if (aOnTop != bOnTop)
                             return bOnTop;
                         // Example: A (5 s), B (20 s) and C (5 s) with C selected give B, A, C.
                         // The stable sort keeps A before C among equal lengths, and C goes last
                         // because it is selected.
                         return a->getTargetLength() > b->getTargetLength();
                     });
    // Comparing first keeps an unchanged stack from being reordered on every tick.
    if (getDrawingOrder() == wanted)
        return;
    for (Loop* circle : wanted)
        circle->toFront(false);
}

// Reconcile --------------------------------------------------------------------

void LoopManager::timerCallback()
{
    tick();
}

void LoopManager::tick()
{
    reconcile();
    reportTiming();
}

void LoopManager::reconcile()
{
    ++reconcileCount;
    // Without an engine every circle is destroyed, and a selection is cleared through setSelection
    // so its callback still fires.
    if (!processor.isEngineReady())
    {
        circles.clear();
        if (hasSelection)
            setSelection(std::nullopt);
        return;
    }

    // The published list: the same records other threads read, swapped in
    // whole whenever loops are created, deleted or restored.
    const std::shared_ptr<const VoiceList> listed = processor.getVoiceList();
    const VoiceList empty;
    // A null list reads as empty, so every circle is removed below.
    const VoiceList& ids = listed != nullptr ? *listed : empty;

    circles.erase(std::remove_if(circles.begin(), circles.end(),
                                 [&](const std::unique_ptr<Loop>& circle) {
                                     return std::find(ids.begin(), ids.end(),
                                                      circle->getLoopId()) == ids.end();
                                 }),
                  circles.end());

    const auto field = getLocalBounds();
    const int side = loopBoxSide(field.getWidth(), field.getHeight());
    std::vector<std::unique_ptr<Loop>> ordered;
    ordered.reserve(ids.size());
    std::size_t createdCount = 0;
    // Rebuilds in list order. Each existing circle is moved out of circles, which leaves a null
    // entry behind; this is why the search skips nulls.
    for (const VoiceHandle id : ids)
    {
        auto existing = std::find_if(circles.begin(), circles.end(),
                                     [id](const std::unique_ptr<Loop>& c)
                                     { return c != nullptr && c->getLoopId() == id; });
        if (existing != circles.end())
        {
            ordered.push_back(std::move(*existing));
            continue;
        }
        // A new loop starts where its pan and volume put it (placed below
        // with the others; the field's centre until its settings arrive).
        auto circle =
            std::make_unique<Loop>(processor.getEngine(), id, themeIndex, options.startTimers);
        // A new box is centred in the field; placeFromSettings moves it once its settings have
        // been applied.
        circle->setBounds(juce::Rectangle<int>(side, side).withCentre(field.getCentre()));
        addAndMakeVisible(*circle);
        ordered.push_back(std::move(circle));
        ++createdCount;
    }
    // The old vector, now only nulls, is replaced by the list-ordered one.
    circles = std::move(ordered);

    if (hasSelection && findLoop(selectedId) == nullptr)
        setSelection(std::nullopt);
    else if (createdCount > 0)
        setSelection(hasSelection ? std::optional<VoiceHandle>(selectedId) : std::nullopt);
    else
        applySelectionFlags();

    // Snapshots come before stacking, so each target length used by the sort is current.
    for (const auto& circle : circles)
        takeSnapshot(*circle);
    placeFromSettings();
    numberAndStack();
}

void LoopManager::takeSnapshot(Loop& circle)
{
    // Timed on every call; the totals are printed only when debugTiming is on.
    const double started = juce::Time::getMillisecondCounterHiRes();
    const LoopEngine& engine = processor.getEngine();
    const VoiceStatus status = engine.getVoiceStatus(circle.getLoopId());
    // On any other status the circle keeps its previous state; scratch is shared between circles,
    // so it is not applied.
    if (status.status == EngineStatus::ok)
    {
        scratch.playing = status.playing != 0;
        scratch.recording = status.recording != 0;
        // Armed comes from the processor rather than from the engine's voice status.
        scratch.armed = processor.isArmed(circle.getLoopId());
        scratch.lengthSeconds = status.windowLengthSeconds;
        scratch.position = status.phase;
        scratch.rate = status.rate;
        scratch.heads.clear();
        // Heads are cleared first, so a failed read shows no heads and never those of the previous
        // loop; more than maxHeads are cut to maxHeads.
        if (engine.getHeads(circle.getLoopId(), headScratch) == EngineStatus::ok)
            scratch.heads.assign(headScratch.begin(),
                                 headScratch.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           headScratch.size(), Loop::maxHeads)));
        circle.applySnapshot(scratch);
    }
    ++snapshotCount;
    snapshotMilliseconds += juce::Time::getMillisecondCounterHiRes() - started;
}

void LoopManager::reportTiming()
{
    if (!debugTiming)
        return;
    const double now = options.clock();
    // The first call only starts the interval; after that a line is written at most once a second
    // and the counters restart.
    if (lastReportSeconds < 0.0)
    {
        lastReportSeconds = now;
        return;
    }
    if (now - lastReportSeconds < 1.0)
        return;
    std::fprintf(
        stderr, "[UIDBG_SNAPSHOT reconcile=%llu snapshots=%llu avgSnapshotMs=%.3f loops=%zu]\n",
        static_cast<unsigned long long>(reconcileCount),
        static_cast<unsigned long long>(snapshotCount),
        snapshotCount > 0 ? snapshotMilliseconds / static_cast<double>(snapshotCount) : 0.0,
        circles.size());
    std::fflush(stderr);
    reconcileCount = 0;
    snapshotCount = 0;
    snapshotMilliseconds = 0.0;
    lastReportSeconds = now;
}

// Layout -----------------------------------------------------------------------

void LoopManager::resized()
{
    // Reconciles first so that new circles exist before the boxes are resized.
    reconcile();
    const auto field = getLocalBounds();
    const int side = loopBoxSide(field.getWidth(), field.getHeight());
    for (const auto& circle : circles)
        circle->setBounds(juce::Rectangle<int>(side, side).withCentre(circle->getBounds().getCentre()));
    // Same pan and volume, new pixels.
    placeFromSettings();
}

// Mouse ------------------------------------------------------------------------

Loop* LoopManager::circleAt(juce::Point<float> point) const
{
    // Front to back: first what is drawn under the point, then the looser
    // hit area around small circles.
    const std::vector<Loop*> order = getDrawingOrder();
    // A circle whose drawn area is under the point wins over the looser hit area of any circle in
    // front of it.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->drawnContains(point))
            return *it;
    // Second pass: the loose 1.25 x radius + 10 area, so tiny circles can still be grabbed.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->containsFieldPoint(point))
            return *it;
    return nullptr;
}

Loop* LoopManager::nextUnder(const Loop& current, juce::Point<float> point) const
{
    const auto at = std::find_if(circles.begin(), circles.end(),
                                 [&](const std::unique_ptr<Loop>& c) { return c.get() == &current; });
    if (at == circles.end())
        return nullptr;
    const std::size_t start = static_cast<std::size_t>(at - circles.begin());
    // Walks the list order, not the drawing order, starting after current and wrapping. The step
    // limit means current itself is never returned, and nullptr comes back when nothing else is
    // drawn under the point.
    for (std::size_t step = 1; step < circles.size(); ++step)
    {
        Loop* candidate = circles[(start + step) % circles.size()].get();
        if (candidate->drawnContains(point))
            return candidate;
    }
    return nullptr;
}

void LoopManager::mouseDown(const juce::MouseEvent& e)
{
    // A filter that returns true swallows the press, and the gesture state from the last gesture
    // stays as it was.
    if (mouseDownFilter && mouseDownFilter(e))
        return;
    reconcile();
    // Resets the gesture state so that nothing from the previous gesture leaks into this one.
    dragging = dragArmed = pressedSelected = false;
    pressedOutside = outsideDragActive = false;
    const juce::Point<float> point = e.position;
    if (Loop* circle = circleAt(point))
    {
        const VoiceHandle id = circle->getLoopId();
        // Read before setSelection, which makes the pressed loop selected.
        const bool wasSelected = hasSelection && selectedId == id;
        setSelection(id);
        // The selection callback may have changed the field; look again.
        circle = findLoop(id);
        if (circle == nullptr)
            return;
        // A press on the selected loop's rim is a jump cut, never a drag,
        // whether or not the engine takes it.
        if (wasSelected && circle->perimeterJump(point).has_value())
            return;
        // A drag once the mouse has moved past the threshold.
        dragging = true;
        pressedSelected = wasSelected;
        draggedId = id;
        loopPressPosition = point;
        // The circle keeps its grip: its centre always sits at the mouse plus this offset.
        grabOffset = circle->getBounds().toFloat().getCentre() - point;
        return;
    }
    // A double press on empty field clears the selection; a single one may become an outside drag.
    if (e.getNumberOfClicks() > 1)
    {
        setSelection(std::nullopt);
        return;
    }
    pressedOutside = true;
    pressPosition = point;
}

void LoopManager::mouseDrag(const juce::MouseEvent& e)
{
    const juce::Point<float> point = e.position;
    if (pressedOutside)
    {
        // The drag turns active only after moving outsideDragThreshold from the press, and then
        // stays active until release.
        if (!outsideDragActive && point.getDistanceFrom(pressPosition) >= outsideDragThreshold)
            outsideDragActive = true;
        if (outsideDragActive && getHeight() > 1 && onOutsideDragMoved)
            onOutsideDragMoved(std::clamp(
                static_cast<float>(point.y) / static_cast<float>(getHeight()), 0.0f, 1.0f));
        return;
    }
    if (!dragging)
        return;
    // Looked up again on every move, because a reconcile may have removed the loop.
    Loop* circle = findLoop(draggedId);
    if (circle == nullptr)
    {
        // The loop went away under the mouse (deleted elsewhere).
        dragging = dragArmed = false;
        return;
    }
    if (!dragArmed)
    {
        // Small moves leave the circle where it is, so the gesture can still end as a click in
        // mouseUp.
        if (point.getDistanceFrom(loopPressPosition) < loopDragThreshold)
            return;
        dragArmed = true;
    }
    const auto field = getLocalBounds().toFloat();
    const juce::Point<float> wanted = point + grabOffset;
    const juce::Point<float> at(std::clamp(wanted.x, field.getX(), field.getRight()),
                                std::clamp(wanted.y, field.getY(), field.getBottom()));
    circle->setCentrePosition(at.roundToInt());
    if (getWidth() > 1 && getHeight() > 1)
    {
        const double pan = panFromCentre(at.x, field.getX(), field.getWidth());
        // Example: an 800 x 600 field with the centre at (600, 450) gives pan 0.5 and position
        // 0.75, about -6.02 dB.
        const double volume = volumeFromPosition((at.y - field.getY()) / field.getHeight());
        // Reported only while the dragged loop is the selected one. The placement is remembered so
        // that placeFromSettings does not snap the circle back before the processor applies the
        // new values.
        if (hasSelection && selectedId == draggedId && onPanVolumeChanged)
        {
            onPanVolumeChanged(pan, volume);
            rememberWindowPlacement(draggedId, pan, volume);
        }
    }
}

void LoopManager::mouseUp(const juce::MouseEvent&)
{
    // Read before the reset below clears it.
    const bool wasOutsideDrag = outsideDragActive;
    // A click on the selected loop where others lie beneath selects the
    // next of them.
    if (dragging && !dragArmed && pressedSelected)
        if (const Loop* pressed = findLoop(draggedId))
            if (const Loop* next = nextUnder(*pressed, loopPressPosition))
                setSelection(next->getLoopId());
    dragging = dragArmed = pressedSelected = false;
    pressedOutside = outsideDragActive = false;
    // The end callback fires only for an outside drag that passed its threshold.
    if (wasOutsideDrag && onOutsideDragEnded)
        onOutsideDragEnded();
}

void LoopManager::mouseMove(const juce::MouseEvent& e)
{
    // Moves and exits go to one callback, which can tell them apart from the event.
    if (onMouseMovedOrExited)
        onMouseMovedOrExited(e);
}

void LoopManager::mouseExit(const juce::MouseEvent& e)
{
    if (onMouseMovedOrExited)
        onMouseMovedOrExited(e);
}

} // namespace vesk
