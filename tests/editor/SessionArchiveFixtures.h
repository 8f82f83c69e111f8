// Small builders for session archive tests: WAV bytes, JSON entries and zips
// written to real files, plus a byte patch that makes a zip entry lie about
// its size.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace vesk::test
{

/// 32-bit float WAV bytes of `frames` frames at 48 kHz.
inline juce::MemoryBlock floatWav(int frames, int channels,
                                  const std::function<float(int, int)>& sample)
{
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream(block, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream, 48000.0, static_cast<unsigned int>(channels), 32, {}, 0));
        juce::AudioBuffer<float> buffer(channels, std::max(frames, 1));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample(c, i, sample(c, i));
        if (frames > 0)
            writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    return block;
}

inline juce::MemoryBlock textBytes(const juce::String& text)
{
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

struct ZipEntrySpec
{
    juce::String name;
    juce::MemoryBlock data;
};

/// Writes a zip of `entries` (deflated, in order) to `file`.
inline juce::File writeZip(const juce::File& file, const std::vector<ZipEntrySpec>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& entry : entries)
        builder.addEntry(new juce::MemoryInputStream(entry.data, true), 9, entry.name,
                         juce::Time());
    file.deleteFile();
    juce::FileOutputStream out(file);
    builder.writeToStream(out, nullptr);
    return file;
}

/// Rewrites the uncompressed size that the zip's central directory declares
/// for entry `name` (what readers trust).
inline void patchDeclaredSize(const juce::File& zip, const juce::String& name,
                              std::uint32_t declared)
{
    juce::MemoryBlock bytes;
    zip.loadFileAsData(bytes);
    auto* data = static_cast<std::uint8_t*>(bytes.getData());
    const auto size = bytes.getSize();
    for (std::size_t at = 0; at + 46 < size; ++at)
    {
        if (data[at] != 0x50 || data[at + 1] != 0x4b || data[at + 2] != 0x01 ||
            data[at + 3] != 0x02)
            continue;
        const int nameLength = data[at + 28] | (data[at + 29] << 8);
        if (juce::String::fromUTF8(reinterpret_cast<const char*>(data + at + 46), nameLength) !=
            name)
            continue;
        for (int b = 0; b < 4; ++b)
            data[at + 24 + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>((declared >> (8 * b)) & 0xff);
    }
    zip.replaceWithData(bytes.getData(), bytes.getSize());
}

/// A loop JSON whose window and recorded range cover `frames` frames.
inline juce::String loopJsonText(int frames, const juce::String& ui = "{}")
{
    return "{\"engine\":{\"loopStartFrame\":0,\"loopEndFrame\":" + juce::String(frames) +
           ",\"recordedStartFrame\":0,\"recordedEndFrame\":" + juce::String(frames) +
           ",\"sampleRateHz\":48000},\"ui\":" + ui + "}";
}

/// A manifest of schema 2 with the given "loops" JSON text.
inline juce::String manifestText(const juce::String& loopsJson, int selected = -1)
{
    return "{\"schemaVersion\":2,\"globalStatePath\":\"session_global.json\","
           "\"selectedLoopIndex\":" +
           juce::String(selected) + ",\"loops\":" + loopsJson + "}";
}

/// Manifest element i pointing at loops/00i.wav and loops/00i.json.
inline juce::String element(int index)
{
    const auto n = juce::String(index).paddedLeft('0', 3);
    return "{\"index\":" + juce::String(index) + ",\"loopNumber\":" + juce::String(index + 1) +
           ",\"wavPath\":\"loops/" + n + ".wav\",\"jsonPath\":\"loops/" + n + ".json\"}";
}

} // namespace vesk::test
