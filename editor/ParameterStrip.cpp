/*
 * Drives the editor's parameter strip. It keeps an edited copy of loop settings and a cached copy
 * of the global settings, changes them from arrow keys, the outside drag, the LFO keys and letter
 * shortcuts, and sends the changes to the processor's control object. The edited loop set by
 * selectionChanged picks the loop page; with no loop, the global page is used. loopCache holds the
 * working copies, and loopBase holds what was last sent, so editLoopSettings can send the
 * difference. loopInFlight and globalsInFlight hold back the processor's read-back in tick until
 * it has taken a change, so values just set do not snap back.
 */
#include "ParameterStrip.h"

#include "EditorSettings.h"
#include "HostParameterTable.h"
#include "ParamIndex.h"
#include "ParameterLfo.h"
#include "SettingsChoices.h"
#include "SettingsMath.h"
#include "VeskEditor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk
{

namespace
{
/// Loop page index -> ParamIndex: the most used parameters come first.
constexpr int loopPageHead[8] = {
    ParamIndex::volume,     ParamIndex::pan,      ParamIndex::rate,      ParamIndex::loopStart,
    ParamIndex::loopLength, ParamIndex::fadeTime, ParamIndex::recordNew, ParamIndex::recordKeep};

// Global page index → ParamIndex. globalPageLengthBpm and globalPageLengthMode below are positions
// in this array and must follow its order.
constexpr int globalPage[ParameterStrip::globalPageCount] = {ParamIndex::preset,
                                                             ParamIndex::lengthMode,
                                                             ParamIndex::globalLfo,
                                                             ParamIndex::recordChain,
                                                             ParamIndex::recordThreshold,
                                                             ParamIndex::lengthBpm,
                                                             ParamIndex::input,
                                                             ParamIndex::dry,
                                                             ParamIndex::wet,
                                                             ParamIndex::reverbPredelay,
                                                             ParamIndex::reverbInput,
                                                             ParamIndex::reverbInLpf,
                                                             ParamIndex::reverbInHpf,
                                                             ParamIndex::reverbDamping,
                                                             ParamIndex::reverbModFreq,
                                                             ParamIndex::reverbModDepth};
constexpr int globalPageLengthBpm = 5;
constexpr int globalPageLengthMode = 1;

// The display time passed to showHoldResult with each hold result.
constexpr double resultSeconds = 0.45;
/// Global values read back from the processor count as changed beyond this.
constexpr double globalTolerance = 1e-6;
/// A sent global change normally shows in the processor within a block;
/// after this long the processor's values are taken whatever they are.
constexpr double globalsInFlightSeconds = 1.0;

/// Engine transport actions (the engine's numbering).
constexpr int transportTogglePlay = 0;
constexpr int transportPlay = 2;
constexpr int transportStop = 3;
constexpr int transportStopRecording = 5;

// Positions 0..7 go through loopPageHead; any other position is its own ParamIndex.
int loopPageParam(int index)
{
    return index >= 0 && index < 8 ? loopPageHead[index] : index;
}

// The inverse of loopPageParam: a head parameter gives its head position, and anything else gives
// its own index.
int loopPageIndexOf(int paramIndex)
{
    for (int i = 0; i < 8; ++i)
        if (loopPageHead[i] == paramIndex)
            return i;
    return paramIndex;
}

bool isInputSlot(int paramIndex)
{
    return paramIndex >= ParamIndex::firstInputSlot && paramIndex <= ParamIndex::lastInputSlot;
}

/// The cached global values before the processor's are read.
GlobalSettings editorGlobalDefaults()
{
    GlobalSettings g;
    g.inputDb = -6.0;
    g.dryDb = -6.0;
    g.wetDb = -6.0;
    g.lengthQuantizeMode = 0;
    g.lengthQuantizeBpm = 120.0;
    g.reverbPredelayMs = 0.0;
    g.reverbInputAmountPercent = 100.0;
    g.reverbInputLowpassHz = 18000.0;
    g.reverbInputHighpassHz = 20.0;
    g.reverbDampingHz = 6000.0;
    g.reverbModFrequencyHz = 0.7;
    g.reverbModDepthMs = 8.0;
    g.recordChainEnabled = false;
    g.recordThresholdDb = -120.0;
    return g;
}

bool globalsDiffer(const GlobalSettings& a, const GlobalSettings& b)
{
    // Compares each global index from Length Mode to Reverb Mod Depth. A value present on one side
    // only counts as a difference; present values within 1e-6 count as equal.
    for (int p = ParamIndex::lengthMode; p <= ParamIndex::reverbModDepth; ++p)
    {
        const auto x = getGlobalParam(a, p);
        const auto y = getGlobalParam(b, p);
        if (x.has_value() != y.has_value())
            return true;
        if (x && std::abs(*x - *y) > globalTolerance)
            return true;
    }
    return false;
}

/// The letter or digit a key stands for, upper case: by the typed character
/// (so shifted letters count), or, when Ctrl turned it into a control
/// character, by the key code.
juce::juce_wchar keyCharacter(const juce::KeyPress& key)
{
    const juce::juce_wchar c = key.getTextCharacter();
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return c;
    // Ctrl+A..Ctrl+Z arrive as characters 1..26 and map back to their letters.
    if (c >= 1 && c <= 26)
        return 'A' + c - 1;
    const int code = key.getKeyCode();
    if (code >= 'a' && code <= 'z')
        return code - 'a' + 'A';
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
        return code;
    return 0;
}
} // namespace

// The preset store's environment is built by a lambda that is called on the spot, inside the
// initialiser list. setCachedGlobals marks the merged globals as in flight, so the next tick keeps
// them over older processor values. afterApply drops every loop copy and deselects the loop, so
// loops are read afresh.
ParameterStrip::ParameterStrip(VeskEditor& owner, VeskProcessor& processorToUse,
                               Environment environment)
    : editor(owner), processor(processorToUse), env(std::move(environment)),
      globals(editorGlobalDefaults()),
      presets(processorToUse,
              [this]
              {
                  PresetStore::Environment e;
                  e.readLastPresetIndex = []() -> std::optional<double>
                  { return static_cast<double>(readLastPresetIndexSetting()); };
                  e.writeLastPresetIndex = [](int index) { writeLastPresetIndexSetting(index); };
                  e.cachedGlobals = [this] { return globals; };
                  e.setCachedGlobals = [this](const GlobalSettings& g)
                  {
                      globals.mergeFrom(g);
                      globalsInFlight = globals;
                      globalsSentAt = now();
                  };
                  e.afterApply = [this]
                  {
                      loopCache.clear();
                      loopBase.clear();
                      editor.selectLoop(std::nullopt);
                  };
                  e.defaultGlobals = editorGlobalDefaults();
                  return e;
              }())
{
    // A caller may supply its own clock and key query; otherwise the wall clock in seconds and
    // JUCE's key state are used.
    if (!env.clock)
        env.clock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    if (!env.isKeyDown)
        env.isKeyDown = [](int code) { return juce::KeyPress::isKeyCurrentlyDown(code); };
    // Reads the processor's globals before the store loads and applies its startup preset.
    refreshGlobalsFromProcessor(true);
    presets.load();
    presets.applyStartupPreset();
}

// Loops and context --------------------------------------------------------------

std::span<const LoopRef> ParameterStrip::loopRefs()
{
    const LoopList& loops = processor.getLoops();
    // Loops beyond refScratch's capacity are left out. The span points into refScratch, so it
    // stays valid only until the next call.
    refCount = std::min(loops.size(), refScratch.size());
    for (std::size_t i = 0; i < refCount; ++i)
        refScratch[i] = LoopRef{loops[i].voice, loops[i].loopNumber};
    return {refScratch.data(), refCount};
}

std::optional<int> ParameterStrip::inputLoopNumber(int paramIndex) const
{
    if (!editedLoop || !isInputSlot(paramIndex))
        return std::nullopt;
    // loopRefs refills the scratch buffer, so the const method calls it through a non-const alias.
    auto& self = const_cast<ParameterStrip&>(*this);
    // nullopt means the slot has no loop behind it, which isAvailable uses to hide the slot.
    return inputSlotLoopNumber(self.loopRefs(), *editedLoop,
                               paramIndex - ParamIndex::firstInputSlot);
}

double ParameterStrip::allocSeconds() const
{
    // Without an edited loop, or with an engine error, 60 s is used, which matches StepContext's
    // default allocation.
    if (!editedLoop)
        return 60.0;
    const VoiceStatus status = processor.getEngine().getVoiceStatus(*editedLoop);
    if (status.status != EngineStatus::ok)
        return 60.0;
    return std::max(0.005, status.allocatedSeconds);
}

StepContext ParameterStrip::stepContext() const
{
    StepContext context;
    context.lengthQuantizeMode = globals.lengthQuantizeMode.value_or(0);
    context.lengthBpm = globals.lengthQuantizeBpm.value_or(120.0);
    context.allocSeconds = allocSeconds();
    return context;
}

TextContext ParameterStrip::textContext() const
{
    TextContext context;
    context.lengthQuantizeMode = globals.lengthQuantizeMode.value_or(0);
    context.lengthBpm = globals.lengthQuantizeBpm.value_or(120.0);
    context.presetIndex = presets.currentIndex();
    // presetName is filled only for an index inside 0..slotCount−1.
    context.presetIndexValid =
        context.presetIndex >= 0 && context.presetIndex < PresetStore::slotCount;
    if (context.presetIndexValid)
        context.presetName = presets.currentName();
    return context;
}

// Selection -----------------------------------------------------------------------

int ParameterStrip::selectedParam() const
{
    if (editedLoop)
        return loopPageParam(loopPageIndex);
    // An out-of-range global index reads as Preset.
    if (globalPageIndex < 0 || globalPageIndex >= globalPageCount)
        return ParamIndex::preset;
    return globalPage[globalPageIndex];
}

bool ParameterStrip::isAvailable(int paramIndex) const
{
    if (editedLoop)
    {
        // On the loop page, any index below loopPageCount is a parameter; input slots also need a
        // loop behind them.
        if (paramIndex < 0 || paramIndex >= loopPageCount)
            return false;
        return !isInputSlot(paramIndex) || inputLoopNumber(paramIndex).has_value();
    }
    // Length BPM is available only while length quantising is on.
    if (paramIndex == ParamIndex::lengthBpm)
        return globals.lengthQuantizeMode.value_or(0) != 0;
    return std::find(std::begin(globalPage), std::end(globalPage), paramIndex) !=
           std::end(globalPage);
}

bool ParameterStrip::selectParam(int paramIndex)
{
    // Returns false both for an unavailable parameter and for the one already selected, so callers
    // react only to a real change.
    if (!isAvailable(paramIndex) || paramIndex == selectedParam())
        return false;
    if (editedLoop)
        loopPageIndex = loopPageIndexOf(paramIndex);
    else
        globalPageIndex =
            static_cast<int>(std::find(std::begin(globalPage), std::end(globalPage), paramIndex) -
                             std::begin(globalPage));
    updateReadout();
    return true;
}

void ParameterStrip::correctLoopPageIndex()
{
    // When the current position has become unavailable, this moves to the first available one; if
    // none is available, the index is left as it is.
    if (!editedLoop || isAvailable(loopPageParam(loopPageIndex)))
        return;
    for (int i = 0; i < loopPageCount; ++i)
        if (isAvailable(loopPageParam(i)))
        {
            loopPageIndex = i;
            return;
        }
}

// Callers refresh the read-out afterwards.
void ParameterStrip::moveSelection(int direction)
{
    if (!editedLoop)
    {
        const bool quantize = globals.lengthQuantizeMode.value_or(0) != 0;
        int next = globalPageIndex < 0 ? 0 : globalPageIndex;
        // Wraps around the global page and skips Length BPM while quantising is off; a negative
        // index starts from 0.
        do
            next = (next + direction + globalPageCount) % globalPageCount;
        while (next == globalPageLengthBpm && !quantize);
        globalPageIndex = next;
        return;
    }
    int next = loopPageIndex;
    // At most loopPageCount tries are made, so when nothing is available the index comes back to
    // where it started.
    for (int tries = 0; tries < loopPageCount; ++tries)
    {
        next = (next + direction + loopPageCount) % loopPageCount;
        if (isAvailable(loopPageParam(next)))
            break;
    }
    loopPageIndex = next;
}

void ParameterStrip::selectionChanged(std::optional<VoiceHandle> loop)
{
    // The previous loop's settings have been sent with every change; only a
    // drag's held-back window move still needs to go out.
    if (editedLoop && dragUnsent && loopCache.count(*editedLoop) != 0)
        sendSettings(*editedLoop);
    // Drag state is reset, so a drag still moving continues on the new loop as a fresh drag.
    dragActive = false;
    dragUnsent = false;
    editedLoop = loop;
    // The new loop's copy is re-read from the processor, replacing any older copy.
    if (loop)
        refreshFromProcessor(*loop);
    correctLoopPageIndex();
    editor.refreshTapeButtons();
    updateReadout();
}

// Cached settings -----------------------------------------------------------------

void ParameterStrip::refreshFromProcessor(VoiceHandle loop)
{
    // Uses the control's published settings first, then the processor's current settings, then
    // default LoopSettings.
    std::optional<LoopSettings> settings = processor.control().publishedLoopSettings(loop);
    if (!settings)
        settings = processor.currentSettings(loop);
    cacheEditedCopy(loop, settings.value_or(LoopSettings{}));
}

void ParameterStrip::cacheEditedCopy(VoiceHandle loop, const LoopSettings& taken)
{
    loopCache[loop] = editedCopyOf(loop, taken);
    // The base equals the copy, so the next difference send starts out empty.
    loopBase[loop] = loopCache[loop];
}

void ParameterStrip::forgetCopy(VoiceHandle loop)
{
    loopCache.erase(loop);
    loopBase.erase(loop);
}

// Clamps the loop window to the loop's allocation, or 60 s without a valid status, as editorRange
// does. It also turns off LFOs on parameters that cannot carry one and clears the change flags, so
// a copy read back never requests a window move again.
LoopSettings ParameterStrip::editedCopyOf(VoiceHandle loop, LoopSettings taken) const
{
    const double alloc = [&]
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
        return status.status == EngineStatus::ok ? std::max(0.005, status.allocatedSeconds) : 60.0;
    }();
    taken.loopLengthSeconds = std::clamp(taken.loopLengthSeconds, 0.005, alloc);
    taken.loopStartSeconds = std::clamp(taken.loopStartSeconds, 0.0, alloc * 0.5);
    for (int p = 0; p < loopParamCount; ++p)
        if (!canCarryLfo(p))
            taken.lfos[static_cast<std::size_t>(p)].enabled = false;
    taken.lengthChanged = false;
    taken.startChanged = false;
    taken.changed = false;
    return taken;
}

