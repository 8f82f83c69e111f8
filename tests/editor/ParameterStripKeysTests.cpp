// The window's keyboard on the real editor: key presses delivered through the
// window's peer under Xvfb while audio blocks run on their own thread, with
// the processor's state checked after each; holds timed by the test's clock;
// the arrow keys' acceleration; host gestures seen by a listening parameter.
#include "EditorTestSupport.h"
#include "HostParameterTable.h"
#include "ParamIndex.h"
#include "PresetStore.h"
#include "SettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vesk
{
namespace
{

/// Records the gestures and values a host would see on one parameter.
struct HostListener final : juce::AudioProcessorParameter::Listener
{
    // Counts every value report without looking at the index or value; the tests only require at
    // least one per change.
    void parameterValueChanged(int, float) override { ++values; }
    // Appends "b" for each gesture start and "e" for each end, so one begin/end pair reads "be"
    // and two pairs read "bebe".
    void parameterGestureChanged(int, bool starting) override
    {
        events += starting ? "b" : "e";
        if (starting)
            events += "";
    }
    int values = 0;
    juce::String events;
};

// Starts the threaded host, then builds and shows the editor with options that read key state,
// focus and modifiers from this fixture's own fields. What press and release deliver therefore
// matches what the editor sees when it polls.
class StripKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.start();
        VeskEditorOptions options;
        // Answers from the down set that press and release maintain, normalising the code so a
        // letter counts as held in either case.
        options.isKeyDown = [this](int code) { return down.count(normalised(code)) != 0; };
        // Reports focus unconditionally, so no test depends on which window the display server has
        // focused.
        options.windowHasFocus = [] { return true; };
        options.modifiers = [this] { return modifiers; };
        // Records each dialog's title and answers at once with a default-constructed File; the
        // hold test compares these titles and their order.
        options.chooseArchive =
            [this](const SessionArchiveDialogSpec& spec, std::function<void(juce::File)> chosen)
        {
            dialogs.add(spec.title);
            chosen(juce::File());
        };
        // The editor runs on the manual clock, so time moves only when a test adds to
        // clock.seconds.
        editor = test::makeEditor(*host, clock, options);
        test::showOnDesktop(*editor);
        // The fresh host holds one loop, which the letter-key test relies on when it expects two
        // loops after "N".
        loop1 = host.loop(0);
    }

    // Destroys the editor before the host stops, the reverse of the order in SetUp, because the
    // editor was built from the host.
    void TearDown() override
    {
        editor.reset();
        host.stop();
    }

    // Maps lower-case ASCII letters to upper case and leaves other codes alone: 'z' (122) becomes
    // 'Z' (90), and arrow key codes are unchanged.
    static int normalised(int code) { return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code; }

    /// A key goes down and types, as the window system delivers it.
    void press(const juce::KeyPress& key)
    {
        auto& peer = *editor->getPeer();
        down.insert(normalised(key.getKeyCode()));
        peer.handleKeyUpOrDown(true);
        peer.handleKeyPress(key);
    }

    // Only takes the key out of the down set and sends the key-up notice. No key press is
    // delivered, so a press without a release stands for auto-repeat.
    void release(int code)
    {
        down.erase(normalised(code));
        editor->getPeer()->handleKeyUpOrDown(false);
    }

    void tap(const juce::KeyPress& key)
    {
        press(key);
        release(key.getKeyCode());
    }

    // Uses the character as both key code and text, so letter('V') carries an upper-case code;
    // normalised makes it the same held key as 'v'.
    static juce::KeyPress letter(char c, juce::ModifierKeys mods = {})
    {
        return juce::KeyPress(c, mods, static_cast<juce::juce_wchar>(c));
    }

    static juce::KeyPress code(int keyCode) { return juce::KeyPress(keyCode); }

    // Unlike adding to clock.seconds directly, this also runs one editor tick. Holds complete and
    // read-outs refresh only at a tick.
    void advance(double seconds)
    {
        clock.seconds += seconds;
        editor->tick();
    }

    // Settings published by the control layer. The audio thread publishes them, so key effects
    // show here only after some blocks have run.
    std::optional<LoopSettings> published(VoiceHandle loop)
    {
        return host->control().publishedLoopSettings(loop);
    }

    /// Waits until the published settings of `loop` satisfy `condition`.
    bool waitFor(VoiceHandle loop, const std::function<bool(const LoopSettings&)>& condition)
    {
        // Polls on the host's schedule and returns waitUntil's verdict, false if the condition
        // never held; each poll reads the published settings again.
        return test::waitUntil(host,
                               [&]
                               {
                                   const auto s = published(loop);
                                   return s && condition(*s);
                               });
    }

    test::ThreadedHost host;
    test::ManualClock clock;
    // Normalised key codes currently held, read by the editor through isKeyDown.
    std::set<int> down;
    // Default-constructed, so no modifier is reported unless a test sets one.
    juce::ModifierKeys modifiers;
    juce::StringArray dialogs;
    std::unique_ptr<VeskEditor> editor;
    VoiceHandle loop1 = invalidVoiceHandle;
};

