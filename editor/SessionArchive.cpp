/*
 * Saves the running session as one zip and loads one back in place of the running loops. A save
 * has two steps. prepareSessionArchive, on the message thread, exports each loop's WAV and engine
 * JSON into a fresh temporary folder, merges the editor's "ui" object into each loop's JSON,
 * writes the global state and the manifest, and lists every file in a PreparedSessionArchive.
 * writeSessionArchive then zips those files beside the target and renames the zip over it; the
 * prepared object's destructor removes the folder. A load swaps the processor's loops and returns
 * the global object and loop "ui" objects for the editor to apply through applySessionGlobal and
 * readSessionPage.
 */
#include "SessionArchive.h"

#include "PageCommitter.h"
#include "ProcessorLog.h"
#include "SettingsChoices.h"
#include "SettingsJson.h"
#include "SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{

// Written as "schemaVersion" in the manifest.
constexpr int archiveSchemaVersion = 2;
// Passed to every addFile call; on juce's 0..9 scale this is the strongest compression.
constexpr int zipCompressionLevel = 9;
// Buffer size of the FileOutputStream that receives the zip.
constexpr int zipOutputBufferBytes = 16384;
// Same name at the archive root and inside the temporary folder.
constexpr const char* globalStateName = "session_global.json";
constexpr const char* manifestName = "manifest.json";
// Suffix of the temporary folder, whose name getNonexistentChildFile makes unique under the chosen
// root.
constexpr const char* temporaryFolderExtension = ".vesk_session_archive_tmp";
/// The global page has 16 parameters, the loop page 43.
constexpr int globalPageMax = 15;
constexpr int loopPageMax = 42;
/// Loop page indices from 9 on moved up by one when Tape Stop was added.
constexpr int tapeStopPageIndex = 9;

// Compact JSON on one line, keeping up to 15 decimal places for doubles.
juce::String toSingleLineJson(const juce::var& value)
{
    return juce::JSON::toString(value, true, 15);
}

// Writes plain 8-bit text with no byte-order header; returns false when the write fails, and
// callers turn that into a save failure.
bool writeJsonFile(const juce::File& file, const juce::var& value)
{
    return file.replaceWithText(toSingleLineJson(value), false, false, "\n");
}

// Zero-padded entry index: 7 gives "007" and 12 gives "012"; indices of 1000 or more keep all
// their digits.
juce::String threeDigits(int index)
{
    return juce::String(index).paddedLeft('0', 3);
}

/// The "ui" object of a loop the editor has none for: the processor's own
/// settings of that loop, or the defaults with what the engine reports.
juce::var fallbackLoopUi(const VeskProcessor& processor, VoiceHandle voice, bool firstLoop,
                         const VoiceStatus& status)
{
    LoopSettings settings;
    if (const auto current = processor.currentSettings(voice))
    {
        settings = *current;
    }
    else
    {
        settings.loopLengthSeconds = status.windowLengthSeconds;
        // Recovers the base rate from the engine's effective rate: rate 1.5 with ratio 1.5 gives
        // 1.0. The floor keeps a zero or negative ratio from dividing by zero.
        settings.playbackRate = status.rate / std::max(status.rateRatio, 0.000001);
        // With no stored settings, the first loop listens on any MIDI channel and every other loop
        // on none.
        settings.midiChannelMode = firstLoop ? midiChannelModeAny : midiChannelModeNone;
    }
    // The returned var holds the only reference to the object.
    auto* object = new juce::DynamicObject();
    writeLoopSettings(*object, settings, SettingsKeyStyle::archive);
    return juce::var(object);
}

/// Sets "loopNumber" and adds the input percentages (from `settings`, zeros
/// without) when the object has none; then the transport flags.
void completeLoopUi(juce::DynamicObject& ui, int loopNumber,
                    const std::optional<LoopSettings>& settings)
{
    // Always overwritten, even when a cached ui object carried another number, so the stored
    // number matches the manifest or the loaded loop.
    ui.setProperty(LoopPropertyKeys::loopNumber, loopNumber);
    const char* inputsKey = keysOf(LoopField::loopInputPercentByLoopNumber).archive;
    // Written only when missing, so percentages already in a cached ui object are kept.
    if (!ui.hasProperty(inputsKey))
        writeInputPercents(ui, settings.value_or(LoopSettings{}), SettingsKeyStyle::archive);
}