const LoopSettings* ParameterStrip::cachedSettings(VoiceHandle loop) const
{
    const auto found = loopCache.find(loop);
    if (found == loopCache.end())
        return nullptr;
    const bool edited = editedLoop && *editedLoop == loop;
    // Hands out the copy only while it may hold values the processor lacks. That is the edited
    // loop with an unsent drag change or a send in flight, or any loop under an open pan/volume
    // gesture; otherwise the result is nullptr.
    const bool onItsWay = (edited && (dragUnsent || loopInFlight.has_value())) || editor.isPanVolumeGestureOpen(loop);
    return onItsWay ? &found->second : nullptr;
}

void ParameterStrip::adoptSettings(VoiceHandle loop, const LoopSettings& settings)
{
    cacheEditedCopy(loop, settings);
    if (editedLoop && *editedLoop == loop)
        updateReadout();
}

void ParameterStrip::adoptGlobals(const GlobalSettings& loaded)
{
    globals.mergeFrom(loaded);
    // Loaded globals are sent at once, which also marks them as in flight.
    sendGlobals();
}

void ParameterStrip::setPageIndices(int globalIndex, int loopIndex)
{
    globalPageIndex = std::clamp(globalIndex, 0, globalPageCount - 1);
    loopPageIndex = std::clamp(loopIndex, 0, loopPageCount - 1);
    correctLoopPageIndex();
    // When quantising is off on the global page, Length BPM is hidden, so the selection falls back
    // to Length Mode.
    if (globals.lengthQuantizeMode.value_or(0) == 0 && !editedLoop &&
        globalPageIndex == globalPageLengthBpm)
        globalPageIndex = globalPageLengthMode;
    updateReadout();
}

