// Loop dumps and audio load: the exported WAV and metadata files, restoring a
// dump (rebased or whole), loading decoded audio at another sample rate, and
// refusing bad input without changing the loop.
#include "EngineHarness.h"
#include "LoopSnapshotWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test
{
namespace
{

// Engine rate for every harness here and the factor windowFrames uses to turn seconds back into
// frames.
constexpr double rate = 48000.0;

// A scratch folder for one test, removed again at the end.
class ScratchFolder
{
public:
    // The random_device suffix keeps test runs that happen at once from sharing a folder.
    explicit ScratchFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("vesk-loopdump-" + name + "-" + std::to_string(std::random_device{}())))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        // The error_code overload of remove_all reports failure instead of throwing, which keeps
        // the destructor from throwing.
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    // Counts only the folder's direct entries; the export tests use it to prove that a refused or
    // finished export leaves no extra files.
    std::size_t entryCount() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path),
                                                      std::filesystem::directory_iterator()));
    }

    std::filesystem::path path;
};

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened the stream yields no bytes, so a missing file reads as an empty
    // vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

// A deliberately plain RIFF/WAVE reader, independent of the writer: it checks
// every header field of a 32-bit float stereo file and returns the samples.
struct WavContents
{
    std::uint32_t sampleRate = 0;
    std::vector<float> left;
    std::vector<float> right;
};

std::uint32_t u32At(const std::vector<unsigned char>& b, std::size_t at)
{
    // Assembles the value little-endian byte by byte, so the result does not depend on the host's
    // byte order.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t u16At(const std::vector<unsigned char>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::string tagAt(const std::vector<unsigned char>& b, std::size_t at)
{
    // Returns the four bytes at the offset as text; the caller keeps at + 4 within the vector.
    return {b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4};
}

// The size check comes first so that a file shorter than the 44-byte header fails its EXPECT and
// returns empty contents instead of reading past the end. The RIFF size is checked against both
// the data size and the real file length. Example: 12,000 frames give 96,000 data bytes, a RIFF
// size of 96,036 and a 96,044-byte file.
WavContents parseFloatStereoWav(const std::vector<unsigned char>& b)
{
    WavContents wav;
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44)
        return wav;
    const std::uint32_t dataBytes = u32At(b, 40);
    EXPECT_EQ(tagAt(b, 0), "RIFF");
    EXPECT_EQ(u32At(b, 4), dataBytes + 36) << "RIFF size";
    EXPECT_EQ(u32At(b, 4), b.size() - 8) << "RIFF size against the file";
    EXPECT_EQ(tagAt(b, 8), "WAVE");
    EXPECT_EQ(tagAt(b, 12), "fmt ");
    EXPECT_EQ(u32At(b, 16), 16u) << "fmt chunk size";
    EXPECT_EQ(u16At(b, 20), 3u) << "IEEE float format";
    EXPECT_EQ(u16At(b, 22), 2u) << "channels";
    wav.sampleRate = u32At(b, 24);
    // Two channels of 4-byte floats make 8 bytes per frame, so the byte rate is the sample rate
    // times 8.
    EXPECT_EQ(u32At(b, 28), wav.sampleRate * 8) << "byte rate";
    EXPECT_EQ(u16At(b, 32), 8u) << "block align";
    EXPECT_EQ(u16At(b, 34), 32u) << "bits per sample";
    EXPECT_EQ(tagAt(b, 36), "data");
    EXPECT_EQ(dataBytes, b.size() - 44) << "data size against the file";
    EXPECT_EQ(dataBytes % 8, 0u);
    // The frame count comes from the file length, not the header, so a header that disagrees is
    // still reported by the EXPECTs above while the samples are read.
    const std::size_t frames = (b.size() - 44) / 8;
    for (std::size_t i = 0; i < frames; ++i)
    {
        // Each 8-byte frame holds left then right; bit_cast reinterprets the 32 little-endian bits
        // as the float stored there.
        wav.left.push_back(std::bit_cast<float>(u32At(b, 44 + 8 * i)));
        wav.right.push_back(std::bit_cast<float>(u32At(b, 44 + 8 * i + 4)));
    }
    return wav;
}

