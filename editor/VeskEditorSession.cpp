// The editor's side of session archives: the dialogs at the end of the "O"
// and "I" holds, what the editor hands to a save, and what it takes back
// from a load.
#include "SessionArchive.h"
#include "SettingsJson.h"

#include "VeskEditor.h"
#include <cstdlib>

namespace vesk
{

void VeskEditor::openSessionArchiveDialog(bool save)
{
    const juce::Time localNow =
        options.localTime ? options.localTime() : juce::Time::getCurrentTime();
    const SessionArchiveDialogSpec spec = sessionArchiveDialogSpec(
        save, processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone, localNow,
        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    auto chosen = [safe = juce::Component::SafePointer<VeskEditor>(this), save](juce::File file)
    {
        if (safe == nullptr || file == juce::File())
            return; // closed window or cancelled dialog
        if (save)
            safe->saveSessionArchiveTo(file);
        else
            safe->loadSessionArchiveFrom(file);
    };
    if (options.chooseArchive)
        options.chooseArchive(spec, std::move(chosen));
    else
        nativeArchiveChooser.open(spec, std::move(chosen));
}

void VeskEditor::saveSessionArchiveTo(const juce::File& file)
{
    // What the musician sees: the strip's cached globals, its page indices,
    // and its copy of every loop it has read (it may hold a drag's window
    // move the processor has not been sent yet); the other loops are saved
    // with the processor's own settings.
    SessionPageState page;
    page.selectedGlobalParameter = strip->getGlobalPageIndex();
    page.selectedLoopParameter = strip->getLoopPageIndex();
    page.loopMode = selectedLoop.has_value();
    SessionArchiveSaveRequest request;
    request.sessionGlobal =
        buildSessionGlobal(strip->cachedGlobals(), processor.gridPatternText(), page);
    const LoopList& loops = processor.getLoops();
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& entry = loops[i];
        if (const LoopSettings* cached = strip->cachedSettings(entry.voice))
        {
            auto* ui = new juce::DynamicObject();
            writeLoopSettings(*ui, *cached, SettingsKeyStyle::archive);
            writeInputPercents(*ui, *cached, SettingsKeyStyle::archive);
            request.loopUi[entry.voice] = juce::var(ui);
        }
    }
    request.selectedLoop = selectedLoop;
    const SessionArchiveSaveResult result = saveSessionArchive(processor, file, request);
    showHoldResult("saving", "session", !reportSessionArchiveSave(result), 0.45, true);
}

void VeskEditor::loadSessionArchiveFrom(const juce::File& file)
{
    const SessionArchiveLoadResult result = loadSessionArchive(processor, file);
    const bool clean = reportSessionArchiveLoad(result);
    if (result.ok)
    {
        loopField.refresh(false);
        selectLoop(std::nullopt);
        applySessionGlobal(processor, result.sessionGlobal);
        strip->adoptGlobals(readSessionGlobal(result.sessionGlobal));
        const SessionPageState page =
            readSessionPage(result.sessionGlobal, result.loopUi,
                            {strip->getGlobalPageIndex(), strip->getLoopPageIndex(), false});

        selectLoop(result.loopToSelect);
        // The loaded "ui" objects become the edited copies: the processor
        // may not have published the loaded values yet.
        for (const auto& [key, ui] : result.loopUi)
        {
            const auto* object = ui.getDynamicObject();
            const auto voice =
                static_cast<VoiceHandle>(std::strtoull(key.toRawUTF8(), nullptr, 10));
            if (object == nullptr || processor.getLoops().find(voice) == nullptr)
                continue;
            // Keys the object lacks keep what the load gave the loop.
            LoopSettings settings = strip->settingsOf(voice);
            readLoopSettings(*object, settings, SettingsKeyStyle::archive);
            strip->adoptSettings(voice, settings);
        }
        strip->setPageIndices(page.selectedGlobalParameter, page.selectedLoopParameter);
        if (result.loopToSelect)
            strip->sendSettings(*result.loopToSelect);
    }
    showHoldResult("loading", "session", !clean, 0.45, true);
    repaint();
}

} // namespace vesk
