/*
 * Checks a session archive against size limits and turns it into SessionArchiveContents.
 * readSessionArchive opens the zip, and readFromZip runs one ArchiveReader whose read() works in a
 * fixed order: summed declared sizes, the manifest, the global state, then each manifest loop's
 * JSON, which queues a PendingLoop. Only after all loop JSON has been read are the queued WAVs
 * decoded, on one or two threads, placed into their allocations and given sanitised positions.
 * Per-loop problems become errors keyed by manifest index. A size violation, a WAV decode that
 * runs out of memory, or a bad_alloc escaping the reader becomes a fatal error instead.
 */
#include "SessionArchiveReader.h"

#include "ArchiveEntryBytes.h"
#include "ArchiveWavDecoder.h"
#include "FrameRange.h"
#include "SettingsChoices.h"
#include "SettingsJson.h"
#include "SettingsKeys.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vesk
{

namespace
{

constexpr const char* manifestName = "manifest.json";
// Used when the manifest's globalStatePath is absent, not a string, or fails
// isSafeArchiveEntryName.
constexpr const char* defaultGlobalName = "session_global.json";

using EntryBytes = ArchiveEntryBytes;

/// A loop whose JSON passed, waiting for its WAV.
struct PendingLoop
{
    ArchiveLoop loop;     ///< everything but the samples and positions
    juce::String wavPath; ///< checked to stay inside the archive
    // Raw engine frame positions from the loop JSON; sanitiseDumpPositions checks them later
    // against the buffer length actually decoded or allocated.
    std::uint32_t loopStart = 0, loopEnd = 0, recordedStart = 0, recordedEnd = 0;
    /// Set when the WAV holds only the frames that sound: the loop's whole
    /// buffer length, and the buffer ranges the WAV's frames go to, one
    /// after the other (the positions are buffer frames). Unset: the WAV is
    /// the whole buffer.
    std::optional<std::uint32_t> allocationFrames;
    // Already checked by readAudioRanges to be ascending, non-overlapping and inside
    // allocationFrames; placeInAllocation further requires their counts to add up to the WAV's
    // frame count.
    std::vector<FrameRange> audioRanges;
    juce::var ui; ///< the loop's "ui" object, or void
};

// Holds the state of one archive read: read() fills `result` step by step and moves it out at the
// end. The zip and the limits are only referenced, so both must outlive the reader.
class ArchiveReader
{
public:
    /// `parallel`: the zip gives each stream its own file handle, so two
    /// WAV entries may inflate at once.
    ArchiveReader(juce::ZipFile& zipFile, const ArchiveLimits& bounds, bool parallel)
        : zip(zipFile), limits(bounds), decodeInParallel(parallel)
    {
    }

    SessionArchiveContents read()
    {
        // Checked before any entry is inflated, so an archive whose declared sizes are too big is
        // refused without reading a byte of it.
        if (!declaredSizesFit())
        {
            fatal(archiveTooLargeText);
            return std::move(result);
        }
        if (!readManifest())
            return std::move(result);
        // Must come after readManifest, because it takes globalStatePath from the parsed manifest.
        readGlobalState();
        if (!result.fatalError.empty())
            return std::move(result);
        // Safe to dereference: readManifest has already failed the read unless "loops" is an
        // array.
        const auto& elements = *manifest.getProperty("loops", {}).getArray();
        result.manifestLoopCount = elements.size();
        // A fatal error from one element stops the loop; per-element failures only add an error
        // and go on to the next element.
        for (int i = 0; i < elements.size() && result.fatalError.empty(); ++i)
            readLoop(i, elements.getReference(i));
        if (result.fatalError.empty())
            decodePendingLoops();
        // Errors from decoding are appended after those from the JSON pass, so this sort orders
        // them by manifest index. For example, a JSON error for loop 3 followed by a decode error
        // for loop 1 ends up as loop 1 first. Being stable, it keeps the order of errors within
        // one index.
        std::stable_sort(result.errors.begin(), result.errors.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (!result.fatalError.empty())
        {
            // A size violation anywhere makes the whole archive suspect.
            result.loops.clear();
            result.uiObjects.clear();
        }
        return std::move(result);
    }

private:
    void fatal(const char* text) { result.fatalError = text; }

    // Negative declared sizes count as zero. With the default limit of 2 GiB plus 64 MiB, entries
    // of 1 GiB and 1.1 GiB (2.1 GiB together) are refused.
    bool declaredSizesFit() const
    {
        std::uint64_t total = 0;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (const auto* entry = zip.getEntry(i))
                total +=
                    static_cast<std::uint64_t>(std::max<juce::int64>(0, entry->uncompressedSize));
        return total <= limits.maxTotalBytes;
    }

    /// The declared size of entry `name` (exact name), or -1 when absent.
    juce::int64 declaredSize(const juce::String& name) const
    {
        const auto* entry = zip.getEntry(name, false);
        // An empty entry gives 0, which readLoop treats the same as an absent one (-1).
        return entry != nullptr ? entry->uncompressedSize : -1;
    }

    EntryBytes readEntry(const juce::String& name, std::uint64_t maxBytes)
    {
        EntryBytes bytes;
        // The status tells callers apart: ok, missing, or tooLarge past maxBytes.
        readArchiveEntry(zip, name, maxBytes, bytes);
        return bytes;
    }

    static juce::var parseJson(const EntryBytes& bytes)
    {
        juce::var parsed;
        // Exactly `length` bytes are decoded as UTF-8. A parse failure gives a void var, which
        // every caller rejects through getDynamicObject() being null.
        if (juce::JSON::parse(juce::String::fromUTF8(static_cast<const char*>(bytes.data.getData()),
                                                     static_cast<int>(bytes.length)),
                              parsed)
                .failed())
            return {};
        return parsed;
    }

    /// An unsigned 32-bit integer: a number without fraction in 0..2^32-1.
    /// "audioRanges": [[start, frames], ...], ascending, apart, each at
    /// least one frame, inside the allocation. False for anything else.
    static bool readAudioRanges(const juce::var& value, std::uint32_t allocation,
                                std::vector<FrameRange>& ranges)
    {
        // Example with allocation 1000: [[0,100],[100,50],[900,100]] passes, since touching ranges
        // are allowed. [[900,101]] fails because 1001 > 1000, and [[100,50],[120,10]] fails
        // because 120 is below the previous end of 150. On failure `ranges` may be left partly
        // filled; the caller drops the loop anyway.
        const juce::Array<juce::var>* items = value.getArray();
        if (items == nullptr || items->isEmpty())
            return false;
        std::int64_t end = 0;
        for (const juce::var& item : *items)
        {
            const juce::Array<juce::var>* pair = item.getArray();
            if (pair == nullptr || pair->size() != 2)
                return false;
            const auto start = asUint32((*pair)[0]);
            const auto count = asUint32((*pair)[1]);
            if (!start || !count || *count == 0 || *start < end ||
                std::int64_t{*start} + *count > allocation)
                return false;
            ranges.push_back({*start, *count});
            end = std::int64_t{*start} + *count;
        }
        return true;
    }

    static std::optional<std::uint32_t> asUint32(const juce::var& value)
    {
        // Whole numbers are range-checked in 64 bits, so -1 and 2^32 are both refused.
        if (value.isInt() || value.isInt64())
        {
            const auto n = static_cast<juce::int64>(value);
            if (n < 0 || n > 4294967295LL)
                return std::nullopt;
            return static_cast<std::uint32_t>(n);
        }
        if (value.isDouble())
        {
            const double d = static_cast<double>(value);
            // The negated comparison also refuses NaN. 3.0 gives 3; 3.5 and -0.5 give nothing.
            if (!(d >= 0.0 && d <= 4294967295.0) || d != std::floor(d))
                return std::nullopt;
            return static_cast<std::uint32_t>(d);
        }
        return std::nullopt;
    }

    /// A loop number 1..16 from a JSON number, if it is one.
    static std::optional<int> asLoopNumber(const juce::var& value)
    {
        if (!isJsonNumber(value))
            return std::nullopt;
        const double d = static_cast<double>(value);
        // Example: 16.0 gives 16 when maxLoopCount is 16, while 0, 17 and 2.5 give nothing.
        if (!(d >= 1.0 && d <= maxLoopCount) || d != std::floor(d))
            return std::nullopt;
        return static_cast<int>(d);
    }

    bool readManifest()
    {
        const EntryBytes bytes = readEntry(manifestName, limits.maxJsonBytes);
        // Checked first, so an oversized manifest reports the size limit rather than being missing
        // or invalid.
        if (bytes.status == EntryBytes::Status::tooLarge)
        {
            fatal(archiveTooLargeText);
            return false;
        }
        // A zero-length manifest counts as missing, not invalid.
        if (bytes.status == EntryBytes::Status::missing || bytes.length == 0)
        {
            fatal("Missing manifest.json");
            return false;
        }
        manifest = parseJson(bytes);
        // Any status other than ok (after missing and tooLarge) and any JSON that is not an object
        // are both "Invalid".
        if (bytes.status != EntryBytes::Status::ok || manifest.getDynamicObject() == nullptr)
        {
            fatal("Invalid manifest.json");
            return false;
        }
        const auto version = asUint32(manifest.getProperty("schemaVersion", {}));
        if (!version)
        {
            fatal("Manifest schemaVersion is missing or invalid");
            return false;
        }
        // Only schema versions 1 and 2 are accepted; both are read the same way here.
        if (*version != 1 && *version != 2)
        {
            fatal("Unsupported manifest schema version");
            return false;
        }
        if (!manifest.getProperty("loops", {}).isArray())
        {
            fatal("Manifest loops array is missing");
            return false;
        }
        const juce::var& selected = manifest.getProperty("selectedLoopIndex", {});
        // A missing or non-number value leaves the default of -1. 2.0 gives 2, while 2.5, -1 or
        // 1e9 give -1. The index is not compared with the number of loops here.
        if (isJsonNumber(selected))
        {
            const double d = static_cast<double>(selected);
            result.selectedLoopIndex =
                (d >= 0.0 && d < 1e9 && d == std::floor(d)) ? static_cast<int>(d) : -1;
        }
        return true;
    }

    void readGlobalState()
    {
        const juce::var& path = manifest.getProperty("globalStatePath", {});
        juce::String name = defaultGlobalName;
        // An unsafe or non-string path falls back to the default name without any error.
        if (path.isString() && isSafeArchiveEntryName(path.toString()))
            name = path.toString();
        const EntryBytes bytes = readEntry(name, limits.maxJsonBytes);
        // Only a size violation is fatal here; a missing or unparsable global state becomes an
        // empty object, so sessionGlobal is always an object after this.
        if (bytes.status == EntryBytes::Status::tooLarge)
        {
            fatal(archiveTooLargeText);
            return;
        }
        juce::var global = bytes.status == EntryBytes::Status::ok ? parseJson(bytes) : juce::var();
        result.sessionGlobal =
            global.getDynamicObject() != nullptr ? global : juce::var(new juce::DynamicObject());
    }

    void fail(int index, const char* text)
    {
        // `text` must start with "]" to close the prefix: fail(2, "]: missing wav entry") gives
        // "loop[2]: missing wav entry".
        result.errors.emplace_back(index, "loop[" + std::to_string(index) + text);
    }

    // Checks one manifest element in order. The first failure records an error and drops only this
    // loop; only size violations are fatal. A loop that passes is queued in `pending` for decoding
    // later.
    void readLoop(int index, const juce::var& element)
    {
        const auto* object = element.getDynamicObject();
        if (object == nullptr)
            return fail(index, "]: invalid manifest entry");
        const juce::var& wavVar = object->getProperty("wavPath");
        const juce::var& jsonVar = object->getProperty("jsonPath");
        if (!wavVar.isString() || !jsonVar.isString() || wavVar.toString().isEmpty() ||
            jsonVar.toString().isEmpty())
            return fail(index, "]: missing wavPath/jsonPath");
        const juce::String wavPath = wavVar.toString();
        const juce::String jsonPath = jsonVar.toString();
        if (!isSafeArchiveEntryName(wavPath) || !isSafeArchiveEntryName(jsonPath))
            return fail(index, "]: entry path outside the archive");
        // Declared sizes are checked before anything is read, so a missing or empty WAV is
        // reported without inflating the loop's JSON.
        if (declaredSize(wavPath) <= 0)
            return fail(index, "]: missing wav entry");
        if (declaredSize(jsonPath) <= 0)
            return fail(index, "]: missing json entry");

        const EntryBytes jsonBytes = readEntry(jsonPath, limits.maxJsonBytes);
        if (jsonBytes.status == EntryBytes::Status::tooLarge)
        {
            fatal(archiveTooLargeText);
            return;
        }
        const juce::var loopJson =
            jsonBytes.status == EntryBytes::Status::ok ? parseJson(jsonBytes) : juce::var();
        if (loopJson.getDynamicObject() == nullptr)
            return fail(index, "]: invalid loop json");
        const juce::var& engine = loopJson.getProperty("engine", {});
        if (engine.getDynamicObject() == nullptr)
            return fail(index, "]: missing engine metadata");
        const auto loopStart = asUint32(engine.getProperty("loopStartFrame", {}));
        const auto loopEnd = asUint32(engine.getProperty("loopEndFrame", {}));
        const auto recordedStart = asUint32(engine.getProperty("recordedStartFrame", {}));
        const auto recordedEnd = asUint32(engine.getProperty("recordedEndFrame", {}));
        const auto sampleRate = asUint32(engine.getProperty("sampleRateHz", {}));
        // All five engine fields must be unsigned 32-bit integers; fractions, negatives and
        // strings fail.
        if (!loopStart || !loopEnd || !recordedStart || !recordedEnd || !sampleRate)
            return fail(index, "]: invalid engine metadata fields");
        std::uint32_t sourceRate = *sampleRate;
        if (engine.getDynamicObject()->hasProperty("sourceSampleRateHz"))
        {
            const auto source = asUint32(engine.getProperty("sourceSampleRateHz", {}));
            if (!source)
                return fail(index, "]: invalid sourceSampleRateHz");
            // A present but invalid sourceSampleRateHz fails the loop, while 0 falls back to
            // sampleRateHz.
            sourceRate = *source != 0 ? *source : *sampleRate;
        }
        // The engine refuses a dump without a rate; say so before any loop
        // of the running session is touched.
        if (*sampleRate == 0)
            return fail(index, "]: engine rejected dump");
        std::optional<std::uint32_t> allocation;
        std::vector<FrameRange> audioRanges;
        // Without allocationFrames the WAV is taken as the whole buffer; with it, a valid
        // audioRanges array is also required.
        if (engine.getDynamicObject()->hasProperty("allocationFrames"))
        {
            allocation = asUint32(engine.getProperty("allocationFrames", {}));
            if (!allocation || *allocation == 0 ||
                !readAudioRanges(engine.getProperty("audioRanges", {}), *allocation, audioRanges))
                return fail(index, "]: invalid engine metadata fields");
            // A few bytes of JSON can name gigabytes of silence: the
            // allocations count against the archive's limit like audio.
            allocatedBytes += std::uint64_t{*allocation} * 2 * sizeof(float);
            // allocatedBytes adds up across all loops, including ones that fail decoding later.
            // For example, 48000 frames add 48000 × 2 × 4 = 384000 bytes.
            if (allocatedBytes > limits.maxTotalBytes)
            {
                fatal(archiveTooLargeText);
                return;
            }
        }

        PendingLoop entry;
        entry.loop.manifestIndex = index;
        entry.loop.sampleRateHz = *sampleRate;
        entry.loop.sourceSampleRateHz = sourceRate;
        entry.wavPath = wavPath;
        entry.loopStart = *loopStart;
        entry.loopEnd = *loopEnd;
        entry.recordedStart = *recordedStart;
        entry.recordedEnd = *recordedEnd;
        entry.allocationFrames = allocation;
        entry.audioRanges = std::move(audioRanges);

        const juce::var& ui = loopJson.getProperty("ui", {});
        ArchiveLoop& loop = entry.loop;
        // The "ui" object's loopNumber wins; the manifest element's loopNumber is only the
        // fallback, and both may be absent.
        loop.loopNumber = asLoopNumber(ui.getProperty("loopNumber", {}));
        if (!loop.loopNumber)
            loop.loopNumber = asLoopNumber(object->getProperty("loopNumber"));
        if (const auto* uiObject = ui.getDynamicObject())
        {
            LoopSettings settings;
            // A default that readLoopSettings overwrites only when the JSON carries a number for
            // it: the first manifest element listens on any channel, all others on none.
            settings.midiChannelMode = index == 0 ? midiChannelModeAny : midiChannelModeNone;
            readLoopSettings(*uiObject, settings, SettingsKeyStyle::archive);
            loop.settings = settings;
            const juce::var& playing = uiObject->getProperty(LoopPropertyKeys::isPlaying);
            const juce::var& recording = uiObject->getProperty(LoopPropertyKeys::isRecording);
            // Only real JSON booleans count; 1 or "true" read as false.
            loop.isPlaying = playing.isBool() && static_cast<bool>(playing);
            loop.isRecording = recording.isBool() && static_cast<bool>(recording);
            // Kept only when "ui" is an object; otherwise the pending entry's ui stays void, and
            // so does its uiObjects slot.
            entry.ui = ui;
        }
        pending.push_back(std::move(entry));
    }

    /// Decodes the WAV of every loop whose JSON passed, two at a time where
    /// the zip allows (inflating and mapping fresh pages both take a core),
    /// and keeps those that decoded, in manifest order. A loop is decoded
    /// only while fewer than the engine's voices have succeeded or are on
    /// their way, so which loops are kept is what a one-by-one read keeps.
    void decodePendingLoops()
    {
        // The shared state below (next, succeeded, inFlight, refused, outcomes, decodeTried) is
        // only touched while holding `mutex`.
        const std::size_t count = pending.size();
        std::vector<WavDecodeOutcome> outcomes(count);
        std::vector<bool> decodeTried(count, false);
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t next = 0;
        int succeeded = 0;
        int inFlight = 0;
        bool refused = false; // an entry was too large: the archive goes

        auto work = [&](ArchiveWavDecoder& decoder)
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (next < count && !refused)
            {
                // Once maxLoops decodes have succeeded, later loops are skipped without decoding;
                // decodeTried stays false and they are reported as allocation failures.
                if (succeeded >= limits.maxLoops)
                {
                    ++next; // no voice left for it
                    continue;
                }
                // Example with maxLoops 16: if 15 have succeeded and one is in flight, this thread
                // waits. If the one in flight fails, there is room and the next loop is claimed;
                // if it succeeds, the rest are skipped.
                if (succeeded + inFlight >= limits.maxLoops)
                {
                    finished.wait(lock); // only if one on its way fails is there room
                    continue;
                }
                // Each index is claimed once under the lock, so only one thread ever writes a
                // given pending entry and its outcome slot.
                const std::size_t i = next++;
                decodeTried[i] = true;
                ++inFlight;
                // Released for the decode itself, so the other thread can claim and decode another
                // entry in the meantime.
                lock.unlock();
                WavDecodeOutcome outcome;
                try
                {
                    outcome = decoder.decode(pending[i].wavPath, pending[i].loop.left,
                                             pending[i].loop.right);
                }
                catch (const std::bad_alloc&)
                {
                    // Running out of memory while decoding is treated like an oversized entry,
                    // which makes the whole archive fatal.
                    outcome.kind = WavDecodeOutcome::Kind::tooLarge;
                }
                lock.lock();
                outcomes[i] = outcome;
                --inFlight;
                if (outcome.kind == WavDecodeOutcome::Kind::decoded)
                    ++succeeded;
                else if (outcome.kind == WavDecodeOutcome::Kind::tooLarge)
                    refused = true;
                // Wakes a thread waiting at the loop's voice limit, whose outcome decides whether
                // room opened up.
                finished.notify_all();
            }
        };

        std::thread helper;
        // Only when the zip was opened from a file and more than one loop is queued; each thread
        // decodes through its own ArchiveWavDecoder.
        if (decodeInParallel && count > 1)
        {
            try
            {
                helper = std::thread(
                    [&]
                    {
                        ArchiveWavDecoder decoder(zip, limits.maxTotalBytes);
                        work(decoder);
                    });
            }
            catch (const std::system_error&)
            {
                // No second thread: this one decodes them all.
            }
        }
        {
            // The calling thread always takes part, so every loop still gets decoded if the helper
            // could not be started.
            ArchiveWavDecoder decoder(zip, limits.maxTotalBytes);
            work(decoder);
        }
        // Joined before outcomes are read, so every decode has finished and its buffers are
        // complete.
        if (helper.joinable())
            helper.join();

        if (refused)
        {
            fatal(archiveTooLargeText);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            PendingLoop& entry = pending[i];
            const int index = entry.loop.manifestIndex;
            // Not tried only because the voice limit was reached, since a refused archive returned
            // above.
            if (!decodeTried[i])
            {
                fail(index, "]: failed to allocate loop");
                continue;
            }
            if (outcomes[i].kind != WavDecodeOutcome::Kind::decoded)
            {
                result.errors.emplace_back(index, "loop[" + std::to_string(index) +
                                                      "]: " + outcomes[i].error);
                continue;
            }
            ArchiveLoop& loop = entry.loop;
            // Placing comes before sanitising, so the positions are checked against the full
            // allocation length, not the shorter WAV.
            if (entry.allocationFrames)
                if (const char* error = placeInAllocation(entry))
                {
                    fail(index, error);
                    continue;
                }
            loop.positions =
                sanitiseDumpPositions(static_cast<std::int64_t>(loop.left.size()), entry.loopStart,
                                      entry.loopEnd, entry.recordedStart, entry.recordedEnd);
            // loops and uiObjects are pushed together, so the two stay parallel.
            result.loops.push_back(std::move(loop));
            result.uiObjects.push_back(entry.ui);
        }
        pending.clear();
    }

    /// Puts a WAV that holds only the sounding frames at its place in a
    /// silent buffer of the loop's allocation; the error's text (after
    /// "loop[i") when it does not fit or the memory is not there, else null.
    static const char* placeInAllocation(PendingLoop& entry)
    {
        // Example with allocation 1000 and ranges [[0,100],[900,100]]: the WAV must hold 200
        // frames. Its frames 0..99 go to 0..99 and its frames 100..199 go to 900..999, and the
        // rest stays silent.
        ArchiveLoop& loop = entry.loop;
        const std::size_t frames = std::min(loop.left.size(), loop.right.size());
        const std::size_t allocation = *entry.allocationFrames;
        std::size_t stored = 0;
        for (const FrameRange& range : entry.audioRanges)
            stored += static_cast<std::size_t>(range.count);
        // Because the counts must equal the shorter channel and readAudioRanges kept every range
        // inside the allocation, every copy below stays in bounds on both sides.
        if (stored != frames)
            return "]: wav length out of range";
        LoopSamples left, right;
        try
        {
            // Both buffers are built before anything is copied, so a bad_alloc leaves the loop's
            // decoded buffers as they were and only this loop is dropped.
            left.assignSilence(allocation, LoopSamples::Mapping::onFirstWrite);
            right.assignSilence(allocation, LoopSamples::Mapping::onFirstWrite);
        }
        catch (const std::bad_alloc&)
        {
            return "]: failed to allocate loop";
        }
        std::size_t from = 0;
        for (const FrameRange& range : entry.audioRanges)
        {
            const auto count = static_cast<std::ptrdiff_t>(range.count);
            const auto at = static_cast<std::ptrdiff_t>(from);
            std::copy(loop.left.begin() + at, loop.left.begin() + at + count,
                      left.begin() + range.start);
            std::copy(loop.right.begin() + at, loop.right.begin() + at + count,
                      right.begin() + range.start);
            from += static_cast<std::size_t>(range.count);
        }
        // The decoded buffers are replaced by the allocation-length ones, whose size the positions
        // are later sanitised against.
        loop.left = std::move(left);
        loop.right = std::move(right);
        return nullptr;
    }

    juce::ZipFile& zip;
    const ArchiveLimits& limits;
    const bool decodeInParallel;
    // Summed in readLoop across all loops and compared with maxTotalBytes, separately from the
    // entries' declared sizes.
    std::uint64_t allocatedBytes = 0; ///< of the allocations named so far
    juce::var manifest;
    std::vector<PendingLoop> pending; ///< loops whose JSON passed, in manifest order
    SessionArchiveContents result;
};

} // namespace

// Examples: "loops/a.wav" passes; "/a.wav", "../a.wav", "a/./b.wav", "C:a.wav" and "a\\b.wav" all
// fail.
bool isSafeArchiveEntryName(const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar('/') || name.containsAnyOf("\\:"))
        return false;
    for (const auto c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    juce::StringArray parts;
    // Splitting on '/' so that each path component can be checked on its own.
    parts.addTokens(name, "/", "");
    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

namespace
{

SessionArchiveContents readFromZip(juce::ZipFile& zip, const ArchiveLimits& limits, bool parallel)
{
    // A bad_alloc escaping anywhere in the reader is turned into a fresh result carrying only the
    // size-limit fatal text, so nothing partly read is returned.
    try
    {
        ArchiveReader reader(zip, limits, parallel);
        return reader.read();
    }
    catch (const std::bad_alloc&)
    {
        SessionArchiveContents failed;
        failed.fatalError = archiveTooLargeText;
        return failed;
    }
}

} // namespace

SessionArchiveContents readSessionArchive(std::unique_ptr<juce::InputStream> zipStream,
                                          const ArchiveLimits& limits)
{
    // Entry streams share this one stream, so entries are read one at a time.
    juce::ZipFile zip(zipStream.release(), true);
    // Decoding stays on one thread because the entry streams share this stream.
    return readFromZip(zip, limits, false);
}

SessionArchiveContents readSessionArchive(const juce::File& file, const ArchiveLimits& limits)
{
    if (!file.existsAsFile())
    {
        SessionArchiveContents missing;
        missing.fatalError = "Archive file does not exist";
        return missing;
    }
    // The probe only checks that the file opens and is closed at the end of this if statement; an
    // unreadable file is reported like an archive without a manifest.
    if (juce::FileInputStream probe(file); probe.failedToOpen())
    {
        SessionArchiveContents unreadable;
        unreadable.fatalError = "Missing manifest.json";
        return unreadable;
    }
    // Opened by name, each entry stream opens the file for itself.
    juce::ZipFile zip(file);
    // Parallel decoding is allowed here because the zip was opened by name.
    return readFromZip(zip, limits, true);
}

} // namespace vesk