// Fills a loop's buffers with seeded noise that floats hold exactly, so the
// WAV round trip can be compared sample for sample.
void fillWithNoise(LoopStorage& storage, std::uint32_t seed)
{
    // The fixed seed makes the noise repeat across runs. Drawing floats and storing them in
    // doubles means static_cast<float> later gets each value back exactly.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (double& x : storage.left)
        x = sample(random);
    for (double& x : storage.right)
        x = sample(random);
}

struct Frames
{
    std::uint32_t start;
    std::uint32_t end;
};

Frames windowFrames(LoopEngine& engine, VoiceHandle loop)
{
    const EngineResult<LoopWindowSeconds> window = engine.getLoopWindow(loop);
    EXPECT_EQ(window.status, EngineStatus::ok);
    // llround absorbs rounding in the seconds values; for example 0.1 s × 48,000 = 4,800 frames
    // even if the product comes out a hair off.
    return {static_cast<std::uint32_t>(std::llround(window.value.startSeconds * rate)),
            static_cast<std::uint32_t>(std::llround(window.value.endSeconds * rate))};
}

TEST(LoopDumpExport, WavHoldsTheWholeBufferSampleForSample)
{
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(0.25, 0.05, 0.1);
    h.run(256);
    LoopStorage& storage = h.storage(loop);
    // Noise fills every frame, inside and outside the window, so the comparison below covers the
    // whole buffer.
    fillWithNoise(storage, 1234);

    ScratchFolder folder("wav");
    ASSERT_EQ(h.engine.exportSnapshot(loop, folder.file("loop.wav"), folder.file("loop.json")),
              EngineStatus::ok);
    const WavContents wav = parseFloatStereoWav(readBytes(folder.file("loop.wav")));
    EXPECT_EQ(wav.sampleRate, 48000u);
    ASSERT_EQ(wav.left.size(), storage.left.size()) << "the whole buffer, not only the window";
    for (std::size_t i = 0; i < storage.left.size(); ++i)
    {
        ASSERT_EQ(wav.left[i], static_cast<float>(storage.left[i])) << "left frame " << i;
        ASSERT_EQ(wav.right[i], static_cast<float>(storage.right[i])) << "right frame " << i;
    }
    // Exactly the two requested files exist afterwards.
    EXPECT_EQ(folder.entryCount(), 2u) << "no partial files left behind";
}

