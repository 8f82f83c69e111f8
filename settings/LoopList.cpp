/*
 * Keeps each loop's entry on the heap, owned by a vector that is re-sorted after every add by loop
 * number and then by the handle's slot; removals erase in place, which keeps that order. Lookups
 * by voice handle are linear scans of the vector. refs and voices copy the list order out, and
 * publishVoiceList stores a snapshot of the voices in an atomic shared pointer for readers on
 * other threads.
 */
#include "LoopList.h"

#include <algorithm>

namespace vesk
{

std::optional<int> LoopList::lowestFreeNumber() const noexcept
{
    // Takes the first gap from 1 upward: with numbers {1, 2, 4} in use it returns 3, and with all
    // 16 taken it returns none.
    for (int number = 1; number <= maxLoops; ++number)
        if (!isNumberInUse(number))
            return number;
    return std::nullopt;
}

bool LoopList::isNumberInUse(int number) const noexcept
{
    return std::any_of(entries.begin(), entries.end(), [number](const auto& e) { return e->loopNumber == number; });
}

LoopEntry& LoopList::add(std::unique_ptr<LoopEntry> entry)
{
    // The reference is taken before the move empties `entry`; the heap object does not move when
    // the vector grows or is sorted.
    LoopEntry& added = *entry;
    entries.push_back(std::move(entry));
    sort();
    return added;
}

bool LoopList::remove(VoiceHandle voice)
{
    return take(voice) != nullptr;
}

std::unique_ptr<LoopEntry> LoopList::take(VoiceHandle voice)
{
    const auto found =
        std::find_if(entries.begin(), entries.end(), [voice](const auto& e) { return e->voice == voice; });
    if (found == entries.end())
        return nullptr;
    // Erasing keeps the remaining entries in their sorted order, so no re-sort is needed.
    std::unique_ptr<LoopEntry> taken = std::move(*found);
    entries.erase(found);
    return taken;
}

void LoopList::clear()
{
    entries.clear();
}

LoopEntry* LoopList::find(VoiceHandle voice) noexcept
{
    for (auto& e : entries)
        if (e->voice == voice)
            return e.get();
    return nullptr;
}

const LoopEntry* LoopList::find(VoiceHandle voice) const noexcept
{
    for (const auto& e : entries)
        if (e->voice == voice)
            return e.get();
    return nullptr;
}

const LoopEntry* LoopList::next(VoiceHandle voice) const noexcept
{
    const auto index = indexOf(voice);
    // An unlisted voice and the last entry both give nullptr.
    if (!index || *index + 1 >= entries.size())
        return nullptr;
    return entries[*index + 1].get();
}

std::optional<std::size_t> LoopList::indexOf(VoiceHandle voice) const noexcept
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->voice == voice)
            return i;
    return std::nullopt;
}

std::vector<LoopRef> LoopList::refs() const
{
    std::vector<LoopRef> result;
    result.reserve(entries.size());
    for (const auto& e : entries)
        result.push_back({e->voice, e->loopNumber});
    return result;
}

VoiceList LoopList::voices() const
{
    VoiceList result;
    result.reserve(entries.size());
    for (const auto& e : entries)
        result.push_back(e->voice);
    return result;
}

void LoopList::publishVoiceList()
{
    // Nothing else here publishes, so readers see changes made by add, take or clear only after
    // this runs; a reader holding the old snapshot keeps it alive.
    published.store(std::make_shared<const VoiceList>(voices()));
}

void LoopList::sort()
{
    // Loop numbers are unique in the list, so the slot comparison only settles entries that share
    // a number.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a->loopNumber != b->loopNumber)
            return a->loopNumber < b->loopNumber;
        return voiceHandleSlot(a->voice) < voiceHandleSlot(b->voice);
    });
}

} // namespace vesk
