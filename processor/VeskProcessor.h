// VeskProcessor: the host-facing audio processor, one per plug-in instance.
// It owns the loop engine, the loop list with the loops' audio, and every
// piece of cross-thread state the editor, grid and live-coding runtime read
// or write.
//
// Threads: the host's audio thread runs processBlock; the message thread runs
// loop operations, state calls and the editor; other threads only queue
// changes (control pipeline) or read published records.
#pragma once

#include "ArchiveLoop.h"
#include "ControlStatePipeline.h"
#include "EngineReadouts.h"
#include "EngineThreadParking.h"
#include "FooterWaveform.h"
#include "GridPicture.h"
#include "GridSurface.h"
#include "HostParameterTable.h"
#include "LoopEngine.h"
#include "LoopList.h"
#include "MonomeRuntime.h"
#include "ParameterLfo.h"
#include "RecordControl.h"
#include "StateChunkCodec.h"
#include "SpinLock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk
{

/// The values last handed to the engine for one loop.
struct AppliedLoopSettings
{
    LoopSettings settings;           ///< scalar fields (LFO slots unused)
    double panRampSeconds = 0.05;
    double volumeRampSeconds = 0.05;
    /// A post-roll a script set (the runtime's `fade`); none: the post-roll
    /// follows the loop's Fade Time.
    std::optional<double> postRollSeconds;
};

/// Result of the loop-creating operations.
struct LoopOperationResult
{
    VoiceHandle voice = invalidVoiceHandle;
    bool ok = false;
    std::string reason; ///< the fixed reason text on failure
};

/// One loop of a preset: an allocation plus its scalar settings.
struct PresetLoop
{
    double allocationSeconds = 80.0;
    LoopSettings settings;
};

class VeskProcessor final : public juce::AudioProcessor
{
public:
    static constexpr const char* pluginName = "VESK";
    /// The engine's first rate, until the host prepares the processor at its
    /// own (the engine then follows it); voices and the longest engine block
    /// are fixed. One engine frame is one host sample.
    static constexpr double engineSampleRate = 48000.0;
    static constexpr std::uint32_t engineVoices = 16;
    static constexpr int engineBlockFrames = 1024;
    /// Dry in the stand-alone app until a session says otherwise: the
    /// bottom of its range, so the input is heard only through the loops.
    static constexpr double standaloneDryDb = -60.0;

    /// Message thread. Builds buses and parameters, configures the engine,
    /// creates loop 1, publishes. The first-run bootstrap waits for the first
    /// prepareToPlay or createEditor, so a host's plug-in scan leaves it be.
    VeskProcessor();
    ~VeskProcessor() override;

    // juce::AudioProcessor ----------------------------------------------------

    const juce::String getName() const override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /// Audio thread. See the .cpp for the order of the steps.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    /// A looper sounds for ever without input (loops, reverb): an infinite
    /// tail, so hosts never put a silent instance to sleep. Any thread.
    double getTailLengthSeconds() const override { return std::numeric_limits<double>::infinity(); }

    /// True once the plug-in glue has registered the editor factory (a bare
    /// processor in tests and tools has no window). Any thread.
    bool hasEditor() const override;
    /// Starts the live-coding runtime (inside a real host wrapper), then
    /// builds the window through the registered editor factory (none
    /// registered: no window). Message thread.
    juce::AudioProcessorEditor* createEditor() override;

    /// Makes the processor's window: the plug-in glue registers the editor
    /// library's factory before the first processor exists, so the processor
    /// library does not link the editor that depends on it.
    using EditorFactory = juce::AudioProcessorEditor* (*)(VeskProcessor&);
    /// Any thread; replaces the factory every later createEditor uses.
    static void setEditorFactory(EditorFactory factory) noexcept;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Engine and loops ------------------------------------------------------

    bool isEngineReady() const noexcept { return engineReady; }
    /// Whether `rate` (Hz) differs from the rate the engine runs at, so that
    /// preparing at it converts the loops. Message thread.
    bool isNewEngineRate(double rate) const noexcept;
    /// Runs the engine at `rate` from now on: every loop's audio is converted
    /// to it once (on this thread and one helper), then the loops carry on
    /// under the same handles with their windows and recorded ranges (same
    /// length in seconds), settings, routes and transport; a take in progress
    /// ends, record arms and the chain are cancelled. All or nothing: false
    /// with `why` (and the loops untouched, still at the old rate) when the
    /// memory for the converted audio is not there. prepareToPlay calls it;
    /// message thread (never the audio thread), suspends audio.
    bool changeEngineRate(double rate, std::string& why);
    double getConfiguredSampleRate() const noexcept { return configuredSampleRate; }
    /// The engine. Read-outs from any thread; voice operations per the
    /// engine's own thread rules.
    LoopEngine& getEngine() noexcept { return engine; }
    const LoopEngine& getEngine() const noexcept { return engine; }
    /// The loop list. Message thread (or the audio thread, which only reads).
    const LoopList& getLoops() const noexcept { return loops; }
    /// The published voice handles in list order. Any thread.
    std::shared_ptr<const VoiceList> getVoiceList() const { return loops.publishedVoiceList(); }

    // Loop operations (message thread; each suspends audio as it needs) ------

    /// How a new loop's silent buffer gets its memory: all of it now (a loop
    /// the musician may record into at once), or as it is written, with the
    /// rest committed in the background shortly after (the loop an instance
    /// starts with: a project of many instances opens without zeroing
    /// gigabytes first).
    enum class LoopMemory
    {
        committedNow,
        committedInBackground,
    };
    /// Creates a loop of `requiredFrames` under the lowest free (or the
    /// requested) number. The caller must have suspended processing.
    LoopOperationResult addLoop(std::uint64_t requiredFrames, std::optional<double> windowLengthSeconds,
                                std::optional<double> windowStartSeconds, std::optional<int> loopNumber,
                                LoopMemory memory = LoopMemory::committedNow);
    /// The user's "new loop": 80 s of buffer, a 60 s window at 10 s.
    LoopOperationResult addEmptyLoop();
    bool deleteLoop(VoiceHandle voice);
    LoopOperationResult duplicateLoop(VoiceHandle source);
    /// Imports an audio file into `target` (10 s of padding on both sides).
    LoopOperationResult importAudioFile(const juce::File& file, VoiceHandle target,
                                        const LoopSettings* settings = nullptr);
    /// The same from an opened reader (first-run sample).
    LoopOperationResult importAudioReader(juce::AudioFormatReader& reader, VoiceHandle target,
                                          const LoopSettings* settings = nullptr);
    /// Replaces every loop by the preset's; `report` gets "ok" or the lines.
    bool replaceLoopsFromPreset(const std::vector<PresetLoop>& preset, std::string* report = nullptr);
    /// Replaces every loop by the archive's loops, which arrive checked and
    /// decoded (their buffers are moved into the new loops). Loops are filed
    /// in the given order under their archived number when it is free, else
    /// the lowest free one; their dump, settings and transport are restored.
    /// One outcome per given loop, in the same order. What can be checked
    /// beforehand is (at most 16 loops, a session that still fits the
    /// state chunk): when `loops` is not empty and none passes, nothing
    /// changes. Message thread; suspends audio for the swap only and frees
    /// the old loops' buffers after it.
    std::vector<ArchiveLoopOutcome> replaceLoopsFromArchive(std::vector<ArchiveLoop>& loops);
    /// Hands `settings` to the engine. Window mode: 0 none, 1 start, 2
    /// length, 3 both. `windowStatus` (when given) receives the window
    /// call's answer (ok when there was none); `debugText` the steps'
    /// statuses as text (allocates: never on the audio thread). Audio
    /// thread, or message thread while suspended.
    bool applyLoopSettings(VoiceHandle voice, const LoopSettings& settings, int windowMode, bool applyAll,
                           std::string* debugText = nullptr, EngineStatus* windowStatus = nullptr);
    /// Recomputes every loop-to-loop route. Same threads as applyLoopSettings.
    void rebuildInputRoutes();
    /// The values last applied, with the engine's current window. Any thread.
    std::optional<LoopSettings> currentSettings(VoiceHandle voice) const;
    /// The pan and volume ramp times last applied (runtime host API sets them).
    std::optional<AppliedLoopSettings> appliedSettings(VoiceHandle voice) const;
    void setRampTimes(VoiceHandle voice, double panSeconds, double volumeSeconds);
    /// The post-roll after a recording of `voice` stops, kept beside its
    /// settings (the runtime's `fade`): every later apply of the settings
    /// keeps it instead of the Fade Time. Message thread.
    void setPostRoll(VoiceHandle voice, double seconds);

    // Record controls (message thread or audio thread) -----------------------

    bool toggleLoopRecord(VoiceHandle voice);
    bool startLoopRecordNow(VoiceHandle voice);
    bool startRecordChain(VoiceHandle voice);
    bool beginPlayRecord(VoiceHandle voice);
    bool stopLoopRecord(VoiceHandle voice);
    void cancelRecordArms(RecordArmKind kind);
    void setRecordChainEnabled(bool on);
    void setRecordThreshold(double db);
    /// Whether a record start is pending for the loop (editor, grid).
    bool isArmed(VoiceHandle voice) const;
    /// The record chain's state (tests, editor).
    RecordChainState getRecordChain() const { return recordControl.chain(); }

    // Control state (any thread) ---------------------------------------------

    ControlStatePipeline& control() noexcept { return pipeline; }
    /// Apply pending changes and publish now. Message thread, suspended.
    void applyAndPublish();
    /// The remembered global values (`globals`). Audio thread or suspended.
    /// The remembered global settings (a copy). Any thread.
    GlobalSettings getGlobals() const;

    // Footer waveform ------------------------------------------------------

    void setFooterVoice(VoiceHandle voice) noexcept { footerVoice.store(voice); }
    std::optional<FooterWaveformData> readFooterWaveform(VoiceHandle voice) const { return footer.read(voice); }

    // Host parameters (message thread unless noted) -------------------------

    /// Current plain value of host parameter 0..42; 0 for other indices. Any thread.
    float getHostParameterValue(int hostIndex) const noexcept;
    void beginHostParameterGesture(int hostIndex);
    void endHostParameterGesture(int hostIndex);
    /// Clamps to the range and sets with host notification; ignored above 42.
    void setHostParameterValue(int hostIndex, float value);
    void beginPanVolumeGesture();
    void endPanVolumeGesture();
    void setPanVolume(float pan, float volumeDb);

    // LFOs ------------------------------------------------------------------

    /// Queue of the grid's LFO requests (audio thread pushes during dispatch).
    GridLfoQueue& gridLfoRequests() noexcept { return gridLfoQueue; }
    /// Editor toggle of a loop's LFO slot; queues the changed settings.
    /// Message thread.
    void toggleLoopLfo(VoiceHandle voice, int paramIndex, bool on, double value, double lo, double hi, double step);

    // Live-coding runtime (message thread) -----------------------------------

    /// The runtime button: creates and starts the launcher when the processor
    /// runs inside a host wrapper (never for a bare processor in tests or
    /// tools); starting a running runtime does nothing.
    void startLiveCodingRuntime();
    void stopLiveCodingRuntime();
    /// "http://127.0.0.1:PORT/" while the runtime runs, else "".
    std::string liveCodingUrl() const;

    // Grid (message thread) --------------------------------------------------

    /// Creates the grid runtime if it is missing and starts it (nothing when
    /// it runs; refused while another instance owns the grid). Called by the
    /// constructor, prepareToPlay and createEditor. Message thread.
    void startGridRuntime();
    /// The grid status for the editor's grid button: empty text when no
    /// runtime exists. Any thread (takes the runtime's status lock briefly).
    MonomeStatusSummary monomeStatusSummary() const;

    /// The audio callback's load in percent of the blocks' real time (0 when
    /// no block ran). Any thread; never blocks.
    double cpuLoadPercent() const { return loadMeasurer.getLoadAsPercentage(); }

    /// The startup-preset flag: set when the processor is created, cleared
    /// by a host state restore. Reading it clears it, so only the first
    /// editor of a fresh instance applies the last preset. Message thread.
    bool takeStartupPresetFlag() noexcept { return std::exchange(startupPresetPending, false); }

    /// The grid surface: tile modes, patterns and held notes, for read-outs
    /// (editor, tests). Any thread through its own contract.
    const GridSurface& gridSurface() const noexcept { return grid; }

    /// The grid pattern store as the state chunk and session archives carry
    /// it: single-line JSON of "gridPatternsByTile". Message thread.
    std::string gridPatternText() const;
    /// Replaces the whole pattern store from that JSON (empty text: no
    /// patterns); every pattern comes back stopped. Text that is not JSON
    /// leaves the store untouched and returns false with `error` set.
    /// Message thread.
    bool setGridPatternText(const std::string& json, std::string* error = nullptr);

    // Time ------------------------------------------------------------------

    /// Seconds of the one clock that LFOs and publication use. Any thread.
    double now() const;
    /// Replaces the clock (tests drive time). Call before audio runs; the
    /// grid runtime pauses meanwhile. Message thread.
    void setClock(std::function<double()> clock);

private:
    static BusesProperties makeBuses();
    void addHostParameters();
    void setUpEngine(double sampleRate, int blockSize);
    void runFirstRunBootstrap(VoiceHandle loop1);
    /// Runs the first-run bootstrap once, on loop 1 as the constructor made
    /// it; nothing after a state restore replaced the loops. Message thread.
    void runPendingFirstRunBootstrap();
    double hostOrDefaultRate() const noexcept;

    // Audio callback pieces.
    bool processSegment(int start, int end);
    void followHostTransport();
    void dispatchMidi(const juce::MidiMessage& message);
    int findThresholdStart(const juce::AudioBuffer<float>& buffer, int frames) const;
    /// The record chain switch and threshold in effect: the remembered value
    /// unless a published or pending control state sets it. Any thread.
    bool recordChainEnabledNow() const;
    double recordThresholdDbNow() const;
    void fireThresholdArms();
    void advanceRecordChain();
    void updateFooterWaveform();
    void reportOverrun(double startSeconds, int frames, double rate);

    // Control steps.
    bool runControlSteps(int frames, double rate, double nowSeconds);

    // First takes stopped from another thread: trimmed by the block in
    // which the stop takes effect (VeskProcessorRecord.cpp).
    struct FirstPassStop
    {
        std::atomic<VoiceHandle> voice{invalidVoiceHandle};
        std::atomic<std::uint64_t> wraps{0}; ///< the wrap count when the pass began
    };
    std::array<FirstPassStop, LoopList::maxLoops> firstPassStops{};
    std::atomic<bool> firstPassStopsPending{false};
    void stopAndTrimFirstPass(VoiceHandle voice, std::uint64_t firstPassWraps);
    void applyFirstPassStops();

    // Edits while no audio runs (VeskProcessorStoppedAudio.cpp).
    static constexpr double stoppedAudioSeconds = 0.05;
    bool audioHasStopped() const noexcept;
    void applyWhileAudioStopped();
    static void onEngineCommandQueued(void* self) noexcept;
    bool syncHostParameters();
    bool applyGridLfoRequests(double nowSeconds);
    bool runLfoStep(int frames, double rate, double nowSeconds);
    void applyGlobalSettingsToEngine(const GlobalSettings& update);
    /// The pipeline's apply step, then the first loop of `loopList` becomes
    /// active when none is (or the active one is gone). Audio thread, or
    /// suspended. Returns whether anything changed.
    bool applyPendingControl(std::span<const VoiceHandle> loopList);
    /// The host parameters' current values become the sync baseline. Audio
    /// thread, or suspended.
    void takeHostBaseline();

    // Loop operation pieces.
    /// The number a new loop gets: the wanted one if free, else the lowest
    /// free; none with the reason text otherwise.
    std::optional<int> resolveLoopNumber(std::optional<int> wanted, std::string& reason) const;
    /// Whether the session, with a loop of `addedFrames` (instead of loop
    /// `replaced`), still fits the state chunk's 2 GiB.
    bool sessionFitsChunk(std::uint64_t addedFrames, VoiceHandle replaced) const;
    /// Whether `loopCount` loops of `totalFrames` frames in all fit the
    /// state chunk's 2 GiB. Any thread; pure.
    static bool framesFitChunk(std::uint64_t totalFrames, std::size_t loopCount) noexcept;
    /// How a new loop entry's buffers start: zeroed, or unwritten for a
    /// caller that overwrites every sample at once (a restore).
    enum class LoopBufferFill
    {
        zeroed,
        overwrittenByCaller,
        /// zeroed without writing where the system can: the caller writes
        /// the frames that sound, the rest is committed in the background
        zeroedCommittedLater,
    };
    /// Two buffers of `frames`, filled as `fill` says; null with the reason
    /// on failure. Allocates; never throws.
    static std::unique_ptr<LoopEntry> allocateLoopEntry(std::uint64_t frames, std::string& reason,
                                                        LoopBufferFill fill = LoopBufferFill::zeroed);
    /// Creates the engine voice over the entry's buffers (window as addLoop
    /// computes it). Structural: suspended.
    EngineResult<VoiceHandle> createEngineVoice(LoopEntry& entry, std::optional<double> windowLengthSeconds,
                                                std::optional<double> windowStartSeconds);
    /// Files a loop whose voice exists: initial settings, list, routes.
    void registerLoop(std::unique_ptr<LoopEntry> entry, VoiceHandle voice, int number);
    /// addLoop over buffers allocated beforehand (`number` already free).
    LoopOperationResult addLoopOver(std::unique_ptr<LoopEntry> entry, std::optional<double> windowLengthSeconds,
                                    std::optional<double> windowStartSeconds, int number);
    void storeApplied(VoiceHandle voice, const AppliedLoopSettings& applied);
    void forgetLoop(VoiceHandle voice);
    /// Destroys a listed loop's voice, then drops its records and its list
    /// entry and republishes the list; false (nothing changed) when the
    /// engine refuses. Suspended.
    bool destroyAndUnlistLoop(VoiceHandle voice);
    void afterLoopListChange();
    /// Destroys every loop's voice and empties the list. Suspended. Returns
    /// the removed entries, so the caller can free their buffers after audio
    /// has resumed.
    std::vector<std::unique_ptr<LoopEntry>> removeAllLoopsSuspended();
    /// Hands the entries' buffers to the background thread that frees them
    /// (a replaced session can be a gigabyte: unmapping it is not the host's
    /// wait). Message thread, after audio has resumed.
    static void releaseInBackground(std::vector<std::unique_ptr<LoopEntry>>& entries) noexcept;
    /// The groups of a settings patch that the engine took.
    struct PatchGroups
    {
        bool pan = false, volume = false, writeGain = false, keepGain = false, noteEnvelope = false,
             tapeStopMode = false;
    };
    /// After a refused patch: each group alone, to learn which the engine takes.
    PatchGroups applyPatchGroupByGroup(VoiceHandle voice, const VoiceSettingsPatch& patch);
    void applyInputRoutesOf(VoiceHandle voice, const LoopSettings& settings);
    /// The settings a loop's input routes follow: its target, else current.
    std::optional<LoopSettings> routeSettingsOf(VoiceHandle voice) const;
    /// Sets the routes into and out of one (new) loop only.
    void connectInputRoutesOf(VoiceHandle voice);
    bool applyWindowAlone(VoiceHandle voice, double startSeconds, double lengthSeconds);
    /// `fileBytes`: the file's size when the reader reads a file.
    LoopOperationResult importDecoded(juce::AudioFormatReader& reader, VoiceHandle target, const LoopSettings* settings,
                                      std::optional<std::int64_t> fileBytes);
    /// Decodes `length` frames into the entry's buffers from frame `pad` on.
    static bool decodeInto(juce::AudioFormatReader& reader, std::int64_t length, std::uint64_t pad, LoopEntry& entry);
    /// Puts `fresh`'s buffers under loop `old` (same number, new voice),
    /// keeping the old loop on every failure. Suspended.
    LoopOperationResult replaceLoopBuffers(VoiceHandle old, std::unique_ptr<LoopEntry>& fresh,
                                           double windowLengthSeconds);
    /// Re-creates the voice of listed loop `old` (destroyed in the engine)
    /// over its own buffers with its window, region, settings and transport.
    bool bringBackLoop(VoiceHandle old, LoopWindowSeconds window, const VoiceStatus& status,
                       const std::optional<AppliedLoopSettings>& applied);
    /// Replaces every loop by the chunk's, all or nothing: false with `why`
    /// and the session untouched when the new loops cannot be allocated.
    /// Reads the samples straight out of the chunk the view points into.
    bool restoreState(const StateChunkView& chunk, std::string& why);
    /// Makes the published record hold every pending change before a save.
    /// While audio runs on another thread the next block does it (the caller
    /// waits at most 250 ms for it); otherwise audio is suspended and this
    /// thread applies. Message thread.
    void publishForSave();
    /// Sets the host parameters to a restored session's values and takes them
    /// as the sync baseline. Message thread, suspended.
    void restoreHostParameterValues(const std::array<std::optional<float>, hostParameterCount>& values);
    bool encodeState(juce::MemoryBlock& destination);

    /// RAII suspension of audio processing around structural changes; also
    /// lets this thread drive the engine directly while audio cannot run.
    class ScopedSuspend;

    LoopEngine engine;
    /// Holds the engine's audio-thread role between a ScopedSuspend and the
    /// next block. Declared after the engine: it stops first.
    EngineThreadParking engineParking;
    int directScopes = 0;         ///< open ScopedSuspend scopes (message thread)
    /// Held by the outermost ScopedSuspend and by the grid's frame while it
    /// reads loop read-outs: loops are never created, destroyed or reloaded
    /// under the LED picture's reads. Never taken on the audio thread.
    std::mutex structureMutex;
    bool claimedForScope = false; ///< the outermost scope claimed the engine
    bool engineReady = false;
    double configuredSampleRate = 0.0;
    std::atomic<double> hostSampleRate{0.0};
    LoopList loops;

    mutable SpinLock appliedLock; ///< guards loopSettingsByVoice (copies only)
    mutable SpinLock globalsLock; ///< guards globals (copies only)
    std::map<VoiceHandle, AppliedLoopSettings> loopSettingsByVoice;
    GlobalSettings globals = GlobalSettings::initialValues();

    ControlStatePipeline pipeline;
    RecordControl recordControl;
    GridLfoQueue gridLfoQueue;
    std::vector<GridLfoUpdate> gridLfoScratch;

    struct DawSyncState
    {
        bool known = false;
        bool lastPlaying = false;
    } dawSync;

    std::vector<double> inputLeft, inputRight, outputLeft, outputRight;
    std::array<EngineEvent, 64> eventScratch{};

    FooterWaveformExchange footer;
    std::atomic<VoiceHandle> footerVoice{invalidVoiceHandle};
    FooterWaveformData footerScratch;
    int blockCounter = 0;

    // Saves while audio runs: the thread of the last block and when it ran
    // (steady-clock ticks), and the publish requests made and served.
    std::atomic<std::thread::id> audioThreadId{};
    std::atomic<std::int64_t> lastBlockTicks{0};
    /// Wall time one block of the last size lasts (steady-clock ticks).
    std::atomic<std::int64_t> lastBlockSpanTicks{0};
    /// The message thread is applying queued work itself (no re-entry).
    bool applyingWhileStopped = false;
    std::atomic<std::uint64_t> saveRequests{0};
    std::atomic<std::uint64_t> saveRequestsServed{0};

    juce::AudioProcessLoadMeasurer loadMeasurer;
    double nextOverrunLogTime = 0.0;
    int controlProfile = 0;

    std::array<juce::AudioParameterFloat*, hostParameterCount> hostParameters{};
    std::array<float, hostParameterCount> lastSeenHostValues{};

    std::function<double()> clock;
    std::unique_ptr<class RuntimeLauncher> runtimeLauncher;

    /// The grid's key and frame callbacks. Device thread.
    void onGridKey(unsigned x, unsigned y, bool pressed);
    void onGridFrame(int cols, int rows, std::vector<float>& brightness);
    void stopGridRuntime();
    /// The grid's part of the audio block: the connection step, dispatch of
    /// queued keys, pattern playback. Audio thread; never allocates.
    void runGridStep(int frames, double rate);
    /// The loops of tiles 0.. in list order, without allocating. Audio
    /// thread, or suspended.
    std::span<const VoiceHandle> gridTileLoops() noexcept;

    /// What grid gestures do to loops (engine, record toggle, applied
    /// settings, LFO queue); defined in GridLoopActions.h.
    class GridLoopActions;
    GridSurface grid;
    std::unique_ptr<GridLoopActions> gridActions;
    std::array<VoiceHandle, LoopList::maxLoops> gridTileScratch{};
    // Device thread only: the frame's scratch.
    EngineLoopReader gridReader{engine};
    std::vector<GridTileFlags> gridFrameTiles;
    std::vector<HeadInfo> gridFrameHeads;
    std::unique_ptr<MonomeRuntime> monomeRuntime;
    /// Set by the constructor, consumed by the editor's startup preset;
    /// cleared by a host state restore.
    bool startupPresetPending = true;
    /// Loop 1 as the engine set-up created it, until the first-run bootstrap
    /// has run on it (or a restore made it moot). Message thread.
    std::optional<VoiceHandle> firstRunLoop;

    /// {voice, number} of the loop list without allocating (audio thread).
    std::span<const LoopRef> loopRefs() noexcept;
    std::array<LoopRef, LoopList::maxLoops> refScratch{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeskProcessor)
};

} // namespace vesk
