// The parameter strip: the one selected parameter of the loop page (the
// selected loop's settings) or the global page (global settings and the
// preset slot), its read-out, the arrow keys that select and step it, the
// outside drag that sets it, the LFO keys, and every letter and function key
// of the window (loop actions and the five hold-to-confirm actions). It keeps
// the editor's cached copy of the settings and sends every change to the
// processor, reporting loop-parameter changes to the host as gestures.
// Message thread only.
#pragma once

#include "ParameterSteps.h"
#include "ParameterTexts.h"
#include "PresetStore.h"
#include "VeskProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <random>
#include <span>

namespace vesk
{

class VeskEditor;

class ParameterStrip final
{
public:
    static constexpr int loopPageCount = 43;
    static constexpr int globalPageCount = 16;
    /// Every hold of this window takes one second.
    static constexpr double holdSeconds = 1.0;
    /// X11 repeats a held key as release/press pairs: a release followed by
    /// a press within this time is not a release.
    static constexpr double holdGraceSeconds = 0.05;
    /// During an outside drag that moves the loop window, sends are at least
    /// this far apart (the processor's own window-move interval).
    static constexpr double windowDragSendInterval = 0.125;
    /// Host parameter reports of a drag are at most this often (a host
    /// records automation for each, so one per mouse move floods it).
    static constexpr double dragHostReportInterval = 1.0 / 30.0;

    /// What the strip takes from the editor around it.
    struct Environment
    {
        std::function<double()> clock;              ///< seconds
        std::function<bool(int keyCode)> isKeyDown; ///< real-time key state
    };

    /// Message thread. Reads the processor's global values over the
    /// defaults, loads the presets and applies the startup preset.
    ParameterStrip(VeskEditor& editor, VeskProcessor& processor, Environment environment);

    // Editor events (message thread) -----------------------------------------

    /// One key press; false for keys the strip does not use.
    bool keyPressed(const juce::KeyPress& key);
    /// A key went down or up: the running hold is checked at once.
    void keyStateChanged();
    /// The editor's timer tick: re-reads the processor's global values
    /// (repaints when one changed) and checks the running hold.
    void tick();
    /// The loop field's selection changed (none: the global page).
    void selectionChanged(std::optional<VoiceHandle> loop);
    /// Vertical drag on empty space: v is 0 at the top, 1 at the bottom.
    void outsideDragMoved(float v);
    void outsideDragEnded();

    // Cached settings (message thread) ---------------------------------------

    /// The strip's working copy of `loop`: read from the processor when the
    /// strip holds none. Copies are kept only for the edited loop and loops
    /// under a pan/volume gesture; the next tick drops the others, so every
    /// other loop is always read afresh. The pan/volume drag writes into it,
    /// then calls sendSettings.
    LoopSettings& settingsOf(VoiceHandle loop);
    /// Sends what the strip changed in its copy of `loop` since the copy was
    /// read or last sent (a patch of those fields only: what other surfaces
    /// changed meanwhile stays); `whole`: every field (a loaded session).
    void sendSettings(VoiceHandle loop, bool whole = false);
    const GlobalSettings& cachedGlobals() const noexcept { return globals; }
    /// The strip's copy of `loop` while it holds edits the processor may not
    /// show yet (a drag's held-back window move, values on their way); none
    /// otherwise (a session save takes the processor's own then).
    const LoopSettings* cachedSettings(VoiceHandle loop) const;
    /// Takes `settings` as the cached settings of `loop` (a loaded session's
    /// "ui" object), with the same corrections as a read from the processor.
    void adoptSettings(VoiceHandle loop, const LoopSettings& settings);
    /// Merges the values `loaded` holds into the cached globals and sends
    /// them (a loaded session's global object).
    void adoptGlobals(const GlobalSettings& loaded);
    /// Sets the page indices (clamped to 0..15 and 0..42, then corrected for
    /// the current page) and refreshes the read-out.
    void setPageIndices(int globalIndex, int loopIndex);

    // Selection (message thread) ----------------------------------------------

    bool isLoopPage() const noexcept { return editedLoop.has_value(); }
    int getLoopPageIndex() const noexcept { return loopPageIndex; }
    int getGlobalPageIndex() const noexcept { return globalPageIndex; }
    /// The ParamIndex the arrow keys and the outside drag act on.
    int selectedParam() const;
    /// Whether `paramIndex` can be selected on the current page.
    bool isAvailable(int paramIndex) const;
    /// Selects `paramIndex` on the current page (parameter grid hover);
    /// false when it is not available there or already selected.
    bool selectParam(int paramIndex);

