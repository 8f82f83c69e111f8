// Audio dropped on the real window through its peer (the path the desktop's
// drag-and-drop takes): every format imports into the selected loop and plays
// at its own pitch, and every refused drop says why, logs it and leaves the
// loop as it was. Audio runs on its own thread throughout.
#include "CapturingLogger.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk
{
namespace
{

// One second of a 440 Hz tone at 44.1 kHz, so a 48 kHz session has to resample it to keep the
// pitch.
constexpr double toneHz = 440.0;
constexpr double sourceRate = 44100.0;
constexpr int toneFrames = 44100;

float toneSample(int frame)
{
    // Amplitude 0.5, identical on both channels.
    return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * toneHz * frame / sourceRate));
}

bool writeTone(juce::AudioFormat& format, const juce::File& file, int bits, int quality)
{
    // Deleting first makes each write start an empty file instead of adding to a file left by an
    // earlier case.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), sourceRate, 2, bits, {}, quality));
    if (writer == nullptr)
        return false;
    // Once the writer exists it owns the stream; if creation fails, the unique_ptr still frees it.
    stream.release();
    juce::AudioBuffer<float> buffer(2, toneFrames);
    for (int i = 0; i < toneFrames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample(channel, i, toneSample(i));
    return writer->writeFromAudioSampleBuffer(buffer, 0, toneFrames);
}

/// The tone as MP3, through Debian's lame encoder (JUCE reads MP3 but does not
/// write it). Empty when lame is not installed.
juce::File writeMp3Tone(const juce::File& folder)
{
    juce::WavAudioFormat wav;
    const juce::File source = folder.getChildFile("mp3-source.wav");
    const juce::File target = folder.getChildFile("tone.mp3");
    // lame encodes a 16-bit WAV of the same tone.
    if (!writeTone(wav, source, 16, 0))
        return {};
    juce::ChildProcess lame;
    if (!lame.start(juce::StringArray{"lame", "--quiet", "-b", "192", source.getFullPathName(),
                                      target.getFullPathName()}))
        return {};
    // Waits at most 30 seconds; the exit code and the file's presence decide success.
    lame.waitForProcessToFinish(30000);
    return lame.getExitCode() == 0 && target.existsAsFile() ? target : juce::File();
}

/// The frequency of `samples` at `rate`: the median period between rising
/// zero crossings (interpolated), counting a crossing only after the signal
/// went below -0.1 (so silence and the seam of a looping window add none).
double measuredFrequency(const std::vector<float>& samples, double rate)
{
    std::vector<double> periods;
    double previous = -1.0;
    bool armed = false;
    for (std::size_t i = 1; i < samples.size(); ++i)
    {
        if (samples[i] < -0.1f)
            armed = true;
        if (armed && samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            // Linear interpolation between the two samples around the crossing: -0.2 then 0.2 puts
            // it at i - 1 + 0.5.
            const double at = static_cast<double>(i - 1) +
                              samples[i - 1] / static_cast<double>(samples[i - 1] - samples[i]);
            if (previous >= 0.0)
                periods.push_back(at - previous);
            previous = at;
            // Disarming means each counted crossing needs a fresh dip below -0.1 first.
            armed = false;
        }
    }
    // Fewer than 8 periods yields 0, which fails every pitch check.
    if (periods.size() < 8)
        return 0.0;
    // The median ignores a few stray periods; at 48 kHz a 440 Hz tone gives periods of about
    // 109.09 samples, and 48000 / 109.09 ≈ 440.
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return rate / periods[periods.size() / 2];
}

/// Drops `info` on the editor's window at its centre and lets the message
/// loop deliver it (the framework hands drops over asynchronously).
void dropOn(juce::Component& editor, juce::ComponentPeer::DragInfo info)
{
    juce::ComponentPeer& peer = test::showOnDesktop(editor);
    // The drop lands on the editor's centre, where the editor itself receives it.
    info.position = editor.getLocalBounds().getCentre();
    // The move comes first so the window finds its drop target before the drop is handed over.
    peer.handleDragMove(info);
    EXPECT_TRUE(peer.handleDragDrop(info)) << "the window refused the drag";
    // 20 ms of message loop lets the asynchronously delivered drop run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

juce::ComponentPeer::DragInfo filesDrag(juce::StringArray files)
{
    juce::ComponentPeer::DragInfo info;
    info.files = std::move(files);
    return info;
}

juce::ComponentPeer::DragInfo textDrag(juce::String text)
{
    juce::ComponentPeer::DragInfo info;
    info.text = std::move(text);
    return info;
}

struct DropFixture
{
    DropFixture()
    {
        loop = host.loop(0);
        // Something in the loop, so "untouched" means something.
        host->getEngine().transport(loop, static_cast<int>(TransportAction::playAndRecord));
        // A sawtooth from 0 to 0.25 repeating every 97 frames, so the recorded tape is neither
        // silent nor constant.
        host.setInput([](long long frame) { return 0.25f * static_cast<float>(frame % 97) / 97.0f; });
        host.start();
        // 4800 frames are 0.1 s at 48 kHz.
        host.waitFrames(4800);
        host->getEngine().transport(loop, static_cast<int>(TransportAction::play));
        // Silent input while the loop plays, so later tape writes add nothing.
        host.setInput([](long long) { return 0.0f; });
        host.waitBlocks(4);
        // The editor is created only after the loop holds audio and is driven by a manual clock.
        editor = test::makeEditor(*host, clock);
        editor->selectLoop(loop);
    }
    // Stops the audio thread before the editor and the host are destroyed.
    ~DropFixture() { host.stop(); }

    /// The loop's audio, copied while the audio thread is held (it writes
    /// the tape on every block, even while only playing).
    std::vector<double> loopAudio()
    {
        host.stop();
        const LoopEntry* entry = host->getLoops().find(loop);
        // A loop that has vanished yields an empty vector.
        std::vector<double> audio =
            entry != nullptr ? std::vector<double>(entry->audioLeft) : std::vector<double>{};
        host.start();
        return audio;
    }

    test::ThreadedHost host;
    test::ManualClock clock;
    std::unique_ptr<VeskEditor> editor;
    VoiceHandle loop = invalidVoiceHandle;
};

TEST(AudioDrop, EachFormatImportsIntoTheSelectedLoopAndPlaysAtItsPitch)
{
    // TemporaryFile only supplies a unique name; the directory is created next and deleted at the
    // end.
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        const char* name;
        juce::AudioFormat* format;
        int bits;
        int quality;
    };
    // WAV at 24 bits, AIFF with an upper-case extension, Ogg at quality index 8, and MP3 made by
    // lame (null format).
    const Case cases[] = {{"tone.wav", &wav, 24, 0},
                          {"tone.AIFF", &aiff, 16, 0},
                          {"tone.flac", &flac, 16, 0},
                          {"tone.ogg", &ogg, 16, 8},
                          {"tone.mp3", nullptr, 0, 0}};

    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        juce::File file = folder.getChildFile(entry.name);
        if (entry.format == nullptr)
        {
            file = writeMp3Tone(folder);
            if (file == juce::File())
            {
                // A missing lame fails the test, but the other formats are still checked.
                ADD_FAILURE() << "lame is needed to make the MP3 (tools/install-deps.sh installs it)";
                continue;
            }
        }
        else
            ASSERT_TRUE(writeTone(*entry.format, file, entry.bits, entry.quality));

        // A new fixture per format, so each import replaces a freshly recorded loop.
        DropFixture f;
        test::CapturingLogger log;
        // A file manager drops a list of files; a host's browser an address.
        const bool asText = entry.format == &flac || entry.format == nullptr;
        dropOn(*f.editor, asText ? textDrag(juce::URL(file).toString(false))
                                 : filesDrag(juce::StringArray{file.getFullPathName()}));

        const StatusToast& toast = f.editor->getStatusToast();
        EXPECT_EQ(toast.getText(), "Imported audio: " + file.getFileName());
        EXPECT_FALSE(toast.isError());
        EXPECT_FALSE(f.editor->getHoldRing().isResultVisible()) << "a success shows no ring result";
        EXPECT_TRUE(log.contains("[drop] import kind=" + juce::String(asText ? "text" : "files") +
                                 " file=\"" + file.getFullPathName() + "\" success=1"))
            << log.lines().joinIntoString("\n");

        // The import fills the selected loop rather than adding a new one.
        ASSERT_EQ(f.host->getLoops().size(), 1u);
        const VoiceHandle imported = f.host.loop(0);
        EXPECT_EQ(f.editor->getSelectedLoop(), imported) << "the loop holding the audio stays selected";
        // The engine takes the import's window with its next block.
        const double expectedLength = toneFrames / 48000.0;
        // 44,100 frames counted at 48 kHz give 0.91875 s, and the poll waits until the engine
        // reports that length within 0.045 s.
        EXPECT_TRUE(test::waitUntil(f.host, [&] {
            const auto current = f.host->currentSettings(imported);
            return current && std::abs(current->loopLengthSeconds - expectedLength) < 0.045;
        }, 400));
        const auto settings = f.host->currentSettings(imported);
        ASSERT_TRUE(settings.has_value());
        // The window holds every frame of the file: its seconds count buffer
        // frames at the session's rate (the engine plays them at the file's).
        EXPECT_NEAR(settings->loopLengthSeconds, expectedLength, 0.045)
            << "the window takes the file's frames (MP3 adds its encoder delay)";

        f.host->getEngine().transport(imported, static_cast<int>(TransportAction::play));
        f.host.waitBlocks(8);
        // 12,000 samples are 0.25 s at 48 kHz, about 110 periods of the tone.
        const std::vector<float> out = f.host.captureLeft(12000);
        double energy = 0.0;
        for (float sample : out)
            energy += static_cast<double>(sample) * sample;
        // A 0.5 sine has a mean square of 0.125; 1e-3 only tells sound from silence.
        ASSERT_GT(energy / static_cast<double>(out.size()), 1e-3) << "the loop plays the tone";
        // Played without resampling the tone would measure 440 × 48000 / 44100 ≈ 478.9 Hz, far
        // outside the 2 Hz tolerance.
        EXPECT_NEAR(measuredFrequency(out, 48000.0), toneHz, 2.0)
            << "a 44.1 kHz file plays at its pitch in a 48 kHz session";
    }
    folder.deleteRecursively();
}

