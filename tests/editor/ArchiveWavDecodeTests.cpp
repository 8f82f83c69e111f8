// Loop WAVs of an archive: saved loops (stereo 32-bit float) are converted
// straight from the inflating entry, every other WAV goes through JUCE's
// reader, and both must give the same samples and the same verdicts. The
// reader decodes two entries at once when it opened the archive by name;
// which loops it keeps must not depend on that.
#include "ArchiveWavDecoder.h"
#include "SessionArchiveFixtures.h"
#include "SessionArchiveReader.h"
#include "StereoFloatWav.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <string>

namespace vesk
{
namespace
{

// Writes the low byte first and then the high byte, the little-endian order RIFF uses for every
// number; only the low 16 bits of v are kept.
void put16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

// Emits v in four bytes at shifts 0, 8, 16 and 24, so the least significant byte comes first.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<std::uint8_t>((v >> s) & 0xff));
}

// Copies exactly four characters and no terminator; a tag such as "fmt " keeps its trailing space
// as its fourth byte.
void putTag(std::vector<std::uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The size field holds the real length, but an odd length gets one extra filler byte so the next
// chunk starts on an even offset: a 7-byte chunk takes 8 + 7 + 1 = 16 bytes.
void putChunk(std::vector<std::uint8_t>& out, const char* tag, std::size_t bytes)
{
    putTag(out, tag);
    put32(out, static_cast<std::uint32_t>(bytes));
    out.insert(out.end(), bytes + (bytes & 1), std::uint8_t{'x'});
}

/// A hand-made WAV: "fmt " with the given fields, then `before` bytes of a
/// "LIST" chunk (none when 0), the "data" chunk of `frames` frames whose
/// samples are `sample(channel, frame)`, then `after` bytes of a "junk" chunk.
struct WavSpec
{
    // The defaults (format tag 3, IEEE float, two channels, 32 bits, 8 bytes per frame) are the
    // saved-loop layout; other values send the WAV to the general reader or to rejection.
    unsigned tag = 3, channels = 2, bits = 32, blockAlign = 8;
    std::size_t before = 0, after = 0;
    std::uint32_t frames = 1000;
};

// Channel 1 runs at twice the rate of channel 0, so a decoder that swaps or duplicates channels
// produces mismatching samples; the 0.5 scale keeps the 16-bit conversion clear of full scale.
float sampleOf(int channel, std::uint32_t frame)
{
    return std::sin(0.001f * static_cast<float>(frame) * (channel + 1)) * 0.5f;
}

std::vector<std::uint8_t> handMadeWav(const WavSpec& spec)
{
    std::vector<std::uint8_t> body;
    // The body starts at "WAVE" because the RIFF size field counts everything after itself, "WAVE"
    // included.
    putTag(body, "WAVE");
    putTag(body, "fmt ");
    put32(body, 16);
    put16(body, spec.tag);
    put16(body, spec.channels);
    put32(body, 48000);
    // The byte rate and the data size are both derived from blockAlign, not from channels and
    // bits, so a spec with an unusual blockAlign is written exactly as given.
    put32(body, 48000 * spec.blockAlign);
    put16(body, spec.blockAlign);
    put16(body, spec.bits);
    if (spec.before > 0)
        putChunk(body, "LIST", spec.before);
    putTag(body, "data");
    // Each frame below writes channels times (bits / 8) bytes; with blockAlign 12 and stereo float
    // the chunk declares 12 bytes per frame and holds 8.
    const std::uint32_t dataBytes = spec.frames * spec.blockAlign;
    put32(body, dataBytes);
    for (std::uint32_t f = 0; f < spec.frames; ++f)
        for (unsigned c = 0; c < spec.channels; ++c)
        {
            // Float samples go in as their raw IEEE bits; any other depth is written as 16-bit
            // integers scaled by 32767.
            if (spec.bits == 32)
                put32(body, std::bit_cast<std::uint32_t>(sampleOf(static_cast<int>(c), f)));
            else
                put16(body, static_cast<unsigned>(static_cast<std::int16_t>(
                                sampleOf(static_cast<int>(c), f) * 32767.0f)));
        }
    // Never taken with the even block sizes used here, but it keeps an odd data chunk padded like
    // putChunk does.
    if (dataBytes & 1)
        body.push_back(0);
    if (spec.after > 0)
        putChunk(body, "junk", spec.after);
    std::vector<std::uint8_t> wav;
    putTag(wav, "RIFF");
    put32(wav, static_cast<std::uint32_t>(body.size()));
    wav.insert(wav.end(), body.begin(), body.end());
    return wav;
}

juce::MemoryBlock asBlock(const std::vector<std::uint8_t>& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// Each case gives the expected offset of the first sample byte, traced from the chunk sizes: 12
// bytes of RIFF header and "WAVE", 24 of "fmt ", and 8 of the "data" header make 44.
TEST(StereoFloatWav, FindsTheSamplesOnlyInTheLayoutSavedLoopsHave)
{
    struct Case
    {
        const char* what;
        WavSpec spec;
        bool found;
        std::uint64_t offset;
    };
    const std::vector<Case> cases{
        {"the saved layout", {}, true, 44},
        {"a chunk before the samples", {3, 2, 32, 8, 100, 0}, true, 152},
        {"an odd chunk is padded", {3, 2, 32, 8, 7, 0}, true, 60},
        {"a chunk after the samples", {3, 2, 32, 8, 0, 50}, true, 44},
        {"mono float", {3, 1, 32, 4}, false, 0},
        {"16-bit stereo", {1, 2, 16, 4}, false, 0},
        {"extensible format", {0xfffe, 2, 32, 8}, false, 0},
        {"an odd block size", {3, 2, 32, 12}, false, 0},
    };
    for (const Case& c : cases)
    {
        const auto wav = handMadeWav(c.spec);
        const auto found = findStereoFloatWavData(wav.data(), wav.size());
        ASSERT_EQ(found.has_value(), c.found) << c.what;
        if (!c.found)
            continue;
        EXPECT_EQ(found->offset, c.offset) << c.what;
        // The sample span is frames × 8 whatever follows it, for example 1000 frames give 8000
        // bytes.
        EXPECT_EQ(found->bytes, std::uint64_t{c.spec.frames} * 8) << c.what;
    }

    const auto saved = handMadeWav({});
    // Every prefix shorter than the 44-byte header must be refused, including the empty one.
    for (std::size_t cut = 0; cut < 44; ++cut)
        EXPECT_FALSE(findStereoFloatWavData(saved.data(), cut)) << "header cut at " << cut;
    auto dataFirst = saved;
    // Offset 12 holds the first chunk's tag, so here the samples chunk arrives before any format
    // chunk.
    std::memcpy(dataFirst.data() + 12, "data", 4); // the "fmt " chunk renamed
    EXPECT_FALSE(findStereoFloatWavData(dataFirst.data(), dataFirst.size()));
    auto notRiff = saved;
    notRiff[0] = 'X';
    EXPECT_FALSE(findStereoFloatWavData(notRiff.data(), notRiff.size()));
    auto shortFormat = saved;
    // Offset 16 is the low byte of the "fmt " chunk's size field.
    shortFormat[16] = 14; // "fmt " declares 14 bytes
    EXPECT_FALSE(findStereoFloatWavData(shortFormat.data(), shortFormat.size()));
}

/// Every frame of a decoded loop against JUCE's reader on the same bytes.
void expectSameAsJuceReader(const std::vector<std::uint8_t>& wav, const LoopSamples& left,
                            const LoopSamples& right, const char* what)
{
    juce::WavAudioFormat format;
    // The stream reads the vector's bytes in place (false: no copy), and the reader deletes that
    // stream even when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::MemoryInputStream(wav.data(), wav.size(), false), true));
    ASSERT_NE(reader, nullptr) << what;
    const auto frames = static_cast<int>(reader->lengthInSamples);
    ASSERT_EQ(left.size(), static_cast<std::size_t>(frames)) << what;
    ASSERT_EQ(right.size(), static_cast<std::size_t>(frames)) << what;
    juce::AudioBuffer<float> expected(static_cast<int>(reader->numChannels), frames);
    ASSERT_TRUE(reader->read(&expected, 0, frames, 0, true, true)) << what;
    // A mono file has one channel, so both decoded sides are compared against channel 0.
    const int rightChannel = reader->numChannels > 1 ? 1 : 0;
    int mismatches = 0;
    // Floats are compared for exact equality, and a frame counts once even when both sides differ.
    for (int i = 0; i < frames; ++i)
        mismatches += left[static_cast<std::size_t>(i)] != expected.getSample(0, i) ||
                      right[static_cast<std::size_t>(i)] != expected.getSample(rightChannel, i);
    EXPECT_EQ(mismatches, 0) << what;
}

TEST(ArchiveWavDecoder, EveryLayoutDecodesAsJucesReaderReadsIt)
{
    // createTempFile only yields an unused name; the directory is made on the next line and
    // removed at the end.
    const juce::File folder = juce::File::createTempFile("vesk-wav-decode");
    folder.createDirectory();
    // 300,001 frames span five conversion steps; a 7-byte chunk before the
    // samples makes every step end inside a frame.
    const std::vector<std::pair<const char*, WavSpec>> cases{
        {"saved layout, several steps", {3, 2, 32, 8, 0, 0, 300001}},
        {"frames split across steps", {3, 2, 32, 8, 7, 0, 300001}},
        {"a chunk after the samples", {3, 2, 32, 8, 0, 33, 5000}},
        {"one frame", {3, 2, 32, 8, 0, 0, 1}},
        {"mono float (general reader)", {3, 1, 32, 4, 0, 0, 5000}},
        {"16-bit stereo (general reader)", {1, 2, 16, 4, 0, 0, 5000}},
    };
    for (const auto& [what, spec] : cases)
    {
        // Each case overwrites the same "wav.zip", so every decode sees only its own entry.
        const auto wav = handMadeWav(spec);
        const auto zipFile =
            test::writeZip(folder.getChildFile("wav.zip"), {{"loop.wav", asBlock(wav)}});
        juce::ZipFile zip(zipFile);
        ArchiveWavDecoder decoder(zip, std::uint64_t{1} << 31);
        LoopSamples left, right;
        const auto outcome = decoder.decode("loop.wav", left, right);
        // On failure the decoder's error text is printed beside the case name.
        ASSERT_EQ(outcome.kind, WavDecodeOutcome::Kind::decoded) << what << ": " << outcome.error;
        expectSameAsJuceReader(wav, left, right, what);
    }
    folder.deleteRecursively();
}

TEST(ArchiveWavDecoder, EntriesThatLieAboutTheirSizeAreRefused)
{
    const juce::File folder = juce::File::createTempFile("vesk-wav-lies");
    folder.createDirectory();
    // A 400-byte "junk" chunk after 100,000 frames leaves room to understate the entry size
    // without touching the samples.
    const auto wav = handMadeWav({3, 2, 32, 8, 0, 400, 100000});
    auto cut = wav;
    cut.resize(44 + 8 * 50000 + 3); // the samples stop inside frame 50,000
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::int64_t declared; // patched into the zip's directory; 0 keeps the truth
        WavDecodeOutcome::Kind kind;
        std::string error;
    };
    const std::vector<Case> cases{
        {"samples cut short", cut, 0, WavDecodeOutcome::Kind::failed, "failed to decode wav"},
        {"declares more than it holds", wav, static_cast<std::int64_t>(wav.size()) + 1000,
         WavDecodeOutcome::Kind::failed, "failed to decode wav"},
        {"holds more than it declares (after the samples)", wav,
         static_cast<std::int64_t>(wav.size()) - 100, WavDecodeOutcome::Kind::tooLarge, ""},
    };
    for (const Case& c : cases)
    {
        const auto zipFile =
            test::writeZip(folder.getChildFile("lies.zip"), {{"loop.wav", asBlock(c.bytes)}});
        // A zero in declared skips the patch, so the zip directory keeps the entry's true size.
        if (c.declared > 0)
            test::patchDeclaredSize(zipFile, "loop.wav", static_cast<std::uint32_t>(c.declared));
        juce::ZipFile zip(zipFile);
        ArchiveWavDecoder decoder(zip, std::uint64_t{1} << 31);
        LoopSamples left, right;
        const auto outcome = decoder.decode("loop.wav", left, right);
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        EXPECT_EQ(std::string(outcome.error), c.error) << c.what;
        // A refused entry must leave both output buffers empty, whichever way it is refused.
        EXPECT_TRUE(left.empty() && right.empty()) << c.what;
    }
    folder.deleteRecursively();
}

/// The process's peak resident memory since the last reset, in bytes.
double peakResidentBytes()
{
    // The file exists on Linux; VmHWM reports the peak resident set in kilobytes.
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name)
    {
        if (name == "VmHWM:")
        {
            double kilobytes = 0.0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        // Skips the rest of the current line (up to 4096 characters), so the next token read is
        // the next field's name.
        status.ignore(1 << 12, '\n');
    }
    // Returns 0 when the file or the field is missing.
    return 0.0;
}

TEST(ArchiveWavDecoder, ASizeTheEntryOnlyClaimsCommitsNoMemory)
{
    // A tiny entry whose zip directory and "data" chunk both claim 1.9 GB of
    // samples: the loop's buffers (3.8 GB as doubles) must not be committed
    // for a claim the entry never delivers.
    const juce::File folder = juce::File::createTempFile("vesk-wav-claim");
    folder.createDirectory();
    auto wav = handMadeWav({3, 2, 32, 8, 0, 0, 1000});
    // 1900 << 20 = 1,992,294,400 bytes, which still fits the 32-bit size fields.
    const std::uint32_t claimedData = 1900u << 20;
    // Bytes 40 to 43 are the "data" chunk's size field, rewritten little-endian.
    for (int b = 0; b < 4; ++b)
        wav[40 + static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>((claimedData >> (8 * b)) & 0xff);
    const auto zipFile =
        test::writeZip(folder.getChildFile("claim.zip"), {{"loop.wav", asBlock(wav)}});
    // Adding the 44 header bytes makes the zip directory agree with the chunk's claim, so neither
    // size alone can reveal the claim as false.
    test::patchDeclaredSize(zipFile, "loop.wav", claimedData + 44);

    // Writing 5 to clear_refs resets the process's peak resident size on Linux, so the peak
    // measured afterwards covers only the decode.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = peakResidentBytes();
    juce::ZipFile zip(zipFile);
    ArchiveWavDecoder decoder(zip, std::uint64_t{1} << 31);
    LoopSamples left, right;
    const auto outcome = decoder.decode("loop.wav", left, right);
    EXPECT_EQ(outcome.kind, WavDecodeOutcome::Kind::failed);
    EXPECT_EQ(std::string(outcome.error), "failed to decode wav");
    // 64 MiB is far below the claim's gigabytes but leaves room for the entry's real data and
    // working buffers.
    EXPECT_LT(peakResidentBytes() - before, 64.0 * (1 << 20));
    folder.deleteRecursively();
}

TEST(SessionArchiveReader, TwoAtOnceKeepsTheLoopsOneAtATimeKeeps)
{
    // With room for two loops, a broken loop among the first two leaves room
    // for the third, and the fourth finds none; reading by name (two entries
    // at once) and from a stream (one at a time) must agree.
    const juce::File folder = juce::File::createTempFile("vesk-two-at-once");
    folder.createDirectory();
    // Every intact loop shares these bytes: 70,000 stereo float frames with a matching JSON entry.
    const auto wav = asBlock(handMadeWav({3, 2, 32, 8, 0, 0, 70000}));
    const auto json = test::textBytes(test::loopJsonText(70000));
    struct Case
    {
        const char* what;
        int broken; // the element whose WAV is not audio, or -1
        std::vector<int> kept;
        std::vector<std::string> errors;
    };
    // A broken loop takes no room, so the next intact one is kept; once two are kept every later
    // loop fails allocation, even loop[3] when its own WAV is broken.
    const std::vector<Case> cases{
        {"none broken",
         -1,
         {0, 1},
         {"loop[2]: failed to allocate loop", "loop[3]: failed to allocate loop"}},
        {"the first broken",
         0,
         {1, 2},
         {"loop[0]: unreadable wav data", "loop[3]: failed to allocate loop"}},
        {"the second broken",
         1,
         {0, 2},
         {"loop[1]: unreadable wav data", "loop[3]: failed to allocate loop"}},
        {"the last broken",
         3,
         {0, 1},
         {"loop[2]: failed to allocate loop", "loop[3]: failed to allocate loop"}},
    };
    ArchiveLimits twoLoops;
    // Room for two loops out of the four the manifest lists.
    twoLoops.maxLoops = 2;
    for (const Case& c : cases)
    {
        std::vector<test::ZipEntrySpec> entries;
        juce::StringArray elements;
        for (int i = 0; i < 4; ++i)
        {
            // Entries are named loops/000 to loops/003, zero-padded to three digits.
            const auto n = juce::String(i).paddedLeft('0', 3);
            entries.push_back(
                {"loops/" + n + ".wav", i == c.broken ? test::textBytes("RIFF, not audio") : wav});
            entries.push_back({"loops/" + n + ".json", json});
            elements.add(test::element(i));
        }
        // The manifest lists all four elements, so each one gets either a kept loop or an error.
        entries.push_back({"manifest.json", test::textBytes(test::manifestText(
                                                "[" + elements.joinIntoString(",") + "]"))});
        const auto file = test::writeZip(folder.getChildFile("four.zip"), entries);
        const auto byName = readSessionArchive(file, twoLoops);
        // The same file read through a plain stream, which decodes one entry at a time.
        const auto fromStream =
            readSessionArchive(std::make_unique<juce::FileInputStream>(file), twoLoops);
        // Both readings must produce identical kept indices, sample counts and error texts.
        for (const auto* contents : {&byName, &fromStream})
        {
            ASSERT_EQ(contents->fatalError, "") << c.what;
            std::vector<int> kept;
            for (const auto& loop : contents->loops)
            {
                kept.push_back(loop.manifestIndex);
                EXPECT_EQ(loop.left.size(), 70000u) << c.what;
            }
            EXPECT_EQ(kept, c.kept) << c.what;
            std::vector<std::string> errors;
            for (const auto& error : contents->errors)
                errors.push_back(error.second);
            EXPECT_EQ(errors, c.errors) << c.what;
        }
    }
    folder.deleteRecursively();
}

} // namespace
} // namespace vesk
