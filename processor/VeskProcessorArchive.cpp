// VeskProcessor: bringing back the loops of a session archive. The archive
// has been read and checked whole before this runs; here the current loops
// are swapped for the archived ones with audio suspended.
#include "VeskProcessor.h"

#include "ScopedSuspend.h"

namespace vesk
{

namespace
{

// The index is the loop's manifest index, not its position in the vector, so manifest index 3
// yields "loop[3]: failed to allocate loop".
std::string loopError(int index, const char* text)
{
    return "loop[" + std::to_string(index) + "]: " + text;
}

} // namespace

std::vector<ArchiveLoopOutcome>
VeskProcessor::replaceLoopsFromArchive(std::vector<ArchiveLoop>& archived)
{
    // One outcome per archived loop, in the same order. The manifest index is copied first so that
    // every later failure path can report it.
    std::vector<ArchiveLoopOutcome> outcomes(archived.size());
    for (std::size_t i = 0; i < archived.size(); ++i)
        outcomes[i].manifestIndex = archived[i].manifestIndex;
    // Without an engine every loop is reported as failed, and the current loops are never touched.
    if (!engineReady)
    {
        for (auto& outcome : outcomes)
            outcome.error = loopError(outcome.manifestIndex, "failed to allocate loop");
        return outcomes;
    }

    // Before anything is destroyed: which loops can be filed at all (the
    // engine's voices, the session's size limit). Their buffers exist already.
    std::vector<bool> fits(archived.size(), false);
    // These are running totals over the loops accepted so far. Each candidate is checked together
    // with everything accepted before it, so the whole accepted set stays within the save limit. A
    // too-large loop is skipped, but a smaller one after it can still be accepted.
    std::uint64_t acceptedFrames = 0;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < archived.size(); ++i)
    {
        // A loop's length is its shorter channel. A loop with an empty channel fails here.
        const std::uint64_t frames = std::min(archived[i].left.size(), archived[i].right.size());
        if (frames == 0 || accepted >= static_cast<std::size_t>(LoopList::maxLoops) ||
            !framesFitChunk(acceptedFrames + frames, accepted + 1))
        {
            outcomes[i].error = loopError(outcomes[i].manifestIndex, "failed to allocate loop");
            continue;
        }
        fits[i] = true;
        acceptedFrames += frames;
        ++accepted;
    }
    // If nothing fits, the function returns before removing anything, so the session keeps its
    // current loops. An empty archive does not return here: it goes on and clears every loop.
    if (accepted == 0 && !archived.empty())
        return outcomes;

    // This keeps the removed entries alive until the suspension below has ended. Their buffers are
    // then handed to releaseInBackground.
    std::vector<std::unique_ptr<LoopEntry>> previous;
    {
        // The suspension lasts to the end of this block. It covers the removal, every addition,
        // the route rebuild and the publish.
        ScopedSuspend suspend(*this);
        previous = removeAllLoopsSuspended();
        for (std::size_t i = 0; i < archived.size(); ++i)
        {
            if (!fits[i])
                continue;
            ArchiveLoop& loop = archived[i];
            ArchiveLoopOutcome& outcome = outcomes[i];
            std::string reason;
            // An archived number that is out of range or already in use falls back to the lowest
            // free number. That retry happens only when the archive named a number.
            auto number = resolveLoopNumber(loop.loopNumber, reason);
            if (!number && loop.loopNumber)
                number = resolveLoopNumber(std::nullopt, reason);
            if (!number)
            {
                outcome.error = loopError(outcome.manifestIndex, "failed to allocate loop");
                continue;
            }
            auto entry = std::make_unique<LoopEntry>();
            entry->audioLeft = std::move(loop.left);
            entry->audioRight = std::move(loop.right);
            // The LoopEntry object itself does not move when the unique_ptr is moved into
            // addLoopOver, so after a successful add this reference reaches the listed loop's
            // buffers.
            LoopEntry& filed = *entry;
            const auto added = addLoopOver(std::move(entry), std::nullopt, std::nullopt, *number);
            if (!added.ok)
            {
                outcome.error = loopError(outcome.manifestIndex, "failed to allocate loop");
                continue;
            }
            // The dump points into the loop's own buffers. Its frame count is the shorter channel,
            // as at the fit check above.
            LoopDump dump;
            dump.left = filed.audioLeft.data();
            dump.right = filed.audioRight.data();
            dump.frames = static_cast<std::uint32_t>(
                std::min(filed.audioLeft.size(), filed.audioRight.size()));
            dump.loopStartFrame = loop.positions.loopStartFrame;
            dump.loopEndFrame = loop.positions.loopEndFrame;
            dump.recordedStartFrame = loop.positions.recordedStartFrame;
            dump.recordedEndFrame = loop.positions.recordedEndFrame;
            dump.sampleRateHz = loop.sampleRateHz;
            dump.sourceSampleRateHz = loop.sourceSampleRateHz;
            // A voice the engine would not restore is destroyed and unlisted again, so no loop is
            // left listed without its archived audio.
            if (engine.restoreDump(added.voice, dump) != EngineStatus::ok)
            {
                destroyAndUnlistLoop(added.voice);
                outcome.error = loopError(outcome.manifestIndex, "engine rejected dump");
                continue;
            }
            // Mode 0 moves no window. The resulting settings are copied into the pipeline's target
            // record so that the next control step starts from them.
            if (loop.settings)
            {
                // The dump set the window; the settings keep it as it is.
                applyLoopSettings(added.voice, *loop.settings, 0, true);
                if (const auto current = currentSettings(added.voice))
                    pipeline.setLoopSettings(added.voice, *current);
            }
            // A loop saved while recording has its arm cleared and removed from record control,
            // then resumes with play-and-record. Any other loop first has recording stopped, then
            // plays or stops as it was saved.
            if (loop.isRecording)
            {
                filed.armed.store(false);
                recordControl.removeArm(added.voice);
                engine.transport(added.voice, static_cast<int>(TransportAction::playAndRecord));
            }
            else
            {
                engine.transport(added.voice, static_cast<int>(TransportAction::stopRecording));
                engine.transport(added.voice,
                                 static_cast<int>(loop.isPlaying ? TransportAction::play
                                                                 : TransportAction::stop));
            }
            // The outcome's voice and number are filled in only on full success.
            outcome.loaded = true;
            outcome.voice = added.voice;
            outcome.loopNumber = *number;
        }
        // Routes are rebuilt and state is published once, after all loops, while audio is still
        // suspended.
        rebuildInputRoutes();
        applyAndPublish();
    }
    // This runs after the suspension has ended, so the old buffers are handed off outside the
    // suspended section.
    releaseInBackground(previous);
    return outcomes;
}

} // namespace vesk