LoopSettings& ParameterStrip::settingsOf(VoiceHandle loop)
{
    // Creates the copy from the processor on first use.
    if (loopCache.count(loop) == 0)
        refreshFromProcessor(loop);
    return loopCache[loop];
}

void ParameterStrip::sendSettings(VoiceHandle loop, bool whole)
{
    LoopSettings& copy = settingsOf(loop);
    // whole sends the full copy; otherwise only the difference from loopBase, the last sent state,
    // goes out.
    if (whole)
        processor.control().setLoopSettings(loop, copy);
    else
        processor.control().editLoopSettings(loop, loopBase[loop], copy);
    // The window move is queued now: later sends must not ask again.
    copy.startChanged = false;
    copy.lengthChanged = false;
    // loopBase now matches what was sent, so the next difference starts from here.
    loopBase[loop] = copy;
    if (editedLoop && *editedLoop == loop)
    {
        // For the edited loop, this records what was sent, when, and which published snapshot was
        // current, for refreshEditedLoopFromProcessor's in-flight check.
        loopInFlight = settingsOf(loop);
        loopSentAt = now();
        publishedAtSend = processor.control().published();
    }
    if (editedLoop && *editedLoop == loop)
        updateReadout();
}

void ParameterStrip::sendGlobals()
{
    processor.control().setGlobalSettings(globals);
    globalsInFlight = globals;
    globalsSentAt = now();
    updateReadout();
}