TEST(AudioDrop, RefusedDropsSayWhyAndLeaveTheLoopAsItWas)
{
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File text = folder.getChildFile("a.txt");
    text.replaceWithText("not audio");
    const juce::File notAudio = folder.getChildFile("notes.wav");
    notAudio.replaceWithText("this is not a wave file at all, just text");
    const juce::File empty = folder.getChildFile("empty.wav");
    empty.replaceWithText("");
    const juce::File directory = folder.getChildFile("folder.wav");
    ASSERT_TRUE(directory.createDirectory());
    const juce::File missing = folder.getChildFile("missing.wav");
    const juce::File clip = folder.getChildFile("Take.ALC"); // need not exist
    // 60 bytes claiming 100 million frames.
    juce::MemoryOutputStream lying;
    // RIFF size 52 is the 60-byte total minus the 8-byte RIFF header.
    lying.write("RIFF", 4);
    lying.writeInt(52);
    lying.write("WAVEfmt ", 8);
    lying.writeInt(16);
    // PCM (tag 1), two channels, 48 kHz, 192,000 bytes per second, 4-byte frames of 16 bits.
    lying.writeShort(1);
    lying.writeShort(2);
    lying.writeInt(48000);
    lying.writeInt(48000 * 4);
    lying.writeShort(4);
    lying.writeShort(16);
    lying.write("data", 4);
    // 400,000,000 bytes at 4 bytes per frame claim 100 million frames, while only 16 bytes follow.
    lying.writeInt(400000000);
    lying.writeRepeatedByte(0, 16);
    const juce::File lyingWav = folder.getChildFile("lying.wav");
    lyingWav.replaceWithData(lying.getData(), lying.getDataSize());
    // Half of a real WAV.
    juce::WavAudioFormat wav;
    const juce::File whole = folder.getChildFile("whole.wav");
    ASSERT_TRUE(writeTone(wav, whole, 16, 0));
    juce::MemoryBlock bytes;
    whole.loadFileAsData(bytes);
    const juce::File truncated = folder.getChildFile("truncated.wav");
    // One byte short of half the file, so the samples stop partway.
    truncated.replaceWithData(bytes.getData(), bytes.getSize() / 2 - 1);

    const juce::String unsupportedPayload =
        "Unsupported drop payload. Drop a local audio file path or file:// URL.";
    struct Case
    {
        const char* what;
        juce::ComponentPeer::DragInfo drag;
        juce::String toast; ///< exact; empty: the import's own error (any text)
        juce::String logLine;
    };
    // Cases with an exact toast are refused by the drop's own checks; those without one reach the
    // import and fail there, logging success=0.
    const Case cases[] = {
        {"two files", filesDrag({whole.getFullPathName(), text.getFullPathName()}),
         "Drop exactly one audio file.", "[drop] rejected: expected exactly one file."},
        {"plain text", textDrag("hello"), unsupportedPayload,
         "[drop] rejected text payload: " + unsupportedPayload + " firstCandidate=\"\""},
        {"a remote address", textDrag("https://example.com/loop.wav"), unsupportedPayload,
         "[drop] rejected text payload: " + unsupportedPayload + " firstCandidate=\"\""},
        {"a text path that does not exist", textDrag(missing.getFullPathName()),
         "Dropped path does not exist: " + missing.getFullPathName(),
         "[drop] rejected text payload: Dropped path does not exist: " + missing.getFullPathName() +
             " firstCandidate=\"" + missing.getFullPathName() + "\""},
        {"a clip container", filesDrag({clip.getFullPathName()}),
         "Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
         "[drop] rejected kind=files reason=alc-container path=\"" + clip.getFullPathName() + "\""},
        {"a missing file", filesDrag({missing.getFullPathName()}),
         "Dropped file does not exist: " + missing.getFullPathName(),
         "[drop] rejected kind=files reason=missing-file path=\"" + missing.getFullPathName() + "\""},
        {"an unsupported type", filesDrag({text.getFullPathName()}),
         "Unsupported file type (.txt). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
         "[drop] rejected kind=files reason=unsupported-extension path=\"" + text.getFullPathName() +
             "\""},
        {"not audio", filesDrag({notAudio.getFullPathName()}), {}, "success=0"},
        {"an empty file", filesDrag({empty.getFullPathName()}), {}, "success=0"},
        {"a directory", filesDrag({directory.getFullPathName()}), {}, "success=0"},
        {"a header claiming 100 M frames", filesDrag({lyingWav.getFullPathName()}), {}, "success=0"},
        {"a truncated file", filesDrag({truncated.getFullPathName()}), {}, "success=0"},
    };

    // One fixture serves all the cases, so every refusal must also leave intact the audio that
    // earlier refusals left.
    DropFixture f;
    const std::vector<double> before = f.loopAudio();
    ASSERT_FALSE(before.empty());
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        test::CapturingLogger log;
        dropOn(*f.editor, entry.drag);
        const StatusToast& toast = f.editor->getStatusToast();
        EXPECT_TRUE(toast.isVisible());
        EXPECT_TRUE(toast.isError());
        // An empty expected toast accepts any error text, provided it does not report an import.
        if (entry.toast.isNotEmpty())
            EXPECT_EQ(toast.getText(), entry.toast);
        else
            EXPECT_FALSE(toast.getText().startsWith("Imported")) << toast.getText();
        // Every refusal shows a failed "loading audio" result on the hold ring.
        EXPECT_TRUE(f.editor->getHoldRing().isResultFailed());
        EXPECT_EQ(f.editor->getHoldRing().getResultVerb(), "loading");
        EXPECT_EQ(f.editor->getHoldRing().getResultNoun(), "audio");
        bool logged = false;
        // The expected log text may appear inside any captured line.
        for (const juce::String& line : log.lines())
            logged = logged || line.contains(entry.logLine);
        EXPECT_TRUE(logged) << log.lines().joinIntoString("\n");
        EXPECT_EQ(f.host->getLoops().size(), 1u);
        // Bit-for-bit comparison with the audio taken before the first drop.
        EXPECT_TRUE(f.loopAudio() == before) << "the loop keeps its audio";
    }
    folder.deleteRecursively();
}

