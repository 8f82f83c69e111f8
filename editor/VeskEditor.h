// VeskEditor: the plug-in's window. It scales itself to the monitor it opens
// on, lays out the header (theme, runtime and grid buttons, the tape
// transport, the CPU meter), leaves the rest to the loop field, paints the
// footer (page title, waveform overview, read-out), and runs the one 60 Hz
// timer that drives every animation (hold ring, status toast) and every poll
// of engine state. Everything here runs on the message thread; the editor
// reads the engine through read-outs and sends requests through the
// processor, and owns nothing that outlives it.
#pragma once

#include "AudioDropImport.h"
#include "CpuMeter.h"
#include "EditorIcons.h"
#include "FooterView.h"
#include "FullBoundsShapeButton.h"
#include "HelpOverlay.h"
#include "HoldRing.h"
#include "LoopManager.h"
#include "MonomeRuntime.h"
#include "PanVolumeDrag.h"
#include "ParameterGrid.h"
#include "ParameterStrip.h"
#include "SessionArchive.h"
#include "SessionArchiveDialog.h"
#include "StatusToast.h"
#include "TapeTransport.h"
#include "ThemePalette.h"
#include "UiScale.h"
#include "VeskProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk
{

/// What the editor takes from its surroundings; tests replace each part.
struct VeskEditorOptions
{
    /// Seconds of the clock every timing rule uses; default the framework's
    /// high-resolution millisecond counter / 1000.
    std::function<double()> clock;
    /// The main display as the scale algorithm sees it; default the desktop's.
    std::optional<UiDisplayInfo> display;
    /// The scale variables; default the process environment.
    std::optional<UiScaleEnvironment> environment;
    /// Opens an address in the system's browser; default the framework's
    /// URL launcher (xdg-open on Linux).
    std::function<bool(const juce::String&)> openUrl;
    /// The grid status for the grid button; default the processor's.
    std::function<MonomeStatusSummary()> gridStatus;
    /// Runs the session archive's file dialogs; default the native chooser.
    SessionArchiveChooser chooseArchive;
    /// Local time for the saved archive's suggested name; default now.
    std::function<juce::Time()> localTime;
    /// Starts the 60 Hz timer and the startup step (tests tick by hand).
    bool startTimers = true;
    /// Whether a key (JUCE key code) is down now; default the framework's
    /// real-time key state. The holds and the parameter grid read it.
    std::function<bool(int)> isKeyDown;
    /// The modifier keys now; default the framework's real-time state.
    std::function<juce::ModifierKeys()> modifiers;
    /// Whether the window has keyboard focus; default the component's.
    std::function<bool()> windowHasFocus;
};

class VeskEditor final : public juce::AudioProcessorEditor,
                         public juce::FileDragAndDropTarget,
                         public juce::TextDragAndDropTarget,
                         private juce::Timer
{
public:
    static constexpr int headerHeight = 42;
    static constexpr int timerHz = 60;
    static constexpr double startupDelaySeconds = 0.5;

    /// Message thread. Builds the header, scales and sizes the window, loads
    /// the typeface and icons, applies the saved theme (without saving),
    /// selects the processor's active loop (or the first loop) and starts the
    /// timer and the startup step.
    explicit VeskEditor(VeskProcessor& processor, VeskEditorOptions options = {});
    ~VeskEditor() override;

    // juce::Component ---------------------------------------------------------
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;

    // Audio drops (file managers, hosts' browsers) --------------------------
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag(const juce::String& text) override;
    void textDropped(const juce::String& text, int x, int y) override;

    /// One timer tick (the 60 Hz timer calls it; tests call it directly).
    void tick();
    /// The startup step (500 ms after construction).
    void runStartupStep();

    // Themes ------------------------------------------------------------------
    int getThemeIndex() const noexcept { return themeIndex; }
    const ThemePalette& palette() const noexcept { return themePalette(themeIndex); }
    /// Stores the theme, refreshes icons and colours, repaints when it
    /// changed, and with `save` writes it to the editor settings file.
    void applyTheme(int index, bool save);
    /// dark -> smile -> light -> dark, always saved (theme button, "T").
    void cycleTheme();

    // Selection ---------------------------------------------------------------
    /// Makes `loop` (none: the global page) the selected loop: the processor's
    /// active loop (the host parameters follow it) and the footer's loop.
    void selectLoop(std::optional<VoiceHandle> loop);
    std::optional<VoiceHandle> getSelectedLoop() const noexcept { return selectedLoop; }

    // Overlays for the other editor parts -----------------------------------
    /// Starts a hold; `keysDown` tells at each check whether one of the
    /// hold's keys is still down; `onComplete` runs when the ring is full.
    void startHold(const juce::String& verb, const juce::String& noun,
                   const juce::String& keyCaption, double durationSeconds,
                   std::function<bool()> keysDown, std::function<void()> onComplete);
    void showHoldResult(const juce::String& verb, const juce::String& noun, bool failed,
                        double durationSeconds, bool burst);
    /// Shows a toast for `lifetimeSeconds` (at least 0.2); with `burst` also
    /// the ring's "loading" / "audio" result (failed for errors).
    void showStatusMessage(const juce::String& text, int kind, double lifetimeSeconds, bool burst);
    // Session archives ("O" and "I" holds) -----------------------------------
    /// Opens the save (else load) dialog; a chosen file is saved or loaded.
    void openSessionArchiveDialog(bool save);
    /// Saves the session to `file` and shows "saving" / "session". The loops
    /// are written out here; the zip is made on a background thread while
    /// the window keeps drawing, with its progress in a toast.
    void saveSessionArchiveTo(const juce::File& file);
    /// Loads `file` in place of the running loops and shows "loading" /
    /// "session" (failed for a refused archive or any loop error). The
    /// archive is read on a background thread; the loops are replaced here
    /// when it is done.
    void loadSessionArchiveFrom(const juce::File& file);
    /// Whether a session archive is being written or read.
    bool isSessionArchiveBusy() const noexcept { return archiveJob != nullptr; }

    /// The footer's right column (the selected parameter's read-out).
    void setReadoutText(const juce::String& text);

    void refreshTapeButtons();
    void repaintHeaderStrip();
    /// A nominal font size times the text scale, never below 10.
    float fontSize(float nominal) const noexcept;
    /// The editor's typeface at `fontSize(nominal)`.
    juce::Font editorFont(float nominal) const;

    // Read-outs for tests and the other editor parts --------------------------
    const UiScale& getUiScale() const noexcept { return scale; }
    bool areControlsHidden() const noexcept { return scale.controlsHidden; }
    const HoldRing& getHoldRing() const noexcept { return holdRing; }
    const StatusToast& getStatusToast() const noexcept { return toast; }
    const CpuMeter& getCpuMeter() const noexcept { return cpuMeter; }
    TapeLights getTapeLights() const noexcept { return tapeLights; }
    const TapeTransport& getTapeTransport() const noexcept { return tape; }
    bool hasEditorTypeface() const noexcept { return typeface != nullptr; }
    bool isHelpVisible() const noexcept;
    /// Closes the help overlay and remembers not to open it on startup.
    void closeHelp();
    /// Fades the help overlay in ("H"); the startup setting stays as it is.
    void showHelp();
    float getHelpAlpha() const noexcept { return help.getAlpha(); }
    const HelpOverlay& getHelpOverlay() const noexcept { return help; }

    // Parameter strip, grid and keys -------------------------------------------
    ParameterStrip& getParameterStrip() noexcept { return *strip; }
    const ParameterGrid& getParameterGrid() const noexcept { return *grid; }
    bool isParameterGridVisible() const noexcept { return grid != nullptr && grid->isShown(); }
    /// The loop field's vertical drag on empty space (v: 0 top .. 1 bottom)
    /// and its end, for the selected parameter.
    void outsideDragMoved(float v);
    void outsideDragEnded();
    /// Moves `loop`'s circle to where pan and volume put it (a key step or
    /// outside drag of Pan or Volume). Message thread.
    void placeLoopCircle(VoiceHandle loop, double pan, double volumeDb);
    /// Whether a pan/volume drag of `loop`'s circle is still open (its host
    /// gesture has not ended). Message thread.
    bool isPanVolumeGestureOpen(VoiceHandle loop) const;
    /// The loop field's mouse-down filter: true (consumed) while the
    /// parameter grid shows, or while the help is visible (a press on its
    /// close box or outside its panel closes it).
    bool overlayTakesMouseDown(juce::Point<float> position);
    /// Runs the running hold's key check now (a key went down or up).
    void checkHoldNow();
    /// Shows the parameter grid exactly while Ctrl is down (controls shown,
    /// help hidden, window focused); updates its hover while shown.
    void updateParameterGrid();
    /// Takes the keyboard focus back from the wrapper's controls while the
    /// window has the focus (each tick). Message thread.
    void keepKeyboardFocus();

    // Loop field ---------------------------------------------------------------
    LoopManager& getLoopField() noexcept { return loopField; }
    const PanVolumeDrag& getPanVolumeDrag() const noexcept { return panVolumeDrag; }
    /// The last outside-drag position (0 top .. 1 bottom), none before the
    /// first drag, and how many outside drags ended (read-outs for tests).
    std::optional<float> getLastOutsideDrag() const noexcept { return lastOutsideDrag; }
    int getOutsideDragEndCount() const noexcept { return outsideDragEnds; }

private:
    void timerCallback() override;
    double now() const;
    void createButtons();
    void refreshHeaderIcons();
    /// Every header button runs this first: a visible help only closes.
    bool helpTakesClick();
    void openRuntimeEditor();
    AudioDropContext makeDropContext();
    void pollGridStatus();
    void logScaleLine(const char* stage);
    std::optional<int> selectedLoopNumber() const;
    void logFooterWaveform(const FooterWaveformData& data,
                           const FooterWaveformGeometry& drawn) const;

    VeskProcessor& processor;
    VeskEditorOptions options;
    juce::Typeface::Ptr typeface;

    FullBoundsShapeButton themeButton{"theme-toggle"};
    FullBoundsShapeButton runtimeButton{"runtime-web"};
    FullBoundsShapeButton playButton{"tape-play"};
    FullBoundsShapeButton stopButton{"tape-stop"};
    FullBoundsShapeButton fastForwardButton{"tape-fast-forward"};
    FullBoundsShapeButton rewindButton{"tape-rewind"};
    FullBoundsShapeButton recordButton{"tape-record"};
    juce::ShapeButton monomeButton{"monome-status", juce::Colours::grey, juce::Colours::grey,
                                   juce::Colours::grey};

    EditorIcons icons;
    UiScale scale;
    int themeIndex = themeSmile;
    juce::TooltipWindow tooltips{this, 500};

    std::optional<VoiceHandle> selectedLoop;
    juce::String readoutText;
    std::vector<HeadInfo> headScratch;
    double nextFooterLogSeconds = 0.0;

    bool showHelpOnStartup = true;
    HelpOverlay help;
    HelpOverlay::Geometry helpGeometry() const;

    AudioDropImport dropImport;
    NativeSessionArchiveChooser nativeArchiveChooser;
    /// A save or load running in the background, shared with its task.
    struct ArchiveJob
    {
        bool save = false;
        std::atomic<float> progress{0.0f};
        std::atomic<bool> done{false};
        SessionArchiveSaveResult saveResult;   ///< save: set by the task
        SessionArchiveContents loadedContents; ///< load: set by the task
    };
    std::shared_ptr<ArchiveJob> archiveJob;
    int shownArchivePercent = -1;
    /// The tick's step for a running archive job: progress, then the end.
    void advanceArchiveJob();
    void finishSessionArchiveLoad(const SessionArchiveLoadResult& result);

    HoldRing holdRing;
    std::function<bool()> holdKeysDown;
    std::function<void()> holdCompleted;
    StatusToast toast;

    double previousTickSeconds = 0.0;
    bool scaleTimerLinePending = false;
    CpuMeter cpuMeter;
    TapeTransport tape;
    TapeLights tapeLights;
    bool tapeLightsKnown = false;

    bool gridConnected = false;
    juce::String gridText;
    bool gridKnown = false;
    bool gridEverConnected = false; ///< a grid was connected while the window was open
    bool gridOwnedElsewhere = false;

    // Loop field ---------------------------------------------------------------
    /// Wires the field's callbacks (constructor).
    void connectLoopField();

    PanVolumeDrag panVolumeDrag;
    LoopManager loopField;
    bool syncingFieldSelection = false;
    std::optional<float> lastOutsideDrag;
    int outsideDragEnds = 0;

    std::unique_ptr<ParameterStrip> strip;
    std::unique_ptr<ParameterGrid> grid;
    /// The last mouse position over the window or any child (the grid's
    /// hover follows it while Ctrl is held).
    struct MouseTracker final : juce::MouseListener
    {
        explicit MouseTracker(juce::Component& owner) : window(owner) {}
        void mouseMove(const juce::MouseEvent& e) override { track(e); }
        void mouseDrag(const juce::MouseEvent& e) override { track(e); }
        void mouseEnter(const juce::MouseEvent& e) override { track(e); }
        void track(const juce::MouseEvent& e) { position = e.getEventRelativeTo(&window).position; }
        juce::Component& window;
        juce::Point<float> position{-1.0f, -1.0f};
    };
    MouseTracker mouseTracker{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeskEditor)
};

} // namespace vesk
