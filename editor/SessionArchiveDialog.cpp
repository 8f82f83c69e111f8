/*
 * Describes the session archive's file dialogs and runs them through juce's native chooser.
 * sessionArchiveDialogSpec sets the title, the zip filter and the starting file. open keeps a
 * FileChooser per kind and launches it asynchronously.
 */
#include "SessionArchiveDialog.h"

namespace vesk
{

SessionArchiveDialogSpec sessionArchiveDialogSpec(bool save, bool standalone, juce::Time now,
                                                  const juce::File& documents)
{
    SessionArchiveDialogSpec spec;
    spec.save = save;
    spec.filter = "*.zip";
    spec.title = save ? "Save Session Archive" : "Load Session Archive";
    // The stand-alone name has a four-digit year with an underscore between date and time; the
    // host name has a two-digit year and no separator.
    spec.initialFile =
        save ? documents.getChildFile(standalone ? "vesk_" + now.formatted("%Y%m%d_%H%M%S") + ".zip"
                                                 : "vesk-" + now.formatted("%y%m%d%H%M%S") + ".zip")
             : documents;
    return spec;
}

void NativeSessionArchiveChooser::open(const SessionArchiveDialogSpec& spec,
                                       std::function<void(juce::File)> chosen)
{
    // Held in a member so the chooser outlives this call while the dialog is open.
    std::unique_ptr<juce::FileChooser>& chooser = spec.save ? saveChooser : loadChooser;
    chooser = std::make_unique<juce::FileChooser>(spec.title, spec.initialFile, spec.filter, true);
    const int flags = spec.save ? juce::FileBrowserComponent::saveMode |
                                      juce::FileBrowserComponent::canSelectFiles |
                                      juce::FileBrowserComponent::warnAboutOverwriting
                                : juce::FileBrowserComponent::openMode |
                                      juce::FileBrowserComponent::canSelectFiles;
    // A cancelled dialog passes a default File.
    chooser->launchAsync(flags, [chosen = std::move(chosen)](const juce::FileChooser& done)
                         { chosen(done.getResult()); });
}

} // namespace vesk
