// RecordingGridActions: a GridActions that writes down every call as a line
// ("noteOn 2 43"), so surface tests can compare what a gesture did. Its
// lines vector is reserved up front so that recording a call does not
// allocate (the no-allocation tests run through it).
#pragma once

#include "GridActions.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::test
{

class RecordingGridActions final : public GridActions
{
public:
    struct Call
    {
        std::array<char, 96> text{};
        std::string str() const { return text.data(); }
    };

    RecordingGridActions() { calls.reserve(4096); }

    void noteOn(VoiceHandle loop, int note) override { add("noteOn %llu %d", id(loop), note); }
    void noteOff(VoiceHandle loop, int note) override { add("noteOff %llu %d", id(loop), note); }
    void jumpToFraction(VoiceHandle loop, double f) override { add("jump %llu %.4f", id(loop), f); }
    void setLoopWindowFraction(VoiceHandle loop, double a, double b) override
    {
        add("window %llu %.4f %.4f", id(loop), a, b);
    }
    void togglePlay(VoiceHandle loop) override { add("togglePlay %llu", id(loop)); }
    void toggleRecord(VoiceHandle loop) override { add("toggleRecord %llu", id(loop)); }
    void setMix(VoiceHandle loop, double pan, double levelDb, double settingsDb) override
    {
        add("mix %llu %.3f %.3f %.3f", id(loop), pan, levelDb, settingsDb);
    }
    void setRate(VoiceHandle loop, double rate) override { add("rate %llu %.4f", id(loop), rate); }
    void queueLfo(const GridLfoUpdate& u) override
    {
        lfos.push_back(u);
        add("lfo %llu", id(u.voice));
    }

    /// The calls as text, oldest first (allocates).
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const Call& call : calls)
            out.push_back(call.str());
        return out;
    }

    void clear()
    {
        calls.clear();
        lfos.clear();
    }

    std::vector<Call> calls;
    std::vector<GridLfoUpdate> lfos = reserved();

private:
    static std::vector<GridLfoUpdate> reserved()
    {
        std::vector<GridLfoUpdate> v;
        v.reserve(1024);
        return v;
    }
    static unsigned long long id(VoiceHandle loop) { return static_cast<unsigned long long>(loop); }

    template <typename... Args>
    void add(const char* format, Args... args)
    {
        Call call;
        std::snprintf(call.text.data(), call.text.size(), format, args...);
        calls.push_back(call);
    }
};

} // namespace vesk::test