// Takes the result by value, so the archive path already set survives into the returned copy.
SessionArchiveSaveResult saveFailure(SessionArchiveSaveResult result, const char* text)
{
    result.ok = false;
    result.error = text;
    return result;
}

} // namespace

// Session global ---------------------------------------------------------------

juce::var buildSessionGlobal(const GlobalSettings& g, const std::string& gridPatternText,
                             const SessionPageState& page)
{
    // Each value falls back from g to the initial value and then to 0.
    const GlobalSettings defaults = GlobalSettings::initialValues();
    auto value = [&](std::optional<double> GlobalSettings::*member)
    { return (g.*member).value_or((defaults.*member).value_or(0.0)); };
    const int mode =
        static_cast<int>(g.lengthQuantizeMode.value_or(defaults.lengthQuantizeMode.value_or(0)));
    auto* object = new juce::DynamicObject();
    // The boolean is kept beside the mode. When the mode key is missing, readSessionGlobal falls
    // back to it, and true gives mode 3.
    object->setProperty(LoopPropertyKeys::quantizeLoopLength, mode != 0);
    object->setProperty(globalKey(GlobalField::lengthQuantizeMode, SettingsKeyStyle::archive),
                        mode);
    object->setProperty(globalKey(GlobalField::lengthQuantizeBpm, SettingsKeyStyle::archive),
                        value(&GlobalSettings::lengthQuantizeBpm));
    juce::var patterns;
    // An empty, unparsable or non-object pattern text is stored as an empty object, so this key
    // always holds an object.
    if (gridPatternText.empty() ||
        juce::JSON::parse(juce::String::fromUTF8(gridPatternText.c_str()), patterns).failed() ||
        patterns.getDynamicObject() == nullptr)
        patterns = juce::var(new juce::DynamicObject());
    object->setProperty("gridPatternsByTile", patterns);
    object->setProperty(globalKey(GlobalField::recordChainEnabled, SettingsKeyStyle::archive),
                        g.recordChainEnabled.value_or(defaults.recordChainEnabled.value_or(false)));
    object->setProperty(globalKey(GlobalField::recordThresholdDb, SettingsKeyStyle::archive),
                        value(&GlobalSettings::recordThresholdDb));
    // readSessionGlobal reads back through the same table, so these keys round-trip.
    for (const GlobalNumberField& field : levelAndReverbFields)
        object->setProperty(globalKey(field.field, SettingsKeyStyle::archive), value(field.member));
    object->setProperty("selectedGlobalParameter", page.selectedGlobalParameter);
    object->setProperty("selectedLoopParameter", page.selectedLoopParameter);
    object->setProperty("loopMode", page.loopMode);
    return juce::var(object);
}

GlobalSettings readSessionGlobal(const juce::var& global)
{
    // A void or non-object input gives a default-constructed record.
    GlobalSettings g;
    const auto* object = global.getDynamicObject();
    if (object == nullptr)
        return g;
    // Values that isJsonNumber rejects count as absent.
    auto number = [&](const char* key) -> std::optional<double>
    {
        const juce::var& v = object->getProperty(key);
        if (!isJsonNumber(v))
            return std::nullopt;
        return static_cast<double>(v);
    };
    // Examples: 2.6 rounds to 3, 9 clamps to 6, -1 clamps to 0, and NaN becomes 0.
    if (const auto mode =
            number(globalKey(GlobalField::lengthQuantizeMode, SettingsKeyStyle::archive)))
        g.lengthQuantizeMode = static_cast<std::uint8_t>(
            std::isnan(*mode) ? 0.0 : std::clamp(std::round(*mode), 0.0, 6.0));
    else if (const juce::var& on = object->getProperty(LoopPropertyKeys::quantizeLoopLength);
             on.isBool())
        g.lengthQuantizeMode = static_cast<bool>(on) ? 3 : 0;
    // Taken as read, with no clamping; a missing or non-number key leaves it empty.
    g.lengthQuantizeBpm =
        number(globalKey(GlobalField::lengthQuantizeBpm, SettingsKeyStyle::archive));
    // Only a boolean sets the flag; any other type leaves it unset.
    if (const juce::var& chain = object->getProperty(
            globalKey(GlobalField::recordChainEnabled, SettingsKeyStyle::archive));
        chain.isBool())
        g.recordChainEnabled = static_cast<bool>(chain);
    if (const auto threshold =
            number(globalKey(GlobalField::recordThresholdDb, SettingsKeyStyle::archive)))
        g.recordThresholdDb = std::isnan(*threshold) ? -120.0 : std::clamp(*threshold, -120.0, 0.0);
    // An absent key leaves the member empty rather than keeping any earlier value.
    for (const GlobalNumberField& field : levelAndReverbFields)
        g.*field.member = number(globalKey(field.field, SettingsKeyStyle::archive));
    return g;
}