TEST_F(StripKeys, ArrowKeysSelectAndStepLoopParametersReportingEachChangeToTheHost)
{
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.isLoopPage());
    ASSERT_EQ(strip.selectedParam(), ParamIndex::volume) << "the loop page starts on Volume";

    // Volume starts at 0 dB and steps by 1 dB, so one Up reads 1.0 from the host parameter and 1
    // dB in the published settings.
    const int volumeHost = *paramIndexToHostIndex(ParamIndex::volume);
    HostListener listener;
    // The listener is attached only around the single tap, so events holds that tap's gestures
    // alone.
    host->getParameters()[volumeHost]->addListener(&listener);
    tap(code(juce::KeyPress::upKey));
    host->getParameters()[volumeHost]->removeListener(&listener);
    EXPECT_EQ(listener.events, "be") << "one begin-change / end-change pair";
    EXPECT_GE(listener.values, 1);
    EXPECT_NEAR(host->getHostParameterValue(volumeHost), 1.0f, 1e-4f);
    EXPECT_TRUE(
        waitFor(loop1, [](const LoopSettings& s) { return std::abs(s.volumeDb - 1.0) < 1e-6; }));

    // A step whose after is null only checks the selection; what labels the failure message.
    struct Step
    {
        int key;
        int selected;
        std::function<bool(const LoopSettings&)> after;
        const char* what;
    };
    const Step steps[] = {
        {juce::KeyPress::rightKey, ParamIndex::pan, nullptr, "Right selects Pan"},
        {juce::KeyPress::downKey, ParamIndex::pan,
         [](const LoopSettings& s) { return std::abs(s.pan + 0.05) < 1e-6; }, "Down: pan -0.05"},
        {juce::KeyPress::rightKey, ParamIndex::rate, nullptr, "Right selects Rate"},
        {juce::KeyPress::upKey, ParamIndex::rate,
         [](const LoopSettings& s)
         { return std::abs(s.playbackRate - std::pow(2.0, 0.1 / 12.0)) < 1e-4; },
         "Up: a tenth of a semitone (the host parameter's 0.0001 step)"},
        {juce::KeyPress::leftKey, ParamIndex::pan, nullptr, "Left goes back"},
        {juce::KeyPress::leftKey, ParamIndex::volume, nullptr, "to Volume"},
        {juce::KeyPress::leftKey, ParamIndex::lastInputSlot, nullptr,
         "wraps to the end (an input slot, as another loop exists)"},
    };
    // The last step needs a second loop: input slot entries exist only for
    // loops other than the edited one.
    ASSERT_TRUE(host->addEmptyLoop().ok);
    // Guards against a table in which no step checks the published settings.
    bool stepped = false;
    for (const Step& step : steps)
    {
        advance(0.5); // far apart: no acceleration
        tap(code(step.key));
        // The table expects lastInputSlot, but with one other loop only the first input entry
        // exists, so the strip lands there. continue skips the generic selection check.
        if (step.selected == ParamIndex::lastInputSlot)
        {
            EXPECT_EQ(strip.selectedParam(), ParamIndex::firstInputSlot)
                << "unavailable input entries are skipped: only the first exists";
            continue;
        }
        EXPECT_EQ(strip.selectedParam(), step.selected) << step.what;
        if (step.after)
        {
            stepped = true;
            EXPECT_TRUE(waitFor(loop1, step.after)) << step.what;
        }
    }
    EXPECT_TRUE(stepped);
    // The read-out is the name line and then the value line: the slot for loop 2 at 0% input.
    EXPECT_EQ(editor->getParameterStrip().readoutText(), "Input Loop 2\n0%");
}

