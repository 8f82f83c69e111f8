/*
 * Keeps sixteen preset slots in memory and mirrors them to a JSON array file. load resets every
 * slot to its default, then replaces each slot whose file element parses; an element that fails
 * keeps its default. apply pushes a slot's globals to the editor cache and the processor, then
 * swaps all loops. saveCurrent captures the live globals and each loop's settings and allocation
 * into the current slot, then rewrites the whole file. The current index is shared by apply, step
 * and saveCurrent, and the last index is stored through the environment's callbacks.
 */
#include "PresetStore.h"

#include "ProcessorLog.h"
#include "SettingsFileIo.h"
#include "SettingsFolder.h"
#include "SettingsJson.h"
#include "SettingsKeys.h"

#include <cmath>

namespace vesk
{

namespace
{

// Allocation used for default slots and for loops whose saved allocation is missing or not
// positive.
constexpr double defaultAllocationSeconds = 60.0;
/// The shortest allocation a saved loop gets (the engine's shortest window).
constexpr double minimumSavedAllocationSeconds = 0.005;

// Folds any integer into 0..15, including negatives, where C++ % stays negative: -1 gives 15 and
// 17 gives 1.
int wrapIndex(int index)
{
    return ((index % PresetStore::slotCount) + PresetStore::slotCount) % PresetStore::slotCount;
}

// Zero-based index, one-based name: 0 gives "Preset 01".
std::string defaultName(int index)
{
    return juce::String::formatted("Preset %02d", index + 1).toStdString();
}

const char* presetKey(GlobalField field)
{
    return globalKey(field, SettingsKeyStyle::preset);
}

/// Reads the global part; missing keys and wrong types keep `g`'s values.
void readGlobals(const juce::DynamicObject& object, GlobalSettings& g)
{
    // A field counts only when it is a JSON number and not NaN; anything else leaves the slot's
    // default in place.
    auto number = [&](GlobalField field) -> std::optional<double>
    {
        const juce::var& v = object.getProperty(presetKey(field));
        if (!isJsonNumber(v) || std::isnan(static_cast<double>(v)))
            return std::nullopt;
        return static_cast<double>(v);
    };
    if (const auto mode = number(GlobalField::lengthQuantizeMode))
        g.lengthQuantizeMode = static_cast<std::uint8_t>(std::clamp(std::round(*mode), 0.0, 6.0));
    if (const juce::var& chain = object.getProperty(presetKey(GlobalField::recordChainEnabled));
        chain.isBool())
        g.recordChainEnabled = static_cast<bool>(chain);
    if (const auto threshold = number(GlobalField::recordThresholdDb))
        g.recordThresholdDb = std::clamp(*threshold, -120.0, 0.0);
    if (const auto bpm = number(GlobalField::lengthQuantizeBpm))
        g.lengthQuantizeBpm = *bpm;
    // Each listed level and reverb field is written through its member pointer when the file holds
    // a number for it.
    for (const GlobalNumberField& field : levelAndReverbFields)
        if (const auto value = number(field.field))
            g.*field.member = *value;
}

/// One element of the file; none when it is malformed.
std::optional<PresetSlot> readSlot(const juce::var& element, int index,
                                   const GlobalSettings& defaults)
{
    // The slot is all or nothing: a non-object element, a missing global object or loops array, or
    // any non-object loop rejects the whole element.
    const auto* object = element.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;
    const auto* global = object->getProperty("global").getDynamicObject();
    const auto* loops = object->getProperty("loops").getArray();
    if (global == nullptr || loops == nullptr)
        return std::nullopt;
    for (const auto& loop : *loops)
        if (loop.getDynamicObject() == nullptr)
            return std::nullopt;

    // Starting from the default slot keeps the "Preset NN" name and the default globals for
    // anything the element lacks.
    PresetSlot slot = PresetStore::defaultSlot(index, defaults);
    const juce::var& name = object->getProperty("name");
    if (name.isString())
        slot.name = name.toString().toStdString();
    readGlobals(*global, slot.globals);
    // An empty loops array keeps the default single 60 s loop, so a loaded slot always has at
    // least one loop.
    if (!loops->isEmpty())
        slot.loops.clear();
    for (const auto& loopVar : *loops)
    {
        const auto& loopObject = *loopVar.getDynamicObject();
        PresetLoop loop;
        loop.allocationSeconds = defaultAllocationSeconds;
        const juce::var& allocation = loopObject.getProperty(LoopPropertyKeys::allocationSeconds);
        // Only a positive number replaces the 60 s default allocation.
        if (isJsonNumber(allocation) && static_cast<double>(allocation) > 0.0)
            loop.allocationSeconds = static_cast<double>(allocation);
        readLoopSettings(loopObject, loop.settings, SettingsKeyStyle::preset);
        slot.loops.push_back(loop);
    }
    return slot;
}

// Writes every optional global with a fixed fallback, so each saved slot has a full global object.
// The DynamicObjects allocated here are owned by the vars that wrap them.
juce::var slotToVar(const PresetSlot& slot)
{
    const GlobalSettings& g = slot.globals;
    auto* global = new juce::DynamicObject();
    global->setProperty(presetKey(GlobalField::lengthQuantizeMode),
                        static_cast<int>(g.lengthQuantizeMode.value_or(0)));
    global->setProperty(presetKey(GlobalField::recordChainEnabled),
                        g.recordChainEnabled.value_or(false));
    global->setProperty(presetKey(GlobalField::recordThresholdDb),
                        g.recordThresholdDb.value_or(-120.0));
    global->setProperty(presetKey(GlobalField::lengthQuantizeBpm),
                        g.lengthQuantizeBpm.value_or(120.0));
    for (const GlobalNumberField& field : levelAndReverbFields)
        global->setProperty(presetKey(field.field), (g.*field.member).value_or(0.0));

    juce::Array<juce::var> loops;
    for (const PresetLoop& loop : slot.loops)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty(LoopPropertyKeys::allocationSeconds, loop.allocationSeconds);
        writeLoopSettings(*object, loop.settings, SettingsKeyStyle::preset);
        // Loop settings and input percents are written as separate steps; readSlot reads them back
        // only through readLoopSettings.
        writeInputPercents(*object, loop.settings, SettingsKeyStyle::preset);
        loops.add(juce::var(object));
    }
    auto* object = new juce::DynamicObject();
    object->setProperty("name", juce::String(slot.name));
    object->setProperty("global", juce::var(global));
    object->setProperty("loops", loops);
    return juce::var(object);
}

} // namespace

