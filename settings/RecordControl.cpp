/*
 * Keeps record arms, the record chain state and first-pass records under one lock, so the message
 * thread and the audio thread see each change whole. Arms sit packed at the front of a fixed
 * array, counted by armCount, with at most one per voice. First passes use fixed slots, where an
 * entry whose voice is invalidVoiceHandle is free.
 */
#include "RecordControl.h"

#include <mutex>

namespace vesk
{

void RecordControl::addArm(VoiceHandle voice, RecordArmKind kind) noexcept
{
    std::lock_guard guard(lock);
    // The same step drops a first-pass record of the loop: the audio thread
    // may fire the arm as soon as the lock is released, and the record it
    // then writes must survive.
    for (auto& entry : firstPasses)
        if (entry.voice == voice)
            entry = {};
    // Arming an armed voice only replaces its kind, so a voice never holds two arms.
    for (std::size_t i = 0; i < armCount; ++i)
    {
        if (arms[i].voice == voice)
        {
            arms[i].kind = kind;
            return;
        }
    }
    // When the array is full, a voice that was not armed stays unarmed.
    if (armCount < capacity)
        arms[armCount++] = {voice, kind};
}

std::optional<RecordArmKind> RecordControl::removeArm(VoiceHandle voice) noexcept
{
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < armCount; ++i)
    {
        if (arms[i].voice != voice)
            continue;
        const RecordArmKind kind = arms[i].kind;
        // Shifting the later arms down keeps the remaining arms in the order they were added.
        for (std::size_t j = i + 1; j < armCount; ++j)
            arms[j - 1] = arms[j];
        --armCount;
        return kind;
    }
    return std::nullopt;
}

std::optional<RecordArmKind> RecordControl::armOf(VoiceHandle voice) const noexcept
{
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < armCount; ++i)
        if (arms[i].voice == voice)
            return arms[i].kind;
    return std::nullopt;
}

bool RecordControl::hasArms() const noexcept
{
    std::lock_guard guard(lock);
    return armCount > 0;
}

std::size_t RecordControl::takeArms(ArmList& out) noexcept
{
    std::lock_guard guard(lock);
    const std::size_t taken = armCount;
    // out is filled from index 0, and the returned count says how many entries are valid.
    for (std::size_t i = 0; i < taken; ++i)
        out[i] = arms[i];
    armCount = 0;
    return taken;
}

std::size_t RecordControl::cancelArms(RecordArmKind kind, ArmList& out) noexcept
{
    std::lock_guard guard(lock);
    std::size_t kept = 0;
    std::size_t removed = 0;
    // Splits the arms in one pass: those of `kind` go to out, and the rest close up in their
    // original order.
    for (std::size_t i = 0; i < armCount; ++i)
    {
        if (arms[i].kind == kind)
            out[removed++] = arms[i];
        else
            arms[kept++] = arms[i];
    }
    armCount = kept;
    return removed;
}

RecordChainState RecordControl::chain() const noexcept
{
    std::lock_guard guard(lock);
    return chainState;
}

void RecordControl::setChain(RecordChainState state) noexcept
{
    std::lock_guard guard(lock);
    chainState = state;
}

void RecordControl::setFirstPass(VoiceHandle voice, std::uint64_t wrapCountAtStart) noexcept
{
    std::lock_guard guard(lock);
    FirstPass* freeEntry = nullptr;
    for (auto& entry : firstPasses)
    {
        if (entry.voice == voice)
        {
            entry.wrapCountAtStart = wrapCountAtStart;
            return;
        }
        // The first free slot is kept so that a voice not yet present can take it. With no free
        // slot, the record is not stored.
        if (entry.voice == invalidVoiceHandle && freeEntry == nullptr)
            freeEntry = &entry;
    }
    if (freeEntry != nullptr)
        *freeEntry = {voice, wrapCountAtStart};
}

void RecordControl::forgetFirstPass(VoiceHandle voice) noexcept
{
    std::lock_guard guard(lock);
    for (auto& entry : firstPasses)
        if (entry.voice == voice)
            entry = {};
}

std::optional<std::uint64_t> RecordControl::firstPass(VoiceHandle voice) const noexcept
{
    std::lock_guard guard(lock);
    for (const auto& entry : firstPasses)
        if (entry.voice == voice)
            return entry.wrapCountAtStart;
    return std::nullopt;
}

void RecordControl::clear() noexcept
{
    std::lock_guard guard(lock);
    armCount = 0;
    chainState = {};
    // Every first-pass slot returns to the free state.
    firstPasses.fill({});
}

} // namespace vesk
