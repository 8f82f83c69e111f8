// The editor's side of session archives: the dialogs at the end of the "O"
// and "I" holds, what the editor hands to a save, and what it takes back
// from a load. The long parts (making the zip, reading one) run on a
// background thread; the window keeps drawing and shows their progress.
#include "BackgroundTasks.h"
#include "PageCommitter.h"
#include "SessionArchive.h"
#include "SettingsJson.h"
#include "VeskEditor.h"

#include <cstdlib>
#include <utility>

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
    // and its copy of a loop while edits of it are on their way (a drag's
    // held-back window move, values the processor has not taken yet); every
    // other loop is saved with the processor's own settings.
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
    if (archiveJob != nullptr)
    {
        showStatusMessage("A session archive is still being written or read", StatusToast::kindError, 3.0, false);
        return;
    }
    // The loops' audio is taken now; the zip is made on its own thread.
    auto prepared = std::make_shared<PreparedSessionArchive>(prepareSessionArchive(processor, file, request));
    if (!prepared->result.ok)
    {
        showHoldResult("saving", "session", !reportSessionArchiveSave(prepared->result), 0.45, true);
        return;
    }
    auto job = std::make_shared<ArchiveJob>();
    job->save = true;
    archiveJob = job;
    shownArchivePercent = 0;
    runInBackground(
        [job, prepared]
        {
            job->saveResult = writeSessionArchive(*prepared, &job->progress);
            *prepared = PreparedSessionArchive(); // the temporary files go now
            // Logged here: the window may have closed meanwhile.
            reportSessionArchiveSave(job->saveResult);
            job->done.store(true);
        });
    showStatusMessage("Saving session... 0%", 0, 60.0, false);
}

void VeskEditor::loadSessionArchiveFrom(const juce::File& file)
{
    if (archiveJob != nullptr)
    {
        showStatusMessage("A session archive is still being written or read", StatusToast::kindError, 3.0, false);
        return;
    }
    auto job = std::make_shared<ArchiveJob>();
    archiveJob = job;
    shownArchivePercent = -1;
    runInBackground(
        [job, file]
        {
            // Its buffers' silent pages wait until the loops are in place.
            const PageCommitter::Hold holdCommits(PageCommitter::instance());
            job->loadedContents = readSessionArchive(file);
            job->done.store(true);
        });
    showStatusMessage("Loading session...", 0, 60.0, false);
}

void VeskEditor::advanceArchiveJob()
{
    if (archiveJob == nullptr)
        return;
    if (!archiveJob->done.load())
    {
        if (!archiveJob->save)
            return;
        const int percent = juce::roundToInt(100.0f * archiveJob->progress.load(std::memory_order_relaxed));
        if (percent != shownArchivePercent)
        {
            shownArchivePercent = percent;
            showStatusMessage("Saving session... " + juce::String(percent) + "%", 0, 60.0, false);
        }
        return;
    }
    const auto job = std::exchange(archiveJob, nullptr);
    showStatusMessage(job->save ? "Session saved" : "Session loaded", 0, 0.2, false);
    if (job->save)
    {
        showHoldResult("saving", "session", !job->saveResult.ok, 0.45, true);
        return;
    }
    finishSessionArchiveLoad(applySessionArchive(processor, std::move(job->loadedContents)));
}

void VeskEditor::finishSessionArchiveLoad(const SessionArchiveLoadResult& result)
{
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
            strip->sendSettings(*result.loopToSelect, true);
    }
    showHoldResult("loading", "session", !clean, 0.45, true);
    repaint();
}

} // namespace vesk
