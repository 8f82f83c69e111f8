// VESK's stand-alone app: JUCE's stand-alone window and device handling
// around the processor, with the last session kept in a file of its own
// ("VESK.session", next to the app's "VESK.settings") instead of inside the
// settings XML. Starting shows the window first and then brings the session
// back; quitting saves the session (only the audio that sounds) and writes
// the file on a background thread, with a toast while that takes longer than
// a moment, so the window never freezes on a long write.
#include "StandaloneSessionFile.h"
#include "VeskEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vesk
{
namespace
{

/// A write that takes longer than this shows the toast.
constexpr int toastAfterMilliseconds = 100;
/// How often the quit waits for the write to finish.
constexpr int quitPollMilliseconds = 20;
/// JUCE's key of the input mute switch in the settings file.
constexpr const char* muteInputKey = "shouldMuteInput";
/// Shown once, on the very first start.
constexpr const char* firstStartMessage = "Input on: you hear it through the loops only (Dry is off)";

/// The stand-alone window, whose close button asks the app to quit (the app
/// saves the session its own way).
class VeskStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};

class VeskStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    VeskStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();
        sessionFile = StandaloneSessionFile(settings->getFile().getSiblingFile(getApplicationName() + ".session"));
        // The session to bring back, taken out of the settings before the
        // window's holder reads them (it would restore it before showing
        // anything). Older builds kept it there, base64 in the XML.
        juce::MemoryBlock pending;
        if (pending.fromBase64Encoding(settings->getValue("filterState")) && pending.getSize() > 0)
            settings->removeValue("filterState");
        else
            pending = sessionFile.read();
        // A looper records its input: the input is on from the first start
        // (JUCE's holder would mute it), and heard only through the loops
        // (the processor starts the stand-alone app with Dry at its
        // minimum). A musician who mutes it keeps it muted.
        const bool firstStart = !settings->containsKey(muteInputKey);
        if (firstStart)
            settings->setValue(muteInputKey, false);

        mainWindow = std::make_unique<VeskStandaloneWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings, false);
        mainWindow->setVisible(true);
        if (firstStart && pending.getSize() == 0)
            if (auto* processor = mainWindow->getAudioProcessor())
                if (auto* editor = dynamic_cast<VeskEditor*>(processor->getActiveEditor()))
                    editor->showStatusMessage(firstStartMessage, 0, 8.0, false);
        if (pending.getSize() == 0)
            return;
        // The window is on screen and painted before the session comes back.
        juce::MessageManager::callAsync(
            [this, pending]
            {
                if (mainWindow == nullptr)
                    return;
                if (auto* peer = mainWindow->getPeer())
                    peer->performAnyPendingRepaintsNow();
                if (auto* processor = mainWindow->getAudioProcessor())
                    processor->setStateInformation(pending.getData(), static_cast<int>(pending.getSize()));
            });
    }

    void shutdown() override
    {
        stopTimer();
        if (writer.joinable())
            writer.join();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (saving)
            return;
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
            return;
        }
        saving = true;
        // The session is encoded here (only the audio that sounds: a few
        // milliseconds for most sessions); the file is written on its own
        // thread while the window keeps drawing.
        juce::MemoryBlock state;
        if (auto* processor = mainWindow != nullptr ? mainWindow->getAudioProcessor() : nullptr)
            processor->getStateInformation(state);
        if (state.getSize() == 0)
        {
            quit();
            return;
        }
        writeStarted = std::chrono::steady_clock::now();
        writer = std::thread(
            [this, bytes = std::move(state)]
            {
                if (!sessionFile.write(bytes))
                    juce::Logger::writeToLog("[save] standalone session write failed: " +
                                             sessionFile.getFile().getFullPathName());
                written.store(true);
            });
        startTimer(quitPollMilliseconds);
    }

private:
    void timerCallback() override
    {
        if (written.load())
        {
            stopTimer();
            quit();
            return;
        }
        const auto waited = std::chrono::steady_clock::now() - writeStarted;
        if (!toastShown && waited > std::chrono::milliseconds(toastAfterMilliseconds))
        {
            toastShown = true;
            if (auto* processor = mainWindow->getAudioProcessor())
                if (auto* editor = dynamic_cast<VeskEditor*>(processor->getActiveEditor()))
                    editor->showStatusMessage("Saving session...", 0, 60.0, false);
        }
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<VeskStandaloneWindow> mainWindow;
    StandaloneSessionFile sessionFile;
    std::thread writer;
    std::atomic<bool> written{false};
    bool saving = false;
    bool toastShown = false;
    std::chrono::steady_clock::time_point writeStarted;
};

} // namespace
} // namespace vesk

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new vesk::VeskStandaloneApp();
}