void ParameterStrip::refreshGlobalsFromProcessor(bool force)
{
    GlobalSettings next = globals;
    next.mergeFrom(processor.getGlobals());
    // force skips the in-flight hold entirely.
    if (globalsInFlight && !force)
    {
        // Until the processor has taken the sent values over, its older
        // values would undo the change just made.
        if (globalsDiffer(*globalsInFlight, next) && now() - globalsSentAt < globalsInFlightSeconds)
            return;
        // The hold ends once the processor agrees, or once a second has passed since the send.
        globalsInFlight.reset();
    }
    // Without a difference there is no read-out update and no repaint.
    if (!globalsDiffer(next, globals))
        return;
    globals = next;
    // Quantising may have been switched off elsewhere, and Length BPM is then hidden.
    if (globals.lengthQuantizeMode.value_or(0) == 0 && !editedLoop &&
        globalPageIndex == globalPageLengthBpm)
        globalPageIndex = globalPageLengthMode;
    updateReadout();
    editor.repaint();
}

// Values ---------------------------------------------------------------------------

double ParameterStrip::currentValue(int paramIndex) const
{
    if (paramIndex < loopParamCount)
    {
        // With no loop edited, every loop parameter reads as 0.
        if (!editedLoop)
            return 0.0;
        auto& self = const_cast<ParameterStrip&>(*this);
        const LoopSettings& settings = self.settingsOf(*editedLoop);
        if (paramIndex == ParamIndex::bassFreq)
            return hzToMidiNote(settings.tapeBassFrequency);
        return getLoopParam(settings, paramIndex, self.loopRefs(), *editedLoop).value_or(0.0);
    }
    if (paramIndex == ParamIndex::preset)
        return presets.currentIndex();
    if (paramIndex == ParamIndex::globalLfo)
        return globalLfoRunning() ? 1.0 : 0.0;
    return getGlobalParam(globals, paramIndex).value_or(0.0);
}

LfoSettings* ParameterStrip::lfoSlot(int paramIndex)
{
    // Returns nullptr for a parameter that cannot carry an LFO, and for a loop parameter when no
    // loop is edited. Reading a loop slot may create that loop's copy.
    if (!canCarryLfo(paramIndex))
        return nullptr;
    if (paramIndex < loopParamCount)
        return editedLoop ? &settingsOf(*editedLoop).lfos[static_cast<std::size_t>(paramIndex)]
                          : nullptr;
    return &globals.lfos[static_cast<std::size_t>(paramIndex)];
}

const LfoSettings* ParameterStrip::lfoSlot(int paramIndex) const
{
    return const_cast<ParameterStrip&>(*this).lfoSlot(paramIndex);
}

void ParameterStrip::writeValue(int paramIndex, double value, bool fromDrag)
{
    // The range uses the edited loop's allocation, or 60 s without one.
    const ParamRange range = editorRange(paramIndex, allocSeconds());
    if (paramIndex < loopParamCount)
    {
        if (!editedLoop)
            return;
        const VoiceHandle loop = *editedLoop;
        LoopSettings& settings = settingsOf(loop);
        if (LfoSettings* slot = lfoSlot(paramIndex))
            widenLfoBounds(*slot, value, range);
        // Bass Freq arrives as a note; it is rounded, clamped to 24..60 and stored in Hz.
        const double written =
            paramIndex == ParamIndex::bassFreq
                ? midiNoteToHz(std::round(std::clamp(value, range.min, range.max)))
                : value;
        setLoopParam(settings, paramIndex, written, loopRefs(), loop);
        // A volume or pan change also moves the loop's circle in the field.
        if (paramIndex == ParamIndex::volume || paramIndex == ParamIndex::pan)
            editor.placeLoopCircle(loop, settings.pan, settings.volumeDb);

        bool send = true;
        const bool movesWindow =
            paramIndex == ParamIndex::loopLength || paramIndex == ParamIndex::loopStart;
        // During a drag, Loop Length and Loop Start sends are throttled after the drag's first
        // send. Another goes out only once windowDragSendInterval has passed and the start or
        // length has moved by at least 2048 samples.
        if (fromDrag && movesWindow && dragActive && dragLastSendAt > -1.0e8)
        {
            const double rate = processor.getConfiguredSampleRate() > 0.0
                                    ? processor.getConfiguredSampleRate()
                                    : 48000.0;
            // For example, at 48 kHz the minimum move is 2048 / 48000 ≈ 42.7 ms.
            const double minimumMove = 2048.0 / rate;
            send = now() - dragLastSendAt >= windowDragSendInterval &&
                   (std::abs(settings.loopStartSeconds - dragSentStart) >= minimumMove ||
                    std::abs(settings.loopLengthSeconds - dragSentLength) >= minimumMove);
        }
        if (send)
        {
            sendSettings(loop);
            if (fromDrag)
            {
                dragLastSendAt = now();
                dragSentStart = settings.loopStartSeconds;
                dragSentLength = settings.loopLengthSeconds;
                dragUnsent = false;
            }
        }
        else
        {
            // Held back; outsideDragEnded or selectionChanged sends it later.
            dragUnsent = true;
        }
        // Key changes always report to the host. Drag changes report only together with a send,
        // and at most once per dragHostReportInterval; any skipped report is made when the drag
        // ends.
        if (!fromDrag)
            reportToHost(paramIndex);
        else if (send && now() - dragLastHostReportAt >= dragHostReportInterval)
        {
            reportToHost(paramIndex);
            dragLastHostReportAt = now();
            dragHostUnreported = false;
        }
        else
        {
            dragHostUnreported = true;
        }
        updateReadout();
        return;
    }

    // Preset is stepped through the store, never written here.
    if (paramIndex == ParamIndex::preset)
        return;
    if (paramIndex == ParamIndex::globalLfo)
    {
        // Global LFO's value acts as a switch: 0.5 and above turns it on.
        setGlobalLfo(value >= 0.5);
        updateReadout();
        return;
    }
    if (LfoSettings* slot = lfoSlot(paramIndex))
        widenLfoBounds(*slot, value, range);
    // Global values are clamped here; loop values are passed on as given.
    setGlobalParam(globals, paramIndex, std::clamp(value, range.min, range.max));
    // Turning quantising off while Length BPM is selected moves the selection to Length Mode.
    if (globals.lengthQuantizeMode.value_or(0) == 0 && globalPageIndex == globalPageLengthBpm)
        globalPageIndex = globalPageLengthMode;
    sendGlobals();
}