TEST(LoopDumpExport, MetadataOfTheDocumentedExample)
{
    // Window [48,000, 96,000) and recorded range [47,520, 96,480) at 48 kHz:
    // 480 frames of pre-roll and post-roll around a one-second loop.
    EngineHarness h(rate, 256);
    // A 2.5 s buffer is 120,000 frames, the same as the dump, so the dump is read with
    // whole-buffer positions and the window stays at [48,000, 96,000).
    const VoiceHandle loop = h.addLoop(2.5, 0.0, 1.0);
    std::vector<double> audio(120000, 0.125);
    LoopDump dump;
    dump.left = dump.right = audio.data();
    dump.frames = 120000;
    dump.loopStartFrame = 48000;
    dump.loopEndFrame = 96000;
    dump.recordedStartFrame = 47520;
    dump.recordedEndFrame = 96480;
    dump.sampleRateHz = 48000;
    // The source rate is carried through to the metadata as given, even though it differs from the
    // engine rate.
    dump.sourceSampleRateHz = 44100;
    ASSERT_EQ(h.engine.restoreDump(loop, dump), EngineStatus::ok);
    h.run(512); // the table's recorded range must survive the blocks that follow

    ScratchFolder folder("meta");
    ASSERT_EQ(h.engine.exportSnapshot(loop, folder.file("a.wav"), folder.file("a.json")),
              EngineStatus::ok);
    const std::string text = readText(folder.file("a.json"));
    // Pre-roll is 48,000 − 47,520 = 480 and post-roll 96,480 − 96,000 = 480; the seconds are
    // 48,000 / 48,000 = 1.0 and 96,000 / 48,000 = 2.0.
    EXPECT_EQ(text, "{\n"
                    "  \"loopEndFrame\": 96000,\n"
                    "  \"loopEndSeconds\": 2.0,\n"
                    "  \"loopStartFrame\": 48000,\n"
                    "  \"loopStartSeconds\": 1.0,\n"
                    "  \"postRollFrames\": 480,\n"
                    "  \"preRollFrames\": 480,\n"
                    "  \"recordedEndFrame\": 96480,\n"
                    "  \"recordedStartFrame\": 47520,\n"
                    "  \"sampleRateHz\": 48000,\n"
                    "  \"sourceSampleRateHz\": 44100\n"
                    "}\n")
        << "sorted keys, two-space indent, trailing newline";
    // Parsing the text back shows the seconds fields are stored as numbers equal to 1.0 and 2.0.
    const nlohmann::json meta = nlohmann::json::parse(text);
    EXPECT_EQ(meta["loopStartSeconds"].get<double>(), 1.0);
    EXPECT_EQ(meta["loopEndSeconds"].get<double>(), 2.0);
}

TEST(LoopDumpExport, RoundTripThroughRestoreKeepsAudioAndPositions)
{
    EngineHarness h(rate, 256);
    const VoiceHandle source = h.addLoop(0.5, 0.1, 0.2);
    fillWithNoise(h.storage(source), 99);
    // Moving the window before the export means the round trip has to carry a window other than
    // the one addLoop set.
    h.engine.setLoopWindowFraction(source, 0.25, 0.5);
    h.run(256);
    const Frames sourceWindow = windowFrames(h.engine, source);

    ScratchFolder folder("roundtrip");
    ASSERT_EQ(h.engine.exportSnapshot(source, folder.file("s.wav"), folder.file("s.json")),
              EngineStatus::ok);
    const WavContents wav = parseFloatStereoWav(readBytes(folder.file("s.wav")));
    const nlohmann::json meta = nlohmann::json::parse(readText(folder.file("s.json")));
    // The floats widen to double exactly, since the noise was float-valued from the start.
    std::vector<double> left(wav.left.begin(), wav.left.end());
    std::vector<double> right(wav.right.begin(), wav.right.end());

    // The copy has the same 0.5 s buffer as the source, so the dump's frame count equals its
    // capacity and the positions are taken as whole-buffer, not rebased.
    const VoiceHandle copy = h.addLoop(0.5, 0.0, 0.1);
    LoopDump dump;
    dump.left = left.data();
    dump.right = right.data();
    dump.frames = static_cast<std::uint32_t>(left.size());
    dump.loopStartFrame = meta["loopStartFrame"];
    dump.loopEndFrame = meta["loopEndFrame"];
    dump.recordedStartFrame = meta["recordedStartFrame"];
    dump.recordedEndFrame = meta["recordedEndFrame"];
    dump.sampleRateHz = meta["sampleRateHz"];
    dump.sourceSampleRateHz = meta["sourceSampleRateHz"];
    ASSERT_EQ(h.engine.restoreDump(copy, dump), EngineStatus::ok);
    h.run(256);

    const Frames copyWindow = windowFrames(h.engine, copy);
    EXPECT_EQ(copyWindow.start, sourceWindow.start);
    EXPECT_EQ(copyWindow.end, sourceWindow.end);
    EXPECT_EQ(h.storage(copy).left, h.storage(source).left);
    EXPECT_EQ(h.storage(copy).right, h.storage(source).right);
    // The metadata's source rate matches the engine rate, so the ratio comes out as 1.0.
    EXPECT_EQ(h.engine.getVoiceStatus(copy).rateRatio, 1.0);
}