TEST_F(StripKeys, HeldArrowKeysAccelerateToEightUnits)
{
    // Fade Time steps by 0.01 s; 30 repeats 30 ms apart add
    // 1 + 1.25 + ... + 8 (count 0..28, then 8) units.
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::fadeTime));
    // Falls back to a default LoopSettings if nothing is published yet.
    const double start = published(loop1).value_or(LoopSettings{}).fadeTimeSeconds;
    double units = 0.0;
    for (int i = 0; i < 30; ++i)
    {
        // The clock moves without a tick, and a press with no release is an auto-repeat. The 30 ms
        // gaps are what the acceleration measures.
        clock.seconds += 0.03;
        press(code(juce::KeyPress::upKey));
        // Repeat i adds 1 + 0.25·i units, reaching 8 at i = 28. Sum over i = 0..28 is 29 +
        // 0.25·406 = 130.5, plus 8 for i = 29: 138.5 units, i.e. 1.385 s.
        units += std::min(8.0, 1.0 + 0.25 * i);
    }
    release(juce::KeyPress::upKey);
    // Fade Time is capped at 10 s here, so the expectation uses the same cap.
    const double expected = std::min(10.0, start + units * 0.01);
    EXPECT_TRUE(waitFor(loop1, [&](const LoopSettings& s)
                        { return std::abs(s.fadeTimeSeconds - expected) < 1e-6; }))
        << "expected " << expected;
}