void ParameterStrip::reportToHost(int paramIndex)
{
    const auto hostIndex = paramIndexToHostIndex(paramIndex);
    // Without an edited loop nothing is reported; each value goes out wrapped in its own begin/end
    // gesture.
    if (!hostIndex || !editedLoop)
        return;
    const double value = currentValue(paramIndex);
    processor.beginHostParameterGesture(*hostIndex);
    processor.setHostParameterValue(*hostIndex, static_cast<float>(value));
    processor.endHostParameterGesture(*hostIndex);
}

void ParameterStrip::stepSelected(int direction)
{
    const int param = selectedParam();
    // Preset on the global page steps through the store, without acceleration.
    if (!editedLoop && param == ParamIndex::preset)
    {
        presets.step(direction);
        updateReadout();
        return;
    }
    // The accelerator counts in milliseconds.
    const double s = accelerator.next(direction, now() * 1000.0);
    // With an enabled LFO, Up/Down change the LFO's period instead of the value.
    if (LfoSettings* slot = lfoSlot(param); slot != nullptr && slot->enabled)
    {
        stepLfoPeriod(*slot, s, processor.now());
        if (param < loopParamCount)
            sendSettings(*editedLoop);
        else
            sendGlobals();
        return;
    }
    // Switches are set by direction: Up turns them on and Down turns them off.
    if (param == ParamIndex::globalLfo || param == ParamIndex::recordChain ||
        param == ParamIndex::dawSync)
    {
        writeValue(param, direction > 0 ? 1.0 : 0.0, false);
        return;
    }
    writeValue(param, stepValue(param, currentValue(param), s, stepContext()), false);
}

// LFOs -------------------------------------------------------------------------------

void ParameterStrip::toggleSelectedLfo()
{
    const int param = selectedParam();
    LfoSettings* slot = lfoSlot(param);
    if (slot == nullptr)
        return;
    const ParamRange range = editorRange(param, allocSeconds());
    // The uniform 0..1 source that toggleLfo receives.
    const LfoRandom uniform = [this]
    { return std::uniform_real_distribution<double>(0.0, 1.0)(random); };
    toggleLfo(*slot, !slot->enabled, param, currentValue(param), range.min, range.max, range.step,
              processor.now(), uniform);
    if (param < loopParamCount)
    {
        LoopSettings& settings = settingsOf(*editedLoop);
        // Turning off a Loop Length or Loop Start LFO clears that window flag, so this send does
        // not request a window move.
        if (!slot->enabled && param == ParamIndex::loopLength)
            settings.lengthChanged = false;
        if (!slot->enabled && param == ParamIndex::loopStart)
            settings.startChanged = false;
        sendSettings(*editedLoop);
    }
    else
    {
        sendGlobals();
    }
}

void ParameterStrip::stepSelectedLfoBound(bool upper, int direction)
{
    const int param = selectedParam();
    LfoSettings* slot = lfoSlot(param);
    if (slot == nullptr || !slot->enabled)
        return;
    // Shares the accelerator with the arrow keys, so alternating keys in the same direction still
    // count up.
    const double s = accelerator.next(direction, now() * 1000.0);
    stepLfoBound(*slot, upper, s, editorRange(param, allocSeconds()), currentValue(param),
                 processor.now());
    if (param < loopParamCount)
        sendSettings(*editedLoop);
    else
        sendGlobals();
}

void ParameterStrip::setGlobalLfo(bool on)
{
    const LoopList& loops = processor.getLoops();
    std::vector<VoiceHandle> voices;
    for (std::size_t i = 0; i < loops.size(); ++i)
        voices.push_back(loops[i].voice);
    const LfoRandom uniform = [this]
    { return std::uniform_real_distribution<double>(0.0, 1.0)(random); };
    for (const VoiceHandle loop : voices)
    {
        // A loop the strip holds no copy of is read afresh here, and only
        // its two slots are sent: nothing else of it can snap back.
        LoopSettings& settings = settingsOf(loop);
        for (const int param : {ParamIndex::pan, ParamIndex::volume})
        {
            LfoSettings& slot = settings.lfos[static_cast<std::size_t>(param)];
            // A 60 s allocation is used because the pan and volume ranges do not depend on it.
            const ParamRange range = editorRange(param, 60.0);
            const double value = param == ParamIndex::pan ? settings.pan : settings.volumeDb;
            toggleLfo(slot, on, param, value, range.min, range.max, range.step, processor.now(),
                      uniform);
        }
        sendSettings(loop);
    }
}

