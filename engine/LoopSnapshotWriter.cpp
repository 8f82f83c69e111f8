/*
 * Writes one loop dump as a WAV file and a JSON file. The whole WAV is built in memory first: a
 * 44-byte header, then each frame as two little-endian 32-bit floats, taken from the whole buffer
 * or from the trimmed ranges in order. The metadata text is built there too. Each file is written
 * under its target name plus ".partial", and then the audio and the metadata are renamed into
 * place, in that order. writeLoopSnapshot checks the paths, buffers, ranges and the 32-bit size
 * limit before anything is allocated, and it turns every exception into a status.
 */
#include "LoopSnapshotWriter.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesk
{

namespace
{
// The RIFF size field counts everything after itself: "WAVE" (4), the fmt
// chunk (8 + 16) and the data chunk header (8), then the samples.
constexpr std::uint32_t riffSizeOverhead = 36;
// The largest value a 32-bit RIFF size field can hold; loopWavFits compares against it in 64-bit
// arithmetic.
constexpr std::uint64_t maxRiffSize = 0xFFFFFFFFull;
// Files are first written under the target name plus this suffix.
constexpr std::string_view partialSuffix = ".partial";

// Low byte first, so 0x0102 is stored as 0x02 then 0x01.
void putU16(std::vector<unsigned char>& out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

// Four bytes, lowest first: shifts 0, 8, 16 and 24.
void putU32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
}

// Copies only the four characters and leaves out the literal's terminating null.
void putTag(std::vector<unsigned char>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

// Narrows to float, then writes the IEEE bit pattern low byte first, so the bytes come out
// little-endian whatever the host's byte order.
void storeFloat(unsigned char* at, double sample) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(sample));
    at[0] = static_cast<unsigned char>(bits & 0xFF);
    at[1] = static_cast<unsigned char>((bits >> 8) & 0xFF);
    at[2] = static_cast<unsigned char>((bits >> 16) & 0xFF);
    at[3] = static_cast<unsigned char>(bits >> 24);
}

/// Frames in the audio file: the whole buffer, or the stored ranges.
std::uint64_t fileFrames(const LoopSnapshot& snapshot) noexcept
{
    if (!snapshot.trimmed)
        return snapshot.frames;
    std::uint64_t total = 0;
    // For example, ranges {0, 100} and {200, 50} give a 150-frame file.
    for (const FrameRange& range : snapshot.ranges)
        total += static_cast<std::uint64_t>(range.count);
    return total;
}

/// Whether a trimmed snapshot's ranges ascend, stay apart and lie inside the
/// buffer, with at least one frame to write.
bool rangesAreValid(const LoopSnapshot& snapshot) noexcept
{
    if (!snapshot.trimmed)
        return true;
    // Holds the end of the previous range, and a start below it means overlap or descending order.
    // Touching ranges pass: {0, 100} then {100, 10} is accepted.
    std::int64_t end = 0;
    for (const FrameRange& range : snapshot.ranges)
    {
        if (range.start < end || range.count < 1 || range.start + range.count > snapshot.frames)
            return false;
        end = range.start + range.count;
    }
    // A trimmed snapshot with no ranges is rejected.
    return !snapshot.ranges.empty();
}

// Header and samples of the whole file, little-endian.
std::vector<unsigned char> wavBytes(const LoopSnapshot& snapshot)
{
    // Rounded to the nearest whole hertz, so 44100.4 becomes 44100.
    const std::uint32_t rate = static_cast<std::uint32_t>(std::llround(snapshot.sampleRate));
    // writeLoopSnapshot checks loopWavFits before this runs, so the frame count and the data bytes
    // fit in 32 bits.
    const auto frames = static_cast<std::uint32_t>(fileFrames(snapshot));
    const std::uint32_t dataBytes = frames * loopWavFrameBytes;
    std::vector<unsigned char> bytes;
    bytes.reserve(std::size_t(loopWavHeaderBytes) + dataBytes);
    putTag(bytes, "RIFF");
    // The data bytes plus 36. For example, 1000 frames give 8000 + 36 = 8036.
    putU32(bytes, dataBytes + riffSizeOverhead);
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    putU32(bytes, loopWavFormatBytes);
    putU16(bytes, loopWavFormatTag);
    putU16(bytes, loopWavChannels);
    putU32(bytes, rate);
    // The byte rate is frames per second times 8 bytes per stereo frame.
    putU32(bytes, rate * loopWavFrameBytes);
    putU16(bytes, static_cast<std::uint16_t>(loopWavFrameBytes));
    putU16(bytes, loopWavBitsPerSample);
    putTag(bytes, "data");
    putU32(bytes, dataBytes);
    // Grows the buffer to its final size so the samples can be written in place behind the header
    // that was already pushed.
    bytes.resize(std::size_t(loopWavHeaderBytes) + dataBytes);
    unsigned char* at = bytes.data() + loopWavHeaderBytes;
    const FrameRange whole{0, snapshot.frames};
    // Without trimming, one range covers the whole buffer, so a single loop serves both cases.
    const std::span<const FrameRange> pieces = snapshot.trimmed ? snapshot.ranges : std::span(&whole, 1);
    for (const FrameRange& range : pieces)
    {
        const auto end = static_cast<std::size_t>(range.start + range.count);
        for (auto i = static_cast<std::size_t>(range.start); i < end; ++i, at += loopWavFrameBytes)
        {
            // The left sample goes at offset 0 and the right at offset 4 of each 8-byte frame.
            storeFloat(at, snapshot.left[i]);
            storeFloat(at + 4, snapshot.right[i]);
        }
    }
    return bytes;
}

// Paths arrive as UTF-8 (the processor's file names); the native form differs
// on Windows.
std::filesystem::path pathFromUtf8(std::string_view text)
{
    // Going through a char8_t string makes the path read the bytes as UTF-8, not in the native
    // narrow encoding.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Used only for cleanup, where the status of the first failure is what gets returned.
void removeQuietly(const std::filesystem::path& path) noexcept
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Writes `size` bytes to a new file. "invalid_argument" if it cannot be
// opened, "invalid_state" if writing fails (the partial file is removed).
EngineStatus writeFile(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        return EngineStatus::invalidArgument;
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushing before good() lets a buffered write error show up there. close() can also fail, and
    // fail() checks for that.
    file.flush();
    const bool written = file.good();
    file.close();
    if (!written || file.fail())
    {
        removeQuietly(path);
        return EngineStatus::invalidState;
    }
    return EngineStatus::ok;
}

EngineStatus writeBoth(const LoopSnapshot& snapshot, const std::string& audioPath,
                       const std::string& metadataPath)
{
    // Both contents are built before any file is opened, so an allocation failure throws before
    // the disk is touched.
    const std::vector<unsigned char> audio = wavBytes(snapshot);
    const std::string metadata = loopSnapshotMetadata(snapshot);

    const std::filesystem::path audioTarget = pathFromUtf8(audioPath);
    const std::filesystem::path metadataTarget = pathFromUtf8(metadataPath);
    const std::filesystem::path audioPartial = pathFromUtf8(audioPath + std::string(partialSuffix));
    const std::filesystem::path metadataPartial =
        pathFromUtf8(metadataPath + std::string(partialSuffix));

    // Both partials are written before either rename. If the metadata write fails, the audio
    // partial is removed as well.
    EngineStatus status = writeFile(audioPartial, audio.data(), audio.size());
    if (status != EngineStatus::ok)
        return status;
    status = writeFile(metadataPartial, metadata.data(), metadata.size());
    if (status != EngineStatus::ok)
    {
        removeQuietly(audioPartial);
        return status;
    }
    std::error_code error;
    // std::filesystem::rename replaces an existing file at the target.
    std::filesystem::rename(audioPartial, audioTarget, error);
    if (error)
    {
        removeQuietly(audioPartial);
        removeQuietly(metadataPartial);
        return EngineStatus::invalidState;
    }
    // The audio target already holds the new file here. A failure removes only the metadata
    // partial.
    std::filesystem::rename(metadataPartial, metadataTarget, error);
    if (error)
    {
        removeQuietly(metadataPartial);
        return EngineStatus::invalidState;
    }
    return EngineStatus::ok;
}
} // namespace

bool loopWavFits(std::uint64_t frames) noexcept
{
    // For example, 536870907 frames give 4294967256 + 36 = 4294967292, which fits. One frame more
    // gives 4294967300, which does not.
    return frames * loopWavFrameBytes + riffSizeOverhead <= maxRiffSize;
}

std::string loopSnapshotMetadata(const LoopSnapshot& s)
{
    // nlohmann's default object keeps its keys sorted, as the format wants.
    nlohmann::json j = nlohmann::json::object();
    const double rate = s.sampleRate;
    // A zero, negative or NaN rate gives 0 seconds instead of dividing.
    j["loopStartSeconds"] = rate > 0.0 ? s.loopStartFrame / rate : 0.0;
    j["loopEndSeconds"] = rate > 0.0 ? s.loopEndFrame / rate : 0.0;
    j["loopStartFrame"] = s.loopStartFrame;
    j["loopEndFrame"] = s.loopEndFrame;
    j["recordedStartFrame"] = s.recordedStartFrame;
    j["recordedEndFrame"] = s.recordedEndFrame;
    // How far the recording began before the loop start, clamped at 0. A loop start of 4800 and a
    // recorded start of 4000 give 800.
    j["preRollFrames"] =
        s.loopStartFrame > s.recordedStartFrame ? s.loopStartFrame - s.recordedStartFrame : 0u;
    j["postRollFrames"] =
        s.recordedEndFrame > s.loopEndFrame ? s.recordedEndFrame - s.loopEndFrame : 0u;
    j["sampleRateHz"] = std::llround(rate);
    // The engine rate times the ratio, for example 48000 × 0.91875 = 44100.
    j["sourceSampleRateHz"] = std::llround(rate * s.rateRatio);
    if (s.trimmed)
    {
        j["allocationFrames"] = s.frames;
        nlohmann::json ranges = nlohmann::json::array();
        for (const FrameRange& range : s.ranges)
            ranges.push_back({range.start, range.count});
        j["audioRanges"] = std::move(ranges);
    }
    // Two spaces of indentation, plus a final newline.
    return j.dump(2) + "\n";
}

EngineStatus writeLoopSnapshot(const LoopSnapshot& snapshot, const std::string& audioPath,
                               const std::string& metadataPath) noexcept
{
    // Equal paths would make both partials the same file.
    if (audioPath.empty() || metadataPath.empty() || audioPath == metadataPath)
        return EngineStatus::invalidArgument;
    if (snapshot.left == nullptr || snapshot.right == nullptr)
        return EngineStatus::nullPointer;
    // Runs before fileFrames, so the summed count comes only from ranges that passed the check.
    if (!rangesAreValid(snapshot))
        return EngineStatus::invalidArgument;
    if (!loopWavFits(fileFrames(snapshot)))
        return EngineStatus::capacityExceeded;
    try
    {
        // Allocation and path conversion inside writeBoth can throw; the handler below turns that
        // into a status.
        return writeBoth(snapshot, audioPath, metadataPath);
    }
    catch (...)
    {
        // Out of memory for the sample copy, or a path the file system
        // library cannot represent: nothing has been renamed into place.
        return EngineStatus::invalidState;
    }
}

} // namespace vesk