TEST(AudioDrop, TextPayloadsFindTheirFileAndNothingIsExaminedWithoutASelection)
{
    const juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    ASSERT_TRUE(folder.createDirectory());
    juce::WavAudioFormat wav;
    const juce::File tone = folder.getChildFile("my tone.wav");
    ASSERT_TRUE(writeTone(wav, tone, 16, 0));
    const juce::String missing = folder.getChildFile("gone.wav").getFullPathName();

    // Surrounding spaces and double or single quotes are stripped from a text line.
    EXPECT_EQ(AudioDropImport::candidateFromLine("  \"" + tone.getFullPathName() + "\" "),
              tone.getFullPathName());
    EXPECT_EQ(AudioDropImport::candidateFromLine("'" + tone.getFullPathName() + "'"),
              tone.getFullPathName());
    // "%20" decodes back to the space in "my tone.wav".
    EXPECT_EQ(AudioDropImport::candidateFromLine("FILE://" + tone.getFullPathName().replace(" ", "%20")),
              tone.getFullPathName())
        << "percent escapes are decoded, the scheme's case does not matter";
    EXPECT_FALSE(AudioDropImport::candidateFromLine("relative/take.wav").has_value());
    // Trimmed, with a tab becoming one space and "\r\n" two, hence "a b  c".
    EXPECT_EQ(AudioDropImport::previewText(" a\tb\r\nc "), "a b  c");
    // Text is cut to 180 characters followed by "...".
    EXPECT_EQ(AudioDropImport::previewText(juce::String::repeatedString("x", 200)),
              juce::String::repeatedString("x", 180) + "...");

    DropFixture f;
    {
        // The first line names a file that does not exist, the second is an
        // address of a real one: the second is imported.
        test::CapturingLogger log;
        // Lines are tried in order, and the first that names an existing file is imported.
        dropOn(*f.editor, textDrag(missing + "\n" + juce::URL(tone).toString(false)));
        EXPECT_EQ(f.editor->getStatusToast().getText(), "Imported audio: my tone.wav");
        // The attempt is logged before any line is examined.
        EXPECT_TRUE(log.lines()[0].startsWith("[drop] attempt kind=text chars=")) << log.lines()[0];
    }

    // Clearing the selection is enough to refuse every drop.
    f.editor->selectLoop(std::nullopt);
    const std::vector<double> before = f.loopAudio();
    test::CapturingLogger log;
    // The path neither exists nor has an audio extension, so only the selection check can explain
    // the toast.
    dropOn(*f.editor, filesDrag({folder.getChildFile("not-even-there.txt").getFullPathName()}));
    EXPECT_EQ(f.editor->getStatusToast().getText(), "No loop selected. Select a loop, then drop audio.")
        << "refused before the file's existence or type is looked at";
    EXPECT_TRUE(log.contains("[drop] rejected kind=files reason=no-selected-loop"));
    EXPECT_TRUE(f.loopAudio() == before);
    folder.deleteRecursively();
}

} // namespace
} // namespace vesk
