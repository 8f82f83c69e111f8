#include "ArchiveWavDecoder.h"

#include "StateChunkSamples.h"
#include "StereoFloatWav.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace vesk
{

namespace
{

/// The longest loop a WAV entry may hold ("wav length out of range").
constexpr std::uint64_t maxWavFrames = std::numeric_limits<std::int32_t>::max();
/// Frames the general reader decodes per slice: its scratch stays small.
constexpr int decodeSliceFrames = 1 << 16;
/// Inflated bytes of a stereo float WAV converted per step: small enough to
/// stay in the cache between the inflate and the conversion, large enough
/// for the conversion's streaming stores, and holding any usual header whole.
constexpr std::size_t stepBytes = std::size_t{512} << 10;
constexpr std::size_t stereoFloatFrameBytes = 8;

WavDecodeOutcome failed(const char* error)
{
    return {WavDecodeOutcome::Kind::failed, error};
}

/// Empties both buffers (a loop that failed is dropped whole) and passes
/// the outcome on.
WavDecodeOutcome dropped(LoopSamples& left, LoopSamples& right, WavDecodeOutcome outcome)
{
    left.clear();
    right.clear();
    return outcome;
}

} // namespace

ArchiveWavDecoder::ArchiveWavDecoder(juce::ZipFile& zipFile, std::uint64_t maxBytes)
    : zip(zipFile), maxEntryBytes(maxBytes)
{
}

WavDecodeOutcome ArchiveWavDecoder::decode(const juce::String& wavPath, LoopSamples& left,
                                           LoopSamples& right)
{
    WavDecodeOutcome outcome;
    if (decodeStereoFloat(wavPath, left, right, outcome) == Streamed::done)
        return outcome;
    return decodeAny(wavPath, left, right);
}

ArchiveWavDecoder::Streamed ArchiveWavDecoder::decodeStereoFloat(const juce::String& wavPath,
                                                                 LoopSamples& left,
                                                                 LoopSamples& right,
                                                                 WavDecodeOutcome& outcome)
{
    const int entryIndex = zip.getIndexOfFileName(wavPath, false);
    const auto* entry = zip.getEntry(entryIndex);
    if (entry == nullptr || entry->uncompressedSize <= 0 ||
        static_cast<std::uint64_t>(entry->uncompressedSize) > maxEntryBytes)
        return Streamed::otherLayout;
    const auto declared = static_cast<std::uint64_t>(entry->uncompressedSize);
    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(entryIndex));
    if (stream == nullptr)
        return Streamed::otherLayout;
    if (step.empty())
        step.resize(stepBytes);
    std::uint8_t* const bytes = step.data();
    std::uint64_t entryRead = readFully(
        *stream, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(declared, stepBytes)));
    auto fill = static_cast<std::size_t>(entryRead);
    const auto data = findStereoFloatWavData(bytes, fill);
    if (!data)
        return Streamed::otherLayout;
    const std::uint64_t frames = data->bytes / stereoFloatFrameBytes;
    if (frames == 0 || frames > maxWavFrames ||
        data->offset + frames * stereoFloatFrameBytes > declared)
        return Streamed::otherLayout;
    try
    {
        // The pages are mapped as the samples arrive: a size this entry only
        // claims commits nothing it does not deliver.
        left.resizeForOverwrite(frames, LoopSamples::Mapping::onFirstWrite);
        right.resizeForOverwrite(frames, LoopSamples::Mapping::onFirstWrite);
    }
    catch (const std::bad_alloc&)
    {
        outcome = dropped(left, right, failed("failed to allocate loop"));
        return Streamed::done;
    }
    auto at = static_cast<std::size_t>(data->offset);
    std::uint64_t done = 0;
    while (true)
    {
        const auto whole = static_cast<std::size_t>(
            std::min<std::uint64_t>((fill - at) / stereoFloatFrameBytes, frames - done));
        convertDumpSamples(bytes + at, whole, left.data() + done, right.data() + done);
        done += whole;
        at += whole * stereoFloatFrameBytes;
        if (done == frames)
            break;
        // Keep the part of a frame the step ended in, then inflate more.
        const std::size_t partial = fill - at;
        std::memmove(bytes, bytes + at, partial);
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>(stepBytes - partial, declared - entryRead));
        const std::size_t got = readFully(*stream, bytes + partial, room);
        if (got == 0)
        {
            outcome = dropped(left, right, failed("failed to decode wav"));
            return Streamed::done;
        }
        entryRead += got;
        fill = partial + got;
        at = 0;
    }
    // Whatever follows the samples must be there as declared, and no more.
    while (entryRead < declared)
    {
        const std::size_t got = readFully(
            *stream, bytes,
            static_cast<std::size_t>(std::min<std::uint64_t>(declared - entryRead, stepBytes)));
        if (got == 0)
        {
            outcome = dropped(left, right, failed("failed to decode wav"));
            return Streamed::done;
        }
        entryRead += got;
    }
    std::uint8_t extra = 0;
    if (stream->read(&extra, 1) > 0)
        outcome = dropped(left, right, {WavDecodeOutcome::Kind::tooLarge, ""});
    else
        outcome = {};
    return Streamed::done;
}