TEST_F(StripKeys, LetterKeysActOnLoopsAndTheWindow)
{
    LoopEngine& engine = host->getEngine();
    // "N": a new loop, selected.
    tap(letter('n'));
    // One "N" adds exactly one loop to the host's one.
    ASSERT_EQ(host->getLoops().size(), 2u);
    const VoiceHandle loop2 = host.loop(1);
    EXPECT_EQ(editor->getSelectedLoop(), loop2);
    // F1 selects the first loop of the list.
    tap(code(juce::KeyPress::F1Key));
    EXPECT_EQ(editor->getSelectedLoop(), loop1);
    // "C" then "V": a duplicate, selected and copied.
    tap(letter('c'));
    EXPECT_EQ(editor->getParameterStrip().copiedLoop(), loop1);
    // Upper-case 'V' pastes just as a lower-case key would, matching the case-blind handling of
    // the other letters.
    tap(letter('V'));
    ASSERT_EQ(host->getLoops().size(), 3u);
    const VoiceHandle loop3 = host.loop(2);
    EXPECT_EQ(editor->getSelectedLoop(), loop3);
    EXPECT_EQ(editor->getParameterStrip().copiedLoop(), loop3);
    // "P" plays the selected loop; digits jump within its window.
    tap(code(juce::KeyPress::F1Key));
    tap(letter('p'));
    // Playback starts on the audio thread, so the status is polled rather than read once.
    EXPECT_TRUE(test::waitUntil(host, [&] { return engine.getVoiceStatus(loop1).playing != 0; }));
    tap(letter('4'));
    const auto window = engine.getLoopWindow(loop1);
    ASSERT_TRUE(window.ok());
    // "4" of eight divisions lands at 4/8, the window's middle.
    const double middle = (window.value.startSeconds + window.value.endSeconds) / 2.0;
    host.waitBlocks(4);
    // The 0.2 s tolerance absorbs the playback that continues during the four blocks waited.
    EXPECT_NEAR(engine.getVoiceStatus(loop1).positionSeconds, middle, 0.2)
        << "\"4\" jumps to 4/8 of the window";
    // "R" records the selected loop.
    tap(letter('r'));
    EXPECT_TRUE(test::waitUntil(host, [&] { return engine.getVoiceStatus(loop1).recording != 0; }));
    // A second press of the same letter, here in upper case, ends the recording the first press
    // started.
    tap(letter('R'));
    EXPECT_TRUE(test::waitUntil(host, [&] { return engine.getVoiceStatus(loop1).recording == 0; }));
    // Space without a selection: some loops stopped, so the stopped ones play.
    editor->selectLoop(std::nullopt);
    tap(juce::KeyPress(juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_TRUE(test::waitUntil(host,
                                [&]
                                {
                                    for (const VoiceHandle v : {loop1, loop2, loop3})
                                        if (engine.getVoiceStatus(v).playing == 0)
                                            return false;
                                    return true;
                                }));
    // ... and with all playing, Space stops all.
    tap(juce::KeyPress(juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_TRUE(test::waitUntil(host,
                                [&]
                                {
                                    for (const VoiceHandle v : {loop1, loop2, loop3})
                                        if (engine.getVoiceStatus(v).playing != 0)
                                            return false;
                                    return true;
                                }));
    // "H" opens and closes the help; "T" cycles the theme.
    tap(letter('h'));
    EXPECT_TRUE(editor->isHelpVisible());
    tap(letter('H'));
    EXPECT_FALSE(editor->isHelpVisible());
    const int theme = editor->getThemeIndex();
    tap(letter('t'));
    EXPECT_NE(editor->getThemeIndex(), theme);
    // A key the window does not use is left to the host.
    EXPECT_FALSE(editor->keyPressed(letter('y')));
}

TEST_F(StripKeys, GlobalPageSkipsLengthBpmWhileUnquantizedAndStepsGlobals)
{
    editor->selectLoop(std::nullopt);
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_FALSE(strip.isLoopPage());
    EXPECT_EQ(strip.selectedParam(), ParamIndex::preset);
    // From Preset at global index 0, four Rights reach index 4.
    for (int i = 0; i < 4; ++i)
        tap(code(juce::KeyPress::rightKey));
    EXPECT_EQ(strip.getGlobalPageIndex(), 4);
    // While unquantized, index 5 (Length BPM) is skipped, so a fifth Right lands on 6, the Input
    // entry.
    tap(code(juce::KeyPress::rightKey));
    EXPECT_EQ(strip.getGlobalPageIndex(), 6) << "Length BPM skipped while unquantized";
    EXPECT_EQ(strip.selectedParam(), ParamIndex::input);
    // Input starts at -6 dB and steps by 1 dB, so one Up gives -5 dB; the check is that inputDb +
    // 5 is near zero.
    tap(code(juce::KeyPress::upKey));
    EXPECT_TRUE(test::waitUntil(
        host, [&] { return std::abs(host->getGlobals().inputDb.value_or(0) + 5.0) < 1e-6; }))
        << "Input -6 dB + 1";
    // Quantize on: Length BPM becomes reachable.
    ASSERT_TRUE(strip.selectParam(ParamIndex::lengthMode));
    // Length mode goes from 0 (unquantized) to 1, which makes Length BPM reachable.
    tap(code(juce::KeyPress::upKey));
    EXPECT_TRUE(test::waitUntil(host, [&] { return host->getGlobals().lengthQuantizeMode == 1; }));
    advance(0.02);
    tap(code(juce::KeyPress::rightKey));
    tap(code(juce::KeyPress::rightKey));
    tap(code(juce::KeyPress::rightKey));
    tap(code(juce::KeyPress::rightKey));
    // Length mode sits at index 1, so four Rights pass 2, 3 and 4 and reach 5. The read-out is the
    // default 120 BPM.
    EXPECT_EQ(strip.getGlobalPageIndex(), 5) << "from 1 over 2, 3, 4 to 5 with quantize on";
    EXPECT_EQ(strip.readoutText(), "Length BPM\n120 BPM");
}

TEST_F(StripKeys, GlobalValuesChangedElsewhereShowAtTheNextTickWithoutUndoingAKeyStep)
{
    editor->selectLoop(std::nullopt);
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::dry));
    // Another client (a script, a preset) sets Dry to -12 dB.
    GlobalSettings change;
    change.dryDb = -12.0;
    // Another client changes Dry; the strip learns of it only through the processor.
    host->control().setGlobalSettings(change);
    ASSERT_TRUE(test::waitUntil(host, [&] { return host->getGlobals().dryDb == -12.0; }));
    // One tick at 60 Hz is enough for the read-out to show the processor's new value.
    advance(1.0 / 60.0);
    EXPECT_EQ(strip.readoutText(), "Dry\n-12.0dB");

    // A key step shows at once and survives the ticks before the processor
    // has taken it over.
    tap(code(juce::KeyPress::upKey));
    advance(1.0 / 60.0);
    EXPECT_EQ(strip.readoutText(), "Dry\n-11.0dB");
    EXPECT_TRUE(test::waitUntil(host, [&] { return host->getGlobals().dryDb == -11.0; }));
    // Once the processor holds -11, a further tick still shows it.
    advance(1.0 / 60.0);
    EXPECT_EQ(strip.readoutText(), "Dry\n-11.0dB");
}

TEST_F(StripKeys, GlobalLfoSwitchesThePanAndVolumeLfosOfEveryLoop)
{
    ASSERT_TRUE(host->addEmptyLoop().ok);
    const VoiceHandle loop2 = host.loop(1);
    editor->selectLoop(std::nullopt);
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::globalLfo));
    tap(code(juce::KeyPress::upKey));
    EXPECT_EQ(strip.readoutText(), "Global LFO\nON");
    // Builds a predicate requiring the pan and volume LFO switches of a loop to equal on.
    const auto both = [](bool on)
    {
        return [on](const LoopSettings& s) {
            return s.lfos[ParamIndex::pan].enabled == on &&
                   s.lfos[ParamIndex::volume].enabled == on;
        };
    };
    EXPECT_TRUE(waitFor(loop1, both(true)));
    EXPECT_TRUE(waitFor(loop2, both(true)));
    // Loop 2 never had an LFO set up, yet switching on the global LFO leaves its volume LFO
    // initialised.
    EXPECT_TRUE(published(loop2)->lfos[ParamIndex::volume].initialized);
    advance(0.5);
    tap(code(juce::KeyPress::downKey));
    EXPECT_TRUE(waitFor(loop1, both(false)));
    EXPECT_TRUE(waitFor(loop2, both(false)));
}