void applySessionGlobal(VeskProcessor& processor, const juce::var& sessionGlobal)
{
    // Globals are applied first. The grid patterns are handed on only when the key holds an
    // object, so a missing or malformed key leaves the current patterns untouched.
    processor.control().setGlobalSettings(readSessionGlobal(sessionGlobal));
    const juce::var& patterns = sessionGlobal.getProperty("gridPatternsByTile", {});
    if (patterns.getDynamicObject() != nullptr)
        processor.setGridPatternText(toSingleLineJson(patterns).toStdString());
}

SessionPageState readSessionPage(const juce::var& global,
                                 const std::map<juce::String, juce::var>& loopUi,
                                 const SessionPageState& current)
{
    // Each key that is missing or invalid keeps the caller's current value.
    SessionPageState page = current;
    // The rounded number is clamped one step beyond 0..max on both sides, which leaves room for
    // the tape-stop shift below; callers then clamp to the real range. Non-numbers and NaN count
    // as absent.
    auto index = [&](const char* key, int max) -> std::optional<int>
    {
        const juce::var& v = global.getProperty(key, {});
        if (!isJsonNumber(v) || std::isnan(static_cast<double>(v)))
            return std::nullopt;
        return static_cast<int>(
            std::clamp(std::round(static_cast<double>(v)), -1.0, static_cast<double>(max) + 1.0));
    };
    if (const auto g = index("selectedGlobalParameter", globalPageMax))
        page.selectedGlobalParameter = std::clamp(*g, 0, globalPageMax);
    // When no loop's ui object has the tape-stop key, a stored 9 becomes 10, while 8 stays 8. An
    // empty loopUi map counts as having no tape-stop key.
    if (auto l = index("selectedLoopParameter", loopPageMax))
    {
        const char* tapeStopKey = keysOf(LoopField::tapeStopMode).archive;
        const bool anyTapeStop =
            std::any_of(loopUi.begin(), loopUi.end(),
                        [&](const auto& entry)
                        {
                            const auto* ui = entry.second.getDynamicObject();
                            return ui != nullptr && ui->hasProperty(tapeStopKey);
                        });
        if (!anyTapeStop && *l >= tapeStopPageIndex)
            ++*l;
        // A stored 42 that the shift turned into 43 ends at 42.
        page.selectedLoopParameter = std::clamp(*l, 0, loopPageMax);
    }
    // Only a boolean changes loopMode.
    if (const juce::var& mode = global.getProperty("loopMode", {}); mode.isBool())
        page.loopMode = static_cast<bool>(mode);
    return page;
}

// Save -------------------------------------------------------------------------

PreparedSessionArchive::PreparedSessionArchive(PreparedSessionArchive&& other) noexcept
    : result(std::move(other.result)), folder(std::exchange(other.folder, juce::File())),
      entries(std::move(other.entries)), totalBytes(other.totalBytes)
{
}

