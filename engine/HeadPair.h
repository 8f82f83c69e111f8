// HeadPair: a voice's two crossfading play heads. One is active; a cut or a
// wrap at the window edge starts the other one at the new place while the old
// one fades out, still reading the tape beyond the edge. A cut that comes
// while the other head is still fading out (a second jump within the fade, a
// fade longer than the loop) hands that head to one of a few tail heads,
// which finishes its fade-out within 10 ms instead of going silent at once.
#pragma once

#include "CatmullRom.h"
#include "PlayHead.h"

#include <cstdint>

namespace vesk
{

/// The heads around the last cut, for diagnostics.
struct HeadCutRecord
{
    bool wrap = false;    ///< a wrap at the window edge, else an explicit cut
    bool audible = false; ///< the heads were running
    double target = 0.0;  ///< frames
    PlayHead oldActive;
    PlayHead oldInactive;
    PlayHead newActive;
    PlayHead newInactive;
};

/// All methods run on the audio thread (or the thread applying voice
/// operations) and never allocate.
class HeadPair final
{
public:
    /// Both heads Stopped at the window start, rate 1, gain 0; looping on,
    /// playback off. `fadeSeconds` is clamped to 0..10.
    void initialize(std::uint32_t capacity, std::uint32_t windowStart, std::uint32_t windowEnd,
                    double sampleRate, double fadeSeconds) noexcept;

    /// Updates the heads' copy of the loop window.
    void setWindow(std::uint32_t start, std::uint32_t end) noexcept;

    /// Crossfade time in seconds (clamped to 0..10); fade steps recomputed.
    void setFadeSeconds(double seconds) noexcept;
    double getFadeSeconds() const noexcept { return fadeSeconds; }

    /// The active head's rate for this frame (frames per output frame).
    void setActiveRate(double rate) noexcept
    {
        PlayHead& head = heads[active];
        if (head.rate == rate)
            return;
        head.rate = rate;
        updateStep(head);
    }

    /// Adds both heads' contributions at their positions to the out pair,
    /// advances them and their fades, and performs the wrap cut when the
    /// active head crosses the window edge. Returns true when a wrap cut
    /// happened.
    bool processFrame(const double* left, const double* right, double& outLeft,
                      double& outRight) noexcept
    {
        // One head at full level and the other silent is most frames of a
        // playing loop: read and move on, and take the full path only when
        // the head crosses the window edge.
        PlayHead& main = heads[active];
        if (main.state == HeadState::playing && heads[1 - active].state == HeadState::stopped &&
            soundingTails == 0)
        {
            const double position = main.position + main.rate;
            const bool crossed = main.rate >= 0.0 ? position >= static_cast<double>(windowEnd)
                                                  : position < static_cast<double>(windowStart);
            if (!crossed)
            {
                const auto whole = static_cast<std::int64_t>(main.position);
                if (static_cast<double>(whole) == main.position && whole >= 0 &&
                    whole < static_cast<std::int64_t>(capacity))
                {
                    // On a whole frame the kernel returns that frame.
                    outLeft += left[whole];
                    outRight += right[whole];
                }
                else
                {
                    const CatmullRomTaps taps = catmullRomTaps(capacity, main.position);
                    outLeft += readTaps(left, taps);
                    outRight += readTaps(right, taps);
                }
                main.position = position;
                return false;
            }
        }
        return processFrameWithFades(left, right, outLeft, outRight);
    }

    /// Playback on: resumes at the park position with a fade-in (or turns a
    /// fading-out active head back). Off: every sounding head fades out and
    /// the heads park where playback stopped.
    void setPlayEnabled(bool on) noexcept;

    /// Explicit cut to `target` frames (modulo the capacity) at `rate`
    /// (clamped to -4..4): a crossfade while playing; a move while silent.
    /// While the heads fade out after a stop, the target becomes the place
    /// where playback resumes.
    void cut(double target, double rate) noexcept;

    /// Tail heads that can finish a cut-off fade at the same time.
    static constexpr int maxTails = 4;
    /// A tail head fades out within this time at the latest (and within the
    /// crossfade time when that is shorter).
    static constexpr double maxTailSeconds = 0.01;

    const PlayHead& activeHead() const noexcept { return heads[active]; }
    /// Tail heads still fading out.
    int getSoundingTails() const noexcept { return soundingTails; }
    const PlayHead& inactiveHead() const noexcept { return heads[1 - active]; }
    bool isRunning() const noexcept { return running; }
    bool isPlayEnabled() const noexcept { return playEnabled; }
    bool isParked() const noexcept { return parked; }
    bool isLooping() const noexcept { return looping; }

    /// The park position while parked, else the active head position
    /// (frames).
    double publishedPosition() const noexcept;

    /// The heads around the most recent cut or wrap.
    const HeadCutRecord& lastCut() const noexcept { return cutRecord; }

private:
    bool processFrameWithFades(const double* left, const double* right, double& outLeft,
                               double& outRight) noexcept;
    void startCut(double target, double rate, bool wrap) noexcept;
    void advanceFade(PlayHead& head) noexcept;
    void updateStep(PlayHead& head) noexcept;
    void settle() noexcept;
    void park() noexcept;
    void retire(const PlayHead& head) noexcept;
    void playTails(const double* left, const double* right, double& outLeft,
                   double& outRight) noexcept;

    PlayHead heads[2];
    PlayHead tails[maxTails];
    int soundingTails = 0;
    double tailFrames = 480.0; ///< max(1, min(fadeFrames, sampleRate x maxTailSeconds))
    int active = 0;
    std::uint32_t capacity = 1;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 1;
    double sampleRate = 48000.0;
    double fadeSeconds = 0.01;
    double fadeFrames = 480.0; ///< max(1, sampleRate x fadeSeconds)
    bool running = false;
    bool playEnabled = false;
    bool parked = false;
    double parkPosition = 0.0;
    bool looping = true;
    HeadCutRecord cutRecord;
};

} // namespace vesk