TEST_F(StripKeys, GlobalLfoMovesOnlyTheTwoSlotsAndAReopenedWindowShowsWhatRuns)
{
    ASSERT_TRUE(host->addEmptyLoop().ok);
    const VoiceHandle loop2 = host.loop(1);
    // The strip reads loop 2, then the musician goes back to the global page.
    editor->selectLoop(loop2);
    editor->selectLoop(std::nullopt);
    advance(1.0 / 60.0);

    // The grid's rate and a script's send move loop 2 meanwhile.
    LoopSettingsPatch elsewhere;
    elsewhere.set(&LoopSettings::playbackRate, 1.5);
    elsewhere.set(&LoopSettings::sendBus1, 0.6);
    // The patch changes rate and send on loop 2 outside the editor.
    host->control().queueLoopPatch(loop2, elsewhere);
    ASSERT_TRUE(waitFor(loop2, [](const LoopSettings& s) { return s.playbackRate == 1.5; }));
    advance(1.0 / 60.0);

    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::globalLfo));
    tap(code(juce::KeyPress::upKey));
    const auto running = [](const LoopSettings& s)
    { return s.lfos[ParamIndex::pan].enabled && s.lfos[ParamIndex::volume].enabled; };
    ASSERT_TRUE(waitFor(loop1, running));
    ASSERT_TRUE(waitFor(loop2, running));
    // Switching on the global LFO must change only the two LFO slots. Loop 2's rate and send set
    // elsewhere remain, not the strip's older copy of them.
    EXPECT_EQ(published(loop2)->playbackRate, 1.5) << "the rate set elsewhere stays";
    EXPECT_EQ(published(loop2)->sendBus1, 0.6);

    // A window opened while the LFOs run shows the switch on; its Down
    // turns them off.
    editor.reset();
    VeskEditorOptions options;
    options.isKeyDown = [this](int c) { return down.count(normalised(c)) != 0; };
    options.windowHasFocus = [] { return true; };
    editor = test::makeEditor(*host, clock, options);
    test::showOnDesktop(*editor);
    editor->selectLoop(std::nullopt);
    ParameterStrip& reopened = editor->getParameterStrip();
    ASSERT_TRUE(reopened.selectParam(ParamIndex::globalLfo));
    EXPECT_EQ(reopened.readoutText(), "Global LFO\nON");
    tap(code(juce::KeyPress::downKey));
    const auto stopped = [](const LoopSettings& s)
    { return !s.lfos[ParamIndex::pan].enabled && !s.lfos[ParamIndex::volume].enabled; };
    EXPECT_TRUE(waitFor(loop1, stopped));
    EXPECT_TRUE(waitFor(loop2, stopped));
    EXPECT_EQ(published(loop2)->playbackRate, 1.5);
}

