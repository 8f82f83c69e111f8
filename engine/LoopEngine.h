// LoopEngine: the real-time audio core. A fixed set of loop voices addressed
// by VoiceHandle, each recording into and playing from its own stereo buffer,
// fed by the plug-in input and by each other, mixed into a stereo output.
// Everything is double precision; nothing in `process` allocates, locks or
// makes a system call.
//
// Threads. `process` runs on the audio thread. Voice and gain operations may
// be called from any thread: on the thread that last ran `process` (or on any
// thread before the first `process`) they apply at once; from any other
// thread they are validated, queued in the command ring and applied in call
// order at the start of the next `process`, so that no other thread ever
// writes voice state while a block is running. `createLoop`, `destroyLoop`
// and `initialize` are structural: call them only while `process` cannot run
// (the processor suspends audio around them).
#pragma once

#include "BufferTable.h"
#include "CommandQueue.h"
#include "EngineConfig.h"
#include "EngineReadouts.h"
#include "EngineResult.h"
#include "EngineStatus.h"
#include "EventRing.h"
#include "HeadDebugLog.h"
#include "InputMatrix.h"
#include "LinearSmoother.h"
#include "LoopCreateSpec.h"
#include "LoopRebase.h"
#include "PublishedPosition.h"
#include "ReverbBus.h"
#include "TransportAction.h"
#include "Voice.h"
#include "VoiceHandle.h"
#include "VoiceRegistry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vesk
{

class LoopEngine final
{
public:
    /// Highest global gain in dB; higher settings are clamped.
    static constexpr double maxGlobalGainDb = 24.0;

    /// Not initialised: rate 48,000, input 0 dB, dry -infinity, wet 0 dB.
    LoopEngine();
    ~LoopEngine();
    LoopEngine(const LoopEngine&) = delete;
    LoopEngine& operator=(const LoopEngine&) = delete;

    // Engine ----------------------------------------------------------------

    /// Sizes every table for `config` and drops all voices. "invalid_argument"
    /// when a field is zero or the rate is not positive. Structural; allocates.
    EngineStatus initialize(const EngineConfig& config);

    /// Runs the engine at `rate` (Hz, > 0) from now on and keeps every loop
    /// under its handle: each live voice is rebuilt over the buffers and
    /// positions its entry in `loops` gives (the caller has converted the
    /// audio to the new rate), with its rate ratio, stopped, no notes
    /// sounding, wrap count 0 and every other voice setting at its default:
    /// the caller applies the loop's settings and transport again. Loop
    /// routes and the global gains stay; the reverb restarts at the new rate
    /// with its default parameters and no sends. Every live voice must be
    /// named exactly once with consistent positions, else "invalid_argument"
    /// and nothing changes; "invalid_state" before initialize. Structural;
    /// allocates (the reverb's tables).
    EngineStatus changeSampleRate(double rate, std::span<const LoopRebase> loops);

    /// Runs one block (see the class comment for the order of work).
    /// "invalid_state" before initialize; 0 frames: "ok" and nothing touched;
    /// a null pointer: "null_pointer"; more than maxBlockFrames:
    /// "invalid_argument". Runs with flush-to-zero and denormals-are-zero
    /// set and restores the caller's floating-point mode on return. Audio
    /// thread; never allocates, locks or blocks.
    EngineStatus process(const EngineBlock& block) noexcept;

    /// Makes the calling thread the audio thread: from then on its commands
    /// apply at once and every other thread's are queued. `process` calls
    /// it; a caller that changes settings at the start of its audio callback,
    /// before `process`, calls it first. The first call waits for a thread
    /// that is touching a voice directly (only possible before the first
    /// block) to finish. Never allocates.
    void claimAudioThread() noexcept;

    /// Applies every command queued so far, in order, and publishes the
    /// read-outs of every active loop, as the start of a block would. For
    /// the thread that holds the audio-thread role while no block runs (the
    /// processor's stand-in when the host stops calling); does nothing on
    /// any other thread. Never allocates.
    void applyQueuedCommands() noexcept;

    /// Called after a thread other than the audio thread queued a command
    /// (on that thread, after the push): lets the owner apply it at once when
    /// no block is coming. Set while no other thread uses the engine.
    using QueueListener = void (*)(void* context) noexcept;
    void setQueueListener(QueueListener listener, void* context) noexcept;

    /// Creates a loop over the caller's buffers with the window
    /// [startSeconds, startSeconds + lengthSeconds), stopped, head at the
    /// window start. "invalid_argument" for a window that does not fit the
    /// capacity or non-finite gains, "capacity_exceeded" when every slot is
    /// taken. Structural.
    EngineResult<VoiceHandle> createLoop(const LoopCreateSpec& spec) noexcept;

    /// Frees the loop's slot; its handle stays invalid for ever. Structural.
    EngineStatus destroyLoop(VoiceHandle handle) noexcept;

    /// Copies up to `capacity` events (at most 2,048), sorted by (time, kind,
    /// slot, sequence), into `destination` and returns how many. Capacity 0:
    /// 0 events; null destination otherwise: "invalid_argument". Audio
    /// thread (one consumer at a time); never allocates.
    EngineResult<std::uint32_t> drainEvents(EngineEvent* destination,
                                            std::uint32_t capacity) noexcept;

    /// Global gains in dB: NaN -> "invalid_argument", -infinity allowed,
    /// above +24 clamped. The stored value is readable at once; the gain
    /// ramps over the gain's smoothing time (one frame until one is set).
    /// Any thread (see class comment).
    EngineStatus setInputGainDb(double db) noexcept;
    EngineStatus setDryGainDb(double db) noexcept;
    EngineStatus setWetGainDb(double db) noexcept;
    /// Smoothing times in seconds: NaN or negative -> "invalid_argument".
    EngineStatus setInputGainTime(double seconds) noexcept;
    EngineStatus setDryGainTime(double seconds) noexcept;
    EngineStatus setWetGainTime(double seconds) noexcept;
    /// The stored dB values ("invalid_state" before initialize). Any thread.
    EngineResult<double> getInputGainDb() const noexcept;
    EngineResult<double> getDryGainDb() const noexcept;
    EngineResult<double> getWetGainDb() const noexcept;

    // Voice operations --------------------------------------------------------
    // Every one checks, in order: engine initialised ("invalid_state"), handle
    // valid ("invalid_voice_id"), arguments ("invalid_argument"). Any thread
    // (see class comment); never allocates or blocks.

    /// See TransportAction; other values -> "invalid_argument".
    EngineStatus transport(VoiceHandle handle, int action) noexcept;
    EngineStatus setPlaybackEnabled(VoiceHandle handle, bool on) noexcept;
    EngineStatus setRecordEnabled(VoiceHandle handle, bool on) noexcept;
    /// Playback rate, clamped to -4..4 (negative plays backwards).
    EngineStatus setRate(VoiceHandle handle, double rate) noexcept;
    /// Head crossfade time, clamped to 0..10 s.
    EngineStatus setFadeTime(VoiceHandle handle, double seconds) noexcept;
    /// Post-roll written after a recording stops, clamped to 0..20 s.
    EngineStatus setRecordFadeTime(VoiceHandle handle, double seconds) noexcept;
    /// Continuous recording, or "Once" recording of the record length.
    EngineStatus setContinuousRecord(VoiceHandle handle, bool on) noexcept;
    /// "Once" length in frames, > 0.
    EngineStatus setRecordLengthFrames(VoiceHandle handle, std::uint64_t frames) noexcept;
    /// Input write gain 0..1 (clamped) and its smoothing time (seconds >= 0).
    EngineStatus setInputWriteGain(VoiceHandle handle, double gain) noexcept;
    EngineStatus setInputWriteGainTime(VoiceHandle handle, double seconds) noexcept;
    /// Old-tape keep gain 0..1 (clamped) and its smoothing time.
    EngineStatus setBufferKeepGain(VoiceHandle handle, double gain) noexcept;
    EngineStatus setBufferKeepGainTime(VoiceHandle handle, double seconds) noexcept;
    /// Main-input gains of the voice, each clamped to 0..1.
    EngineStatus setInputGains(VoiceHandle handle, double left, double right) noexcept;
    /// Gain of `source`'s output into this voice's input (one block late),
    /// each clamped to 0..1; the voice itself as source -> "invalid_argument".
    EngineStatus setInputRoute(VoiceHandle handle, VoiceHandle source, double left,
                               double right) noexcept;
    /// Cuts the heads to seconds (buffer time, finite) at the current rate.
    EngineStatus jumpToSeconds(VoiceHandle handle, double seconds) noexcept;
    /// Cuts to the fraction x (finite, clamped to 0..1) of the recorded
    /// region, or of the window without one; "invalid_state" if it is empty.
    EngineStatus jumpToFraction(VoiceHandle handle, double fraction) noexcept;
    /// Cuts to the fraction x in [0, 1] of the window.
    EngineStatus seekFraction(VoiceHandle handle, double fraction) noexcept;
    /// Queues the window [start, end) seconds for the next block: start >= 0,
    /// start < end, and the window must fit the loop's buffer.
    EngineStatus queueLoopWindow(VoiceHandle handle, double startSeconds,
                                 double endSeconds) noexcept;
    /// Moves the window to start at `seconds` (>= 0), keeping its length.
    EngineStatus setLoopStart(VoiceHandle handle, double seconds) noexcept;
    /// Sets the window length in seconds, keeping its start.
    EngineStatus setLoopLength(VoiceHandle handle, double seconds) noexcept;
    /// Sets the window to fractions of the recorded region (or the window).
    EngineStatus setLoopWindowFraction(VoiceHandle handle, double startFraction,
                                       double endFraction) noexcept;
    /// Stops recording and playback and moves the window to [start, start +
    /// length) seconds with the head at its start.
    EngineStatus resetLoopWindow(VoiceHandle handle, double startSeconds,
                                 double lengthSeconds) noexcept;
    /// Times the head wrapped round the window. Any thread.
    EngineResult<std::uint64_t> getWrapCount(VoiceHandle handle) const noexcept;
    /// The voice's record flag. Any thread.
    EngineResult<bool> isRecording(VoiceHandle handle) const noexcept;
    /// The published play position and its sample time. Any thread.
    EngineResult<PositionSnapshot> getPublishedPosition(VoiceHandle handle) const noexcept;

    // Notes, tape and filter chain, volume, pan and send --------------------
    // (LoopEngineChainOperations.cpp). Same checks as above; values are
    // clamped by the stage that owns them. Any thread.

    /// Starts or retriggers note 0..127 ("invalid_argument" otherwise); the
    /// velocity is not used.
    EngineStatus noteOn(VoiceHandle handle, int note, int velocity) noexcept;
    /// Releases note 0..127 ("invalid_argument" otherwise).
    EngineStatus noteOff(VoiceHandle handle, int note) noexcept;
    /// Note envelope: attack, decay, release 0..20 s, sustain 0..1, start
    /// mode ("Mellotron" when true, else "One-shot") and random start offset
    /// 0..100 % of the window. A NaN keeps that field.
    EngineStatus setNoteEnvelope(VoiceHandle handle, double attack, double decay, double sustain,
                                 double release, bool mellotron, double noteStartPercent) noexcept;
    /// Tape-stop mode 0..3 (0 "None", 1 "Start", 2 "Stop", 3 "Start+Stop");
    /// other values count as 0.
    EngineStatus setTapeStopMode(VoiceHandle handle, int mode) noexcept;
    /// Tape bias -2..2, pre-gain 0..16, bass shelf corner (C1..C4 Hz), boost
    /// (0..24 dB) and Q (0.25..4).
    EngineStatus setTapeBias(VoiceHandle handle, double bias) noexcept;
    EngineStatus setTapePregain(VoiceHandle handle, double pregain) noexcept;
    EngineStatus setBassFrequency(VoiceHandle handle, double hz) noexcept;
    EngineStatus setBassBoost(VoiceHandle handle, double db) noexcept;
    EngineStatus setBassQ(VoiceHandle handle, double q) noexcept;
    /// Post filters: corners 10..18,000 Hz (at most 0.45 x rate), Q 0.1..10;
    /// each is bypassed at its default.
    EngineStatus setPostHighpass(VoiceHandle handle, double hz) noexcept;
    EngineStatus setPostHighpassQ(VoiceHandle handle, double q) noexcept;
    EngineStatus setPostLowpass(VoiceHandle handle, double hz) noexcept;
    EngineStatus setPostLowpassQ(VoiceHandle handle, double q) noexcept;
    /// Volume in dB (up to +12; -infinity silences) reached over `slewSeconds`.
    EngineStatus setVolumeDb(VoiceHandle handle, double db, double slewSeconds) noexcept;
    /// Constant-power pan -1..1 reached over `slewSeconds`.
    EngineStatus setPan(VoiceHandle handle, double pan, double slewSeconds) noexcept;
    /// Send level 0..1 into the shared reverb.
    EngineStatus setSendLevel(VoiceHandle handle, double level) noexcept;

    // Reverb bus (engine-wide). "invalid_state" before initialize; NaN ->
    // "invalid_argument"; values clamped to the parameter's range; times in
    // seconds (NaN or negative -> "invalid_argument"). Any thread.
    EngineStatus setReverbPredelayMs(double ms) noexcept;
    EngineStatus setReverbInputAmount(double percent) noexcept;
    EngineStatus setReverbInputLowpassHz(double hz) noexcept;
    EngineStatus setReverbInputHighpassHz(double hz) noexcept;
    EngineStatus setReverbDampingHz(double hz) noexcept;
    EngineStatus setReverbModFrequencyHz(double hz) noexcept;
    EngineStatus setReverbModDepthMs(double ms) noexcept;
    EngineStatus setReverbPredelayTime(double seconds) noexcept;
    EngineStatus setReverbInputAmountTime(double seconds) noexcept;
    EngineStatus setReverbInputLowpassTime(double seconds) noexcept;
    EngineStatus setReverbInputHighpassTime(double seconds) noexcept;
    EngineStatus setReverbDampingTime(double seconds) noexcept;
    EngineStatus setReverbModFrequencyTime(double seconds) noexcept;
    EngineStatus setReverbModDepthTime(double seconds) noexcept;
    /// The reverb bus, for read-outs. Its audio-thread read-outs follow its
    /// own thread rules.
    const ReverbBus& getReverbBus() const noexcept { return reverb; }

    // Read-outs, batch settings, audio load and loop dumps -------------------
    // (LoopEngineReadouts.cpp). Each checks the engine ("invalid_state") and
    // the handle ("invalid_voice_id") first.
    //
    // Read-outs may run on any thread while `process` runs and never block
    // it. The play position comes through the published sequence lock; flags,
    // window, recorded region and gains from atomics; the heads, notes and
    // the active rate from the voice itself on the applying thread, and on
    // any other thread from the board `process` publishes after each of the
    // voice's blocks (publishReadouts); createLoop publishes a new voice's
    // first board. Before the first block every thread reads the voice
    // itself, and that block waits for a read in progress.
    //
    // loadAudio and restoreDump are structural, like createLoop: call them
    // while `process` cannot run (before the first block, on the audio thread
    // between blocks, or with audio suspended). They first apply every
    // command queued before them, so an earlier window move cannot land on
    // the new audio later, then change the voice at once: a read-out right
    // after them already shows the new window, region and position.
    //
    // clearLoop may run on any thread: it zeroes the buffers at once; the
    // rest applies at once on the applying thread, and from any other thread
    // the audio thread carries it out after the voice's next block (at once
    // while no block has published a board yet).

    /// The loop's status. On failure every double is 0 except rateRatio and
    /// rate, which are 1. Any thread; never allocates or blocks.
    VoiceStatus getVoiceStatus(VoiceHandle handle) const noexcept;
    /// Replaces `out` with the active head, the inactive head and one entry
    /// per sounding note (empty on failure). Any thread; allocates only to
    /// grow `out`.
    EngineStatus getHeads(VoiceHandle handle, std::vector<HeadInfo>& out) const;
    /// The window in seconds, from the buffer table. Any thread.
    EngineResult<LoopWindowSeconds> getLoopWindow(VoiceHandle handle) const noexcept;
    /// The window's start and end as fractions of the recorded region (of the
    /// window itself, 0 and 1, without one); "invalid_state" with (0, 1) when
    /// that span is empty, (0, 1) on any failure. Any thread.
    EngineResult<LoopWindowSeconds> getLoopWindowFraction(VoiceHandle handle) const noexcept;
    /// Window end - start in seconds. Any thread.
    EngineResult<double> getLoopLength(VoiceHandle handle) const noexcept;
    /// Applies the present groups in order (main-input gains, write gain,
    /// keep gain, pan, volume, note envelope, tape-stop mode) through the
    /// operations above and stops at the first failure, returning it. Any
    /// thread (each group follows its operation's thread rule).
    EngineStatus applyVoiceSettings(VoiceHandle handle, const VoiceSettingsPatch& patch) noexcept;
    /// Loads `source.frames` frames (1..capacity; the rest of the buffer is
    /// zeroed) as the whole loop: window, recorded region and written range
    /// [0, frames), stopped, head at 0 (at the end when playing backwards),
    /// rate ratio = source rate / engine rate (1 when the source rate is not
    /// above 0). "null_pointer" for a null buffer, "invalid_argument" for 0 or
    /// too many frames or a non-finite source rate. The source may be the
    /// loop's own buffer. Structural (see above); copies, never allocates.
    EngineStatus loadAudio(VoiceHandle handle, const AudioSource& source) noexcept;
    /// Restores a loop dump: loads its audio at its source rate (rebasing a
    /// dump that holds exactly its recorded range), then sets its window,
    /// recorded region and written range and puts the head at the loop
    /// start. "null_pointer" for a null buffer, "invalid_argument" for
    /// inconsistent positions or rates. Structural (see above).
    EngineStatus restoreDump(VoiceHandle handle, const LoopDump& dump) noexcept;
    /// How much of the buffer a snapshot's audio file holds: all of it, or
    /// the frames from the first that sounds to the last (the metadata then
    /// names where they start and the allocation; see LoopSnapshotWriter.h).
    enum class SnapshotExtent
    {
        wholeBuffer,
        soundingFrames,
    };
    /// Writes the buffer (or its sounding frames) as a 32-bit float stereo
    /// WAV and the window, recorded range and rates as JSON (see
    /// LoopSnapshotWriter.h for the statuses). "invalid_state" when the
    /// buffer table entry is not consistent. Any thread but the audio
    /// thread; allocates and writes files while the audio thread may keep
    /// writing the buffer.
    EngineStatus exportSnapshot(VoiceHandle handle, const std::string& audioPath,
                                const std::string& metadataPath,
                                SnapshotExtent extent = SnapshotExtent::wholeBuffer) const;
    /// Erases the loop's audio: zeroes the whole buffer, drops the recorded
    /// region, makes the written range the window, zeroes the wrap count and
    /// clears the seam and the notes. Flags, heads and window stay. Any
    /// thread (see above); never allocates or blocks.
    EngineStatus clearLoop(VoiceHandle handle) noexcept;
    /// Carries out a clear requested from another thread and publishes the
    /// voice's read-out board. `process` calls it for every active slot right
    /// after publishing the slot's position. Audio thread; never allocates or
    /// blocks.
    void publishReadouts(std::uint32_t slot) noexcept;

private:
    void applyEarlierCommands() noexcept;
    EngineStatus loadIntoVoice(std::uint32_t slot, const AudioSource& source) noexcept;
    void applyClear(std::uint32_t slot) noexcept;
    /// Copies the voice's written and touched ranges into the buffer table.
    void publishWrittenRanges(std::uint32_t slot) noexcept;

public:
    // Read access for the engine's own read-outs and for tests --------------

    /// The voice behind a valid handle, else null. Its fields are owned by
    /// the audio thread: read them there or while audio is suspended.
    const Voice* findVoice(VoiceHandle handle) const noexcept;
    /// The buffer table entry of a valid handle. Any thread.
    EngineResult<BufferEntry> getBufferEntry(VoiceHandle handle) const noexcept;

    bool isInitialised() const noexcept { return initialised; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint32_t getMaxVoices() const noexcept { return maxVoices; }
    std::uint32_t getMaxBlockFrames() const noexcept { return maxBlockFrames; }
    /// Frames processed since initialize. Any thread.
    std::uint64_t getSampleClock() const noexcept
    {
        return sampleClock.load(std::memory_order_acquire);
    }
    /// The first failure of a queued command in the last `process` call
    /// ("ok" when none); each failure is also reported as a kind 5 event.
    /// Audio thread.
    EngineStatus getLastCommandError() const noexcept { return commandError; }
    /// Commands refused because the ring was full. Any thread.
    std::uint64_t getCommandOverflowCount() const noexcept { return commands.overflowCount(); }
    /// Events dropped because the event ring was full. Any thread.
    std::uint64_t getEventOverflowCount() const noexcept { return events.overflowCount(); }

    /// Sends the head diagnostics to `sink` (delivered by
    /// flushHeadDiagnostics) instead of the standard error stream, enabling
    /// them whatever "VESK_DEBUG_HEADS" says; null turns them off. Message
    /// thread; for tools and tests.
    void setHeadDiagnosticsSink(HeadDebugLog::Sink sink, void* context);
    /// Delivers the collected diagnostics lines to the sink. Not the audio
    /// thread. Returns how many.
    std::uint32_t flushHeadDiagnostics();

private:
    enum class Operation : std::uint8_t;
    enum class GlobalGain : std::uint8_t
    {
        input = 0,
        dry = 1,
        wet = 2,
    };

    // Whether the calling thread may touch the voices themselves: it runs
    // the blocks, or no block has run yet (the first block then waits for
    // it). Any other thread queues commands and reads the boards.
    class DirectAccess final
    {
    public:
        explicit DirectAccess(const LoopEngine& owner) noexcept;
        ~DirectAccess();
        DirectAccess(const DirectAccess&) = delete;
        DirectAccess& operator=(const DirectAccess&) = delete;
        bool granted() const noexcept { return access != Access::none; }

    private:
        enum class Access : std::uint8_t
        {
            none,
            audioThread,
            beforeFirstBlock,
            nested,
        };
        const LoopEngine& engine;
        Access access = Access::none;
    };

    EngineStatus checkHandle(VoiceHandle handle) const noexcept;
    EngineStatus submit(Operation operation, VoiceHandle handle, double a = 0.0, double b = 0.0,
                        std::uint64_t extra = 0) noexcept;
    EngineStatus apply(const CommandRecord& record) noexcept;
    EngineStatus applyOperation(const CommandRecord& record, Voice& voice) noexcept;
    EngineStatus applyWindow(const CommandRecord& record, std::uint64_t offset) noexcept;
    EngineStatus applyTransport(std::uint32_t slot, Voice& voice, int action) noexcept;
    EngineStatus applyResetLoopWindow(std::uint32_t slot, Voice& voice, double startSeconds,
                                      double lengthSeconds) noexcept;
    EngineStatus pushWindow(std::uint32_t slot, double startSeconds, double endSeconds) noexcept;
    EngineStatus checkWindowSeconds(std::uint32_t slot, double startSeconds,
                                    double endSeconds) const noexcept;
    void drainCommands(std::uint32_t frames) noexcept;
    void publish(std::uint32_t slot, std::uint64_t time) noexcept;
    EngineStatus setGlobalGainDb(GlobalGain which, double db) noexcept;
    EngineStatus setGlobalGainTime(GlobalGain which, double seconds) noexcept;
    EngineResult<double> getGlobalGainDb(GlobalGain which) const noexcept;
    LinearSmoother& globalSmoother(GlobalGain which) noexcept;

    bool initialised = false;
    double sampleRate = 48000.0;
    std::uint32_t maxVoices = 0;
    std::uint32_t maxBlockFrames = 0;
    std::atomic<std::uint64_t> sampleClock{0};
    std::atomic<std::thread::id> audioThread{};
    // Serialises direct access before the first block (see DirectAccess).
    mutable std::atomic<bool> directAccessLock{false};
    mutable std::atomic<std::thread::id> directAccessHolder{};

    CommandQueue commands;
    QueueListener queueListener = nullptr;
    void* queueListenerContext = nullptr;
    void notifyQueued() const noexcept;
    EventRing events;
    ReverbBus reverb;
    EngineStatus commandError = EngineStatus::ok;
    std::uint64_t reportedCommandOverflow = 0;
    HeadDebugLog headDebug;

    VoiceRegistry registry;
    InputMatrix matrix;
    BufferTable buffers;
    std::unique_ptr<Voice[]> voices;
    std::vector<std::uint64_t> activeBits;

    // Scratch, sized by initialize.
    std::vector<double> voiceOutputLeft; ///< maxVoices x maxBlockFrames
    std::vector<double> voiceOutputRight;
    std::vector<double> routedLeft; ///< maxVoices x maxBlockFrames
    std::vector<double> routedRight;
    std::vector<const double*> previousOutputLeft; ///< per slot, into voiceOutput*
    std::vector<const double*> previousOutputRight;
    std::vector<double> gainedLeft; ///< maxBlockFrames
    std::vector<double> gainedRight;
    std::vector<double> dryGains;
    std::vector<double> wetGains;
    std::vector<std::uint32_t> activeSlots; ///< maxVoices

    std::atomic<double> gainDb[3] = {0.0, 0.0, 0.0};
    LinearSmoother inputSmoother;
    LinearSmoother drySmoother;
    LinearSmoother wetSmoother;
};

} // namespace vesk