// Removes this object's own folder before taking the other one's. The other object is left with a
// default File, so its destructor deletes nothing.
PreparedSessionArchive& PreparedSessionArchive::operator=(PreparedSessionArchive&& other) noexcept
{
    if (this != &other)
    {
        if (folder != juce::File())
            folder.deleteRecursively();
        result = std::move(other.result);
        folder = std::exchange(other.folder, juce::File());
        entries = std::move(other.entries);
        totalBytes = other.totalBytes;
    }
    return *this;
}

// Deleting the folder removes every exported file, so writeSessionArchive must run while this
// object is alive.
PreparedSessionArchive::~PreparedSessionArchive()
{
    if (folder != juce::File())
        folder.deleteRecursively();
}

// Fills a PreparedSessionArchive step by step. Any failure returns it with result.ok false, and
// writeSessionArchive then touches nothing.
PreparedSessionArchive prepareSessionArchive(VeskProcessor& processor, const juce::File& chosen,
                                             const SessionArchiveSaveRequest& request,
                                             const juce::File& temporaryRoot)
{
    PreparedSessionArchive prepared;
    SessionArchiveSaveResult& result = prepared.result;
    // Records the error and hands back the partly filled object. Once the folder is set, that
    // object's destructor still removes it.
    const auto fail = [&](const char* text) -> PreparedSessionArchive&&
    {
        result = saveFailure(result, text);
        return std::move(prepared);
    };
    // "Song.ZIP" is kept as it is; "Song" becomes "Song.zip".
    result.archive = chosen.getFileName().endsWithIgnoreCase(".zip")
                         ? chosen
                         : juce::File(chosen.getFullPathName() + ".zip");
    const juce::File& target = result.archive;
    if (!processor.isEngineReady())
        return fail("Engine loop is not ready");
    // A directory at the target path is refused. For a missing target, the parent directory is
    // created here when it does not exist.
    if (target.isDirectory() ||
        (!target.exists() && !target.getParentDirectory().createDirectory()))
        return fail("Invalid archive path");

    // A default temporaryRoot means the system's temporary folder.
    const juce::File root = temporaryRoot == juce::File()
                                ? juce::File::getSpecialLocation(juce::File::tempDirectory)
                                : temporaryRoot;
    const juce::File folder =
        root.getNonexistentChildFile("vesk_session", temporaryFolderExtension, false);
    if (!folder.createDirectory().wasOk() || !folder.isDirectory())
        return fail("Failed to create temporary archive directory");
    // Stored as soon as it exists, so any later failure still removes it.
    prepared.folder = folder;
    const juce::File loopFolder = folder.getChildFile("loops");
    if (!loopFolder.createDirectory().wasOk() || !loopFolder.isDirectory())
        return fail("Failed to create temporary loop directory");

    // Each size is read when the file is listed and summed into totalBytes, which drives the
    // progress estimate.
    const auto add = [&](const juce::File& file, const juce::String& name)
    {
        prepared.entries.emplace_back(file, name);
        prepared.totalBytes += file.getSize();
    };
    juce::Array<juce::var> manifestLoops;
    // Stays -1 when no saved loop matches request.selectedLoop.
    int selectedIndex = -1;
    const LoopList& loops = processor.getLoops();
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const int index = static_cast<int>(i);
        const VoiceHandle voice = loops[i].voice;
        // A loop number below 1 falls back to the position: the third loop (i = 2) gets 3.
        const int loopNumber = loops[i].loopNumber >= 1 ? loops[i].loopNumber : index + 1;
        // Archive names carry the "loops/" prefix; the files on disk sit in loopFolder under the
        // same base name.
        const juce::String wavName = "loops/" + threeDigits(index) + ".wav";
        const juce::String jsonName = "loops/" + threeDigits(index) + ".json";
        const juce::File wavFile = loopFolder.getChildFile(threeDigits(index) + ".wav");
        const juce::File jsonFile = loopFolder.getChildFile(threeDigits(index) + ".json");

        // The engine writes the sounding frames to the WAV and its metadata to the JSON. That JSON
        // is read back and then overwritten below, with the metadata nested under "engine".
        const EngineStatus exported =
            processor.getEngine().exportSnapshot(voice, wavFile.getFullPathName().toStdString(),
                                                 jsonFile.getFullPathName().toStdString(),
                                                 LoopEngine::SnapshotExtent::soundingFrames);
        // Files of earlier loops stay listed, but result.ok is false, so nothing is zipped.
        if (exported != EngineStatus::ok)
        {
            result.ok = false;
            result.error = "Failed to export loop snapshot (status code " +
                           std::to_string(static_cast<int>(exported)) + ")";
            return prepared;
        }
        juce::var engineMetadata;
        if (juce::JSON::parse(jsonFile.loadFileAsString(), engineMetadata).failed() ||
            engineMetadata.getDynamicObject() == nullptr)
            return fail("Failed to parse exported loop metadata JSON");

        const VoiceStatus status = processor.getEngine().getVoiceStatus(voice);
        juce::var ui;
        // A cached ui object is cloned, so completing it below leaves request.loopUi unchanged.
        if (const auto found = request.loopUi.find(voice);
            found != request.loopUi.end() && found->second.getDynamicObject() != nullptr)
            ui = found->second.getDynamicObject()->clone().get();
        else
            ui = fallbackLoopUi(processor, voice, i == 0, status);
        completeLoopUi(*ui.getDynamicObject(), loopNumber, processor.currentSettings(voice));
        // The playing and recording flags come from the engine only when the ui object lacks them.
        if (!ui.getDynamicObject()->hasProperty(LoopPropertyKeys::isPlaying))
            ui.getDynamicObject()->setProperty(LoopPropertyKeys::isPlaying, status.playing != 0);
        if (!ui.getDynamicObject()->hasProperty(LoopPropertyKeys::isRecording))
            ui.getDynamicObject()->setProperty(LoopPropertyKeys::isRecording,
                                               status.recording != 0);

        auto* loopJson = new juce::DynamicObject();
        loopJson->setProperty("engine", engineMetadata);
        loopJson->setProperty("ui", ui);
        // Replaces the engine's JSON with the combined object under the same file name.
        if (!writeJsonFile(jsonFile, juce::var(loopJson)))
            return fail("Failed to write loop archive JSON");
        add(wavFile, wavName);
        add(jsonFile, jsonName);

        auto* entry = new juce::DynamicObject();
        entry->setProperty("index", index);
        entry->setProperty("loopNumber", loopNumber);
        entry->setProperty("wavPath", wavName);
        entry->setProperty("jsonPath", jsonName);
        manifestLoops.add(juce::var(entry));
        // The selection is stored as a position in the manifest, not as a voice handle.
        if (request.selectedLoop && *request.selectedLoop == voice)
            selectedIndex = index;
    }

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty("schemaVersion", archiveSchemaVersion);
    manifest->setProperty("createdLocalDate", juce::Time::getCurrentTime().formatted("%Y-%m-%d"));
    manifest->setProperty("loopCount", static_cast<int>(loops.size()));
    manifest->setProperty("globalStatePath", globalStateName);
    manifest->setProperty("selectedLoopIndex", selectedIndex);
    manifest->setProperty("loops", manifestLoops);
    const juce::File globalFile = folder.getChildFile(globalStateName);
    const juce::File manifestFile = folder.getChildFile(manifestName);
    // A void or non-object sessionGlobal is written as an empty object.
    const juce::var global = request.sessionGlobal.getDynamicObject() != nullptr
                                 ? request.sessionGlobal
                                 : juce::var(new juce::DynamicObject());
    // The global state and manifest are written last and listed after every loop file.
    if (!writeJsonFile(globalFile, global) || !writeJsonFile(manifestFile, juce::var(manifest)))
        return fail("Failed to write archive manifest");
    add(globalFile, globalStateName);
    add(manifestFile, manifestName);
    result.ok = true;
    return prepared;
}