TEST_F(StripKeys, BassFreqStepsByNotesAndReachesTheHostAsANote)
{
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::bassFreq));
    // Note 36 is 440·2^((36−69)/12) ≈ 65.41 Hz.
    EXPECT_EQ(strip.readoutText(), "Bass Freq\n65.41Hz") << "MIDI note 36";
    for (int i = 0; i < 12; ++i)
    {
        // 50 ms apart counts as held, yet each press moves one note, so twelve presses go from 36
        // to 48, one octave up.
        clock.seconds += 0.05; // held: accelerated, yet one note per press
        tap(code(juce::KeyPress::upKey));
    }
    EXPECT_EQ(strip.readoutText(), "Bass Freq\n130.81Hz") << "an octave up: note 48";
    const int bassHost = *paramIndexToHostIndex(ParamIndex::bassFreq);
    // The host parameter carries the note number, 48, while the published settings carry its
    // frequency, 440·2^(−21/12) ≈ 130.81 Hz.
    EXPECT_FLOAT_EQ(host->getHostParameterValue(bassHost), 48.0f);
    EXPECT_TRUE(waitFor(loop1, [](const LoopSettings& s)
                        { return std::abs(s.tapeBassFrequency - 130.8127826502993) < 1e-3; }));
}

TEST_F(StripKeys, LfoKeysEnableShapeAndDisableTheSelectedParametersLfo)
{
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_EQ(strip.selectedParam(), ParamIndex::volume);
    // "l" enables the LFO of the selected parameter, Volume here, with default bounds of ±3.6 dB
    // and a period from 20 to 40 s.
    tap(letter('l'));
    ASSERT_TRUE(waitFor(loop1, [](const LoopSettings& s) { return s.lfos[1].enabled; }));
    const LfoSettings on = published(loop1)->lfos[1];
    EXPECT_TRUE(on.initialized);
    EXPECT_NEAR(on.min, -3.6, 1e-9) << "Volume: 3.6 dB either side of 0 dB";
    EXPECT_NEAR(on.max, 3.6, 1e-9);
    EXPECT_GE(on.period, 20.0);
    EXPECT_LE(on.period, 40.0);
    EXPECT_TRUE(strip.readoutText().startsWith("[-3.6dB, 3.6dB]\n"));

    advance(1.0);
    tap(letter('w')); // upper bound +1 dB
    advance(1.0);
    tap(letter('A')); // lower bound -1 dB
    advance(1.0);
    // With the LFO on, Up steps its period by 0.1 s instead of the volume; "w" and "A" each
    // widened one bound by 1 dB to ±4.6.
    tap(code(juce::KeyPress::upKey)); // period + 0.1 s
    EXPECT_TRUE(waitFor(loop1,
                        [&](const LoopSettings& s)
                        {
                            const LfoSettings& l = s.lfos[1];
                            return std::abs(l.max - 4.6) < 1e-9 && std::abs(l.min + 4.6) < 1e-9 &&
                                   std::abs(l.period - (on.period + 0.1)) < 1e-9;
                        }));
    tap(letter('L'));
    EXPECT_TRUE(waitFor(loop1, [](const LoopSettings& s) { return !s.lfos[1].enabled; }));
    // Once "L" has disabled the LFO, "w" is no longer consumed.
    EXPECT_FALSE(editor->keyPressed(letter('w'))) << "bound keys need an enabled LFO";
}