TEST(LoopDumpExport, BadPathsAreRefusedAndLeaveNoFiles)
{
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(0.1, 0.0, 0.05);
    ScratchFolder folder("paths");
    // The subfolder does not exist; these cases expect the export to refuse rather than create it.
    const std::string missing = folder.file("no-such-folder/x.wav");
    const std::string good = folder.file("good.wav");
    const std::string goodJson = folder.file("good.json");
    struct Case
    {
        const char* what;
        std::string audio;
        std::string metadata;
        EngineStatus expected;
    };
    const Case cases[] = {
        {"empty audio path", "", goodJson, EngineStatus::invalidArgument},
        {"empty metadata path", good, "", EngineStatus::invalidArgument},
        {"one path for both files", good, good, EngineStatus::invalidArgument},
        {"audio folder missing", missing, goodJson, EngineStatus::invalidArgument},
        {"metadata folder missing", good, folder.file("no-such-folder/x.json"),
         EngineStatus::invalidArgument},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(h.engine.exportSnapshot(loop, c.audio, c.metadata), c.expected) << c.what;
        // Every refused case also leaves the folder empty, so no half-written audio or metadata
        // survives.
        EXPECT_EQ(folder.entryCount(), 0u) << c.what << ": nothing written";
    }

    // A failed export leaves an earlier dump at the same paths as it was.
    std::ofstream(good) << "earlier";
    EXPECT_EQ(h.engine.exportSnapshot(loop, good, folder.file("no-such-folder/x.json")),
              EngineStatus::invalidArgument);
    EXPECT_EQ(readText(good), "earlier");
    // An invalid handle is reported as invalidVoiceId even though both paths are usable.
    EXPECT_EQ(h.engine.exportSnapshot(invalidVoiceHandle, good, goodJson),
              EngineStatus::invalidVoiceId);
}

TEST(LoopDumpExport, RiffSizeLimitIsExact)
{
    // data bytes + 36 must fit 32 bits: 536,870,907 stereo float frames do,
    // one more does not.
    EXPECT_TRUE(loopWavFits(536870907u));
    // 536,870,907 × 8 = 4,294,967,256 data bytes, plus 36 gives 4,294,967,292, which fits under
    // 4,294,967,295. One frame more gives 4,294,967,300, which does not.
    EXPECT_FALSE(loopWavFits(536870908u));
    // 0xFFFFFFFF frames times 8 wraps around in 32-bit arithmetic, and the function still has to
    // answer false.
    EXPECT_FALSE(loopWavFits(0xFFFFFFFFu));
}

// Restoring dumps -------------------------------------------------------------

struct RestoreFixture
{
    RestoreFixture() : h(rate, 256)
    {
        // A 1 s buffer holds 48,000 frames, far more than the 10,000-frame dump.
        loop = h.addLoop(1.0, 0.0, 0.5);
        h.run(256);
        // The recorded range [1,000, 11,000) with the loop [2,000, 10,000).
        audio.resize(10000);
        // A ramp of distinct values lets each check tell which frame landed where after rebasing.
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.5 + 0.00001 * static_cast<double>(i);
        exact.left = exact.right = audio.data();
        // The frame count equals the recorded length, 11,000 − 1,000, which is the form the engine
        // rebases so that the recorded start becomes frame 0.
        exact.frames = 10000;
        exact.loopStartFrame = 2000;
        exact.loopEndFrame = 10000;
        exact.recordedStartFrame = 1000;
        exact.recordedEndFrame = 11000;
        exact.sampleRateHz = 48000;
    }

    EngineHarness h;
    VoiceHandle loop = invalidVoiceHandle;
    std::vector<double> audio;
    LoopDump exact;
};

