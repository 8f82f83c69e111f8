// The two file choosers of the session archive: what each one shows (title,
// filter, starting file) and the framework's native chooser that runs them.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vesk
{

struct SessionArchiveDialogSpec
{
    juce::String title;       ///< "Save Session Archive" / "Load Session Archive"
    juce::String filter;      ///< "*.zip"
    juce::File initialFile;   ///< the documents folder, plus a file name when saving
    bool save = false;        ///< save mode, warning before overwriting
};

/// The dialog for `save` (else load) at local time `now`: a saved archive is
/// named "vesk_%Y%m%d_%H%M%S.zip" in the stand-alone app and
/// "vesk-%y%m%d%H%M%S.zip" in a host, in `documents`.
SessionArchiveDialogSpec sessionArchiveDialogSpec(bool save, bool standalone, juce::Time now,
                                                  const juce::File& documents);

/// Runs a dialog and hands the chosen file (none: cancelled) to its callback.
using SessionArchiveChooser =
    std::function<void(const SessionArchiveDialogSpec&, std::function<void(juce::File)>)>;

/// The native chooser (asynchronous). Opening one replaces any earlier one of
/// the same kind; the choosers live until the editor is destroyed.
class NativeSessionArchiveChooser final
{
public:
    void open(const SessionArchiveDialogSpec& spec, std::function<void(juce::File)> chosen);

private:
    std::unique_ptr<juce::FileChooser> saveChooser, loadChooser;
};

} // namespace vesk