bool ParameterStrip::globalLfoRunning() const
{
    const LoopList& loops = processor.getLoops();
    // With no loops the Global LFO reads as off.
    if (loops.empty())
        return false;
    const auto published = processor.control().published();
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle loop = loops[i].voice;
        const LoopSettings* settings = nullptr;
        if (const auto copy = loopCache.find(loop); copy != loopCache.end())
            settings = &copy->second;
        else if (const auto found = published->loops.find(loop); found != published->loops.end())
            settings = &found->second;
        // Each loop is read from its copy if there is one, else from the published settings. A
        // loop found in neither place counts as off.
        if (settings == nullptr || !settings->lfos[ParamIndex::pan].enabled ||
            !settings->lfos[ParamIndex::volume].enabled)
            return false;
    }
    return true;
}

// Read-out ---------------------------------------------------------------------------

juce::String ParameterStrip::displayName(int paramIndex) const
{
    return juce::String(parameterDisplayName(paramIndex, inputLoopNumber(paramIndex)));
}

juce::String ParameterStrip::valueText(int paramIndex) const
{
    return juce::String(parameterValueText(paramIndex, currentValue(paramIndex), textContext()));
}

juce::String ParameterStrip::readoutText() const
{
    const int param = selectedParam();
    const LfoSettings* slot = lfoSlot(param);
    if (slot == nullptr || !slot->enabled)
        return displayName(param) + "\n" + valueText(param);
    const TextContext context = textContext();
    const double t = processor.now();
    // lo and span also hold for bounds stored high-to-low.
    const double lo = std::min(slot->min, slot->max);
    const double span = std::abs(slot->max - slot->min);
    const double angle = 2.0 * std::numbers::pi * t / std::max(slot->period, 0.001) + slot->phase;
    // The live value is lo + (sin(angle) + 1)/2 × span. For example, bounds 0..1 at angle π/2 give
    // 1.
    const double value = lo + (std::sin(angle) + 1.0) / 2.0 * span;
    return "[" + juce::String(parameterValueText(param, slot->min, context)) + ", " +
           juce::String(parameterValueText(param, slot->max, context)) + "]\n" +
           juce::String(slot->period, 2) + " sec\n" + displayName(param) + ": " +
           juce::String(parameterValueText(param, value, context));
}

void ParameterStrip::updateReadout()
{
    editor.setReadoutText(readoutText());
}

// Outside drag -----------------------------------------------------------------------

void ParameterStrip::outsideDragMoved(float v)
{
    const int param = selectedParam();
    if (param == ParamIndex::preset)
        return;
    // A new drag, or a drag carried onto another parameter, resets throttling. The −1e9 stamps let
    // the first write both send and report at once.
    if (!dragActive || dragParam != param)
    {
        dragActive = true;
        dragParam = param;
        dragLastSendAt = -1.0e9;
        dragLastHostReportAt = -1.0e9;
        dragUnsent = false;
        dragHostUnreported = false;
    }
    double value =
        outsideDragValue(param, std::clamp(static_cast<double>(v), 0.0, 1.0), stepContext());
    // Length Mode and Bass Freq drag in whole units.
    if (param == ParamIndex::lengthMode || param == ParamIndex::bassFreq)
        value = std::round(value);
    writeValue(param, value, true);
}

void ParameterStrip::outsideDragEnded()
{
    // Ending a drag flushes what the throttles held back: the last window move and the last host
    // report.
    if (!dragActive)
        return;
    dragActive = false;
    if (dragParam < loopParamCount && editedLoop)
    {
        if (dragUnsent)
            sendSettings(*editedLoop);
        if (dragHostUnreported)
            reportToHost(dragParam);
    }
    dragUnsent = false;
    dragHostUnreported = false;
    dragParam = -1;
}

// Loop actions -----------------------------------------------------------------------

void ParameterStrip::playToggle()
{
    LoopEngine& engine = processor.getEngine();
    if (const auto selected = editor.getSelectedLoop())
    {
        engine.transport(*selected, transportTogglePlay);
        return;
    }
    const LoopList& loops = processor.getLoops();
    // With no loops, nothing plays, and the loops below do nothing.
    bool allPlaying = loops.size() > 0;
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceStatus status = engine.getVoiceStatus(loops[i].voice);
        if (status.status != EngineStatus::ok || status.playing == 0)
            allPlaying = false;
    }
    // When every loop plays, all stop; otherwise only the loops not playing are started, and
    // running loops are left alone.
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle voice = loops[i].voice;
        if (allPlaying)
        {
            engine.transport(voice, transportStop);
            continue;
        }
        const VoiceStatus status = engine.getVoiceStatus(voice);
        if (status.status != EngineStatus::ok || status.playing == 0)
            engine.transport(voice, transportPlay);
    }
}

void ParameterStrip::jumpCut(int eighth)
{
    // For example, eighth 3 seeks to 3/8 = 0.375 of the loop.
    const double fraction = eighth / 8.0;
    if (const auto selected = editor.getSelectedLoop())
    {
        processor.getEngine().seekFraction(*selected, fraction);
        return;
    }
    const LoopList& loops = processor.getLoops();
    for (std::size_t i = 0; i < loops.size(); ++i)
        processor.getEngine().seekFraction(loops[i].voice, fraction);
}

// Holds --------------------------------------------------------------------------------