TEST(LoopDumpRestore, ExactRecordedRangeIsRebasedAndOneFrameMoreIsRefused)
{
    RestoreFixture f;
    std::vector<double> longer(f.audio);
    longer.push_back(0.0);
    LoopDump tooLong = f.exact;
    tooLong.left = tooLong.right = longer.data();
    // 10,001 frames is neither the recorded length (10,000) nor enough to reach the recorded end
    // (11,000), so the dump fits neither accepted form.
    tooLong.frames = 10001;
    const std::vector<double> before = f.h.storage(f.loop).left;
    EXPECT_EQ(f.h.engine.restoreDump(f.loop, tooLong), EngineStatus::invalidArgument);
    EXPECT_EQ(f.h.storage(f.loop).left, before) << "a refused dump changes nothing";

    ASSERT_EQ(f.h.engine.restoreDump(f.loop, f.exact), EngineStatus::ok);
    const Frames window = windowFrames(f.h.engine, f.loop);
    // Rebasing subtracts the recorded start: 2,000 − 1,000 = 1,000 and 10,000 − 1,000 = 9,000.
    EXPECT_EQ(window.start, 1000u) << "rebased by the recorded start";
    EXPECT_EQ(window.end, 9000u);
    const VoiceStatus status = f.h.engine.getVoiceStatus(f.loop);
    EXPECT_EQ(status.spanStartSeconds, 0.0);
    EXPECT_EQ(status.spanEndSeconds, 10000 / rate);
    EXPECT_EQ(status.positionSeconds, 1000 / rate) << "published at the loop start";
    EXPECT_EQ(f.h.storage(f.loop).left[0], 0.5);
    EXPECT_EQ(f.h.storage(f.loop).left[9999], f.audio[9999]);
    // Frame 10,000 is the first one after the rebased recording; the stale contents beyond it are
    // cleared.
    EXPECT_EQ(f.h.storage(f.loop).left[10000], 0.0) << "the rest of the buffer is zeroed";
}

TEST(LoopDumpRestore, InconsistentDumpsAreRefusedAndChangeNothing)
{
    RestoreFixture f;
    // With the loop playing, the checks below can show that a refused dump does not stop playback
    // or move the head.
    f.h.engine.transport(f.loop, 2);
    f.h.run(512);
    const std::vector<double> before = f.h.storage(f.loop).left;
    const Frames windowBefore = windowFrames(f.h.engine, f.loop);
    const double positionBefore = f.h.engine.getVoiceStatus(f.loop).positionSeconds;

    // Whole-buffer positions (frames beyond the recorded end) unless a case
    // says otherwise.
    std::vector<double> whole(20000, 0.25);
    // One frame more than the 1 s buffer's 48,000-frame capacity.
    std::vector<double> big(48001, 0.25);
    // Each case copies the valid dump, moves it onto the 20,000-frame buffer, which reaches past
    // the recorded end of 11,000, and then breaks exactly one field.
    auto with = [&](auto change)
    {
        LoopDump d = f.exact;
        d.left = d.right = whole.data();
        d.frames = 20000;
        change(d);
        return d;
    };
    struct Case
    {
        const char* what;
        LoopDump dump;
        EngineStatus expected;
    };
    const Case cases[] = {
        {"null left", with([](LoopDump& d) { d.left = nullptr; }), EngineStatus::nullPointer},
        {"null right", with([](LoopDump& d) { d.right = nullptr; }), EngineStatus::nullPointer},
        {"no frames", with([](LoopDump& d) { d.frames = 0; }), EngineStatus::invalidArgument},
        {"no sample rate", with([](LoopDump& d) { d.sampleRateHz = 0; }),
         EngineStatus::invalidArgument},
        {"empty recorded range", with([](LoopDump& d) { d.recordedEndFrame = 1000; }),
         EngineStatus::invalidArgument},
        {"empty loop", with([](LoopDump& d) { d.loopEndFrame = 2000; }),
         EngineStatus::invalidArgument},
        {"loop starts before the recording", with([](LoopDump& d) { d.loopStartFrame = 999; }),
         EngineStatus::invalidArgument},
        {"loop ends after the recording", with([](LoopDump& d) { d.loopEndFrame = 11001; }),
         EngineStatus::invalidArgument},
        {"short dump that is not the recorded range", with([](LoopDump& d) { d.frames = 9999; }),
         EngineStatus::invalidArgument},
        {"more frames than the buffer holds",
         with(
             [&](LoopDump& d)
             {
                 d.left = d.right = big.data();
                 d.frames = 48001;
             }),
         EngineStatus::invalidArgument},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(f.h.engine.restoreDump(f.loop, c.dump), c.expected) << c.what;
        EXPECT_EQ(f.h.storage(f.loop).left, before) << c.what;
        const Frames window = windowFrames(f.h.engine, f.loop);
        EXPECT_EQ(window.start, windowBefore.start) << c.what;
        EXPECT_EQ(window.end, windowBefore.end) << c.what;
        EXPECT_EQ(f.h.engine.getVoiceStatus(f.loop).positionSeconds, positionBefore) << c.what;
        // Playback keeps running after each refusal.
        EXPECT_EQ(f.h.engine.getVoiceStatus(f.loop).playing, 1) << c.what;
    }
}

