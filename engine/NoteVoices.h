// NoteVoices: a voice's 128 polyphonic note read heads. Each held MIDI note
// reads the loop buffer at 2^((note - 60) / 12) times the loop's current rate
// (clamped to +-4), shaped by a linear ADSR, and crossfades at the window
// edges like the main heads. "Mellotron" starts a note where the tape is;
// "One-shot" starts it at the window start (the end when the loop runs
// backwards), optionally moved on by a random share of the window drawn from
// the voice's own generator.
//
// How the voice uses it:
//   - at voice initialisation: `prepare(sampleRate)`,
//     `setGeneratorSeed(generatorSeedForSlot(slot))` and `reset(windowStart)`;
//     also `reset(windowStart)` when audio is loaded or the buffer is reset;
//   - `setNoteEnvelope(...)` implements the engine operation `setNoteEnvelope`
//     (and the envelope part of `createLoop` / `applyVoiceSettings`);
//   - engine `noteOn` / `noteOff` (after the handle and initialisation checks)
//     call `noteOn(note, view, activeHeadPosition, activeHeadRate)` and
//     `noteOff(note)`; `noteOn` returns false for a note above 127, which the
//     engine reports as "invalid_argument";
//   - every frame, whether or not the loop's playback is enabled (notes sound
//     while the loop is stopped), the notes are added to the heads' played
//     pair before the tape stage. Either per frame with
//     `processFrame(view, rate, fadeSeconds, left, right)`, or, when the
//     voice's effective rate is the same for every frame of the block (rate
//     smoother settled and `TapeStopRamp::isSteady()`), once after the frame
//     loop with `processBlock(view, rate, fadeSeconds, left, right, frames)`
//     over the block's played pairs (half the cost). `rate` is the voice's
//     effective rate (after the tape-stop factor), `fadeSeconds` its head fade
//     time;
//   - `wrapIntoWindow(start, end)` whenever the loop window is set, after the
//     new window is stored.
// `view` carries the voice's buffers, capacity and current window.
// Storage is fixed (128 slots inside the object); nothing allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vesk
{

/// What a note read needs of its voice: the stereo loop buffer and the
/// current loop window [windowStart, windowEnd) in buffer frames.
struct LoopBufferView
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t capacity = 0; ///< frames in each buffer
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
};

/// Envelope stage of a note slot.
enum class NoteStage : std::uint8_t
{
    Off = 0,
    Attack = 1,
    Decay = 2,
    Sustain = 3,
    Release = 4,
};

/// One note read head. Read-only view for read-outs and tests.
struct NoteSlot
{
    bool active = false;
    std::uint8_t note = 0;
    double position = 0.0;   ///< buffer frames
    double pitchRatio = 1.0; ///< 2^((note - 60) / 12)
    NoteStage stage = NoteStage::Off;
    double level = 0.0;
    double stageStartLevel = 0.0;
    double stageTime = 0.0;        ///< seconds into the current stage
    std::uint32_t stageFrames = 0; ///< frames into the current stage (stageTime x rate)
    bool xfadeActive = false;
    double xfadePosition = 0.0; ///< the old read continuing past the window edge
    double xfadeGain = 0.0;     ///< weight of the old read, 1 -> 0
    double xfadeStep = 0.0;
    std::uint64_t activation = 0; ///< order of activation: higher = later
};

/// Envelope and start settings of a voice's notes (already clamped).
struct NoteEnvelope
{
    double attack = 0.005;         ///< seconds, 0..20
    double decay = 0.05;           ///< seconds, 0..20
    double sustain = 1.0;          ///< level, 0..1
    double release = 0.1;          ///< seconds, 0..20
    bool mellotron = true;         ///< false: "One-shot"
    double noteStartPercent = 0.0; ///< 0..100 of the window
};

class NoteVoices final
{
public:
    static constexpr int noteCount = 128; ///< one slot per MIDI note number
    static constexpr int middleC = 60;    ///< the note that plays at the loop's own pitch
    static constexpr double maxEnvelopeSeconds = 20.0;
    static constexpr double maxStartPercent = 100.0;
    static constexpr double maxSpeed = 4.0; ///< same limit as the main heads
    /// Smallest speed used for the seam crossfade step, so a standing note
    /// still finishes its crossfade.
    static constexpr double minCrossfadeSpeed = 0.000001;
    /// Rate assumed for the crossfade step when the voice has none yet.
    static constexpr double fallbackSampleRate = 48000.0;

    NoteVoices() noexcept;
    /// Copies settings and notes. Only while neither object is in use on
    /// another thread (voice construction and replacement).
    NoteVoices(const NoteVoices& other) noexcept;
    NoteVoices& operator=(const NoteVoices& other) noexcept;

