// The 16 preset slots of "presets.json" in the settings folder: a preset is
// a loop setup (the global values and, per loop, its allocation and
// settings, no audio). Loaded once per editor, applied slot by slot as the
// Preset parameter steps, stored by the "Z" hold. Message-thread code with
// no window: the editor hands in its cached global values and the
// "last_preset_index" setting of its own settings file through functions.
#pragma once

#include "VeskProcessor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{

/// One preset slot.
struct PresetSlot
{
    std::string name;
    GlobalSettings globals;        ///< every field set
    std::vector<PresetLoop> loops; ///< at least one after loading
};

class PresetStore final
{
public:
    static constexpr int slotCount = 16;
    static constexpr const char* fileName = "presets.json";

    /// What the store needs from the editor around it. Every function is
    /// called on the message thread; empty ones are skipped.
    struct Environment
    {
        /// The settings folder, resolved anew for each use (default:
        /// the processor's settings folder rule).
        std::function<juce::File()> settingsFolder;
        /// "last_preset_index" from the editor settings file, as stored
        /// (none when absent or not a number).
        std::function<std::optional<double>()> readLastPresetIndex;
        std::function<void(int)> writeLastPresetIndex;
        /// The editor's cached global values (default: the processor's).
        std::function<GlobalSettings()> cachedGlobals;
        /// Replaces the editor's cached global values after an apply.
        std::function<void(const GlobalSettings&)> setCachedGlobals;
        /// After a successful apply: the editor refreshes its loop field.
        std::function<void()> afterApply;
        /// The global defaults of a new slot (the editor's cached defaults).
        GlobalSettings defaultGlobals = GlobalSettings::initialValues();
    };

    PresetStore(VeskProcessor& processor, Environment environment);

    /// Fills 16 default slots, then reads "presets.json": a missing file or
    /// a root that is not an array keeps the defaults (with a log line);
    /// malformed elements are skipped one by one with a log line. The
    /// current index becomes 0. Message thread; reads disk.
    void load();

    /// The construction step after load: the stored "last_preset_index"
    /// (rounded) inside 0..15 becomes the current index and, when the
    /// processor's startup-preset flag was still set, that slot is applied
    /// without saving the index. Message thread.
    void applyStartupPreset();

    /// Applies slot `index` modulo 16: global values, then the processor's
    /// replace of every loop. With `saveIndex` the index is stored as
    /// "last_preset_index" on success. Never writes "presets.json". Returns
    /// the replace's success. Message thread; suspends audio for the swap.
    bool apply(int index, bool saveIndex);

    /// The Preset parameter's step (+1 / -1): applies the next slot, with
    /// wrap-around, and saves the index. Message thread.
    bool step(int direction);

    /// Stores the current setup into the current slot (renamed to its
    /// default name) and writes the whole file through a temporary file and
    /// a rename; on failure the slot keeps its previous content and the log
    /// says "[presets] failed writing " with the path. Message thread.
    bool saveCurrent();

    int currentIndex() const noexcept { return current; }
    /// The current slot's name, for the Preset parameter's value text.
    std::string currentName() const;
    const PresetSlot& slot(int index) const { return slots.at(static_cast<std::size_t>(index)); }

    /// A new slot i (0..15): "Preset %02d", `globals`, one loop of 60 s with
    /// the default loop settings. Any thread.
    static PresetSlot defaultSlot(int index, const GlobalSettings& globals);

private:
    juce::File presetFile() const;
    bool writeFile() const;
    GlobalSettings cachedGlobals() const;

    VeskProcessor& processor;
    Environment env;
    std::vector<PresetSlot> slots;
    int current = 0;
};

} // namespace vesk