namespace
{
/// Passes writes on and counts them into a 0..1 progress value.
class CountingOutputStream final : public juce::OutputStream
{
public:
    // A zero or negative expected size is raised to 1, so the ratio never divides by zero.
    CountingOutputStream(juce::OutputStream& target, std::int64_t expectedBytes, std::atomic<float>* progress)
        : out(target), expected(std::max<std::int64_t>(1, expectedBytes)), progressValue(progress)
    {
    }
    void flush() override { out.flush(); }
    bool setPosition(juce::int64 position) override { return out.setPosition(position); }
    juce::int64 getPosition() override { return out.getPosition(); }
    // Counts each write before passing it on. Progress is capped at 1 because zip headers can push
    // the count past the summed file sizes.
    bool write(const void* data, size_t bytes) override
    {
        written += static_cast<std::int64_t>(bytes);
        if (progressValue != nullptr)
            progressValue->store(std::min(1.0f, static_cast<float>(written) / static_cast<float>(expected)),
                                 std::memory_order_relaxed);
        return out.write(data, bytes);
    }

private:
    juce::OutputStream& out;
    std::int64_t expected;
    std::int64_t written = 0;
    std::atomic<float>* progressValue;
};
} // namespace

// Returns a prepared object that already failed unchanged, without touching the disk.
SessionArchiveSaveResult writeSessionArchive(PreparedSessionArchive& prepared, std::atomic<float>* progress)
{
    SessionArchiveSaveResult result = prepared.result;
    if (!result.ok)
        return result;
    // The builder keeps file references; the files are read only when writeToStream runs.
    juce::ZipFile::Builder zip;
    for (const auto& [file, name] : prepared.entries)
        zip.addFile(file, zipCompressionLevel, name);
    // Written beside the target and renamed over it once complete: a save
    // that fails half-way never costs the archive that was there.
    juce::TemporaryFile partial(result.archive, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        // The stream is closed at the end of this block, before the rename below.
        juce::FileOutputStream file(partial.getFile(), zipOutputBufferBytes);
        if (file.openedOk())
        {
            // Audio compresses little: the zip is about as large as its files.
            CountingOutputStream out(file, prepared.totalBytes, progress);
            // No progress pointer is passed to the builder, because CountingOutputStream reports
            // progress instead.
            written = zip.writeToStream(out, nullptr);
            out.flush();
            // Checking the status after the flush catches buffered write errors that writeToStream
            // did not see.
            written = written && file.getStatus().wasOk();
        }
    }
    // On any failure the TemporaryFile destructor deletes the partial zip, and the existing target
    // stays as it was.
    if (!written || !partial.overwriteTargetFileWithTemporary())
        return saveFailure(result, "Failed to write zip archive");
    // Set to exactly 1, since the byte estimate may have left it short.
    if (progress != nullptr)
        progress->store(1.0f);
    result.ok = true;
    return result;
}