TEST(LoopDumpRestore, PlaybackStartsAtTheLoopStartDespiteAnEarlierQueuedWindow)
{
    // A new loop's own window is still queued when the dump arrives (the
    // state chunk creates the loop and restores it before any block runs).
    EngineHarness h(rate, 256);
    // addLoop queues the window [28,800, 43,200), and no block runs before the restore.
    const VoiceHandle loop = h.addLoop(1.0, 0.6, 0.3);
    std::vector<double> audio(48000, 0.25);
    LoopDump dump;
    dump.left = dump.right = audio.data();
    dump.frames = 48000;
    dump.loopStartFrame = 4800;
    dump.loopEndFrame = 14400;
    dump.recordedStartFrame = 0;
    dump.recordedEndFrame = 48000;
    dump.sampleRateHz = 48000;
    ASSERT_EQ(h.engine.restoreDump(loop, dump), EngineStatus::ok);
    ASSERT_EQ(h.engine.transport(loop, 2), EngineStatus::ok);
    h.run(1000);

    const Frames window = windowFrames(h.engine, loop);
    EXPECT_EQ(window.start, 4800u) << "the earlier window did not land on top";
    EXPECT_EQ(window.end, 14400u);
    std::vector<HeadInfo> heads;
    ASSERT_EQ(h.engine.getHeads(loop, heads), EngineStatus::ok);
    ASSERT_FALSE(heads.empty());
    // The head started at the restored loop start, frame 4,800, and advanced 1,000 frames at rate
    // 1.
    EXPECT_DOUBLE_EQ(heads[0].positionSeconds * rate, 4800.0 + 1000.0)
        << "played on from the loop start";
}

TEST(LoopDumpRestore, DumpMayBeTheLoopsOwnBuffer)
{
    // The state chunk fills the new loop's buffers and restores from them.
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(0.5, 0.0, 0.25);
    LoopStorage& storage = h.storage(loop);
    fillWithNoise(storage, 7);
    const std::vector<double> expected = storage.left;
    LoopDump dump;
    // The source and destination of the restore are the same memory.
    dump.left = storage.left.data();
    dump.right = storage.right.data();
    // 24,000 frames reach past the recorded end of 20,050, so positions are whole-buffer and no
    // rebasing shift is applied; each sample stays in place, as the comparison below checks.
    dump.frames = static_cast<std::uint32_t>(storage.left.size());
    dump.loopStartFrame = 100;
    dump.loopEndFrame = 20000;
    dump.recordedStartFrame = 50;
    dump.recordedEndFrame = 20050;
    dump.sampleRateHz = 48000;
    ASSERT_EQ(h.engine.restoreDump(loop, dump), EngineStatus::ok);
    EXPECT_EQ(storage.left, expected);
}