PresetStore::PresetStore(VeskProcessor& owner, Environment environment)
    : processor(owner), env(std::move(environment))
{
    // Default slots exist from construction, so slot() and apply work even before load.
    for (int i = 0; i < slotCount; ++i)
        slots.push_back(defaultSlot(i, env.defaultGlobals));
}

PresetSlot PresetStore::defaultSlot(int index, const GlobalSettings& globals)
{
    PresetSlot slot;
    slot.name = defaultName(index);
    slot.globals = globals;
    PresetLoop loop;
    loop.allocationSeconds = defaultAllocationSeconds;
    slot.loops.push_back(loop);
    return slot;
}

juce::File PresetStore::presetFile() const
{
    // Resolved on every call, so a changed settings folder takes effect on the next read or write.
    const juce::File folder = env.settingsFolder ? env.settingsFolder() : settingsFolder();
    return folder.getChildFile(fileName);
}

GlobalSettings PresetStore::cachedGlobals() const
{
    return env.cachedGlobals ? env.cachedGlobals() : processor.getGlobals();
}

std::string PresetStore::currentName() const
{
    if (current < 0 || current >= slotCount)
        return {};
    return slots[static_cast<std::size_t>(current)].name;
}

void PresetStore::load()
{
    // Resetting first means a reload never keeps slots from an earlier file.
    for (int i = 0; i < slotCount; ++i)
        slots[static_cast<std::size_t>(i)] = defaultSlot(i, env.defaultGlobals);
    current = 0;
    const juce::File file = presetFile();
    const juce::String path = file.getFullPathName();
    if (!file.existsAsFile())
    {
        logLine("[presets][debug] presets file not found, using defaults: " + path);
        return;
    }
    // A parse failure yields a non-array var and is reported as an invalid root.
    const juce::var root = juce::JSON::parse(readWholeFile(file));
    const auto* elements = root.getArray();
    if (elements == nullptr)
    {
        logLine("[presets] invalid JSON root, expected array: " + path);
        return;
    }
    logLine("[presets][debug] loaded presets file: " + path +
            " entries=" + juce::String(elements->size()));
    // Only the first 16 elements are read, each into the slot at its own position.
    for (int i = 0; i < std::min(elements->size(), slotCount); ++i)
    {
        if (auto slot = readSlot(elements->getReference(i), i, env.defaultGlobals))
            slots[static_cast<std::size_t>(i)] = std::move(*slot);
        else
            logLine("[presets] skipped malformed preset[" + juce::String(i) + "]");
    }
    if (elements->size() > slotCount)
        logLine("[presets] ignoring extra entries beyond " + juce::String(slotCount));
}