WavDecodeOutcome ArchiveWavDecoder::decodeAny(const juce::String& wavPath, LoopSamples& left,
                                              LoopSamples& right)
{
    readArchiveEntry(zip, wavPath, maxEntryBytes, wholeEntry);
    if (wholeEntry.status == ArchiveEntryBytes::Status::tooLarge)
        return {WavDecodeOutcome::Kind::tooLarge, ""};
    const auto available = static_cast<juce::int64>(wholeEntry.length);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(
        new juce::MemoryInputStream(wholeEntry.data.getData(), wholeEntry.length, false), true));
    if (reader == nullptr || reader->numChannels < 1)
        return failed("unreadable wav data");
    const juce::int64 frames = reader->lengthInSamples;
    if (frames <= 0 || static_cast<std::uint64_t>(frames) > maxWavFrames)
        return failed("wav length out of range");
    // The header's claim against the bytes really there: a short entry
    // must not make us allocate (or invent) what it does not hold.
    const juce::int64 bytesPerFrame = static_cast<juce::int64>(reader->numChannels) *
                                      std::max(1, static_cast<int>(reader->bitsPerSample) / 8);
    if (wholeEntry.status != ArchiveEntryBytes::Status::ok || frames > available / bytesPerFrame)
        return failed("failed to decode wav");
    try
    {
        // Every frame is written below (or the loop is dropped), so the
        // buffers are not zero-filled first; large ones get huge pages.
        left.resizeForOverwrite(static_cast<std::size_t>(frames));
        right.resizeForOverwrite(static_cast<std::size_t>(frames));
    }
    catch (const std::bad_alloc&)
    {
        return dropped(left, right, failed("failed to allocate loop"));
    }
    const int channels = static_cast<int>(std::min<unsigned int>(reader->numChannels, 2));
    juce::AudioBuffer<float> slice(channels, decodeSliceFrames);
    for (juce::int64 done = 0; done < frames;)
    {
        const int n = static_cast<int>(std::min<juce::int64>(decodeSliceFrames, frames - done));
        if (!reader->read(&slice, 0, n, done, true, channels > 1))
            return dropped(left, right, failed("failed to decode wav"));
        const float* l = slice.getReadPointer(0);
        const float* r = slice.getReadPointer(channels > 1 ? 1 : 0);
        for (int i = 0; i < n; ++i)
        {
            left[static_cast<std::size_t>(done + i)] = l[i];
            right[static_cast<std::size_t>(done + i)] = r[i];
        }
        done += n;
    }
    return {};
}

} // namespace vesk
