/*
 * The editor window: it holds the header buttons, loop field, parameter strip and grid, hold ring,
 * help overlay, toast and tape transport, and wires their callbacks into loop selection and the
 * processor. The constructor computes the scale, sizes the window, loads the stored settings and
 * selects a first loop. A timer then drives tick(), which checks the hold, advances archive jobs,
 * animations and the toast, polls the grid, CPU meter, strip and tape lights, and repaints only
 * what changed. paintOverChildren draws the CPU readout, the footer and the overlays above the
 * full-window loop field.
 */
#include "VeskEditor.h"

#include "DebugFlags.h"
#include "EditorSettings.h"
#include "FooterView.h"
#include "ProcessorLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk
{

namespace
{
constexpr int headerButtonSize = 18;
constexpr int gridButtonSize = 16;
constexpr int headerBandTop = 6;
// The band leaves 6 pixels above it (headerBandTop) and 6 below inside the header; header buttons
// are centred vertically in it.
constexpr int headerBandHeight = VeskEditor::headerHeight - 12;

bool uiScaleDebugEnabled()
{
    // Read once per process: changing the variable after the first call has no effect.
    static const bool on = isDiagnosticValueOn(std::getenv("VESK_DEBUG_UI_SCALE"));
    return on;
}

bool footerWaveformDebugEnabled()
{
    static const bool on = isDiagnosticValueOn(std::getenv("VESK_DEBUG_FOOTER_WAVEFORM"));
    return on;
}

const char* wrapperName(juce::AudioProcessor::WrapperType type)
{
    switch (type)
    {
    case juce::AudioProcessor::wrapperType_VST:
        return "vst";
    case juce::AudioProcessor::wrapperType_VST3:
        return "vst3";
    case juce::AudioProcessor::wrapperType_AudioUnit:
        return "au";
    case juce::AudioProcessor::wrapperType_AudioUnitv3:
        return "auv3";
    case juce::AudioProcessor::wrapperType_AAX:
        return "aax";
    case juce::AudioProcessor::wrapperType_Standalone:
        return "standalone";
    default:
        return "undefined";
    }
}

// Without a primary display only the global scale is filled in, and the remaining defaults make
// computeUiScale take its no-display branch.
UiDisplayInfo desktopDisplay()
{
    UiDisplayInfo info;
    auto& desktop = juce::Desktop::getInstance();
    info.globalScale = desktop.getGlobalScaleFactor();
    if (const auto* main = desktop.getDisplays().getPrimaryDisplay())
    {
        info.hasMainDisplay = true;
        info.scale = main->scale;
        info.dpi = main->dpi;
        info.userWidth = main->userArea.getWidth();
        info.userHeight = main->userArea.getHeight();
    }
    return info;
}

void setShapeColours(juce::ShapeButton& button, juce::Colour normal)
{
    // Normal, hover and pressed colours share the hue; hover and pressed replace the alpha with
    // 0.7 and 0.5.
    button.setColours(normal, normal.withAlpha(0.7f), normal.withAlpha(0.5f));
}
} // namespace

// The pan/volume callbacks reach `strip`, which the body creates further down, so those callbacks
// rely on being called only once construction is done.
VeskEditor::VeskEditor(VeskProcessor& owner, VeskEditorOptions editorOptions)
    : juce::AudioProcessorEditor(owner), processor(owner), options(std::move(editorOptions)),
      help([] { writeShowHelpOnStartupSetting(false); }), dropImport(owner, makeDropContext()),
      tape(owner),
      panVolumeDrag(
          owner, [this](VoiceHandle loop) -> LoopSettings& { return strip->settingsOf(loop); },
          [this](VoiceHandle loop)
          {
              if (processor.getLoops().find(loop) != nullptr) // not deleted meanwhile
                  strip->sendSettings(loop);
          }),
      loopField(owner,
                LoopManagerOptions{[this] { return now(); }, options.startTimers, std::nullopt})
{
    // Hooks left empty get real defaults here: the hi-res millisecond clock, the default browser
    // and the processor's grid summary. After this every call can invoke them without checking.
    if (!options.clock)
        options.clock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    if (!options.openUrl)
        options.openUrl = [](const juce::String& address)
        { return juce::URL(address).launchInDefaultBrowser(); };
    if (!options.gridStatus)
        options.gridStatus = [&owner] { return owner.monomeStatusSummary(); };

    createButtons();
    addAndMakeVisible(loopField);
    connectLoopField();

    // An injected display or environment is used when given, otherwise the desktop and the process
    // environment are read; the stand-alone flag decides whether window size and hidden controls
    // are honoured.
    const UiDisplayInfo display = options.display.value_or(desktopDisplay());
    scale = computeUiScale(display, options.environment.value_or(readUiScaleEnvironment()),
                           processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    holdRing.setTextScale(static_cast<float>(scale.ringTextScale));
    if (uiScaleDebugEnabled())
    {
        const juce::String forced =
            scale.forcedScale ? juce::String(*scale.forcedScale, 3) : juce::String("none");
        std::fprintf(
            stderr,
            "[UI_SCALE] stage=ctor algo=%s exec=%s wrapper=%s standalone=%d globalScale=%.3f "
            "displayScale=%.3f primaryScale=%.3f primaryDpi=%.1f primaryUser=%dx%d "
            "approxScale=%.3f "
            "forcedScale=%s effectiveScale=%.3f displayDerivedScale=%.3f areaFitScale=%.3f "
            "finalScale=%.3f textScale=%.3f editorSize=%dx%d\n",
            "classfit-v3",
            juce::File::getSpecialLocation(juce::File::hostApplicationPath)
                .getFileName()
                .toRawUTF8(),
            wrapperName(processor.wrapperType),
            processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone ? 1 : 0,
            display.globalScale, scale.displayScale, display.hasMainDisplay ? display.scale : 0.0,
            display.hasMainDisplay ? display.dpi : -1.0,
            display.hasMainDisplay ? display.userWidth : -1,
            display.hasMainDisplay ? display.userHeight : -1,
            getApproximateScaleFactorForComponent(this), forced.toRawUTF8(), scale.effectiveScale,
            std::clamp(scale.effectiveScale * 0.5, 0.5, 1.0), scale.areaFitScale, scale.finalScale,
            scale.textScale, scale.width, scale.height);
        std::fflush(stderr);
        // tick() prints the companion diagnostic line once, from the first timer callback.
        scaleTimerLinePending = true;
    }
    // Example: final scale 1.0 gives 840 x 760; in the stand-alone wrapper WINDOW_WIDTH or
    // WINDOW_HEIGHT can replace either value.
    setSize(scale.width, scale.height);
    setWantsKeyboardFocus(true);
    // First in its window's focus order: when the window gains the focus the
    // editor gets the keys, not the wrapper's title bar buttons.
    setExplicitFocusOrder(1);

    // A loaded typeface becomes the default look-and-feel's sans-serif, so text drawn with the
    // default font uses it too; otherwise editorFont falls back to the default font at the same
    // height.
    typeface = loadEditorTypeface();
    if (typeface != nullptr)
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(typeface);

    // save false: applying the stored theme at startup does not write the settings file back.
    applyTheme(readThemeSetting(), false);
    loopField.setThemeIndex(themeIndex);
    loopField.setNumberFont(editorFont(18.0f));
    showHelpOnStartup = readShowHelpOnStartupSetting();

    // Parameter strip and grid: the strip loads the presets (and applies the
    // startup preset) before the first loop is selected.
    ParameterStrip::Environment stripEnvironment;
    stripEnvironment.clock = [this] { return now(); };
    stripEnvironment.isKeyDown = options.isKeyDown;
    // The strip is created before the first selectLoop below, which notifies it; selectLoop skips
    // the strip while it is still null.
    strip = std::make_unique<ParameterStrip>(*this, processor, std::move(stripEnvironment));
    ParameterGrid::Source gridSource;
    // Each grid query is answered by the strip at the moment it is asked.
    gridSource.loopPage = [this] { return strip->isLoopPage(); };
    gridSource.selectedParam = [this] { return strip->selectedParam(); };
    gridSource.isAvailable = [this](int param) { return strip->isAvailable(param); };
    gridSource.selectParam = [this](int param) { return strip->selectParam(param); };
    gridSource.name = [this](int param) { return strip->displayName(param); };
    gridSource.value = [this](int param) { return strip->valueText(param); };
    grid = std::make_unique<ParameterGrid>(std::move(gridSource));
    // The second argument true also delivers events from every nested child, so mouseTracker sees
    // positions over the loop field as well.
    addMouseListener(&mouseTracker, true);

    std::optional<VoiceHandle> initial = processor.control().publishedActiveLoop();
    const LoopList& loops = processor.getLoops();
    // The published active loop is kept only if it still exists; otherwise the first loop is
    // taken, and with no loops the selection is empty.
    if (!initial || loops.find(*initial) == nullptr)
        initial = loops.empty() ? std::nullopt : std::optional<VoiceHandle>(loops[0].voice);
    loopField.refresh(false);
    selectLoop(initial);

    logLine(juce::String("[drop] host=") + juce::PluginHostType().getHostDescription() +
            " wrapper=" + wrapperName(processor.wrapperType));

    if (options.startTimers)
    {
        startTimerHz(timerHz);
        // The startup step runs after the delay; the SafePointer turns a callback that fires after
        // the editor is gone into nothing.
        juce::Timer::callAfterDelay(static_cast<int>(startupDelaySeconds * 1000.0),
                                    [safe = juce::Component::SafePointer<VeskEditor>(this)]
                                    {
                                        if (safe != nullptr)
                                            safe->runStartupStep();
                                    });
    }
}

VeskEditor::~VeskEditor()
{
    // Stopping the timer first keeps tick() from running while members are torn down.
    stopTimer();
    // A save in the background finishes on its own; a load needs this window.
    if (archiveJob != nullptr && !archiveJob->save)
        logLine("[session_archive] load dropped: the window closed before the archive was read");
    // Close any open host gesture while the cache it edits still exists.
    panVolumeDrag.endAll();
    removeMouseListener(&mouseTracker);
}

AudioDropContext VeskEditor::makeDropContext()
{
    AudioDropContext context;
    context.selectedLoop = [this] { return selectedLoop; };
    // A loop without current settings yields default LoopSettings instead of nothing.
    context.loopSettings = [this](VoiceHandle loop)
    { return processor.currentSettings(loop).value_or(LoopSettings{}); };
    // Selecting the imported loop also moves the strip, footer and loop field to it.
    context.imported = [this](VoiceHandle loop, double lengthSeconds, double startSeconds)
    {
        // The import moved the window already: the record takes it.
        LoopSettingsPatch patch;
        patch.set(&LoopSettings::loopLengthSeconds, lengthSeconds);
        patch.set(&LoopSettings::loopStartSeconds, startSeconds);
        processor.control().queueLoopPatch(loop, patch);
        selectLoop(loop);
    };
    context.showMessage = [this](const juce::String& text, int kind, double seconds, bool burst)
    { showStatusMessage(text, kind, seconds, burst); };
    return context;
}

bool VeskEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Accepts any non-empty list, whatever the file types.
    return !files.isEmpty();
}

void VeskEditor::filesDropped(const juce::StringArray& files, int, int)
{
    dropImport.filesDropped(files);
}

bool VeskEditor::isInterestedInTextDrag(const juce::String& text)
{
    // Text that is only white space is refused.
    return text.trim().isNotEmpty();
}

void VeskEditor::textDropped(const juce::String& text, int, int)
{
    dropImport.textDropped(text);
}

void VeskEditor::createButtons()
{
    for (auto* button : {&themeButton, &runtimeButton, &rewindButton, &stopButton, &playButton,
                         &fastForwardButton, &recordButton})
        addAndMakeVisible(*button);
    // The keys belong to the editor: buttons never take the focus.
    juce::Component* focusless[] = {&themeButton, &runtimeButton,     &rewindButton, &stopButton,
                                    &playButton,  &fastForwardButton, &recordButton, &monomeButton};
    for (juce::Component* button : focusless)
        button->setWantsKeyboardFocus(false);
    monomeButton.setComponentID("monome-status");
    // Added hidden: pollGridStatus shows it only once a grid has been connected or is held by
    // another instance.
    addChildComponent(monomeButton);

    themeButton.onClick = [this]
    {
        // While help is visible a click only closes the help and the theme is left as it is.
        if (!helpTakesClick())
            cycleTheme();
    };
    runtimeButton.setTooltip("Open runtime web editor");
    runtimeButton.onClick = [this]
    {
        if (!helpTakesClick())
            openRuntimeEditor();
    };
    struct TapeButton
    {
        FullBoundsShapeButton* button;
        const char* tooltip;
        std::function<void()> action;
    };
    // Each action runs through the handler below, which recomputes the lights and repaints the
    // header strip at once instead of waiting for the next tick.
    const TapeButton tapeButtons[] = {
        {&rewindButton, "Rewind", [this] { tape.rewind(selectedLoop); }},
        {&stopButton, "Stop (press again for start)", [this] { tape.stop(selectedLoop); }},
        {&playButton, "Play", [this] { tape.play(selectedLoop, now()); }},
        {&fastForwardButton, "Fast Forward", [this] { tape.fastForward(selectedLoop); }},
        {&recordButton, "Record", [this] { tape.record(selectedLoop); }},
    };
    for (const auto& entry : tapeButtons)
    {
        entry.button->setTooltip(entry.tooltip);
        // The action is copied into the handler because tapeButtons is a local array that ends
        // with this function.
        entry.button->onClick = [this, action = entry.action]
        {
            if (helpTakesClick())
                return;
            action();
            refreshTapeButtons();
            repaintHeaderStrip();
        };
    }
}

// Themes ----------------------------------------------------------------------

void VeskEditor::applyTheme(int index, bool save)
{
    // Same fallback as the theme functions: 5 or -1 becomes smile.
    const int next = index >= 0 && index < themeCount ? index : themeSmile;
    const bool changed = next != themeIndex;
    themeIndex = next;
    loopField.setThemeIndex(themeIndex);
    // Icons and tape colours are refreshed even when the index is unchanged: on the first call
    // this is what gives the buttons their shapes.
    refreshHeaderIcons();
    if (changed)
        repaint();
    if (save)
        writeThemeSetting(themeIndex);
}

void VeskEditor::cycleTheme()
{
    applyTheme(nextTheme(themeIndex), true);
}

void VeskEditor::refreshHeaderIcons()
{
    // The icon shows the theme a click selects: smile while dark is current, moon while light is
    // current (next is dark), sun while smile is current (next is light).
    static constexpr EditorIcon themeIcons[themeCount] = {EditorIcon::smile, EditorIcon::moon,
                                                          EditorIcon::sun};
    const auto setIcon = [](juce::ShapeButton& button, const juce::Path& path)
    { button.setShape(path, false, true, false); };
    setIcon(themeButton, icons[themeIcons[themeIndex]]);
    themeButton.setTooltip(themeButtonTooltip(themeIndex));
    setIcon(runtimeButton, icons[EditorIcon::terminal]);
    setIcon(monomeButton, icons[EditorIcon::grid]);
    setIcon(playButton, icons[EditorIcon::play]);
    setIcon(stopButton, icons[EditorIcon::square]);
    setIcon(fastForwardButton, icons[EditorIcon::fastForward]);
    setIcon(rewindButton, icons[EditorIcon::rewind]);
    setIcon(recordButton, icons[EditorIcon::circle]);
    for (juce::ShapeButton* button :
         {static_cast<juce::ShapeButton*>(&themeButton),
          static_cast<juce::ShapeButton*>(&runtimeButton), &monomeButton})
        setShapeColours(*button, palette().muted);
    // Clears the cached lights so refreshTapeButtons recolours every tape button with the new
    // palette even when no light changed.
    tapeLightsKnown = false;
    refreshTapeButtons();
}

// Selection -------------------------------------------------------------------

void VeskEditor::selectLoop(std::optional<VoiceHandle> loop)
{
    selectedLoop = loop;
    processor.control().setActiveLoop(loop);
    // No selection sends invalidVoiceHandle to the footer.
    processor.setFooterVoice(loop.value_or(invalidVoiceHandle));
    // The strip is null while the constructor runs before creating it.
    if (strip != nullptr)
        strip->selectionChanged(loop);
    refreshTapeButtons();
    repaint();

    // The field shows the same selection; its callback must not call back.
    if (!syncingFieldSelection)
    {
        // While the flag is set, loopField.onSelectionChanged returns early, so the field's echo
        // of this change does not re-enter selectLoop.
        const juce::ScopedValueSetter<bool> guard(syncingFieldSelection, true);
        if (loop)
            loopField.selectLoopById(*loop);
        else
            loopField.setSelection(std::nullopt);
    }
}

std::optional<int> VeskEditor::selectedLoopNumber() const
{
    if (!selectedLoop)
        return std::nullopt;
    if (const LoopEntry* entry = processor.getLoops().find(*selectedLoop))
        return entry->loopNumber;
    // A handle missing from the loop list is numbered from its low 32 bits: low bits 4 give 5, low
    // bits 0 give 1.
    const auto id = static_cast<std::int64_t>(*selectedLoop & 0xFFFFFFFFu);
    return id <= 0 ? 1 : static_cast<int>(id + 1);
}

// Overlays --------------------------------------------------------------------

void VeskEditor::startHold(const juce::String& verb, const juce::String& noun,
                           const juce::String& keyCaption, double durationSeconds,
                           std::function<bool()> keysDown, std::function<void()> onComplete)
{
    // The key predicate and completion action are stored for checkHoldNow, which polls them on
    // each tick.
    holdKeysDown = std::move(keysDown);
    holdCompleted = std::move(onComplete);
    holdRing.startHold(verb, noun, keyCaption, durationSeconds, now());
    // Only the ring's bounds plus a 40-pixel margin are repainted.
    repaint(holdRing.getBounds().toNearestInt().expanded(40));
}

void VeskEditor::showHoldResult(const juce::String& verb, const juce::String& noun, bool failed,
                                double durationSeconds, bool burst)
{
    holdRing.showResult(verb, noun, failed, durationSeconds, burst);
    repaint();
}

void VeskEditor::showStatusMessage(const juce::String& text, int kind, double lifetimeSeconds,
                                   bool burst)
{
    toast.show(text, kind, lifetimeSeconds, now());
    // A burst also plays a 0.45 s hold-ring result, marked failed when the message is an error.
    if (burst)
        showHoldResult("loading", "audio", kind == StatusToast::kindError, 0.45, true);
    // Repaints just the toast box with 2 pixels around it, since boxFor depends only on the window
    // width.
    repaint(StatusToast::boxFor(getWidth()).expanded(2));
}

void VeskEditor::setReadoutText(const juce::String& text)
{
    // Unchanged text costs no repaint; a change repaints only the footer's right column.
    if (text == readoutText)
        return;
    readoutText = text;
    repaint(footerColumns(getLocalBounds()).right);
}

float VeskEditor::fontSize(float nominal) const noexcept
{
    // Never below 10 pixels: nominal 12 at text scale 0.7 gives 8.4, raised to 10.
    return std::max(10.0f, nominal * static_cast<float>(scale.textScale));
}

juce::Font VeskEditor::editorFont(float nominal) const
{
    const float height = fontSize(nominal);
    // The loaded typeface at the scaled height when there is one, else the default font at that
    // height.
    return typeface != nullptr ? juce::Font(typeface).withHeight(height) : juce::Font(height);
}

// Help ------------------------------------------------------------------------

bool VeskEditor::isHelpVisible() const noexcept
{
    return help.isVisible(scale.controlsHidden);
}

void VeskEditor::closeHelp()
{
    help.close();
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

void VeskEditor::showHelp()
{
    help.show();
    updateParameterGrid();
    repaint();
}

bool VeskEditor::helpTakesClick()
{
    // Returns true after closing the help, telling the caller to drop its click; every header
    // button checks this before acting.
    if (!isHelpVisible())
        return false;
    closeHelp();
    return true;
}

HelpOverlay::Geometry VeskEditor::helpGeometry() const
{
    // The help layout follows both the window's final scale and the text scale.
    return HelpOverlay::layout(getLocalBounds(), static_cast<float>(scale.finalScale),
                               static_cast<float>(scale.textScale));
}

bool VeskEditor::overlayTakesMouseDown(juce::Point<float> position)
{
    // While the parameter grid is shown it takes every press.
    if (isParameterGridVisible())
        return true;
    const bool wasVisible = isHelpVisible();
    if (!help.takeMouseDown(position, helpGeometry(), scale.controlsHidden))
        return false;
    // When the press itself dismissed the help, closeHelp still runs so the cursor is reset and
    // the window repainted.
    if (wasVisible && !isHelpVisible())
        closeHelp();
    return true;
}

void VeskEditor::mouseDown(const juce::MouseEvent& event)
{
    overlayTakesMouseDown(event.position);
}

void VeskEditor::mouseMove(const juce::MouseEvent& event)
{
    // The pointing cursor appears only over the help's close box.
    const bool overClose = isHelpVisible() && helpGeometry().closeBox.contains(event.position);
    setMouseCursor(overClose ? juce::MouseCursor::PointingHandCursor
                             : juce::MouseCursor::NormalCursor);
}

void VeskEditor::runStartupStep()
{
    // Uses the show-on-startup setting read in the constructor and runs once, after the startup
    // delay.
    help.startupStep(showHelpOnStartup, scale.controlsHidden);
    repaint();
}

void VeskEditor::outsideDragMoved(float v)
{
    lastOutsideDrag = v;
    strip->outsideDragMoved(v);
}

void VeskEditor::outsideDragEnded()
{
    ++outsideDragEnds;
    strip->outsideDragEnded();
}

void VeskEditor::placeLoopCircle(VoiceHandle loop, double pan, double volumeDb)
{
    loopField.placeLoop(loop, pan, volumeDb);
}

bool VeskEditor::isPanVolumeGestureOpen(VoiceHandle loop) const
{
    return panVolumeDrag.isGestureOpen(loop);
}

void VeskEditor::keepKeyboardFocus()
{
    // A host's or the stand-alone wrapper's window hands focus to its own
    // controls (title bar buttons) first; while our window has the focus the
    // keys belong to the editor.
    if (!isShowing())
        return;
    // Acts only while this window's peer has the focus; a window in the background is left alone.
    auto* peer = getPeer();
    if (peer == nullptr || !peer->isFocused())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus already on the editor or one of its children stays put; focus anywhere else in the
    // window is taken back.
    if (focused == nullptr || (focused != this && !isParentOf(focused)))
        grabKeyboardFocus();
}

void VeskEditor::checkHoldNow()
{
    if (!holdRing.isActive())
        return;
    // Without a key predicate the keys count as released.
    const HoldCheck result = holdRing.check(holdKeysDown && holdKeysDown(), now());
    if (result == HoldCheck::cancelled)
        repaint(holdRing.getBounds().toNearestInt().expanded(60));
    if (result == HoldCheck::completed && holdCompleted)
    {
        // Moved out and cleared before it runs, so a completion that starts a new hold keeps the
        // action that new hold installs.
        auto action = std::move(holdCompleted);
        holdCompleted = nullptr;
        action();
    }
}

void VeskEditor::updateParameterGrid()
{
    if (grid == nullptr)
        return;
    // Modifier and focus hooks can be injected; otherwise the live modifier state and the keyboard
    // focus of this component or a child are used.
    const juce::ModifierKeys mods =
        options.modifiers ? options.modifiers() : juce::ModifierKeys::getCurrentModifiersRealtime();
    const bool focused = options.windowHasFocus ? options.windowHasFocus() : hasKeyboardFocus(true);
    // The grid shows only while Ctrl is held in a focused window with controls visible and help
    // closed.
    const bool show = !scale.controlsHidden && !isHelpVisible() && focused && mods.isCtrlDown();
    bool changed = grid->setShown(show, getLocalBounds());
    if (grid->isShown())
    {
        // update is evaluated before the ||, so it always runs; either change leads to one
        // repaint.
        changed = grid->update(getLocalBounds(), mouseTracker.position) || changed;
    }
    if (changed)
        repaint();
}

// Header actions --------------------------------------------------------------

void VeskEditor::openRuntimeEditor()
{
    // The runtime is started before its address is asked for; an empty address is logged and
    // nothing is opened.
    processor.startLiveCodingRuntime();
    const std::string address = processor.liveCodingUrl();
    if (address.empty())
    {
        logLine("[tamu] runtime web UI unavailable");
        return;
    }
    options.openUrl(juce::String(address));
}

void VeskEditor::refreshTapeButtons()
{
    const TapeLights lit = tape.lights(selectedLoop);
    // Unchanged lights cost nothing; tapeLightsKnown false forces one full recolour.
    if (tapeLightsKnown && lit == tapeLights)
        return;
    tapeLights = lit;
    tapeLightsKnown = true;
    const ThemePalette& colours = palette();
    const auto apply = [&](FullBoundsShapeButton& button, bool on)
    {
        // Lit buttons take the text colour, unlit ones the muted colour at alpha 0.82.
        setShapeColours(button, on ? colours.text : colours.muted.withAlpha(0.82f));
        button.repaint();
    };
    apply(rewindButton, lit.rewind);
    apply(stopButton, lit.stop);
    apply(playButton, lit.play);
    apply(fastForwardButton, lit.fastForward);
    apply(recordButton, lit.record);
}

void VeskEditor::repaintHeaderStrip()
{
    // The header strip: 8 pixels in from each side, 34 high from y 4.
    repaint(8, 4, getWidth() - 16, 34);
}

void VeskEditor::pollGridStatus()
{
    const MonomeStatusSummary summary = options.gridStatus();
    const juce::String text(summary.text);
    // Nothing is updated unless the connection, ownership or text changed since the last poll.
    if (gridKnown && summary.connected == gridConnected && text == gridText &&
        summary.ownedElsewhere == gridOwnedElsewhere)
        return;
    gridKnown = true;
    gridConnected = summary.connected;
    gridOwnedElsewhere = summary.ownedElsewhere;
    // Once set this stays true, so unplugging a grid keeps its button in the header.
    gridEverConnected = gridEverConnected || gridConnected;
    gridText = text;
    // Hidden for players who never plugged a grid in; once one was here (or
    // another instance holds it) the button stays and says why it is dark.
    monomeButton.setVisible((gridConnected || gridEverConnected || gridOwnedElsewhere) &&
                            !scale.controlsHidden);
    // A disconnected grid keeps its button, dimmed to alpha 0.45.
    monomeButton.setAlpha(gridConnected ? 1.0f : 0.45f);
    monomeButton.setTooltip(gridText);
    if (!scale.controlsHidden)
        repaintHeaderStrip();
}

bool VeskEditor::keyPressed(const juce::KeyPress& key)
{
    updateParameterGrid();
    // The grid is updated before the strip gets the key; the strip's answer decides whether the
    // key counts as used.
    return strip->keyPressed(key);
}

bool VeskEditor::keyStateChanged(bool)
{
    updateParameterGrid();
    strip->keyStateChanged();
    // Returns false so the key state change is not treated as consumed.
    return false;
}

void VeskEditor::modifierKeysChanged(const juce::ModifierKeys&)
{
    updateParameterGrid();
}

// Timer -----------------------------------------------------------------------

double VeskEditor::now() const
{
    // Holds, toasts, double presses and animation all read this one clock, the hi-res counter
    // unless one was injected.
    return options.clock();
}

void VeskEditor::timerCallback()
{
    tick();
}

void VeskEditor::tick()
{
    // 1. The second line of the scale diagnostics, once.
    if (scaleTimerLinePending)
    {
        scaleTimerLinePending = false;
        const auto screen = getScreenBounds();
        std::fprintf(
            stderr,
            "[UI_SCALE] stage=timer wrapper=%s desktopScale=%.3f approxScale=%.3f localSize=%dx%d "
            "screenBounds=%dx%d\n",
            wrapperName(processor.wrapperType), juce::Desktop::getInstance().getGlobalScaleFactor(),
            getApproximateScaleFactorForComponent(this), getWidth(), getHeight(), screen.getWidth(),
            screen.getHeight());
        std::fflush(stderr);
    }

    // 2. The hold's key check, and a session archive being written or read.
    keepKeyboardFocus();
    // One timestamp for this tick's animation, toast and gesture checks; checkHoldNow reads the
    // clock itself.
    const double nowSeconds = now();
    checkHoldNow();
    advanceArchiveJob();

    // 3. Animation.
    const double dt = previousTickSeconds <= 0.0
                          ? 1.0 / timerHz
                          : std::clamp(nowSeconds - previousTickSeconds, 0.0, 0.1);
    // dt is 1/timerHz on the first tick, then the real gap clamped to [0, 0.1]: a 0.5 s stall
    // advances the animation by only 0.1 s, and a clock going back gives 0.
    previousTickSeconds = nowSeconds;
    // Taken before advance, so the frame in which an animation ends still repaints its area.
    const bool wasAnimating =
        holdRing.isActive() || holdRing.isResultVisible() || !holdRing.getParticles().empty();
    if (holdRing.advance(dt) || wasAnimating)
        repaint(holdRing.getBounds().toNearestInt().expanded(60));

    // 4. The toast.
    if (toast.hideIfExpired(nowSeconds))
        repaint(StatusToast::boxFor(getWidth()).expanded(2));

    // The loop field's pan/volume gestures end 0.2 s after their last move.
    panVolumeDrag.tick(nowSeconds);

    // 5. The grid status.
    pollGridStatus();

    // 6. The CPU meter.
    if (cpuMeter.update(processor.cpuLoadPercent()))
        repaint(8, 4, getWidth() - 16, std::min(getHeight(), 32) - 8);

    // 7. The strip's cached values, then the tape colours.
    strip->tick();
    // refreshTapeButtons repaints only the buttons; comparing with the earlier lights decides
    // whether the header strip repaints too.
    const TapeLights before = tapeLights;
    refreshTapeButtons();
    if (!(before == tapeLights))
        repaintHeaderStrip();

    // 8. The help's fade.
    if (help.advance(scale.controlsHidden))
        repaint();

    // 9. The parameter grid's visibility, layout and hover.
    updateParameterGrid();

    // The footer's waveform and heads move only while the loop plays or
    // records; an idle window repaints nothing.
    if (selectedLoop)
    {
        const VoiceStatus status = processor.getEngine().getVoiceStatus(*selectedLoop);
        if (status.status == EngineStatus::ok && (status.playing != 0 || status.recording != 0))
            repaint(footerColumns(getLocalBounds()).middle);
    }
}

void VeskEditor::logFooterWaveform(const FooterWaveformData& data,
                                   const FooterWaveformGeometry& drawn) const
{
    // Called only from paintOverChildren inside its selected-loop branch, so the optional holds a
    // value.
    const VoiceHandle loop = *selectedLoop;
    juce::String line = "[FOOTER_WAVEFORM normStart=" + juce::String(data.windowStartFraction, 6) +
                        " normEnd=" + juce::String(data.windowEndFraction, 6) +
                        " startX=" + juce::String(drawn.startX) +
                        " endX=" + juce::String(drawn.endX) + " minX=" + juce::String(drawn.minX) +
                        " maxX=" + juce::String(drawn.maxX) +
                        " width=" + juce::String(drawn.columns);
    const auto window = processor.getEngine().getLoopWindow(loop);
    // Engine errors are logged as their status numbers in place of the values.
    if (window.ok())
        line << " boundaryStartSec=" << window.value.startSeconds
             << " boundaryEndSec=" << window.value.endSeconds;
    else
        line << " boundaryErr=" << static_cast<int>(window.status);
    const VoiceStatus status = processor.getEngine().getVoiceStatus(loop);
    if (status.status == EngineStatus::ok)
        line << " allocSec=" << status.allocatedSeconds << " posSec=" << status.positionSeconds;
    else
        line << " snapshotErr=" << static_cast<int>(status.status);
    logLine(line + "]");
}

// Layout and painting ---------------------------------------------------------

void VeskEditor::resized()
{
    juce::Component* headerButtons[] = {&themeButton,       &runtimeButton, &monomeButton,
                                        &rewindButton,      &stopButton,    &playButton,
                                        &fastForwardButton, &recordButton};
    // The loop field always covers the whole window; the buttons and overlays sit over it.
    loopField.setBounds(getLocalBounds());
    if (scale.controlsHidden)
    {
        // Hidden controls get empty bounds instead of being made invisible, and the hold ring gets
        // them as well.
        for (auto* button : headerButtons)
            button->setBounds({});
        holdRing.setBounds({});
        return;
    }
    const auto local = getLocalBounds();
    const int x = local.getX();
    const int y = local.getY();
    const int w = local.getWidth();
    const int h = local.getHeight();
    const int top = y + headerBandTop + (headerBandHeight - headerButtonSize) / 2;
    themeButton.setBounds(x + 10, top, headerButtonSize, headerButtonSize);
    runtimeButton.setBounds(x + 34, top, headerButtonSize, headerButtonSize);
    monomeButton.setBounds(x + 58, y + headerBandTop + (headerBandHeight - gridButtonSize) / 2,
                           gridButtonSize, gridButtonSize);

    // The tape group (five buttons 22 apart, 106 wide) is centred, never
    // left of x + 10 nor past the right margin.
    int t = x + 10;
    // Example: width 840 gives o 820, c = 410 + 10 - 53 = 367 and t = min(724, 367) = 367, so the
    // buttons start at 367, 389, 411, 433 and 455 and end at 473.
    const int o = std::max(0, w - 20);
    if (o > 106)
    {
        const int c = o / 2 + t - 53;
        if (c >= t)
            t = std::min(x + o - 96, c);
    }
    FullBoundsShapeButton* tapeOrder[] = {&rewindButton, &stopButton, &playButton,
                                          &fastForwardButton, &recordButton};
    for (int i = 0; i < 5; ++i)
        tapeOrder[i]->setBounds(t + 22 * i, top, headerButtonSize, headerButtonSize);
    // The loop field was added after the buttons, so they are brought back to the front to stay
    // clickable over it.
    for (auto* button : headerButtons)
        button->toFront(false);

    const int footer = std::min(h, footerHeight);
    const int f = y + h - footer;
    const int l = std::max(0, w - 16);
    // The hold ring sits at the right of the footer: d is a third of the inner width, at most 86.
    // Example: width 840 gives l 824, d 86, ring x 824 - 86 + 14 = 752 and width 74.
    const int d = std::min(l / 3, 86);
    holdRing.setBounds(juce::Rectangle<int>(x + l - d + 8 + 6, f + 4 + 6, std::max(0, d - 12),
                                            std::max(0, std::min(std::max(0, footer - 8), 84) - 12))
                           .toFloat());
}

void VeskEditor::paint(juce::Graphics& g)
{
    // Only the background is painted here; text and overlays come in paintOverChildren, above the
    // loop field that covers the window.
    g.fillAll(palette().background);
}

void VeskEditor::paintOverChildren(juce::Graphics& g)
{
    if (scale.controlsHidden)
        return;
    const ThemePalette& colours = palette();
    const auto local = getLocalBounds();

    // CPU meter.
    const int percent =
        cpuMeter.hasStarted()
            ? cpuMeter.shownPercent()
            : std::clamp(static_cast<int>(std::lround(processor.cpuLoadPercent())), 0, 100);
    // Before the meter's first update the raw load is shown, rounded and clamped to 0..100.
    g.setColour(colours.muted);
    g.setFont(editorFont(18.0f));
    g.drawText(juce::String(std::max(0, percent)) + "%",
               juce::Rectangle<int>(local.getX() + 10, local.getY() + 6, local.getWidth() - 20,
                                    std::min(28, std::max(0, local.getHeight() - 12))),
               juce::Justification::centredRight, false);

    // Footer.
    const FooterColumns columns = footerColumns(local);
    g.setFont(editorFont(20.0f));
    // The page title is left-aligned in the bottom 24 pixels of the left column.
    g.drawText(footerPageTitle(selectedLoopNumber()),
               columns.left.withTop(columns.left.getBottom() - 24),
               juce::Justification::centredLeft, false);
    if (selectedLoop)
    {
        if (const auto data = processor.readFooterWaveform(*selectedLoop))
        {
            FooterWaveformView view;
            view.data = &*data;
            // The heads are read into headScratch, a member reused on every paint.
            processor.getEngine().getHeads(*selectedLoop, headScratch);
            view.heads = headScratch;
            const FooterWaveformGeometry drawn =
                paintFooterWaveform(g, columns.middle, view, colours);
            // Diagnostic logging happens at most once every 0.5 s of the editor clock.
            if (footerWaveformDebugEnabled() && drawn.columns > 0 && now() >= nextFooterLogSeconds)
            {
                nextFooterLogSeconds = now() + 0.5;
                logFooterWaveform(*data, drawn);
            }
        }
    }
    g.setColour(colours.muted);
    g.setFont(editorFont(20.0f));
    paintFooterReadout(g, columns.right, readoutText);

    // Overlays.
    const auto fontAt = [this](float size)
    { return typeface != nullptr ? juce::Font(typeface).withHeight(size) : juce::Font(size); };
    // Overlay order: grid, help, hold ring, then the toast on top of all.
    grid->paint(g, colours, fontAt, fontSize(20.0f));
    help.paint(g, helpGeometry(), colours, fontAt, icons[EditorIcon::x], fontSize(16.0f));
    holdRing.paint(g, colours, editorFont(20.0f));
    toast.paint(g, getWidth(), colours, editorFont(14.0f));
}

// Loop field --------------------------------------------------------------------

void VeskEditor::connectLoopField()
{
    // Mirror of selectLoop's guard: a change from the field sets the flag before selecting, so
    // selectLoop does not push the selection back into the field.
    loopField.onSelectionChanged = [this](std::optional<VoiceHandle> loop)
    {
        if (syncingFieldSelection)
            return;
        const juce::ScopedValueSetter<bool> guard(syncingFieldSelection, true);
        selectLoop(loop);
    };
    // The field covers the window under the header: presses and moves over
    // the help or the parameter grid reach them through these two.
    loopField.mouseDownFilter = [this](const juce::MouseEvent& event)
    { return overlayTakesMouseDown(event.getEventRelativeTo(this).position); };
    loopField.onMouseMovedOrExited = [this](const juce::MouseEvent& event)
    {
        // Converted to editor coordinates, because the help geometry is laid out in the editor's
        // space.
        const auto position = event.getEventRelativeTo(this).position;
        const bool overClose = isHelpVisible() && helpGeometry().closeBox.contains(position);
        loopField.setMouseCursor(overClose ? juce::MouseCursor::PointingHandCursor
                                           : juce::MouseCursor::NormalCursor);
    };
    loopField.onPanVolumeChanged = [this](double pan, double volumeDb)
    { panVolumeDrag.update(selectedLoop, pan, volumeDb, now()); };
    loopField.isPlacementHeld = [this](VoiceHandle loop) { return panVolumeDrag.isGestureOpen(loop); };
    loopField.onOutsideDragMoved = [this](float v) { outsideDragMoved(v); };
    loopField.onOutsideDragEnded = [this] { outsideDragEnded(); };
}

} // namespace vesk
