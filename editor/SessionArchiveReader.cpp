#include "SessionArchiveReader.h"

#include "SettingsChoices.h"
#include "SettingsJson.h"
#include "SettingsKeys.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vesk
{

namespace
{

/// Asks for transparent huge pages on a large buffer before it is first
/// touched (the entry scratch block holds a whole WAV entry). Linux only;
/// elsewhere, and when refused, nothing changes.
void adviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

constexpr const char* manifestName = "manifest.json";
constexpr const char* defaultGlobalName = "session_global.json";
/// Frames decoded per slice: the decoder's scratch stays small.
constexpr int decodeSliceFrames = 1 << 16;
/// The longest loop a WAV entry may hold ("wav length out of range").
constexpr juce::int64 maxWavFrames = std::numeric_limits<std::int32_t>::max();
/// The first allocation for an entry's bytes; it doubles as data arrives.
constexpr std::uint64_t initialEntryBytes = std::uint64_t{4} << 20;

/// An entry's bytes, read no further than its declared size.
struct EntryBytes
{
    enum class Status
    {
        ok,
        missing,  ///< no such entry, or it declares no bytes
        tooLarge, ///< above the caller's bound, or more data than declared
        short_,   ///< the data ended before the declared size
    } status = Status::missing;
    juce::MemoryBlock data; ///< may be larger than the entry (a reused block)
    std::size_t length = 0; ///< bytes of the entry in `data`
};

class ArchiveReader
{
public:
    ArchiveReader(juce::ZipFile& zipFile, const ArchiveLimits& bounds)
        : zip(zipFile), limits(bounds)
    {
    }

    SessionArchiveContents read()
    {
        if (!declaredSizesFit())
        {
            fatal(archiveTooLargeText);
            return std::move(result);
        }
        if (!readManifest())
            return std::move(result);
        readGlobalState();
        if (!result.fatalError.empty())
            return std::move(result);
        const auto& elements = *manifest.getProperty("loops", {}).getArray();
        result.manifestLoopCount = elements.size();
        for (int i = 0; i < elements.size() && result.fatalError.empty(); ++i)
            readLoop(i, elements.getReference(i));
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
        return entry != nullptr ? entry->uncompressedSize : -1;
    }

    EntryBytes readEntry(const juce::String& name, std::uint64_t maxBytes)
    {
        EntryBytes bytes;
        readEntryInto(name, maxBytes, bytes);
        return bytes;
    }

    /// As readEntry, into `bytes`, whose block keeps its allocation between
    /// calls (the WAV entries reuse one).
    void readEntryInto(const juce::String& name, std::uint64_t maxBytes, EntryBytes& bytes)
    {
        bytes.status = EntryBytes::Status::missing;
        bytes.length = 0;
        readEntryBody(name, maxBytes, bytes);
    }

    void readEntryBody(const juce::String& name, std::uint64_t maxBytes, EntryBytes& bytes)
    {
        const int index = zip.getIndexOfFileName(name, false);
        const auto* entry = zip.getEntry(index);
        if (entry == nullptr || entry->uncompressedSize <= 0)
            return;
        const auto declared = static_cast<std::uint64_t>(entry->uncompressedSize);
        if (declared > maxBytes)
        {
            bytes.status = EntryBytes::Status::tooLarge;
            return;
        }
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
        if (stream == nullptr)
            return;
        // The block grows with the data that really arrives: a size the
        // header only claims never becomes an allocation by itself. A block
        // kept from an earlier entry is reused as far as it goes.
        if (bytes.data.getSize() == 0)
            bytes.data.setSize(static_cast<std::size_t>(std::min(declared, initialEntryBytes)));
        std::uint64_t done = 0;
        while (done < declared)
        {
            if (done == bytes.data.getSize())
            {
                bytes.data.setSize(static_cast<std::size_t>(std::min(declared, done * 2)));
                adviseHugePages(bytes.data.getData(), bytes.data.getSize());
            }
            const auto chunk = std::min<std::uint64_t>(
                std::min<std::uint64_t>(bytes.data.getSize(), declared) - done, 1 << 20);
            const int got = stream->read(static_cast<char*>(bytes.data.getData()) + done,
                                         static_cast<int>(chunk));
            if (got <= 0)
                break;
            done += static_cast<std::uint64_t>(got);
        }
        bytes.length = static_cast<std::size_t>(done);
        if (done < declared)
        {
            bytes.status = EntryBytes::Status::short_;
            return;
        }
        char extra = 0;
        bytes.status =
            stream->read(&extra, 1) > 0 ? EntryBytes::Status::tooLarge : EntryBytes::Status::ok;
    }

    static juce::var parseJson(const EntryBytes& bytes)
    {
        juce::var parsed;
        if (juce::JSON::parse(juce::String::fromUTF8(static_cast<const char*>(bytes.data.getData()),
                                                     static_cast<int>(bytes.length)),
                              parsed)
                .failed())
            return {};
        return parsed;
    }

    /// An unsigned 32-bit integer: a number without fraction in 0..2^32-1.
    static std::optional<std::uint32_t> asUint32(const juce::var& value)
    {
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
        if (!(d >= 1.0 && d <= maxLoopCount) || d != std::floor(d))
            return std::nullopt;
        return static_cast<int>(d);
    }

    bool readManifest()
    {
        const EntryBytes bytes = readEntry(manifestName, limits.maxJsonBytes);
        if (bytes.status == EntryBytes::Status::tooLarge)
        {
            fatal(archiveTooLargeText);
            return false;
        }
        if (bytes.status == EntryBytes::Status::missing || bytes.length == 0)
        {
            fatal("Missing manifest.json");
            return false;
        }
        manifest = parseJson(bytes);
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
        if (path.isString() && isSafeArchiveEntryName(path.toString()))
            name = path.toString();
        const EntryBytes bytes = readEntry(name, limits.maxJsonBytes);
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
        result.errors.emplace_back(index, "loop[" + std::to_string(index) + text);
    }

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
        if (!loopStart || !loopEnd || !recordedStart || !recordedEnd || !sampleRate)
            return fail(index, "]: invalid engine metadata fields");
        std::uint32_t sourceRate = *sampleRate;
        if (engine.getDynamicObject()->hasProperty("sourceSampleRateHz"))
        {
            const auto source = asUint32(engine.getProperty("sourceSampleRateHz", {}));
            if (!source)
                return fail(index, "]: invalid sourceSampleRateHz");
            sourceRate = *source != 0 ? *source : *sampleRate;
        }
        // The engine refuses a dump without a rate; say so before any loop
        // of the running session is touched.
        if (*sampleRate == 0)
            return fail(index, "]: engine rejected dump");
        if (static_cast<int>(result.loops.size()) >= limits.maxLoops)
            return fail(index, "]: failed to allocate loop");

        ArchiveLoop loop;
        loop.manifestIndex = index;
        if (!decodeWav(index, wavPath, loop))
            return;
        const auto frames = static_cast<std::int64_t>(loop.left.size());
        loop.positions =
            sanitiseDumpPositions(frames, *loopStart, *loopEnd, *recordedStart, *recordedEnd);
        loop.sampleRateHz = *sampleRate;
        loop.sourceSampleRateHz = sourceRate;

        const juce::var& ui = loopJson.getProperty("ui", {});
        loop.loopNumber = asLoopNumber(ui.getProperty("loopNumber", {}));
        if (!loop.loopNumber)
            loop.loopNumber = asLoopNumber(object->getProperty("loopNumber"));
        if (const auto* uiObject = ui.getDynamicObject())
        {
            LoopSettings settings;
            settings.midiChannelMode = index == 0 ? midiChannelModeAny : midiChannelModeNone;
            readLoopSettings(*uiObject, settings, SettingsKeyStyle::archive);
            loop.settings = settings;
            const juce::var& playing = uiObject->getProperty(LoopPropertyKeys::isPlaying);
            const juce::var& recording = uiObject->getProperty(LoopPropertyKeys::isRecording);
            loop.isPlaying = playing.isBool() && static_cast<bool>(playing);
            loop.isRecording = recording.isBool() && static_cast<bool>(recording);
        }
        result.loops.push_back(std::move(loop));
        result.uiObjects.push_back(ui.getDynamicObject() != nullptr ? ui : juce::var());
    }

    /// Decodes the WAV entry into the loop's two buffers. False (with the
    /// element's error, or the fatal size error) otherwise.
    bool decodeWav(int index, const juce::String& wavPath, ArchiveLoop& loop)
    {
        EntryBytes& wavBytes = wavScratch;
        readEntryInto(wavPath, limits.maxTotalBytes, wavBytes);
        if (wavBytes.status == EntryBytes::Status::tooLarge)
        {
            fatal(archiveTooLargeText);
            return false;
        }
        const auto available = static_cast<juce::int64>(wavBytes.length);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(
            new juce::MemoryInputStream(wavBytes.data.getData(), wavBytes.length, false), true));
        if (reader == nullptr || reader->numChannels < 1)
        {
            fail(index, "]: unreadable wav data");
            return false;
        }
        const juce::int64 frames = reader->lengthInSamples;
        if (frames <= 0 || frames > maxWavFrames)
        {
            fail(index, "]: wav length out of range");
            return false;
        }
        // The header's claim against the bytes really there: a short entry
        // must not make us allocate (or invent) what it does not hold.
        const juce::int64 bytesPerFrame = static_cast<juce::int64>(reader->numChannels) *
                                          std::max(1, static_cast<int>(reader->bitsPerSample) / 8);
        if (wavBytes.status != EntryBytes::Status::ok || frames > available / bytesPerFrame)
        {
            fail(index, "]: failed to decode wav");
            return false;
        }
        try
        {
            // Every frame is written below (or the loop is dropped), so the
            // buffers are not zero-filled first; large ones get huge pages.
            loop.left.resizeForOverwrite(static_cast<std::size_t>(frames));
            loop.right.resizeForOverwrite(static_cast<std::size_t>(frames));
        }
        catch (const std::bad_alloc&)
        {
            loop.left.clear();
            loop.right.clear();
            fail(index, "]: failed to allocate loop");
            return false;
        }
        const int channels = static_cast<int>(std::min<unsigned int>(reader->numChannels, 2));
        juce::AudioBuffer<float> slice(channels, decodeSliceFrames);
        for (juce::int64 done = 0; done < frames;)
        {
            const int n = static_cast<int>(std::min<juce::int64>(decodeSliceFrames, frames - done));
            if (!reader->read(&slice, 0, n, done, true, channels > 1))
            {
                fail(index, "]: failed to decode wav");
                return false;
            }
            const float* left = slice.getReadPointer(0);
            const float* right = slice.getReadPointer(channels > 1 ? 1 : 0);
            for (int i = 0; i < n; ++i)
            {
                loop.left[static_cast<std::size_t>(done + i)] = left[i];
                loop.right[static_cast<std::size_t>(done + i)] = right[i];
            }
            done += n;
        }
        return true;
    }

    juce::ZipFile& zip;
    const ArchiveLimits& limits;
    juce::var manifest;
    EntryBytes wavScratch; ///< one block for every WAV entry in turn
    SessionArchiveContents result;
};

} // namespace

bool isSafeArchiveEntryName(const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar('/') || name.containsAnyOf("\\:"))
        return false;
    for (const auto c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    juce::StringArray parts;
    parts.addTokens(name, "/", "");
    for (const auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

SessionArchiveContents readSessionArchive(std::unique_ptr<juce::InputStream> zipStream,
                                          const ArchiveLimits& limits)
{
    try
    {
        juce::ZipFile zip(zipStream.release(), true);
        ArchiveReader reader(zip, limits);
        return reader.read();
    }
    catch (const std::bad_alloc&)
    {
        SessionArchiveContents failed;
        failed.fatalError = archiveTooLargeText;
        return failed;
    }
}

SessionArchiveContents readSessionArchive(const juce::File& file, const ArchiveLimits& limits)
{
    if (!file.existsAsFile())
    {
        SessionArchiveContents missing;
        missing.fatalError = "Archive file does not exist";
        return missing;
    }
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
    {
        SessionArchiveContents unreadable;
        unreadable.fatalError = "Missing manifest.json";
        return unreadable;
    }
    return readSessionArchive(std::move(stream), limits);
}

} // namespace vesk
