// Session archives: the whole session (every loop's audio, engine positions
// and settings, the global values, the grid patterns and the editor's page
// state) saved as one zip and loaded back in place of the running loops.
// The editor calls these at the end of the "O" and "I" holds with the file
// its dialog returned; the texts below are what it logs and shows.
#pragma once

#include "SessionArchiveReader.h"
#include "VeskProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{

/// The editor's page state stored in "session_global.json".
struct SessionPageState
{
    int selectedGlobalParameter = 0; ///< global page index 0..15
    int selectedLoopParameter = 0;   ///< loop page index 0..42
    bool loopMode = false;           ///< a loop was selected
};

/// "session_global.json" for `globals` (the editor's cached global values),
/// the processor's grid pattern export and `page`, keys in stored order.
/// Message thread; allocates.
juce::var buildSessionGlobal(const GlobalSettings& globals, const std::string& gridPatternText,
                             const SessionPageState& page);

/// The global values a session global object holds: only the keys present
/// (of the right type) are set; the quantise mode from "lengthQuantizeMode"
/// (clamped 0..6), else from "quantizeLoopLength" (3 or 0); the threshold
/// clamped to [-120, 0]. Any thread; allocates nothing beyond the record.
GlobalSettings readSessionGlobal(const juce::var& sessionGlobal);

/// Sends the global values with `setGlobalSettings` and hands
/// "gridPatternsByTile" (when it is an object) to the grid pattern store.
/// Message thread.
void applySessionGlobal(VeskProcessor& processor, const juce::var& sessionGlobal);

/// The page state after a load: the stored indices (clamped 0..15 and
/// 0..42), `current` where a key is missing. An archive written before the
/// tape-stop parameter existed (no "ui" object has "tapeStopMode") moves a
/// stored loop page index above 8 up by one. Any thread.
SessionPageState readSessionPage(const juce::var& sessionGlobal,
                                 const std::map<juce::String, juce::var>& loopUi,
                                 const SessionPageState& current);

/// What the editor hands to a save.
struct SessionArchiveSaveRequest
{
    juce::var sessionGlobal; ///< void: an empty object is written
    /// The editor's settings cache: a loop's "ui" object by voice. A loop
    /// without one gets the processor's settings of that loop.
    std::map<VoiceHandle, juce::var> loopUi;
    std::optional<VoiceHandle> selectedLoop;
};

struct SessionArchiveSaveResult
{
    bool ok = false;
    std::string error;  ///< the fatal text when not ok
    juce::File archive; ///< the file written (".zip" appended when missing)
};

/// A save's first half, taken on the message thread: every loop's audio
/// (what sounds) and settings, the globals and the manifest written to a
/// temporary folder. The second half (writeSessionArchive) touches only
/// those files, so it may run on any thread while the session goes on.
/// Removes its folder when destroyed.
class PreparedSessionArchive final
{
public:
    PreparedSessionArchive() = default;
    PreparedSessionArchive(PreparedSessionArchive&& other) noexcept;
    PreparedSessionArchive& operator=(PreparedSessionArchive&& other) noexcept;
    ~PreparedSessionArchive();

    SessionArchiveSaveResult result; ///< failed already when not ok
    juce::File folder;               ///< the temporary folder
    /// The files to zip and their names in the archive, in order.
    std::vector<std::pair<juce::File, juce::String>> entries;
    std::int64_t totalBytes = 0; ///< of all entries
};

/// The first half of saveSessionArchive. Message thread; audio keeps running.
PreparedSessionArchive prepareSessionArchive(VeskProcessor& processor, const juce::File& target,
                                             const SessionArchiveSaveRequest& request,
                                             const juce::File& temporaryRoot = {});

/// The second half: zips the prepared files beside the target and renames
/// the zip over it. `progress` (when given) rises from 0 to 1 as the bytes
/// go out. Any thread, one call per prepared archive.
SessionArchiveSaveResult writeSessionArchive(PreparedSessionArchive& prepared,
                                             std::atomic<float>* progress = nullptr);

/// Saves the session to `target` (".zip" appended when it has no such
/// ending, any letter case). The zip is written beside the target under a
/// temporary name and renamed over it only when complete, so a failed save
/// leaves any earlier archive as it was; the temporary folder for the loop
/// files is created under `temporaryRoot` (the system's temporary folder
/// when it is default) and always removed. Message thread; allocates one
/// loop's WAV at a time; audio keeps running.
SessionArchiveSaveResult saveSessionArchive(VeskProcessor& processor, const juce::File& target,
                                            const SessionArchiveSaveRequest& request,
                                            const juce::File& temporaryRoot = {});

struct SessionArchiveLoadResult
{
    bool ok = false;
    int manifestLoopCount = 0;
    int loadedCount = 0;
    std::vector<std::string> errors; ///< "loop[i]: ..." in manifest order
    std::string fatalError;          ///< empty on success
    juce::var sessionGlobal;         ///< an object after a successful load
    /// The loaded loops' "ui" objects, keyed by the voice handle as
    /// decimal text, with the final "loopNumber".
    std::map<juce::String, juce::var> loopUi;
    std::optional<VoiceHandle> loopToSelect;
};

/// Reads and checks the whole archive, then replaces the running loops with
/// its loops. Nothing in the session changes when the archive is refused
/// (a fatal text) or when it has loop entries and none of them can be read
/// ("No loop of the archive could be read: " and the errors joined by
/// " | "). The session global object is returned, not applied (see
/// applySessionGlobal). Message thread; suspends audio only for the swap.
SessionArchiveLoadResult loadSessionArchive(VeskProcessor& processor, const juce::File& file,
                                            const ArchiveLimits& limits = {});

/// The second half of loadSessionArchive, after readSessionArchive (which
/// may run on another thread): checks what was read and replaces the
/// running loops with it. Message thread.
SessionArchiveLoadResult applySessionArchive(VeskProcessor& processor, SessionArchiveContents&& contents);

/// Logs a save's outcome ("[session_archive] save failed: ..." on failure)
/// and returns whether it succeeded. Message thread.
bool reportSessionArchiveSave(const SessionArchiveSaveResult& result);
/// Logs a load's outcome (partial or failed lines) and returns whether the
/// hold ring shows success: loaded without any loop error. Message thread.
bool reportSessionArchiveLoad(const SessionArchiveLoadResult& result);

} // namespace vesk
