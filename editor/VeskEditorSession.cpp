// The editor's side of session archives: the dialogs at the end of the "O"
// and "I" holds, what the editor hands to a save, and what it takes back
// from a load.
#include "SessionArchive.h"
#include "VeskEditor.h"

namespace vesk
{

void VeskEditor::openSessionArchiveDialog(bool save)
{
    const juce::Time localNow = options.localTime ? options.localTime() : juce::Time::getCurrentTime();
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
    SessionPageState page;
    page.loopMode = selectedLoop.has_value();
    SessionArchiveSaveRequest request;
    request.sessionGlobal = buildSessionGlobal(processor.getGlobals(), processor.gridPatternText(), page);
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
        applySessionGlobal(processor, result.sessionGlobal);
        loopField.refresh(false);
        selectLoop(result.loopToSelect);
    }
    showHoldResult("loading", "session", !clean, 0.45, true);
    repaint();
}

} // namespace vesk