bool ParameterStrip::holdKeysDown()
{
    bool down = false;
    switch (holdKind)
    {
    case HoldKind::presetSave:
        // Both cases of the letter are checked.
        down = env.isKeyDown('z') || env.isKeyDown('Z');
        break;
    case HoldKind::sessionSave:
        down = env.isKeyDown('o') || env.isKeyDown('O');
        break;
    case HoldKind::sessionLoad:
        down = env.isKeyDown('i') || env.isKeyDown('I');
        break;
    case HoldKind::deleteLoop:
        down =
            env.isKeyDown(juce::KeyPress::deleteKey) || env.isKeyDown(juce::KeyPress::backspaceKey);
        break;
    case HoldKind::clearLoop:
        down = env.isKeyDown('x') || env.isKeyDown('X');
        break;
    case HoldKind::none:
        return false;
    }
    if (down)
    {
        holdKeySeenAt = now();
        return true;
    }
    // After release, the hold still counts as held for holdGraceSeconds from when the key was last
    // seen down.
    return now() - holdKeySeenAt <= holdGraceSeconds;
}

void ParameterStrip::startHoldKind(HoldKind kind, std::optional<VoiceHandle> loop)
{
    // An auto-repeated press of the held key keeps the running hold going.
    if (editor.getHoldRing().isActive() && holdKind == kind && holdLoop == loop)
    {
        holdKeySeenAt = now();
        return;
    }
    struct Texts
    {
        const char* verb;
        const char* noun;
        const char* caption;
    };
    Texts texts{};
    switch (kind)
    {
    case HoldKind::presetSave:
        texts = {"saving", "presets", "z"};
        break;
    case HoldKind::sessionSave:
        texts = {"saving", "session", "o"};
        break;
    case HoldKind::sessionLoad:
        texts = {"loading", "session", "i"};
        break;
    case HoldKind::deleteLoop:
        texts = {"deleting", "loop", "delete"};
        break;
    case HoldKind::clearLoop:
        texts = {"clearing", "loop", "x"};
        break;
    case HoldKind::none:
        return;
    }
    holdKind = kind;
    holdLoop = loop;
    holdKeySeenAt = now();
    // The ring polls holdKeysDown and calls completeHold when the hold runs its course. kind and
    // loop are captured by value, so the completion acts on the loop chosen at the press.
    editor.startHold(
        texts.verb, texts.noun, texts.caption, holdSeconds, [this] { return holdKeysDown(); },
        [this, kind, loop] { completeHold(kind, loop); });
}

void ParameterStrip::completeHold(HoldKind kind, std::optional<VoiceHandle> loop)
{
    // The hold state is cleared first, so a new press of the same key starts a fresh hold.
    holdKind = HoldKind::none;
    holdLoop.reset();
    switch (kind)
    {
    case HoldKind::presetSave:
    {
        const bool ok = presets.saveCurrent();
        editor.showHoldResult("saving", "presets", !ok, resultSeconds, true);
        updateReadout();
        break;
    }
    case HoldKind::sessionSave:
        editor.openSessionArchiveDialog(true);
        break;
    case HoldKind::sessionLoad:
        editor.openSessionArchiveDialog(false);
        break;
    case HoldKind::deleteLoop:
    {
        // A successful delete also drops the loop's copy, the C/V copy source and the selection if
        // they point at that loop.
        const bool ok = loop && processor.deleteLoop(*loop);
        if (ok)
        {
            forgetCopy(*loop);
            if (copied == loop)
                copied.reset();
            if (editor.getSelectedLoop() == loop)
                editor.selectLoop(std::nullopt);
        }
        editor.showHoldResult("deleting", "loop", !ok, resultSeconds, true);
        break;
    }
    case HoldKind::clearLoop:
    {
        if (!loop)
            break;
        LoopEngine& engine = processor.getEngine();
        // Recording and playback stop before the clear; on success the copy is re-read.
        engine.transport(*loop, transportStopRecording);
        engine.transport(*loop, transportStop);
        const bool ok = engine.clearLoop(*loop) == EngineStatus::ok;
        editor.showHoldResult("clearing", "loop", !ok, resultSeconds, true);
        if (ok)
        {
            refreshFromProcessor(*loop);
            updateReadout();
        }
        break;
    }
    case HoldKind::none:
        break;
    }
}

// Keys ---------------------------------------------------------------------------------