// Loading audio ------------------------------------------------------------------

TEST(LoopAudioLoad, AudioAt44100IntoA48kEngineSetsTheRateRatio)
{
    EngineHarness h(rate, 256);
    // A 2 s buffer holds 96,000 frames, so the 44,100 loaded frames leave 51,900 to clear.
    const VoiceHandle loop = h.addLoop(2.0, 0.5, 1.0);
    fillWithNoise(h.storage(loop), 5); // what was there before must go
    std::vector<double> left(44100), right(44100);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin(0.01 * static_cast<double>(i));
        right[i] = -left[i];
    }
    ASSERT_EQ(h.engine.loadAudio(loop, {left.data(), right.data(), 44100, 44100.0}),
              EngineStatus::ok);

    const VoiceStatus status = h.engine.getVoiceStatus(loop);
    // 44,100 / 48,000 = 0.91875: the loop plays slower so the audio keeps its pitch.
    EXPECT_DOUBLE_EQ(status.rateRatio, 0.91875);
    EXPECT_EQ(status.playing, 0);
    EXPECT_EQ(status.positionSeconds, 0.0);
    EXPECT_EQ(status.spanStartSeconds, 0.0) << "the loaded range is the recorded region";
    // Frames are stored one for one without resampling, so the span ends at 44,100 engine frames,
    // 0.91875 s.
    EXPECT_EQ(status.spanEndSeconds, 44100 / rate);
    const Frames window = windowFrames(h.engine, loop);
    EXPECT_EQ(window.start, 0u);
    EXPECT_EQ(window.end, 44100u);
    EXPECT_DOUBLE_EQ(h.engine.getLoopLength(loop).value, 44100 / rate);
    EXPECT_EQ(h.storage(loop).left[44099], left[44099]);
    EXPECT_EQ(h.storage(loop).right[100], right[100]);
    // Everything after the loaded audio is zeroed, including the noise written earlier.
    EXPECT_EQ(h.storage(loop).left[44100], 0.0);
    EXPECT_EQ(h.storage(loop).right.back(), 0.0);

    h.engine.transport(loop, 2);
    h.run(256);
    EXPECT_DOUBLE_EQ(h.engine.getVoiceStatus(loop).rate, 0.91875)
        << "the loop plays at the pitch it was recorded with";
    EXPECT_EQ(windowFrames(h.engine, loop).end, 44100u) << "still after a block";
}

TEST(LoopAudioLoad, RecordingThatWasRunningDoesNotWriteOverTheNewAudio)
{
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(1.0, 0.0, 0.5);
    // A 0.1 s fade is 4,800 frames at 48 kHz.
    ASSERT_EQ(h.engine.setRecordFadeTime(loop, 0.1), EngineStatus::ok);
    h.setInput([](std::uint64_t) { return 0.5; });
    h.engine.transport(loop, 4); // play and record
    h.run(4800);

    std::vector<double> audio(24000, -0.25);
    // A source rate of 0.0 is accepted here, while an infinite rate is refused in the bad-input
    // test.
    ASSERT_EQ(h.engine.loadAudio(loop, {audio.data(), audio.data(), 24000, 0.0}), EngineStatus::ok);
    // The load ends the running recording at once.
    EXPECT_FALSE(h.engine.isRecording(loop).value);
    h.run(9600); // longer than the 0.1 s post-roll and its ramp

    const LoopStorage& storage = h.storage(loop);
    for (std::size_t i = 0; i < 24000; ++i)
        ASSERT_EQ(storage.left[i], -0.25) << "frame " << i << " was written after the load";
    for (std::size_t i = 24000; i < storage.left.size(); ++i)
        ASSERT_EQ(storage.left[i], 0.0) << "frame " << i;
}