TEST_F(StripKeys, HoldsActOnceWhenHeldTheFullSecondAndNeverWhenReleasedEarly)
{
    const juce::File presets = settingsFolder().getChildFile(PresetStore::fileName);
    // The test starts with no presets file in the settings folder.
    ASSERT_FALSE(presets.exists());

    // Released early: the ring cancels, nothing is written.
    press(letter('z'));
    advance(0.5);
    release('z');
    advance(0.1);
    EXPECT_FALSE(editor->getHoldRing().isActive());
    advance(1.0);
    EXPECT_FALSE(presets.exists());

    // Held with the window system's repeat (release and press 10 ms apart,
    // every 30 ms): one save after one second.
    press(letter('z'));
    const double started = clock.seconds;
    // Each pass models an auto-repeat: a release after 30 ms and a new press 10 ms later, ticking
    // once. The loop stops short of one second of holding.
    while (clock.seconds - started < 0.95)
    {
        clock.seconds += 0.03;
        release('z');
        clock.seconds += 0.01;
        press(letter('z'));
        editor->tick();
        ASSERT_FALSE(presets.exists()) << "not before the second is full";
        ASSERT_TRUE(editor->getHoldRing().isActive()) << "repeats neither cancel nor restart it";
    }
    // The extra 0.06 s carries the hold past a full second, and the save happens on this tick.
    advance(0.06);
    EXPECT_TRUE(presets.existsAsFile());
    EXPECT_EQ(editor->getHoldRing().getResultVerb(), "saving");
    EXPECT_EQ(editor->getHoldRing().getResultNoun(), "presets");
    // The file is deleted while Z is still held; the two later ticks must not write it again.
    presets.deleteFile();
    advance(0.5);
    advance(0.5);
    EXPECT_FALSE(presets.exists()) << "a completed hold acts once";
    release('z');

    // "O" and "I" open the archive dialogs.
    press(letter('o'));
    advance(1.0);
    release('o');
    press(letter('i'));
    advance(1.0);
    release('i');
    EXPECT_EQ(dialogs, juce::StringArray({"Save Session Archive", "Load Session Archive"}));

    // "X" clears the selected loop's audio: recorded input gone.
    host.setInput([](long long) { return 0.5f; });
    tap(letter('r'));
    host.waitFrames(48000 / 4);
    tap(letter('r'));
    host.setInput(nullptr);
    press(letter('x'));
    advance(1.0);
    release('x');
    EXPECT_FALSE(editor->getHoldRing().isResultFailed());
    EXPECT_EQ(editor->getHoldRing().getResultVerb(), "clearing");
    EXPECT_TRUE(
        test::waitUntil(host, [&] { return host->getEngine().getVoiceStatus(loop1).playing == 0; }))
        << "stopped";
    host.waitBlocks(2);
    // One second of left-channel output must peak below 1e-6 after the clear.
    const auto out = host.captureLeft(48000);
    float peak = 0.0f;
    for (const float x : out)
        peak = std::max(peak, std::abs(x));
    EXPECT_LT(peak, 1e-6f) << "nothing left to hear";

    // Delete (held as Backspace): the loop goes, the page turns global.
    ASSERT_TRUE(host->addEmptyLoop().ok);
    // Backspace for 0.4 s, then Delete for 0.7 s: the hold carries over from one key of the pair
    // to the other. Together they pass one second, and one loop is deleted.
    press(code(juce::KeyPress::backspaceKey));
    advance(0.4);
    release(juce::KeyPress::backspaceKey);
    press(code(juce::KeyPress::deleteKey)); // the other key of the pair carries on
    advance(0.7);
    release(juce::KeyPress::deleteKey);
    EXPECT_EQ(host->getLoops().size(), 1u);
    EXPECT_EQ(host->getLoops().find(loop1), nullptr);
    EXPECT_FALSE(editor->getSelectedLoop().has_value());
    EXPECT_FALSE(editor->getParameterStrip().isLoopPage());
    EXPECT_FALSE(editor->keyPressed(letter('x'))) << "X needs a selected loop";
    EXPECT_FALSE(editor->keyPressed(code(juce::KeyPress::deleteKey)));
}

TEST_F(StripKeys, CtrlLettersArriveAsControlCharactersAndStillCount)
{
    // Ctrl+N types 0x0e: matched by its key code.
    tap(juce::KeyPress('N', juce::ModifierKeys::ctrlModifier, 0x0e));
    EXPECT_EQ(host->getLoops().size(), 2u);
    // Arrows with a modifier are left alone.
    EXPECT_FALSE(editor->keyPressed(
        juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0)));
}