bool ParameterStrip::keyPressed(const juce::KeyPress& key)
{
    // Nothing is handled until the engine is ready; returning false leaves the key to the caller.
    if (!processor.isEngineReady())
        return false;
    const juce::ModifierKeys mods = key.getModifiers();
    const bool plain =
        !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown() && !mods.isCommandDown();
    const int code = key.getKeyCode();
    // Letter and digit shortcuts fire with or without modifiers; arrows, Space and Delete need a
    // plain press.
    const juce::juce_wchar c = keyCharacter(key);
    const std::optional<VoiceHandle> selected = editor.getSelectedLoop();
    // Input slots may have lost their loops since the last key.
    correctLoopPageIndex();

    // 1. F1..F12 select loops 1..12 of the list.
    const int functionKeys[12] = {
        juce::KeyPress::F1Key,  juce::KeyPress::F2Key,  juce::KeyPress::F3Key,
        juce::KeyPress::F4Key,  juce::KeyPress::F5Key,  juce::KeyPress::F6Key,
        juce::KeyPress::F7Key,  juce::KeyPress::F8Key,  juce::KeyPress::F9Key,
        juce::KeyPress::F10Key, juce::KeyPress::F11Key, juce::KeyPress::F12Key};
    for (int i = 0; i < 12; ++i)
        if (code == functionKeys[i])
        {
            const LoopList& loops = processor.getLoops();
            if (static_cast<std::size_t>(i) < loops.size())
                editor.selectLoop(loops[static_cast<std::size_t>(i)].voice);
            // An F-key with no loop at that place is still consumed.
            return true;
        }

    const bool space = plain && code == juce::KeyPress::spaceKey;
    if (c == 'R')
    {
        if (selected)
            processor.toggleLoopRecord(*selected);
        editor.refreshTapeButtons();
        return true;
    }
    if (space || c == 'P')
    {
        playToggle();
        editor.refreshTapeButtons();
        return true;
    }
    if (c >= '0' && c <= '7')
    {
        jumpCut(static_cast<int>(c - '0'));
        return true;
    }
    if (c == 'Z')
    {
        startHoldKind(HoldKind::presetSave, std::nullopt);
        return true;
    }
    if (c == 'C')
    {
        // C only remembers the loop. V duplicates it, selects the duplicate and makes the
        // duplicate the next copy source.
        if (selected)
            copied = selected;
        return true;
    }
    if (c == 'V')
    {
        if (copied)
        {
            const LoopOperationResult result = processor.duplicateLoop(*copied);
            if (result.ok)
            {
                editor.selectLoop(result.voice);
                copied = result.voice;
            }
        }
        return true;
    }
    if (c == 'N')
    {
        const LoopOperationResult result = processor.addEmptyLoop();
        if (result.ok)
            editor.selectLoop(result.voice);
        return true;
    }
    if (c == 'O' || c == 'I')
    {
        startHoldKind(c == 'O' ? HoldKind::sessionSave : HoldKind::sessionLoad, std::nullopt);
        return true;
    }
    if (plain && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
    {
        // Without a selected loop, Delete and X are not consumed.
        if (!selected)
            return false;
        startHoldKind(HoldKind::deleteLoop, selected);
        return true;
    }
    if (c == 'X')
    {
        if (!selected)
            return false;
        startHoldKind(HoldKind::clearLoop, selected);
        return true;
    }
    if (c == 'H')
    {
        // Help toggles only while the controls are shown, but H is consumed either way.
        if (!editor.areControlsHidden())
        {
            if (editor.isHelpVisible())
                editor.closeHelp();
            else
                editor.showHelp();
        }
        return true;
    }
    if (c == 'T')
    {
        editor.cycleTheme();
        return true;
    }
    // Q/A move the lower bound and W/S the upper; W and Q raise. Without an enabled LFO these
    // letters are not consumed.
    if (c == 'W' || c == 'S' || c == 'Q' || c == 'A')
    {
        const LfoSettings* slot = lfoSlot(selectedParam());
        if (slot != nullptr && slot->enabled)
        {
            stepSelectedLfoBound(c == 'W' || c == 'S', c == 'W' || c == 'Q' ? 1 : -1);
            return true;
        }
        return false;
    }
    if (c == 'L')
    {
        toggleSelectedLfo();
        return true;
    }
    if (plain && (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey))
    {
        moveSelection(code == juce::KeyPress::leftKey ? -1 : 1);
        updateReadout();
        return true;
    }
    if (plain && (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey))
    {
        stepSelected(code == juce::KeyPress::upKey ? 1 : -1);
        return true;
    }
    return false;
}

void ParameterStrip::keyStateChanged()
{
    // Asks the editor to check the running hold on every key-state change.
    editor.checkHoldNow();
}

void ParameterStrip::tick()
{
    refreshGlobalsFromProcessor(false);
    // A loop that has gone away is forgotten and deselected, and the rest of the tick is skipped.
    if (editedLoop && processor.getLoops().find(*editedLoop) == nullptr)
    {
        forgetCopy(*editedLoop);
        editor.selectLoop(std::nullopt);
        return;
    }
    // Only the edited loop and loops under a gesture keep a copy: any other
    // is read afresh when next needed.
    for (auto it = loopCache.begin(); it != loopCache.end();)
    {
        const VoiceHandle loop = it->first;
        // The iterator moves on before forgetCopy may erase the entry it pointed to.
        ++it;
        if ((!editedLoop || *editedLoop != loop) && !editor.isPanVolumeGestureOpen(loop))
            forgetCopy(loop);
    }
    // Re-reads the edited loop last, after the copies of other loops have been dropped.
    refreshEditedLoopFromProcessor();
    updateReadout();
}

void ParameterStrip::refreshEditedLoopFromProcessor()
{
    // Skipped while a drag or a pan/volume gesture is writing the copy.
    if (!editedLoop || dragActive || editor.isPanVolumeGestureOpen(*editedLoop))
        return;
    const VoiceHandle loop = *editedLoop;
    const std::optional<LoopSettings> published = processor.control().publishedLoopSettings(loop);
    if (!published)
        return;
    const auto sameValues = [](LoopSettings a, LoopSettings b)
    {
        // Compares values only: the change flags are cleared on both copies.
        a.changed = a.lengthChanged = a.startChanged = false;
        b.changed = b.lengthChanged = b.startChanged = false;
        return a == b;
    };
    if (loopInFlight)
    {
        // Until the processor has taken the sent values over, its older
        // values would undo the change just made.
        if (!sameValues(*loopInFlight, *published) &&
            (now() - loopSentAt < globalsInFlightSeconds ||
             processor.control().published() == publishedAtSend))
            return;
        loopInFlight.reset();
        publishedAtSend.reset();
    }
    LoopSettings& cached = settingsOf(loop);
    const LoopSettings taken = editedCopyOf(loop, *published);
    if (sameValues(cached, taken))
        return; // nothing new; a pending window change keeps its flags
    // Only a pan or volume change moves the loop's circle.
    const bool moved = cached.pan != taken.pan || cached.volumeDb != taken.volumeDb;
    cached = taken;
    loopBase[loop] = taken;
    if (moved)
        editor.placeLoopCircle(loop, taken.pan, taken.volumeDb);
    editor.repaint();
}

} // namespace vesk