void PresetStore::applyStartupPreset()
{
    // The startup flag is taken before any check, so it is consumed on every path, including the
    // early return.
    const bool fresh = processor.takeStartupPresetFlag();
    const std::optional<double> stored =
        env.readLastPresetIndex ? env.readLastPresetIndex() : std::nullopt;
    // A missing or non-finite stored index becomes -1 and is rejected; 3.4 rounds to 3, and 15.6
    // rounds to 16, which is out of range, so slot 0 becomes current.
    const double rounded = stored && std::isfinite(*stored) ? std::round(*stored) : -1.0;
    if (!(rounded >= 0.0 && rounded < slotCount))
    {
        current = 0;
        return;
    }
    const int index = static_cast<int>(rounded);
    if (fresh)
        apply(index, false);
    else
        current = index;
}

bool PresetStore::apply(int index, bool saveIndex)
{
    const int d = wrapIndex(index);
    const PresetSlot& slot = slots[static_cast<std::size_t>(d)];
    logLine("[presets][debug] applying preset index=" + juce::String(d) + " name=\"" +
            juce::String(slot.name) +
            "\" loops=" + juce::String(static_cast<int>(slot.loops.size())));
    GlobalSettings globals = slot.globals;
    // An unset threshold becomes -120 dB, and any threshold is kept within -120..0 before it
    // reaches the processor.
    globals.recordThresholdDb = std::clamp(globals.recordThresholdDb.value_or(-120.0), -120.0, 0.0);
    // The editor cache is updated before the processor, so it matches the values now being
    // applied.
    if (env.setCachedGlobals)
        env.setCachedGlobals(globals);
    processor.control().setGlobalSettings(globals);
    std::string report;
    const bool ok = processor.replaceLoopsFromPreset(slot.loops, &report);
    // The slot becomes current even when the loop swap fails.
    current = d;
    if (ok)
    {
        // A report of "ok" or an empty report counts as having no warnings.
        if (!report.empty() && report != "ok")
            logLine("[presets] apply warnings:\n" + juce::String(report));
        if (env.afterApply)
            env.afterApply();
        // The index is stored only when the swap succeeded and the caller asked for it.
        if (saveIndex && env.writeLastPresetIndex)
            env.writeLastPresetIndex(d);
    }
    else
    {
        logLine("[presets] apply errors:\n" + juce::String(report));
    }
    return ok;
}

bool PresetStore::step(int direction)
{
    int next = 0;
    // From an out-of-range index, stepping down lands on 15 and stepping up on 0; otherwise 15 + 1
    // wraps to 0.
    if (current < 0 || current >= slotCount)
        next = direction < 0 ? slotCount - 1 : 0;
    else
        next = wrapIndex(current + direction);
    return apply(next, true);
}

bool PresetStore::saveCurrent()
{
    const int s = wrapIndex(current);
    PresetSlot captured;
    captured.name = defaultName(s);
    // Globals start from the defaults and have the editor's cached values merged in.
    captured.globals = env.defaultGlobals;
    captured.globals.mergeFrom(cachedGlobals());
    const LoopList& loops = processor.getLoops();
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const auto settings = processor.currentSettings(loops[i].voice);
        // Voices the processor reports no settings for are left out of the preset.
        if (!settings)
            continue;
        const VoiceStatus status = processor.getEngine().getVoiceStatus(loops[i].voice);
        PresetLoop loop;
        // A healthy voice keeps its engine allocation, never below 5 ms; otherwise the loop gets
        // 60 s.
        loop.allocationSeconds =
            status.status == EngineStatus::ok
                ? std::max(status.allocatedSeconds, minimumSavedAllocationSeconds)
                : defaultAllocationSeconds;
        loop.settings = *settings;
        // LFO settings are cleared in the copy before it is stored.
        loop.settings.lfos = {};
        captured.loops.push_back(loop);
    }

    // The old content is held back so a failed write can restore it; on failure the current index
    // and the stored last index stay unchanged.
    PresetSlot previous = std::move(slots[static_cast<std::size_t>(s)]);
    slots[static_cast<std::size_t>(s)] = std::move(captured);
    if (!writeFile())
    {
        slots[static_cast<std::size_t>(s)] = std::move(previous);
        return false;
    }
    current = s;
    if (env.writeLastPresetIndex)
        env.writeLastPresetIndex(s);
    return true;
}

bool PresetStore::writeFile() const
{
    const juce::File file = presetFile();
    juce::Array<juce::var> array;
    for (const PresetSlot& slot : slots)
        array.add(slotToVar(slot));
    // One JSON line with up to 15 decimals, with CRLF line breaks turned into LF.
    const juce::String text = juce::JSON::toString(juce::var(array), true, 15);
    // A new file beside the old one, renamed over it once complete: a crash
    // or a full disk never leaves half a presets file.
    const bool written = writeFileAtomically(file, text.replace("\r\n", "\n"));
    if (!written)
        logLine("[presets] failed writing " + file.getFullPathName());
    return written;
}

} // namespace vesk