// Runs both steps on the calling thread. The prepared folder is removed when this returns, whether
// or not either step failed.
SessionArchiveSaveResult saveSessionArchive(VeskProcessor& processor, const juce::File& chosen,
                                            const SessionArchiveSaveRequest& request,
                                            const juce::File& temporaryRoot)
{
    PreparedSessionArchive prepared = prepareSessionArchive(processor, chosen, request, temporaryRoot);
    return writeSessionArchive(prepared);
}

// Load -------------------------------------------------------------------------

SessionArchiveLoadResult loadSessionArchive(VeskProcessor& processor, const juce::File& file,
                                            const ArchiveLimits& limits)
{
    // The loops' silent pages are committed once the load is done.
    const PageCommitter::Hold holdCommits(PageCommitter::instance());
    SessionArchiveLoadResult result;
    // Checked before reading, so a load on an engine that is not ready never opens the file.
    if (!processor.isEngineReady())
    {
        result.fatalError = "Engine loop is not ready";
        return result;
    }
    return applySessionArchive(processor, readSessionArchive(file, limits));
}

SessionArchiveLoadResult applySessionArchive(VeskProcessor& processor, SessionArchiveContents&& contents)
{
    // Keeps the hold when this is called directly rather than through loadSessionArchive.
    const PageCommitter::Hold holdCommits(PageCommitter::instance());
    SessionArchiveLoadResult result;
    if (!processor.isEngineReady())
    {
        result.fatalError = "Engine loop is not ready";
        return result;
    }
    // Set before the fatal checks, so failed results still report the manifest's count.
    result.manifestLoopCount = contents.manifestLoopCount;
    if (!contents.fatalError.empty())
    {
        result.fatalError = contents.fatalError;
        return result;
    }

    // Pairs of manifest index and text, so errors from reading and from the swap can be merged
    // below.
    auto errors = std::move(contents.errors);
    auto joinedErrors = [&errors]
    {
        juce::StringArray texts;
        for (const auto& error : errors)
            texts.add(error.second);
        return texts.joinIntoString(" | ").toStdString();
    };
    // When the manifest listed loops and none were read, the processor is never called. A manifest
    // with zero loops passes on, and the result is a session with no loops.
    if (contents.loops.empty() && contents.manifestLoopCount > 0)
    {
        result.fatalError = "No loop of the archive could be read: " + joinedErrors();
        for (const auto& error : errors)
            result.errors.push_back(error.second);
        return result;
    }

    // outcomes[i] is paired with contents.uiObjects[i] below, so both lists share one order.
    const std::vector<ArchiveLoopOutcome> outcomes =
        processor.replaceLoopsFromArchive(contents.loops);
    std::optional<VoiceHandle> selected;
    std::optional<VoiceHandle> firstLoaded;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
    {
        const ArchiveLoopOutcome& outcome = outcomes[i];
        if (!outcome.loaded)
        {
            errors.emplace_back(outcome.manifestIndex, outcome.error);
            continue;
        }
        ++result.loadedCount;
        if (!firstLoaded)
            firstLoaded = outcome.voice;
        // Matched by manifest index, so a selected loop that failed to load is never chosen.
        if (outcome.manifestIndex == contents.selectedLoopIndex)
            selected = outcome.voice;
        if (auto* ui = contents.uiObjects[i].getDynamicObject())
        {
            completeLoopUi(*ui, outcome.loopNumber, processor.currentSettings(outcome.voice));
            // Keyed by the voice handle as decimal text.
            result.loopUi[juce::String(static_cast<juce::uint64>(outcome.voice))] =
                contents.uiObjects[i];
        }
    }
    // Sorted by manifest index; the stable sort keeps the order of several errors for the same
    // index.
    std::stable_sort(errors.begin(), errors.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& error : errors)
        result.errors.push_back(error.second);
    // Every outcome failed, so the ui objects gathered above are dropped and sessionGlobal stays
    // void.
    if (result.loadedCount == 0 && !outcomes.empty())
    {
        // The processor checked before it touched anything: the session stands.
        result.fatalError = "No loop of the archive could be read: " + joinedErrors();
        result.loopUi.clear();
        return result;
    }
    result.sessionGlobal = contents.sessionGlobal;
    // The manifest's selected loop when it loaded, else the first loaded loop, else none.
    result.loopToSelect = selected ? selected : firstLoaded;
    result.ok = true;
    return result;
}

// Reports ----------------------------------------------------------------------

bool reportSessionArchiveSave(const SessionArchiveSaveResult& result)
{
    // An empty error text falls back to a generic message.
    if (result.ok)
        return true;
    logLine("[session_archive] save failed: " +
            (result.error.empty() ? juce::String("Failed to save session archive.")
                                  : juce::String(result.error)));
    return false;
}

bool reportSessionArchiveLoad(const SessionArchiveLoadResult& result)
{
    if (!result.ok)
    {
        logLine("[session_archive] load failed: " +
                (result.fatalError.empty() ? juce::String("Failed to load session archive.")
                                           : juce::String(result.fatalError)));
        return false;
    }
    // A partial load is logged and returns false even though result.ok is true.
    if (result.errors.empty())
        return true;
    juce::StringArray texts;
    for (const auto& error : result.errors)
        texts.add(error);
    logLine("[session_archive] load partial: loaded=" + juce::String(result.loadedCount) + "/" +
            juce::String(result.manifestLoopCount) + " errors=" + texts.joinIntoString(" | "));
    return false;
}

} // namespace vesk
