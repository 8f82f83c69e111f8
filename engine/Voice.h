// Voice: one loop inside the engine. It plays its stereo buffer through two
// crossfading heads and records into it like a tape machine, at the speed it
// plays, with seamless loop edges. All per-frame work happens in `process`;
// the operations below run on the thread that applies voice operations (the
// audio thread, see LoopEngine) and take effect from the next frame.
#pragma once

#include "EngineStatus.h"
#include "HeadPair.h"
#include "LinearSmoother.h"
#include "NoteVoices.h"
#include "PostFilters.h"
#include "Recorder.h"
#include "SeamWriter.h"
#include "TapeStage.h"
#include "TapeStopRamp.h"
#include "TapeWriter.h"
#include "VoiceMix.h"
#include "VoiceReadoutBoard.h"

#include <atomic>
#include <cstdint>

namespace vesk
{

class EventRing;
class HeadDebugLog;

/// What `Voice::initialize` needs.
struct VoiceSetup
{
    double sampleRate = 0.0;
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
    double fadeSeconds = 0.01;
    std::uint32_t slot = 0;
};

/// Unless stated otherwise every method runs on the audio thread (or the
/// thread applying voice operations) and never allocates, locks or blocks.
class Voice final
{
public:
    static constexpr double maxRate = 4.0;
    static constexpr double maxFadeSeconds = 10.0;
    static constexpr std::uint32_t unusedSlot = 0xFFFFFFFFu;

    Voice() = default;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    /// Sets buffers, window, fade and slot; everything else to its defaults.
    /// "invalid_argument" for null buffers, capacity 0, a non-positive rate or
    /// a window outside 0 <= start < end <= capacity.
    EngineStatus initialize(const VoiceSetup& setup) noexcept;

    /// Where events go and which diagnostics log to use (null: none).
    void attach(EventRing* eventRing, HeadDebugLog* debugLog) noexcept;

    /// Engine sample time of the voice's next frame.
    void setClock(std::uint64_t sampleClock) noexcept { clock = sampleClock; }
    std::uint64_t getClock() const noexcept { return clock; }

    /// Runs `frames` frames: records the routed input, plays the heads into
    /// outLeft/outRight (overwritten). Advances the clock.
    void process(std::uint32_t frames, const double* inLeft, const double* inRight, double* outLeft,
                 double* outRight) noexcept;

    // Operations ----------------------------------------------------------
    // Each returns "invalid_state" on an uninitialised voice; values are
    // clamped as documented, never rejected here (the engine checks NaN).

    /// Playback on/off: fade in at the park position / fade out and park.
    EngineStatus setPlaybackEnabled(bool on) noexcept;
    /// Record request on/off.
    EngineStatus setRecordEnabled(bool on) noexcept;
    /// User rate, clamped to -4..4; the played rate is rate x rate ratio.
    EngineStatus setRate(double rate) noexcept;
    /// Source/engine sample-rate ratio of loaded audio (non-positive: 1),
    /// in effect from the next frame (no glide).
    EngineStatus setRateRatio(double ratio) noexcept;
    /// Smoothing time of the rate, seconds >= 0.
    EngineStatus setRateTime(double seconds) noexcept;
    /// Head crossfade time, clamped to 0..10 s.
    EngineStatus setFadeTime(double seconds) noexcept;
    /// Post-roll after a recording stops, clamped to 0..20 s.
    EngineStatus setRecordFadeTime(double seconds) noexcept;
    EngineStatus setContinuousRecord(bool on) noexcept;
    /// "Once" length in frames; 0 -> "invalid_argument".
    EngineStatus setRecordLengthFrames(std::uint64_t frames) noexcept;
    /// Input write gain target (clamped to 0..1) and its smoothing time.
    EngineStatus setInputWriteGain(double gain) noexcept;
    EngineStatus setInputWriteGainTime(double seconds) noexcept;
    /// Old-tape keep gain target (clamped to 0..1) and its smoothing time.
    EngineStatus setBufferKeepGain(double gain) noexcept;
    EngineStatus setBufferKeepGainTime(double seconds) noexcept;
    /// Cuts the heads to `frames` (modulo the capacity) at the current rate.
    EngineStatus jumpToFrames(double frames) noexcept;
    /// Sets the loop window [start, end) frames: "invalid_argument" unless
    /// start < end <= capacity. Heads outside it are cut into it.
    EngineStatus setLoopWindow(std::uint32_t start, std::uint32_t end) noexcept;
    /// Starts or retriggers a note read head (0..127, else
    /// "invalid_argument") at the voice's current head.
    EngineStatus noteOn(int note) noexcept;
    /// Releases a note (0..127, else "invalid_argument").
    EngineStatus noteOff(int note) noexcept;