    /// The display name and value text of a parameter as shown now.
    juce::String displayName(int paramIndex) const;
    juce::String valueText(int paramIndex) const;
    /// The footer's read-out of the selected parameter (two lines, or three
    /// with an active LFO).
    juce::String readoutText() const;

    PresetStore& presetStore() noexcept { return presets; }
    std::optional<VoiceHandle> copiedLoop() const noexcept { return copied; }

private:
    enum class HoldKind
    {
        none,
        presetSave,
        sessionSave,
        sessionLoad,
        deleteLoop,
        clearLoop
    };

    double now() const { return env.clock(); }
    std::span<const LoopRef> loopRefs();
    std::optional<int> inputLoopNumber(int paramIndex) const;
    double allocSeconds() const;
    StepContext stepContext() const;
    TextContext textContext() const;
    void correctLoopPageIndex();

    /// The value of a parameter as the strip shows and steps it (Bass Freq
    /// as a note, choices as numbers).
    double currentValue(int paramIndex) const;
    LfoSettings* lfoSlot(int paramIndex);
    const LfoSettings* lfoSlot(int paramIndex) const;
    /// Writes a stepped or dragged value: cache, LFO widening, send.
    void writeValue(int paramIndex, double value, bool fromDrag);
    void sendGlobals();
    void reportToHost(int paramIndex);
    void stepSelected(int direction);
    void moveSelection(int direction);
    void setGlobalLfo(bool on);
    /// Global LFO as it really is: on when every loop's Pan and Volume LFOs run.
    bool globalLfoRunning() const;
    /// Drops the copy of `loop` (and its base).
    void forgetCopy(VoiceHandle loop);
    void toggleSelectedLfo();
    void stepSelectedLfoBound(bool upper, int direction);

    void playToggle();
    void jumpCut(int eighth);
    void startHoldKind(HoldKind kind, std::optional<VoiceHandle> loop);
    bool holdKeysDown();
    void completeHold(HoldKind kind, std::optional<VoiceHandle> loop);
    void refreshFromProcessor(VoiceHandle loop);
    /// Stores `taken` as `loop`'s cached settings after the clamps and flag
    /// clears every edited copy gets.
    void cacheEditedCopy(VoiceHandle loop, const LoopSettings& taken);
    /// `taken` with those clamps and flag clears applied.
    LoopSettings editedCopyOf(VoiceHandle loop, LoopSettings taken) const;
    /// Takes the edited loop's values as the processor now plays them when
    /// they changed elsewhere (host automation, the grid, a script, an
    /// LFO), unless an edit of ours is still on its way or a drag runs.
    void refreshEditedLoopFromProcessor();
    void refreshGlobalsFromProcessor(bool force);
    void updateReadout();

    VeskEditor& editor;
    VeskProcessor& processor;
    Environment env;

    int loopPageIndex = 0;
    int globalPageIndex = 0;
    std::optional<VoiceHandle> editedLoop;
    std::map<VoiceHandle, LoopSettings> loopCache;
    /// Per copy in loopCache: the values it was read as or last sent as, so
    /// a send carries only the strip's own changes.
    std::map<VoiceHandle, LoopSettings> loopBase;
    GlobalSettings globals;
    /// A sent global change the processor has not taken over yet; the
    /// per-tick re-read leaves the cache alone meanwhile.
    std::optional<GlobalSettings> globalsInFlight;
    double globalsSentAt = 0.0;
    /// The edited loop's settings as last sent and when: until the processor
    /// shows them (or, once it has published since, a second passes), its
    /// older values are not taken back.
    std::optional<LoopSettings> loopInFlight;
    double loopSentAt = 0.0;
    /// The processor's published state when they were sent: while it is
    /// still the one shown, nothing of ours can have arrived (no audio runs).
    std::shared_ptr<const PublishedControlState> publishedAtSend;
    StepAccelerator accelerator;
    std::optional<VoiceHandle> copied;
    PresetStore presets;
    std::mt19937 random{std::random_device{}()};
    std::array<LoopRef, LoopList::maxLoops> refScratch{};
    std::size_t refCount = 0;

    // Outside drag.
    bool dragActive = false;
    bool dragUnsent = false;
    double dragLastSendAt = 0.0;
    double dragSentStart = 0.0;
    double dragSentLength = 0.0;
    double dragLastHostReportAt = -1.0e9;
    bool dragHostUnreported = false;
    int dragParam = -1;

    // Holds.
    HoldKind holdKind = HoldKind::none;
    std::optional<VoiceHandle> holdLoop;
    double holdKeySeenAt = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterStrip)
};

} // namespace vesk
