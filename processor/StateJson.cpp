/*
 * Turns the processor's published control state into a JSON text and back. buildStateJson writes
 * schema version 2: the active loop by list index and by loop number, a "global" object with only
 * the global fields that hold a value plus the stored LFO slots, one object per listed loop, and
 * the host parameter values. readStateJson parses such a text into a ControlReplacement. Globals
 * start from the published ones, and a numeric field missing from the text falls back to the
 * remembered value. Loops are matched by loop number first and by array position second, and each
 * starts from its current settings. readHostParameterValues reads only the host parameter block.
 */
#include "StateJson.h"

#include "LoopScalarFields.h"
#include "SettingsChoices.h"
#include "SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace vesk
{

namespace
{

using GlobalDouble = std::optional<double> GlobalSettings::*;

// The twelve numeric global fields, in stored order (quantise mode and the
// chain switch are handled on their own).
const std::pair<GlobalField, GlobalDouble> globalNumbers[] = {
    {GlobalField::inputDb, &GlobalSettings::inputDb},
    {GlobalField::dryDb, &GlobalSettings::dryDb},
    {GlobalField::wetDb, &GlobalSettings::wetDb},
    {GlobalField::lengthQuantizeBpm, &GlobalSettings::lengthQuantizeBpm},
    {GlobalField::reverbPredelayMs, &GlobalSettings::reverbPredelayMs},
    {GlobalField::reverbInputAmountPercent, &GlobalSettings::reverbInputAmountPercent},
    {GlobalField::reverbInputLowpassHz, &GlobalSettings::reverbInputLowpassHz},
    {GlobalField::reverbInputHighpassHz, &GlobalSettings::reverbInputHighpassHz},
    {GlobalField::reverbDampingHz, &GlobalSettings::reverbDampingHz},
    {GlobalField::reverbModFrequencyHz, &GlobalSettings::reverbModFrequencyHz},
    {GlobalField::reverbModDepthMs, &GlobalSettings::reverbModDepthMs},
    {GlobalField::recordThresholdDb, &GlobalSettings::recordThresholdDb},
};

// The key each field is stored under is the state member of its keys, shared by the writer and the
// reader.
juce::Identifier key(LoopField field)
{
    return keysOf(field).state;
}

juce::Identifier key(GlobalField field)
{
    return keysOf(field).state;
}

// Bools and strings are not numbers here, even a string holding digits, so every reader falls back
// to its default for them.
bool isNumber(const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Only slots whose isWorthStoring holds are written, each carrying its own "index", so the array
// is sparse. With only slots 0 and 5 worth storing, the array holds two entries, indexed 0 and 5.
template <std::size_t N>
juce::var lfosToVar(const std::array<LfoSettings, N>& slots)
{
    juce::Array<juce::var> list;
    for (std::size_t i = 0; i < N; ++i)
    {
        const LfoSettings& lfo = slots[i];
        if (!lfo.isWorthStoring())
            continue;
        auto* entry = new juce::DynamicObject();
        entry->setProperty("index", static_cast<int>(i));
        entry->setProperty(LfoKeys::enabled, lfo.enabled);
        entry->setProperty(LfoKeys::initialized, lfo.initialized);
        entry->setProperty(LfoKeys::min, lfo.min);
        entry->setProperty(LfoKeys::max, lfo.max);
        entry->setProperty(LfoKeys::period, lfo.period);
        entry->setProperty(LfoKeys::phase, lfo.phase);
        list.add(juce::var(entry));
    }
    return list;
}

/// Fills default slots from a "lfos" array; `indexShift` adapts old texts.
template <std::size_t N>
void readLfos(const juce::var& lfos, std::array<LfoSettings, N>& slots, bool shiftOldInputSlots)
{
    // Every slot is reset first, so a slot left out of the text, or given a malformed entry, reads
    // back as the default and not as its previous value.
    slots.fill(LfoSettings{});
    if (!lfos.isArray())
        return;
    for (const auto& element : *lfos.getArray())
    {
        auto* object = element.getDynamicObject();
        if (object == nullptr)
            continue;
        const auto& indexVar = object->getProperty("index");
        const double indexValue = isNumber(indexVar) ? static_cast<double>(indexVar) : -1.0;
        // Range-checked before the conversion: a huge or non-finite index
        // names no slot (and does not fit an integer).
        if (!(indexValue > -1.0 && indexValue < static_cast<double>(N + 15)))
            continue;
        // The range check lets through indexes up to N + 14 so that an old text's index can still
        // be shifted. An old 30 becomes 45, which must then be below N. A value of -0.5 passes the
        // check and truncates to slot 0.
        long long index = static_cast<long long>(indexValue);
        if (shiftOldInputSlots && index >= 28)
            index += 15; // 15 input-slot parameters were inserted at 28
        if (index < 0 || index >= static_cast<long long>(N))
            continue;
        // Fields that are missing or of the wrong type take the defaults: off, min 0, max 1,
        // period 2, phase 0. A flag that is not a bool reads as false.
        LfoSettings lfo;
        auto flag = [&](const char* name) {
            const auto& v = object->getProperty(name);
            return v.isBool() && static_cast<bool>(v);
        };
        auto number = [&](const char* name, double fallback) {
            const auto& v = object->getProperty(name);
            return isNumber(v) ? static_cast<double>(v) : fallback;
        };
        lfo.enabled = flag(LfoKeys::enabled);
        lfo.initialized = flag(LfoKeys::initialized);
        lfo.min = number(LfoKeys::min, 0.0);
        lfo.max = number(LfoKeys::max, 1.0);
        lfo.period = number(LfoKeys::period, 2.0);
        lfo.phase = number(LfoKeys::phase, 0.0);
        slots[static_cast<std::size_t>(index)] = lfo;
    }
}

// Scalar fields come from the shared loopScalarFields table, so a field added there is written
// here and read in readLoop without other changes. Integer fields are written as ints, and the
// loop number goes in so readStateJson can match the loop back.
juce::var loopToVar(int loopNumber, const LoopSettings& s)
{
    auto* object = new juce::DynamicObject();
    object->setProperty(LoopPropertyKeys::loopNumber, loopNumber);
    for (const LoopScalarField& access : loopScalarFields)
    {
        if (access.asDouble != nullptr)
            object->setProperty(key(access.field), s.*access.asDouble);
        else
            object->setProperty(key(access.field), static_cast<int>(s.*access.asInt));
    }
    object->setProperty(key(LoopField::dawSyncEnabled), s.dawSyncEnabled);
    juce::Array<juce::var> inputs;
    // Every route percent is written in order: element n is the route from loop number n + 1, the
    // layout readLoop expects.
    for (double percent : s.loopInputPercentByLoopNumber)
        inputs.add(percent);
    object->setProperty(key(LoopField::loopInputPercentByLoopNumber), inputs);
    object->setProperty(key(LoopField::lfos), lfosToVar(s.lfos));
    return juce::var(object);
}

// Optional fields that hold no value are left out of the object, so a reader can tell an absent
// field from a zero. The LFO array is always written.
juce::var globalsToVar(const GlobalSettings& g)
{
    auto* object = new juce::DynamicObject();
    auto putNumber = [&](GlobalField field, const std::optional<double>& value) {
        if (value)
            object->setProperty(key(field), *value);
    };
    putNumber(GlobalField::inputDb, g.inputDb);
    putNumber(GlobalField::dryDb, g.dryDb);
    putNumber(GlobalField::wetDb, g.wetDb);
    if (g.lengthQuantizeMode)
        object->setProperty(key(GlobalField::lengthQuantizeMode), static_cast<int>(*g.lengthQuantizeMode));
    putNumber(GlobalField::lengthQuantizeBpm, g.lengthQuantizeBpm);
    putNumber(GlobalField::reverbPredelayMs, g.reverbPredelayMs);
    putNumber(GlobalField::reverbInputAmountPercent, g.reverbInputAmountPercent);
    putNumber(GlobalField::reverbInputLowpassHz, g.reverbInputLowpassHz);
    putNumber(GlobalField::reverbInputHighpassHz, g.reverbInputHighpassHz);
    putNumber(GlobalField::reverbDampingHz, g.reverbDampingHz);
    putNumber(GlobalField::reverbModFrequencyHz, g.reverbModFrequencyHz);
    putNumber(GlobalField::reverbModDepthMs, g.reverbModDepthMs);
    if (g.recordChainEnabled)
        object->setProperty(key(GlobalField::recordChainEnabled), *g.recordChainEnabled);
    putNumber(GlobalField::recordThresholdDb, g.recordThresholdDb);
    object->setProperty(key(GlobalField::lfos), lfosToVar(g.lfos));
    return juce::var(object);
}

// Only 1..16 is accepted. A fraction truncates, so 3.7 selects loop number 3. A non-number, NaN, a
// value out of range or a number no listed loop carries gives nothing.
std::optional<VoiceHandle> loopWithNumber(std::span<const LoopRef> list, const juce::var& number)
{
    if (!isNumber(number))
        return std::nullopt;
    const double value = number;
    if (!(value >= 1.0 && value <= 16.0))
        return std::nullopt;
    const int wanted = static_cast<int>(value);
    for (const LoopRef& loop : list)
        if (loop.loopNumber == wanted)
            return loop.voice;
    return std::nullopt;
}

// A "global" that is not an object keeps the published globals whole. Otherwise each of the twelve
// numbers comes from the text, else from the remembered globals, else 0, so a field missing from
// the text does not keep its published value. The schema flag shifts old global LFO indexes.
GlobalSettings readGlobals(const juce::var& global, const StateJsonContext& context, bool schemaVersion1)
{
    GlobalSettings g = context.publishedGlobals;
    auto* object = global.getDynamicObject();
    if (object == nullptr)
        return g;
    for (const auto& [field, member] : globalNumbers)
    {
        const auto& v = object->getProperty(key(field));
        g.*member = isNumber(v) ? static_cast<double>(v) : (context.rememberedGlobals.*member).value_or(0.0);
    }
    const auto modeKey = key(GlobalField::lengthQuantizeMode);
    if (object->hasProperty(modeKey))
    {
        const auto& v = object->getProperty(modeKey);
        const double mode = isNumber(v) ? std::trunc(static_cast<double>(v)) : 0.0;
        // The mode changes only when its key is present. It is truncated and clamped to 0..6, so 9
        // reads as 6, and a non-number or NaN reads as 0.
        g.lengthQuantizeMode = static_cast<std::uint8_t>(std::clamp(std::isnan(mode) ? 0.0 : mode, 0.0, 6.0));
    }
    const auto& chain = object->getProperty(key(GlobalField::recordChainEnabled));
    g.recordChainEnabled = chain.isBool() ? static_cast<bool>(chain)
                                          : context.rememberedGlobals.recordChainEnabled.value_or(false);
    readLfos(object->getProperty(key(GlobalField::lfos)), g.lfos, schemaVersion1);
    return g;
}

// Starts from `s` and overwrites only the fields that hold numbers. Double fields take the value
// as it is, including NaN or infinity. Integer fields skip NaN, then truncate and clamp to the
// 32-bit range, so 3e10 becomes INT32_MAX.
LoopSettings readLoop(const juce::DynamicObject& object, LoopSettings s)
{
    for (const LoopScalarField& access : loopScalarFields)
    {
        const auto& v = object.getProperty(key(access.field));
        if (!isNumber(v))
            continue;
        const double value = v;
        if (access.asDouble != nullptr)
        {
            s.*access.asDouble = value;
        }
        else if (!std::isnan(value))
        {
            s.*access.asInt = static_cast<std::int32_t>(
                std::clamp(std::trunc(value), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
        }
    }
    const auto& sync = object.getProperty(key(LoopField::dawSyncEnabled));
    if (sync.isBool())
        s.dawSyncEnabled = static_cast<bool>(sync);
    const auto& inputs = object.getProperty(key(LoopField::loopInputPercentByLoopNumber));
    if (inputs.isArray())
    {
        // Element n is the route from loop number n + 1: a malformed element
        // keeps its position (and the loop's current value there), so the
        // later routes stay on their own loop numbers.
        std::size_t n = 0;
        for (const auto& element : *inputs.getArray())
        {
            if (n >= s.loopInputPercentByLoopNumber.size())
                break;
            if (isNumber(element))
            {
                const double value = element;
                s.loopInputPercentByLoopNumber[n] = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
            }
            ++n;
        }
    }
    // Loop LFO indexes are never shifted; the old input-slot shift applies only to the global
    // slots.
    readLfos(object.getProperty(key(LoopField::lfos)), s.lfos, false);
    // The result is marked changed whatever the text held, even when no field was read from it.
    s.changed = true;
    return s;
}

} // namespace

// The active loop is found by voice; if it is not in the list, both the index and the number stay
// -1. A listed loop with no published settings writes null, so the array positions still match the
// list for the reader's index fallback.
juce::String buildStateJson(const PublishedControlState& published, std::span<const LoopRef> loopList,
                            const HostParameterValues& hostValues)
{
    int activeIndex = -1;
    int activeNumber = -1;
    for (std::size_t i = 0; i < loopList.size(); ++i)
    {
        if (published.activeLoop && loopList[i].voice == *published.activeLoop)
        {
            activeIndex = static_cast<int>(i);
            activeNumber = loopList[i].loopNumber;
        }
    }

    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    // Version 2 tells readStateJson not to shift global LFO indexes, which only version 1 texts
    // need.
    root->setProperty("schemaVersion", 2);
    root->setProperty("activeLoopIndex", activeIndex);
    root->setProperty("activeLoopNumber", activeNumber);
    root->setProperty("global", globalsToVar(published.globals));
    juce::Array<juce::var> loops;
    for (const LoopRef& loop : loopList)
    {
        const auto found = published.loops.find(loop.voice);
        loops.add(found == published.loops.end() ? juce::var() : loopToVar(loop.loopNumber, found->second));
    }
    root->setProperty("loops", loops);
    juce::DynamicObject::Ptr host = new juce::DynamicObject();
    // Each value is keyed by the id of the spec at the same position, so hostValues and
    // hostParameterSpecs() must share their order.
    for (std::size_t i = 0; i < hostValues.size(); ++i)
        host->setProperty(juce::Identifier(hostParameterSpecs()[i].id), static_cast<double>(hostValues[i]));
    root->setProperty("hostParameters", juce::var(host.get()));
    // The false flag asks for multi-line output, and 15 is the number of decimal places kept for
    // doubles.
    return juce::JSON::toString(juce::var(root.get()), false, 15);
}

// Text that does not parse, or has no "hostParameters" object, leaves every slot empty. So does a
// value that is absent, not a number or NaN. Infinities pass through unchanged.
std::array<std::optional<float>, hostParameterCount> readHostParameterValues(const juce::String& text)
{
    std::array<std::optional<float>, hostParameterCount> values{};
    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return values;
    auto* host = parsed.getDynamicObject()->getProperty("hostParameters").getDynamicObject();
    if (host == nullptr)
        return values;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const HostParameterSpec& spec = hostParameterSpecs()[i];
        const auto& value = host->getProperty(juce::Identifier(spec.id));
        if (!isNumber(value))
            continue;
        const double x = value;
        if (std::isnan(x))
            continue;
        values[i] = static_cast<float>(x);
    }
    return values;
}

// Returns nothing only when the text is not a JSON object. A valid object without loops still
// yields a replacement carrying the globals.
std::optional<ControlReplacement> readStateJson(const juce::String& text, const StateJsonContext& context)
{
    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return std::nullopt;
    const auto& root = *parsed.getDynamicObject();

    // A missing or non-numeric version counts as 1, an old text whose global LFO slots are
    // shifted. A number is truncated and clamped to 1..2, so 7 reads as 2.
    int schemaVersion = 1;
    if (const auto& v = root.getProperty("schemaVersion"); isNumber(v))
    {
        const double truncated = std::trunc(static_cast<double>(v));
        schemaVersion = std::isnan(truncated) ? 1 : static_cast<int>(std::clamp(truncated, 1.0, 2.0));
    }

    ControlReplacement replacement;
    replacement.globals = readGlobals(root.getProperty("global"), context, schemaVersion == 1);

    if (const auto& loops = root.getProperty("loops"); loops.isArray())
    {
        const auto& elements = *loops.getArray();
        for (int i = 0; i < elements.size(); ++i)
        {
            auto* object = elements.getReference(i).getDynamicObject();
            if (object == nullptr)
                continue;
            // An entry whose number matches no loop falls back to its array position. Element 2
            // carrying number 9, when no loop has that number, goes to the third listed loop. A
            // null entry is skipped but still uses up its position.
            auto target = loopWithNumber(context.loopList, object->getProperty(LoopPropertyKeys::loopNumber));
            if (!target && static_cast<std::size_t>(i) < context.loopList.size())
                target = context.loopList[static_cast<std::size_t>(i)].voice;
            if (!target)
                continue;
            // Defaults are used when no currentSettings callback is given or it returns nothing.
            // If two entries resolve to the same loop, the later one replaces the earlier.
            LoopSettings start;
            if (context.currentSettings)
            {
                if (auto current = context.currentSettings(*target))
                    start = *current;
            }
            replacement.loops.insert_or_assign(*target, readLoop(*object, start));
        }
    }

    // The active loop is looked up by number first, then by index. An index of 1.5 truncates to
    // position 1, and the builder's -1 selects nothing.
    replacement.activeLoop = loopWithNumber(context.loopList, root.getProperty("activeLoopNumber"));
    if (!replacement.activeLoop)
    {
        const auto& index = root.getProperty("activeLoopIndex");
        if (isNumber(index))
        {
            const double position = index;
            if (position >= 0.0 && position < static_cast<double>(context.loopList.size()))
                replacement.activeLoop = context.loopList[static_cast<std::size_t>(position)].voice;
        }
    }
    return replacement;
}

} // namespace vesk