TEST_F(StripKeys, OutsideDragSetsTheSelectedParameterWithOneHostReportPerSend)
{
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::rate));
    editor->outsideDragMoved(0.6f);
    // Read from the strip's own settings, which the drag has already changed before anything is
    // sent.
    EXPECT_NEAR(strip.settingsOf(loop1).playbackRate, -0.8, 1e-6) << "0.2 from -1: no pull";
    editor->outsideDragMoved(0.61f);
    EXPECT_NEAR(strip.settingsOf(loop1).playbackRate, -0.902, 5e-4);
    // Ending the drag sends the value; the host parameter and the published rate then agree on
    // -0.902.
    editor->outsideDragEnded();
    EXPECT_TRUE(waitFor(loop1, [](const LoopSettings& s)
                        { return std::abs(s.playbackRate + 0.902) < 1e-3; }));
    const int rateHost = *paramIndexToHostIndex(ParamIndex::rate);
    EXPECT_NEAR(host->getHostParameterValue(rateHost), -0.902f, 1e-3f);

    // Pan: an initialised, disabled LFO widens to take the dragged value in;
    // an enabled one is left alone.
    ASSERT_TRUE(strip.selectParam(ParamIndex::pan));
    // A reference into the strip's settings: the LFO becomes initialised and disabled, with bounds
    // ±0.2.
    LfoSettings& panLfo = strip.settingsOf(loop1).lfos[ParamIndex::pan];
    panLfo = LfoSettings{false, true, -0.2, 0.2, 20.0, 0.0};
    // Dragging pan to 0.5 lies outside the disabled LFO's range, so its max widens from 0.2 to 0.5
    // and its min stays at -0.2.
    editor->outsideDragMoved(0.25f);
    editor->outsideDragEnded();
    EXPECT_DOUBLE_EQ(strip.settingsOf(loop1).lfos[ParamIndex::pan].min, -0.2);
    EXPECT_DOUBLE_EQ(strip.settingsOf(loop1).lfos[ParamIndex::pan].max, 0.5);
    EXPECT_DOUBLE_EQ(strip.settingsOf(loop1).pan, 0.5);
    LoopSettings& cached = strip.settingsOf(loop1);
    cached.lfos[ParamIndex::pan] = LfoSettings{true, true, -0.2, 0.2, 20.0, 0.0};
    strip.selectParam(ParamIndex::volume);
    strip.selectParam(ParamIndex::pan);
    // With the LFO now enabled, a drag of pan to 0.0 leaves its bounds at ±0.2.
    editor->outsideDragMoved(0.0f);
    editor->outsideDragEnded();
    EXPECT_DOUBLE_EQ(strip.settingsOf(loop1).lfos[ParamIndex::pan].max, 0.2)
        << "an enabled LFO's bounds are not touched";
}

TEST_F(StripKeys, LoopLengthDragHoldsBackWindowMovesButSendsTheLastOne)
{
    ParameterStrip& strip = editor->getParameterStrip();
    ASSERT_TRUE(strip.selectParam(ParamIndex::loopLength));
    const int lengthHost = *paramIndexToHostIndex(ParamIndex::loopLength);
    HostListener listener;
    host->getParameters()[lengthHost]->addListener(&listener);
    // Thirty mouse moves within 0.1 s: the first is sent, the rest wait for
    // 0.125 s to pass; the end sends the last value.
    for (int i = 0; i < 30; ++i)
    {
        // Thirty moves of 1/300 s each span 0.1 s in total, under the 0.125 s hold-back, so only
        // the first move is sent.
        clock.seconds += 0.1 / 30.0;
        editor->outsideDragMoved(0.1f + 0.01f * static_cast<float>(i));
    }
    EXPECT_EQ(listener.events, "be") << "one host report for the one send";
    editor->outsideDragEnded();
    host->getParameters()[lengthHost]->removeListener(&listener);
    EXPECT_EQ(listener.events, "bebe") << "and one for the final value";
    const double last = strip.settingsOf(loop1).loopLengthSeconds;
    // The last move sits at 0.1 + 0.01·29 = 0.39, giving 80 − 78·(0.39/0.7) ≈ 36.54 s.
    EXPECT_NEAR(last, 80.0 - (80.0 - 2.0) * (0.39 / 0.7), 0.01);
    EXPECT_TRUE(waitFor(loop1, [&](const LoopSettings& s)
                        { return std::abs(s.loopLengthSeconds - last) < 0.002; }))
        << "the final value reaches the processor (host step 1 ms)";
}

} // namespace
} // namespace vesk