TEST(LoopAudioLoad, WorksFromAnotherThreadOnceAudioRanThere)
{
    // The processor loads on the message thread with audio suspended, after
    // the audio thread has processed blocks.
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(1.0, 0.25, 0.5);
    std::thread audio([&] { h.run(512); });
    audio.join();
    ASSERT_EQ(h.engine.queueLoopWindow(loop, 0.5, 0.75), EngineStatus::ok)
        << "queued before the load from this (non-audio) thread";

    std::vector<double> samples(12000, 0.75);
    // 12,000 frames at 48 kHz is 0.25 s, the window and span lengths checked below.
    ASSERT_EQ(h.engine.loadAudio(loop, {samples.data(), samples.data(), 12000, 0.0}),
              EngineStatus::ok);
    Frames window = windowFrames(h.engine, loop);
    EXPECT_EQ(window.start, 0u) << "read-out right after the load";
    EXPECT_EQ(window.end, 12000u);
    EXPECT_DOUBLE_EQ(h.engine.getVoiceStatus(loop).windowLengthSeconds, 0.25);
    EXPECT_DOUBLE_EQ(h.engine.getVoiceStatus(loop).spanEndSeconds, 0.25);

    std::thread more([&] { h.run(512); });
    more.join();
    window = windowFrames(h.engine, loop);
    // The window queued before the load is discarded, not applied by the next blocks.
    EXPECT_EQ(window.start, 0u) << "the window queued before the load did not land after it";
    EXPECT_EQ(window.end, 12000u);
}

TEST(LoopAudioLoad, BadInputIsRefusedAndChangesNothing)
{
    EngineHarness h(rate, 256);
    const VoiceHandle loop = h.addLoop(0.5, 0.1, 0.2);
    fillWithNoise(h.storage(loop), 3);
    h.run(256);
    const std::vector<double> before = h.storage(loop).left;
    // 24,001 frames is one more than the 0.5 s buffer holds.
    std::vector<double> samples(24001, 0.5);
    struct Case
    {
        const char* what;
        AudioSource source;
        EngineStatus expected;
    };
    const Case cases[] = {
        {"null left", {nullptr, samples.data(), 100, 0.0}, EngineStatus::nullPointer},
        {"null right", {samples.data(), nullptr, 100, 0.0}, EngineStatus::nullPointer},
        {"no frames", {samples.data(), samples.data(), 0, 0.0}, EngineStatus::invalidArgument},
        {"more than the capacity",
         {samples.data(), samples.data(), 24001, 0.0},
         EngineStatus::invalidArgument},
        {"infinite source rate",
         {samples.data(), samples.data(), 100, std::numeric_limits<double>::infinity()},
         EngineStatus::invalidArgument},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(h.engine.loadAudio(loop, c.source), c.expected) << c.what;
        EXPECT_EQ(h.storage(loop).left, before) << c.what;
        const Frames window = windowFrames(h.engine, loop);
        // The window set by addLoop, 0.1 s to 0.3 s, is [4,800, 14,400) and stays that way after
        // each refusal.
        EXPECT_EQ(window.start, 4800u) << c.what;
        EXPECT_EQ(window.end, 14400u) << c.what;
        EXPECT_EQ(h.engine.getVoiceStatus(loop).rateRatio, 1.0) << c.what;
    }
    EXPECT_EQ(h.engine.loadAudio(invalidVoiceHandle, {samples.data(), samples.data(), 10, 0.0}),
              EngineStatus::invalidVoiceId);
    // A default-constructed engine has no voices set up and answers invalidState instead of
    // checking the handle.
    LoopEngine uninitialised;
    EXPECT_EQ(uninitialised.loadAudio(loop, {samples.data(), samples.data(), 10, 0.0}),
              EngineStatus::invalidState);
}

} // namespace
} // namespace vesk::test