    // The voice's later stages. Their setters are safe from any thread: they
    // post the value and the voice picks it up on its next frame or block.
    TapeStopRamp& tapeStopRamp() noexcept { return tapeStop; }
    TapeStage& tapeStageControl() noexcept { return tapeStage; }
    PostFilters& postFilterControl() noexcept { return postFilters; }
    NoteVoices& noteVoices() noexcept { return notes; }
    VoiceMix& voiceMix() noexcept { return mix; }
    const TapeStopRamp& getTapeStopRamp() const noexcept { return tapeStop; }
    const TapeStage& getTapeStage() const noexcept { return tapeStage; }
    const PostFilters& getPostFilters() const noexcept { return postFilters; }
    const NoteVoices& getNoteVoices() const noexcept { return notes; }
    const VoiceMix& getVoiceMix() const noexcept { return mix; }

    // Read-outs (audio thread unless marked "any thread") -----------------

    bool isInitialised() const noexcept { return initialised; }
    std::uint32_t getSlot() const noexcept { return slot; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint32_t getCapacity() const noexcept { return capacity; }
    double* getBufferLeft() const noexcept { return bufferLeft; }
    double* getBufferRight() const noexcept { return bufferRight; }
    /// Any thread.
    std::uint32_t getWindowStart() const noexcept
    {
        return windowStart.load(std::memory_order_relaxed);
    }
    std::uint32_t getWindowEnd() const noexcept
    {
        return windowEnd.load(std::memory_order_relaxed);
    }
    bool hasRecordedRegion() const noexcept { return hasRegion.load(std::memory_order_relaxed); }
    std::uint32_t getRegionStart() const noexcept
    {
        return regionStart.load(std::memory_order_relaxed);
    }
    std::uint32_t getRegionEnd() const noexcept
    {
        return regionEnd.load(std::memory_order_relaxed);
    }
    bool isPlaybackEnabled() const noexcept
    {
        return playbackEnabled.load(std::memory_order_relaxed);
    }
    bool isRecordEnabled() const noexcept { return recordEnabled.load(std::memory_order_relaxed); }
    std::uint64_t getWrapCount() const noexcept
    {
        return wrapCount.load(std::memory_order_relaxed);
    }
    /// Audio thread.
    std::uint32_t getDirtyStart() const noexcept { return dirtyStart; }
    std::uint32_t getDirtyEnd() const noexcept { return dirtyEnd; }
    /// The touched range: the frames written since the buffer was last known
    /// silent (created over a silent buffer, cleared) or loaded. Unlike the
    /// written range it never includes the window for its own sake, so every
    /// frame outside it is silence; saves read only this much. Empty as
    /// start == end == 0. Audio thread.
    std::uint32_t getTouchedStart() const noexcept
    {
        return touchedStart < touchedEnd ? touchedStart : 0u;
    }
    std::uint32_t getTouchedEnd() const noexcept
    {
        return touchedStart < touchedEnd ? touchedEnd : 0u;
    }
    double getUserRate() const noexcept { return userRate; }
    double getRateRatio() const noexcept { return rateRatio.load(std::memory_order_relaxed); }
    double getFadeSeconds() const noexcept { return heads.getFadeSeconds(); }
    /// The post-roll in use (after clamping); any thread.
    double getRecordFadeSeconds() const noexcept { return recordFadeSeconds.load(std::memory_order_relaxed); }
    /// Position to publish, in frames: the park position while parked, else
    /// the active head's.
    double publishedPositionFrames() const noexcept { return heads.publishedPosition(); }
    const HeadPair& getHeads() const noexcept { return heads; }
    const Recorder& getRecorder() const noexcept { return recorder; }
    const SeamWriter& getSeam() const noexcept { return seam; }
    const TapeWriter& getWriter() const noexcept { return writer; }

    // Audio load, clearing and read-outs (VoiceReadouts.cpp) ---------------
    // Same thread rule as the operations above unless marked otherwise.

    /// Puts audio that the caller has just copied into the buffers in place
    /// (`LoopEngine::loadAudio`): record and playback off with the recorder
    /// idle at once (a stop phase would write the live input over the new
    /// audio); window = recorded region = written range = [0, frames); seam
    /// and notes cleared, note base position 0; heads cut to 0 (to `frames`
    /// when the active rate is negative) at the active rate.
    /// "invalid_argument" unless 0 < frames <= capacity.
    EngineStatus resetForLoadedAudio(std::uint32_t frames) noexcept;
    /// Makes [start, end) the recorded region and the written range (a
    /// restored loop dump). "invalid_argument" unless start < end <= capacity.
    EngineStatus setRecordedRange(std::uint32_t start, std::uint32_t end) noexcept;
    /// Makes [start, end) the written range alone, the frames that may hold
    /// audio (a loop carried to a new sample rate). "invalid_argument" unless
    /// start <= end <= capacity.
    EngineStatus setWrittenRange(std::uint32_t start, std::uint32_t end) noexcept;
    /// Makes [start, end) the touched range (start == end: the buffer is
    /// silent), for audio put in place by the caller. "invalid_argument"
    /// unless start <= end <= capacity.
    EngineStatus setTouchedRange(std::uint32_t start, std::uint32_t end) noexcept;
    /// The state part of `LoopEngine::clearLoop` (the caller zeroes the
    /// buffers): written range = window, no recorded region (region =
    /// window), wrap count 0, seam and notes cleared, note base position at
    /// the window start. Flags, heads and window stay.
    EngineStatus clearRecordedState() noexcept;
    /// Asks the thread that runs the voice to carry out clearRecordedState
    /// after its next block. Any thread; lock-free.
    void requestClear() noexcept { clearRequested.store(true, std::memory_order_release); }
    /// True (once) when a clear was requested. Audio thread.
    bool takeClearRequest() noexcept
    {
        return clearRequested.exchange(false, std::memory_order_acq_rel);
    }
    /// Writes the heads and sounding notes of the current fields into `out`
    /// (the active head, the inactive head, then the notes in activation order)
    /// and returns how many, at most `capacity`.
    std::uint32_t collectHeadInfo(HeadInfo* out, std::uint32_t capacity) const noexcept;
    /// Publishes collectHeadInfo and the active head's rate to the read-out
    /// board. Never allocates or blocks.
    void publishReadouts() noexcept;
    /// What the voice last published. Any thread.
    const VoiceReadoutBoard& getReadoutBoard() const noexcept { return readoutBoard; }

private:
    VoiceReadoutBoard readoutBoard;
    std::atomic<bool> clearRequested{false};

    void emit(std::uint8_t kind, std::uint64_t offset, std::uint64_t time) noexcept;
    void writeSample(std::uint32_t index, double left, double right, double keep,
                     double write) noexcept;
    void widenDirty(std::uint32_t index) noexcept
    {
        dirtyStart = index < dirtyStart ? index : dirtyStart;
        const std::uint32_t end = index + 1 < capacity ? index + 1 : capacity;
        dirtyEnd = end > dirtyEnd ? end : dirtyEnd;
        touchedStart = index < touchedStart ? index : touchedStart;
        touchedEnd = end > touchedEnd ? end : touchedEnd;
    }
    void updateRateTarget() noexcept;
    double clockSeconds() const noexcept;
    void logCut() noexcept;
    void logStatus() noexcept;

    // Identity
    std::uint32_t slot = unusedSlot;
    double sampleRate = 48000.0;
    std::uint64_t clock = 0;
    EventRing* events = nullptr;
    HeadDebugLog* debugLog = nullptr;
    bool initialised = false;

    // Buffer and window
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacity = 0;
    std::atomic<std::uint32_t> windowStart{0};
    std::atomic<std::uint32_t> windowEnd{0};
    std::uint32_t dirtyStart = 0;
    std::uint32_t dirtyEnd = 0;
    std::uint32_t touchedStart = noTouchedStart; ///< empty while start >= end
    std::uint32_t touchedEnd = 0;
    static constexpr std::uint32_t noTouchedStart = 0xFFFFFFFFu;
    std::atomic<bool> hasRegion{false};
    std::atomic<std::uint32_t> regionStart{0};
    std::atomic<std::uint32_t> regionEnd{0};

    // Flags
    std::atomic<bool> playbackEnabled{false};
    std::atomic<bool> recordEnabled{false};
    bool flagsChanged = false;
    std::atomic<std::uint64_t> wrapCount{0};

    // Rate and gains
    double userRate = 1.0;
    /// Written when audio is loaded; read by status read-outs on any thread.
    std::atomic<double> rateRatio{1.0};
    /// The recorder's post-roll, published for read-outs on any thread.
    std::atomic<double> recordFadeSeconds{0.0};
    LinearSmoother rateSmoother;
    LinearSmoother keepSmoother;
    LinearSmoother writeSmoother;

    // The tape machine
    HeadPair heads;
    Recorder recorder;
    TapeWriter writer;
    SeamWriter seam;

    // Notes, tape-stop glide, tape stage, post filters, volume and pan.
    NoteVoices notes;
    TapeStopRamp tapeStop;
    TapeStage tapeStage;
    PostFilters postFilters;
    VoiceMix mix;

    // Diagnostics
    std::uint64_t lastStatusClock = 0;
    bool statusLogged = false;
};

} // namespace vesk