    /// Stores the rate (Hz, > 0; anything else keeps the old one) used for the
    /// envelope time step. Only while the audio thread is not running this voice.
    void prepare(double sampleRate) noexcept;

    /// The voice's generator seed for engine slot `slot`:
    /// (slot x 747796405) XOR 0x9e3779b9, 1 if that is 0. Any thread; pure.
    static std::uint32_t generatorSeedForSlot(std::uint32_t slot) noexcept;

    /// Sets the generator state (0 becomes 1). Same thread rule as prepare.
    void setGeneratorSeed(std::uint32_t seed) noexcept;

    /// Clears every note, forgets the last note position (the next
    /// "Mellotron" note starts at the play head) and sets it to `windowStart`.
    /// The generator keeps its state. Audio thread (or audio suspended).
    void reset(std::uint32_t windowStart) noexcept;

    /// `setNoteEnvelope`: attack, decay and release clamped to 0..20 s, sustain
    /// to 0..1, noteStartPercent to 0..100; a NaN keeps that field's old value.
    /// Any thread; lock-free; notes use it from their next frame.
    void setNoteEnvelope(double attack, double decay, double sustain, double release,
                         bool mellotron, double noteStartPercent) noexcept;

    /// The stored envelope. Any thread; lock-free (fields read one by one).
    NoteEnvelope getNoteEnvelope() const noexcept;

    /// Starts (or retriggers) `note`. A new note gets its pitch and a start
    /// position from the envelope's start mode; a sounding note keeps its
    /// position and attacks again from its current level. `activeHeadPosition`
    /// (frames) and `activeHeadRate` are the voice's active play head.
    /// Returns false (and changes nothing) for a note outside 0..127. Audio
    /// thread; never allocates.
    bool noteOn(int note, const LoopBufferView& view, double activeHeadPosition,
                double activeHeadRate) noexcept;

    /// Releases `note` if it sounds and is not already releasing. Returns false
    /// for a note outside 0..127. Audio thread; never allocates.
    bool noteOff(int note) noexcept;

    /// Advances every active note by one frame and adds its output to
    /// `left` / `right`. `rate` is the voice's effective rate of this frame,
    /// `fadeSeconds` its head fade time (s). Audio thread; never allocates,
    /// locks or fails.
    void processFrame(const LoopBufferView& view, double rate, double fadeSeconds, double& left,
                      double& right) noexcept;

    /// The same as calling processFrame for each of `frames` frames at one
    /// constant `rate`, adding into `left[0..frames)` / `right[0..frames)`
    /// (equal up to the rounding of the order in which notes are summed), but
    /// about half the cost: each note runs through the block with its state
    /// in registers. Use it when the voice's effective rate is constant over
    /// the block. Audio thread; never allocates, locks or fails.
    void processBlock(const LoopBufferView& view, double rate, double fadeSeconds, double* left,
                      double* right, std::uint32_t frames) noexcept;

    /// Wraps every note position, crossfade position and the last note
    /// position into the window [start, end) (to `start` when it is empty).
    /// Audio thread.
    void wrapIntoWindow(std::uint32_t start, std::uint32_t end) noexcept;

    /// Number of notes currently sounding or releasing. Audio thread.
    int getActiveCount() const noexcept { return activeCount; }

    /// Read-only view of one slot (`note` 0..127). Audio thread.
    const NoteSlot& getSlot(int note) const noexcept
    {
        return notes[static_cast<std::size_t>(note & 127)];
    }

    /// Where the most recently processed note is, and whether that is known.
    /// Audio thread.
    bool isNotePositionValid() const noexcept { return notePositionValid; }
    double getLastNotePosition() const noexcept { return lastNotePosition; }

    /// The generator state. Audio thread.
    std::uint32_t getGeneratorState() const noexcept { return rngState; }

private:
    void removeNote(int note) noexcept;
    std::uint32_t nextRandom() noexcept;

    // Envelope settings, written from any thread.
    std::atomic<double> attack{0.005};
    std::atomic<double> decay{0.05};
    std::atomic<double> sustain{1.0};
    std::atomic<double> release{0.1};
    std::atomic<bool> mellotron{true};
    std::atomic<double> noteStartPercent{0.0};

    // Audio-thread state.
    double sampleRate = fallbackSampleRate;
    std::array<NoteSlot, noteCount> notes{};
    std::array<std::uint8_t, noteCount> activeNotes{};
    std::array<std::int16_t, noteCount> noteIndex{};
    int activeCount = 0;
    bool notePositionValid = false;
    double lastNotePosition = 0.0;
    std::uint32_t rngState = 1;
    std::uint64_t activations = 0; ///< counts note activations, for NoteSlot::activation
};

} // namespace vesk
