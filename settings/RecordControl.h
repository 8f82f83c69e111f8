// The record-control state: pending threshold arms, the record chain and the
// first-pass records used to trim a first continuous recording. It is changed
// by the message thread (editor, runtime) and by the audio thread (threshold
// arms, the chain, grid dispatch), so every change happens under one spin
// lock held only for a small fixed-size table update, never across an engine
// call. Tables are fixed size (one entry per possible loop): nothing here
// allocates, so the audio thread may use all of it.
#pragma once

#include "SpinLock.h"
#include "VoiceHandle.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vesk
{

enum class RecordArmKind : std::uint8_t
{
    single = 0,
    chainStart = 1,
};

struct RecordArm
{
    VoiceHandle voice = invalidVoiceHandle;
    RecordArmKind kind = RecordArmKind::single;
};

struct RecordChainState
{
    bool active = false;
    VoiceHandle voice = invalidVoiceHandle;
};

class RecordControl final
{
public:
    static constexpr std::size_t capacity = 16;
    using ArmList = std::array<RecordArm, capacity>;

    /// Adds (or replaces) the arm of `voice` and, in the same locked step,
    /// forgets its first-pass record (the arm's start writes a new one).
    /// Any thread.
    void addArm(VoiceHandle voice, RecordArmKind kind) noexcept;
    /// Removes the arm of `voice` and says which kind it was.
    std::optional<RecordArmKind> removeArm(VoiceHandle voice) noexcept;
    std::optional<RecordArmKind> armOf(VoiceHandle voice) const noexcept;
    /// True when any arm is pending (a cheap check for the audio thread).
    bool hasArms() const noexcept;
    /// Removes every arm into `out` (in insertion order); returns the count.
    std::size_t takeArms(ArmList& out) noexcept;
    /// Removes every arm of `kind` into `out`; returns the count.
    std::size_t cancelArms(RecordArmKind kind, ArmList& out) noexcept;

    /// Removes, in one step, every arm whose loop `exists` says is gone; a
    /// removed single arm also forgets its first-pass record.
    template <typename Exists>
    void pruneArms(Exists exists) noexcept
    {
        std::lock_guard guard(lock);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < armCount; ++i)
        {
            if (exists(arms[i].voice))
            {
                arms[kept++] = arms[i];
                continue;
            }
            if (arms[i].kind == RecordArmKind::single)
                for (auto& entry : firstPasses)
                    if (entry.voice == arms[i].voice)
                        entry = {};
        }
        armCount = kept;
    }

    RecordChainState chain() const noexcept;
    void setChain(RecordChainState state) noexcept;
    void endChain() noexcept { setChain({}); }

    /// First-pass record of a continuous recording: the wrap count at start.
    void setFirstPass(VoiceHandle voice, std::uint64_t wrapCountAtStart) noexcept;
    void forgetFirstPass(VoiceHandle voice) noexcept;
    std::optional<std::uint64_t> firstPass(VoiceHandle voice) const noexcept;

    /// Forgets everything (engine set-up, restore).
    void clear() noexcept;

private:
    struct FirstPass
    {
        VoiceHandle voice = invalidVoiceHandle;
        std::uint64_t wrapCountAtStart = 0;
    };

    mutable SpinLock lock;
    ArmList arms{};
    std::size_t armCount = 0;
    RecordChainState chainState;
    std::array<FirstPass, capacity> firstPasses{};
};

} // namespace vesk
