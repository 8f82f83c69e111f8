/*
 * A patch is a whole LoopSettings plus a bitset of field indices: the 27 scalars in table order,
 * then DAW sync, 16 input-percentage slots and 43 LFO slots, 87 in all. copyField and sameField
 * map an index to its member by range. whole marks every bit, between marks the fields that
 * differ, and set and setLfo mark one bit each. applyTo and merge copy only the marked fields,
 * with a full-copy path when every bit is set. Window-move requests are ORed, never cleared, so a
 * request survives later patches until the record is applied.
 */
#include "LoopSettingsPatch.h"

#include "LoopScalarFields.h"

namespace vesk
{

// Keeps the scalar table and the index constants in step; a field added to one and not the other
// stops the build.
static_assert(loopScalarFields.size() == LoopPatchField::scalarCount);

namespace
{

/// Copies field `index` from `from` to `to`.
void copyField(std::size_t index, const LoopSettings& from, LoopSettings& to) noexcept
{
    if (index < LoopPatchField::scalarCount)
    {
        const LoopScalarField& f = loopScalarFields[index];
        if (f.asDouble != nullptr)
            to.*f.asDouble = from.*f.asDouble;
        else
            to.*f.asInt = from.*f.asInt;
    }
    else if (index == LoopPatchField::dawSync)
    {
        to.dawSyncEnabled = from.dawSyncEnabled;
    }
    else if (index < LoopPatchField::firstLfo)
    {
        // Input percentages start at index 28, so index 30 is slot 2, which is loop 3's share.
        const std::size_t slot = index - LoopPatchField::firstInputPercent;
        to.loopInputPercentByLoopNumber[slot] = from.loopInputPercentByLoopNumber[slot];
    }
    else
    {
        // LFO slots start at index 44, so index 50 is the LFO of ParamIndex 6.
        const std::size_t slot = index - LoopPatchField::firstLfo;
        to.lfos[slot] = from.lfos[slot];
    }
}

bool sameField(std::size_t index, const LoopSettings& a, const LoopSettings& b) noexcept
{
    if (index < LoopPatchField::scalarCount)
    {
        const LoopScalarField& f = loopScalarFields[index];
        return f.asDouble != nullptr ? a.*f.asDouble == b.*f.asDouble : a.*f.asInt == b.*f.asInt;
    }
    if (index == LoopPatchField::dawSync)
        return a.dawSyncEnabled == b.dawSyncEnabled;
    if (index < LoopPatchField::firstLfo)
    {
        const std::size_t slot = index - LoopPatchField::firstInputPercent;
        return a.loopInputPercentByLoopNumber[slot] == b.loopInputPercentByLoopNumber[slot];
    }
    const std::size_t slot = index - LoopPatchField::firstLfo;
    return a.lfos[slot] == b.lfos[slot];
}

// Linear search over the 27 entries; a member missing from the table returns `count`, which
// callers reject by checking for `< scalarCount`.
template <typename Member>
std::size_t scalarIndexOf(Member field) noexcept
{
    for (std::size_t i = 0; i < loopScalarFields.size(); ++i)
    {
        // Chooses at compile time which pointer column to compare, since double and int32 member
        // pointers cannot be compared with each other.
        if constexpr (std::is_same_v<Member, double LoopSettings::*>)
        {
            if (loopScalarFields[i].asDouble == field)
                return i;
        }
        else
        {
            if (loopScalarFields[i].asInt == field)
                return i;
        }
    }
    return LoopPatchField::count;
}

} // namespace

LoopSettingsPatch LoopSettingsPatch::whole(const LoopSettings& settings) noexcept
{
    LoopSettingsPatch patch;
    patch.values = settings;
    // With every bit set, applyTo and merge take their full-copy paths.
    patch.fields.set();
    patch.moveStart = settings.startChanged;
    patch.moveLength = settings.lengthChanged;
    return patch;
}

LoopSettingsPatch LoopSettingsPatch::between(const LoopSettings& before, const LoopSettings& after) noexcept
{
    LoopSettingsPatch patch;
    patch.values = after;
    for (std::size_t i = 0; i < LoopPatchField::count; ++i)
        if (!sameField(i, before, after))
            patch.fields.set(i);
    patch.moveStart = after.startChanged;
    patch.moveLength = after.lengthChanged;
    return patch;
}

void LoopSettingsPatch::set(double LoopSettings::*field, double value) noexcept
{
    const std::size_t index = scalarIndexOf(field);
    if (index < LoopPatchField::scalarCount)
    {
        values.*field = value;
        fields.set(index);
    }
}

void LoopSettingsPatch::set(std::int32_t LoopSettings::*field, std::int32_t value) noexcept
{
    const std::size_t index = scalarIndexOf(field);
    if (index < LoopPatchField::scalarCount)
    {
        values.*field = value;
        fields.set(index);
    }
}

void LoopSettingsPatch::setLfo(int paramIndex, const LfoSettings& slot) noexcept
{
    // Indices outside 0..42 are ignored, leaving the patch unchanged.
    if (paramIndex < 0 || paramIndex >= loopParamCount)
        return;
    values.lfos[static_cast<std::size_t>(paramIndex)] = slot;
    fields.set(LoopPatchField::firstLfo + static_cast<std::size_t>(paramIndex));
}

bool LoopSettingsPatch::touches(double LoopSettings::*field) const noexcept
{
    const std::size_t index = scalarIndexOf(field);
    return index < LoopPatchField::scalarCount && fields.test(index);
}

void LoopSettingsPatch::applyTo(LoopSettings& target) const noexcept
{
    // Full copy: `target = values` would also copy the patch's flags, so the target's pending move
    // requests are ORed back in and its own `changed` flag is kept.
    if (fields.all())
    {
        const bool start = target.startChanged || moveStart;
        const bool length = target.lengthChanged || moveLength;
        const bool changed = target.changed;
        target = values;
        target.startChanged = start;
        target.lengthChanged = length;
        target.changed = changed;
        return;
    }
    for (std::size_t i = 0; i < LoopPatchField::count; ++i)
        if (fields.test(i))
            copyField(i, values, target);
    // ORed so that a request already pending on the target survives a patch that does not ask for
    // one.
    target.startChanged = target.startChanged || moveStart;
    target.lengthChanged = target.lengthChanged || moveLength;
}

void LoopSettingsPatch::merge(const LoopSettingsPatch& later) noexcept
{
    if (later.fields.all())
    {
        // A later full patch replaces every value; the OR below then leaves all bits set.
        values = later.values;
    }
    else
    {
        for (std::size_t i = 0; i < LoopPatchField::count; ++i)
            if (later.fields.test(i))
                copyField(i, later.values, values);
    }
    // Fields set only by the earlier patch keep their values, and fields set by both take the
    // later value.
    fields |= later.fields;
    moveStart = moveStart || later.moveStart;
    moveLength = moveLength || later.moveLength;
}

} // namespace vesk
