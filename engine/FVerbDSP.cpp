/*
 * Stereo reverb. Each input channel runs through its own branch of predelay, a one-pole low-pass
 * and high-pass, and four series all-passes. Each branch then feeds one half of a two-half
 * feedback tank, where a modulated all-pass, a damped long delay and a decay all-pass run in
 * series, and each half also takes the other half's earlier output scaled by decay. init sizes
 * every delay line for the rate, loads parameter defaults and clears state; setParameter stores
 * targets that a per-frame one-pole smoother in computeBlock approaches. Each output is a signed
 * sum of seven fixed taps on the tank lines, scaled by 0.6.
 */
#include "FVerbDSP.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{

// The DSP's arithmetic holds for rates up to 192 kHz; higher rates are computed as 192 kHz.
static constexpr double maxDspRate = 192000.0;
// Every parameter follows its target through a one-pole at 44.1 Hz (coefficient 44.1 / fs).
static constexpr float smootherHz = 44.1f;
// No delay reads further back than this many frames.
static constexpr std::uint32_t maxDelayFrames = 65536;
static constexpr double maxPredelaySeconds = 0.3;  // the predelay range ends at 300 ms
static constexpr double maxModDepthSeconds = 0.01; // the modulator depth range ends at 10 ms
// The modulated delay moves between integer taps by crossfading over 10 ms.
static constexpr double crossfadeSeconds = 0.01;
static constexpr float twoPi = 6.283185307179586f;
static constexpr std::size_t sineSize = 65536; // sine table resolution, one cycle
static constexpr float outputGain = 0.6f;      // both outputs are scaled by 0.6
// The decay all-pass coefficient is decay + 0.15, kept within 0.25..0.5.
static constexpr float decayApOffset = 0.15f;
static constexpr float decayApMin = 0.25f;
static constexpr float decayApMax = 0.5f;

// Anything quieter than -300 dBFS counts as zero where a target is stored, and where the
// former per-store guard (computeWithStoreGuards) stored any value. `compute` itself relies
// on the caller's flush-to-zero mode instead, which costs nothing per sample.
static constexpr float denormalFloor = 1e-15f;
// Returns 0 when |x| is below 1e-15, e.g. 3e-16f becomes 0 while -2e-15f passes through; applied
// to every target stored by init and setParameter, and through guard to each store in
// computeWithStoreGuards.
inline float flushTiny(float x) noexcept
{
    return std::fabs(x) < denormalFloor ? 0.0f : x;
}

// Delay lengths in seconds (each becomes floor(fs x t) frames).
static constexpr double inputAllPassSeconds[2][4] = {
    {0.0046282047, 0.0037031686, 0.013116831, 0.009028259}, // first branch
    {0.0049144854, 0.00348745, 0.012352743, 0.009586708},   // second branch
};
// Indexed by half (0 = A, 1 = B); the modulated delay swings around this base by plus or minus the
// modulator depth, since its length is (base + depth x sine) x fs.
static constexpr double modulatedBaseSeconds[2] = {0.030509727, 0.025603978};
static constexpr double tankDelay1Seconds[2] = {0.14169551, 0.14962535};
static constexpr double tankAllPassSeconds[2] = {0.08924431, 0.06048184};
// Half A reads B's decay all-pass output this far back (plus one frame), half B reads A's.
static constexpr double tankDelay2Seconds[2] = {0.10628003, 0.1249958};

// Output taps: which line and how far back. The first output adds taps 0-2 and subtracts
// 3-6; the second adds 7-9 and subtracts 10-13 (see `compute`).
enum TapLine : std::uint8_t
{
    // These values also index init's per-line longest-read array, so their order matters: a1, a2,
    // a3 are half A's line1, line2, line3 and b1, b2, b3 are half B's.
    a1,
    a2,
    a3,
    b1,
    b2,
    b3
};
struct OutputTap
{
    TapLine line;
    double seconds;
};
// Entries 0-6 make the first output and 7-13 the second; computeBlock reads them by fixed index
// from outputTaps, and the line it reads for each index must match the line named here, because
// init sizes each line from this table.
static constexpr OutputTap outputTapTable[14] = {
    // first output
    {a1, 0.008937872},
    {a1, 0.09992944},
    {a3, 0.06706764},
    {a2, 0.06427875},
    {b1, 0.06686603},
    {b2, 0.006283391},
    {b3, 0.03581869},
    // second output
    {b1, 0.121870905},
    {b1, 0.01186116},
    {b3, 0.08981553},
    {a1, 0.070931755},
    {b2, 0.041262053},
    {a2, 0.011256342},
    {a3, 0.0040657236},
};

// Built once, on first call, as a function-local static under the language's one-time
// initialisation; init calls it so that filling the 65,536 floats never happens inside compute.
const std::array<float, sineSize>& sineTable() noexcept
{
    static const std::array<float, sineSize> table = []
    {
        std::array<float, sineSize> t{};
        for (std::size_t i = 0; i < sineSize; ++i)
            t[i] = static_cast<float>(
                std::sin(2.0 * 3.141592653589793 * static_cast<double>(i) / sineSize));
        return t;
    }();
    return table;
}

// Maps a phase in [0, 1) to the table entry below it by truncation, e.g. phase 0.25 reads index
// 16,384, which holds sin(pi/2) = 1; the clamp keeps phase 1.0 or slightly negative values inside
// the table.
inline float sineAt(const float* table, float phase) noexcept
{
    auto index = static_cast<std::int32_t>(phase * static_cast<float>(sineSize));
    index = std::clamp<std::int32_t>(index, 0, static_cast<std::int32_t>(sineSize) - 1);
    return table[index];
}

// floor(fs x seconds), limited to 1..65,536 frames; e.g. 0.01 s at 48 kHz gives 480, and a zero
// product becomes 1.
std::uint32_t framesFor(double fs, double seconds) noexcept
{
    const double frames = std::floor(fs * seconds);
    return static_cast<std::uint32_t>(std::clamp(frames, 1.0, static_cast<double>(maxDelayFrames)));
}

// Smallest power of two not below n: 0 and 1 give 1, 223 gives 256. The inputs here reach at most
// 65,537, which gives 131,072.
std::uint32_t nextPowerOfTwo(std::uint32_t n) noexcept
{
    std::uint32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

bool isSubnormal(float x) noexcept
{
    return std::fpclassify(x) == FP_SUBNORMAL;
}

} // namespace

// Row i describes Param i: findParam returns the row index as the Param, and init and setParameter
// read the default, minimum and maximum by that index.
const std::array<FVerbDSP::ParamInfo, FVerbDSP::paramCount>& FVerbDSP::parameters() noexcept
{
    static constexpr std::array<ParamInfo, paramCount> table = {{
        {"Predelay", "predelay", "ms", 0.0f, 0.0f, 300.0f, 1.0f, false},
        {"Input amount", "input", "%", 100.0f, 0.0f, 100.0f, 0.01f, false},
        {"Input low-pass cutoff", "input_lowpass", "Hz", 10000.0f, 1.0f, 20000.0f, 1.0f, true},
        {"Input high-pass cutoff", "input_highpass", "Hz", 100.0f, 1.0f, 1000.0f, 1.0f, true},
        {"Input diffusion 1", "input_diffusion_1", "%", 75.0f, 0.0f, 100.0f, 0.01f, false},
        {"Input diffusion 2", "input_diffusion_2", "%", 62.5f, 0.0f, 100.0f, 0.01f, false},
        {"Tail density", "tail_density", "%", 70.0f, 0.0f, 100.0f, 0.01f, false},
        {"Decay", "decay", "%", 50.0f, 0.0f, 100.0f, 0.01f, false},
        {"Damping", "damping", "Hz", 5500.0f, 10.0f, 20000.0f, 1.0f, true},
        {"Modulator frequency", "mod_frequency", "Hz", 1.0f, 0.01f, 4.0f, 0.01f, false},
        {"Modulator depth", "mod_depth", "ms", 0.5f, 0.0f, 10.0f, 0.1f, false},
    }};
    return table;
}

// Linear search by exact, case-sensitive symbol match; on a miss, result is left unchanged.
bool FVerbDSP::findParam(std::string_view symbol, Param& result) noexcept
{
    const auto& table = parameters();
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        if (table[i].symbol == symbol)
        {
            result = static_cast<Param>(i);
            return true;
        }
    }
    return false;
}

// Usable at once at 48 kHz; calling init again resizes every line for another rate.
FVerbDSP::FVerbDSP()
{
    init(48000.0);
}

void FVerbDSP::allocateLine(Line& line, std::uint32_t longestDelay)
{
    // One slot more than the longest read, rounded up so the index wraps with a mask.
    const std::uint32_t size = nextPowerOfTwo(longestDelay + 1);
    // assign resizes and zeroes, so init drops any earlier contents; e.g. a longest read of 222
    // gives 223 slots, rounded to 256 with mask 255.
    line.data.assign(size, 0.0f);
    line.mask = size - 1;
}

void FVerbDSP::clearLine(Line& line) noexcept
{
    std::fill(line.data.begin(), line.data.end(), 0.0f);
}

// Allocates through the vector assigns, so it belongs off the audio thread.
void FVerbDSP::init(double rate)
{
    sampleRate = rate;
    // sampleRate keeps the caller's value, while fs and every frame count use the rate held to 1
    // Hz..192 kHz; e.g. 384 kHz is sized exactly as 192 kHz.
    const double clampedRate = std::min(std::max(rate, 1.0), maxDspRate);
    fs = static_cast<float>(clampedRate);
    // Below 44.1 Hz the one-pole would overshoot and diverge: parameters then apply at once.
    smoothA = std::min(1.0f, smootherHz / fs);
    smoothB = 1.0f - smoothA;

    // At 48 kHz: trunc(0.3 x 48,000) = 14,400 frames of predelay.
    predelayMax = static_cast<std::uint32_t>(
        std::min(std::trunc(maxPredelaySeconds * static_cast<double>(fs)),
                 static_cast<double>(maxDelayFrames)));
    // At 48 kHz the crossfade lasts 480 frames, so crossfadeStep is 1/480.
    crossfadeFrames = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::floor(crossfadeSeconds * clampedRate)));
    crossfadeStep = 1.0f / static_cast<float>(crossfadeFrames);

    for (std::size_t b = 0; b < 2; ++b)
    {
        Branch& branch = branches[b];
        allocateLine(branch.predelay, predelayMax);
        for (std::size_t j = 0; j < 4; ++j)
        {
            branch.diffuserDelay[j] = framesFor(clampedRate, inputAllPassSeconds[b][j]);
            allocateLine(branch.diffusers[j], branch.diffuserDelay[j]);
        }
    }

    for (std::size_t h = 0; h < 2; ++h)
    {
        HalfDelays& d = halfDelays[h];
        d.modulatedBaseSeconds = static_cast<float>(modulatedBaseSeconds[h]);
        // The longest modulated delay: base plus the full 10 ms depth, and one frame spare.
        const double longestModulated =
            std::floor((modulatedBaseSeconds[h] + maxModDepthSeconds) * clampedRate) + 1.0;
        // e.g. half A at 48 kHz: floor(0.040509727 x 48,000) + 1 = 1,945 frames.
        d.modulatedMax = static_cast<std::uint32_t>(
            std::min(longestModulated, static_cast<double>(maxDelayFrames)));
        d.dampingRead = framesFor(clampedRate, tankDelay1Seconds[h]);
        d.decayAllPass = framesFor(clampedRate, tankAllPassSeconds[h]);
        // The extra frame is counted in longest[] below, so the other half's line3 is sized for
        // it.
        d.crossRead = framesFor(clampedRate, tankDelay2Seconds[h]) + 1;
    }

    // Longest read of each tank line: its own damping read, the other half's cross read
    // and the output taps.
    std::array<std::uint32_t, 6> longest{};
    longest[a1] = halfDelays[0].dampingRead;
    longest[b1] = halfDelays[1].dampingRead;
    longest[b3] = halfDelays[0].crossRead; // A reads B3
    longest[a3] = halfDelays[1].crossRead; // B reads A3
    // a2 and b2 are read only by output taps, so their sizes come from this loop alone; each other
    // line keeps whichever is longer, its tank read or its taps.
    for (std::size_t i = 0; i < outputTaps.size(); ++i)
    {
        outputTaps[i] = framesFor(clampedRate, outputTapTable[i].seconds);
        auto& l = longest[outputTapTable[i].line];
        l = std::max(l, outputTaps[i]);
    }

    for (std::size_t h = 0; h < 2; ++h)
    {
        Half& half = halves[h];
        allocateLine(half.modulated, halfDelays[h].modulatedMax);
        allocateLine(half.line1, longest[h == 0 ? a1 : b1]);
        allocateLine(half.line2, longest[h == 0 ? a2 : b2]);
        allocateLine(half.decayAp, halfDelays[h].decayAllPass);
        allocateLine(half.line3, longest[h == 0 ? a3 : b3]);
    }

    (void)sineTable(); // build the shared table here, never on the audio thread

    const auto& table = parameters();
    for (std::size_t i = 0; i < paramCount; ++i)
    {
        // values keep user units (ms, %, Hz) for getParameter, while targets hold the converted
        // form the smoother approaches; every call to init returns all parameters to their
        // defaults.
        values[i] = table[i].defaultValue;
        targets[i] = flushTiny(convert(static_cast<Param>(i), values[i]));
    }
    // Must follow the target setup: instanceClear copies targets into smoothed and places the
    // modulated taps from the smoothed depth.
    instanceClear();
}

// Converts a user value into the form computeBlock uses. Milliseconds become seconds and percent
// becomes a fraction. A cutoff in Hz becomes the one-pole coefficient exp(-2 pi f / fs); e.g.
// 5,500 Hz damping at 48 kHz gives exp(-0.72), about 0.487. The result depends on fs, so init must
// set fs first.
float FVerbDSP::convert(Param param, float value) const noexcept
{
    switch (param)
    {
    case Param::predelay:
    case Param::modDepth:
        return value * 0.001f; // ms to seconds
    case Param::inputLowpass:
    case Param::inputHighpass:
    case Param::damping:
        // A higher cutoff gives a smaller coefficient: 10,000 Hz at 48 kHz gives about 0.27.
        return std::exp(-twoPi * value / fs); // one-pole feedback coefficient
    case Param::modFrequency:
        return value;
    case Param::input:
    case Param::inputDiffusion1:
    case Param::inputDiffusion2:
    case Param::tailDensity:
    case Param::decay:
        // These fall through to the shared percent conversion below, e.g. 62.5 % becomes 0.625.
        break;
    }
    return value * 0.01f; // percent to a fraction
}

// Silences the reverb without changing parameters: every line and filter state is zeroed, smoothed
// jumps straight to targets with no glide, and the modulator restarts at phase 0. Fills only, no
// allocation.
void FVerbDSP::instanceClear() noexcept
{
    for (Branch& branch : branches)
    {
        clearLine(branch.predelay);
        for (Line& line : branch.diffusers)
            clearLine(line);
        branch.lowpassState = 0.0f;
        branch.highpassState = 0.0f;
    }
    for (std::size_t i = 0; i < smoothedCount; ++i)
        smoothed[i] = targets[i];

    for (std::size_t h = 0; h < 2; ++h)
    {
        Half& half = halves[h];
        clearLine(half.modulated);
        clearLine(half.line1);
        clearLine(half.line2);
        clearLine(half.decayAp);
        clearLine(half.line3);
        half.dampState = 0.0f;
        half.fadeCount = 0;
    }
    phase = 0.0f;
    writeIndex = 0;

    // The modulated taps start where the modulator stands at phase 0.
    const float* table = sineTable().data();
    // Half A runs a quarter cycle ahead, as in computeBlock: s[0] is the sine at 0.25 (value 1)
    // and s[1] the sine at 0 (value 0).
    const float sB = sineAt(table, 0.0f);
    const float sA = sineAt(table, 0.25f);
    const float s[2] = {sA, sB};
    for (std::size_t h = 0; h < 2; ++h)
    {
        // e.g. half B at 48 kHz: 0.025603978 x 48,000 is about 1,228.99, truncated to tap 1,228;
        // tap equal to nextTap with fadeCount 0 means no crossfade is pending.
        const float k =
            (halfDelays[h].modulatedBaseSeconds + smoothed[sModDepthSeconds] * s[h]) * fs;
        const auto tap = static_cast<std::uint32_t>(
            std::clamp(static_cast<std::int64_t>(k), std::int64_t{1},
                       static_cast<std::int64_t>(halfDelays[h].modulatedMax)));
        halves[h].tap = tap;
        halves[h].nextTap = tap;
    }
}

// Rejects NaN and indexes past the table, then clamps to the row's range, e.g. decay 150 is stored
// as 100 with target 1.0; the change is heard gradually as the smoother approaches the target.
bool FVerbDSP::setParameter(Param param, float value) noexcept
{
    const auto index = static_cast<std::size_t>(param);
    if (index >= paramCount || std::isnan(value))
        return false;
    const ParamInfo& info = parameters()[index];
    value = std::clamp(value, info.minimum, info.maximum);
    values[index] = value;
    targets[index] = flushTiny(convert(param, value));
    return true;
}

float FVerbDSP::getParameter(Param param) const noexcept
{
    const auto index = static_cast<std::size_t>(param);
    // Returns the clamped value in user units, not the converted target; 0 for an out-of-range
    // Param.
    return index < paramCount ? values[index] : 0.0f;
}

namespace
{

// A delay line as the per-sample loop sees it: raw storage and its wrap mask.
struct LineView
{
    float* data;
    std::uint32_t mask;

    // Masking lets n - d wrap below zero in unsigned arithmetic and still land on the right slot,
    // e.g. n = 3 and d = 5 with mask 255 reads slot 254.
    float at(std::uint32_t index) const noexcept { return data[index & mask]; }
    void put(std::uint32_t index, float v) const noexcept { data[index & mask] = v; }
};

} // namespace

// Both entry points share computeBlock and differ only in whether each stored value passes through
// flushTiny.
void FVerbDSP::compute(std::uint32_t count, const float* const* inputs,
                       float* const* outputs) noexcept
{
    computeBlock<false>(count, inputs, outputs);
}

void FVerbDSP::computeWithStoreGuards(std::uint32_t count, const float* const* inputs,
                                      float* const* outputs) noexcept
{
    computeBlock<true>(count, inputs, outputs);
}

template <bool guardStores>
void FVerbDSP::computeBlock(std::uint32_t count, const float* const* inputs,
                            float* const* outputs) noexcept
{
    // The former per-store guard (computeWithStoreGuards only).
    const auto guard = [](float x) noexcept
    {
        // if constexpr removes the flush entirely from the unguarded instantiation.
        if constexpr (guardStores)
            return flushTiny(x);
        else
            return x;
    };
    // Both input and both output channels are required; a null pointer or a zero count leaves the
    // outputs and all state untouched.
    if (count == 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    float* out0 = outputs[0];
    float* out1 = outputs[1];
    const float* table = sineTable().data();

    // Hot state in locals so the compiler keeps it in registers across the loop.
    std::array<float, smoothedCount> sm = smoothed;
    const std::array<float, smoothedCount> tg = targets;
    const float a = smoothA;
    const float b = smoothB;
    const float rateF = fs;
    const std::uint32_t maxPredelay = predelayMax;
    const std::uint32_t fadeFrames = crossfadeFrames;
    const float fadeStep = crossfadeStep;
    float ph = phase;
    // n is the shared write index of every line: each line writes at n and reads at n minus its
    // delay, and n grows once per frame. Wrapping at 2^32 is harmless because every line size is a
    // power of two that divides 2^32.
    std::uint32_t n = writeIndex;

    auto view = [](Line& line) noexcept { return LineView{line.data.data(), line.mask}; };

    struct BranchView
    {
        LineView predelay;
        LineView diffusers[4];
        std::uint32_t diffuserDelay[4];
        float lowpass;
        float highpass;
    };
    BranchView br[2];
    for (std::size_t i = 0; i < 2; ++i)
    {
        br[i].predelay = view(branches[i].predelay);
        for (std::size_t j = 0; j < 4; ++j)
        {
            br[i].diffusers[j] = view(branches[i].diffusers[j]);
            br[i].diffuserDelay[j] = branches[i].diffuserDelay[j];
        }
        br[i].lowpass = branches[i].lowpassState;
        br[i].highpass = branches[i].highpassState;
    }

    struct HalfView
    {
        LineView modulated;
        LineView line1;
        LineView line2;
        LineView decayAp;
        LineView line3;
        float base;
        std::uint32_t modulatedMax;
        std::uint32_t dampingRead;
        std::uint32_t decayAllPass;
        std::uint32_t crossRead;
        float damp;
        std::uint32_t tap;
        std::uint32_t nextTap;
        std::uint32_t fadeCount;
    };
    HalfView hv[2];
    for (std::size_t i = 0; i < 2; ++i)
    {
        Half& h = halves[i];
        const HalfDelays& d = halfDelays[i];
        hv[i] = HalfView{view(h.modulated), view(h.line1), view(h.line2),
                         view(h.decayAp),   view(h.line3), d.modulatedBaseSeconds,
                         d.modulatedMax,    d.dampingRead, d.decayAllPass,
                         d.crossRead,       h.dampState,   h.tap,
                         h.nextTap,         h.fadeCount};
    }
    const std::array<std::uint32_t, 14> taps = outputTaps;

    auto runBranch = [&](BranchView& bv, float x) noexcept -> float
    {
        const float cl = sm[sLowpassCoeff];
        const float ch = sm[sHighpassCoeff];
        // Truncated to whole frames and limited to the line, e.g. 20 ms at 48 kHz gives p = 960.
        // The write comes before the read, so p = 0 returns the current input.
        const auto predelay = static_cast<std::int64_t>(sm[sPredelaySeconds] * rateF);
        const auto p = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(predelay, 0, static_cast<std::int64_t>(maxPredelay)));
        bv.predelay.put(n, guard(x * sm[sInputAmount]));
        const float delayed = bv.predelay.at(n - p);

        // One-pole low-pass with unity gain at DC, since the state is scaled by (1 - cl). It is
        // followed by a one-pole high-pass whose (1 + ch) / 2 factor gives gain 0 at DC and 1 at
        // half the sample rate.
        bv.lowpass = guard(cl * bv.lowpass + delayed);
        const float lowpassed = (1.0f - cl) * bv.lowpass;
        const float previous = bv.highpass;
        bv.highpass = guard(ch * previous + lowpassed);
        float y = (1.0f + ch) * 0.5f * (bv.highpass - previous);

        // Four all-passes in series: the first two use diffusion 1 and the last two diffusion 2.
        // Each stores v = y - g x delayed and outputs delayed + g x v.
        for (std::size_t j = 0; j < 4; ++j)
        {
            const float g = j < 2 ? sm[sDiffusion1] : sm[sDiffusion2];
            const float d = bv.diffusers[j].at(n - bv.diffuserDelay[j]);
            const float v = guard(y - g * d);
            bv.diffusers[j].put(n, v);
            y = d + g * v;
        }
        return y;
    };

    auto runHalf = [&](HalfView& h, float x, float s) noexcept
    {
        const float density = sm[sDensity];
        const float decay = sm[sDecay];

        // Modulated all-pass: the delay follows (base + depth x sin) x fs, moving between
        // integer taps by crossfading.
        const float k = (h.base + sm[sModDepthSeconds] * s) * rateF;
        // Clamping to 1..modulatedMax means even a zero or negative k reads at least one frame
        // back.
        const auto wanted = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(k), 1, static_cast<std::int64_t>(h.modulatedMax)));
        // A new tap is taken only between crossfades; movement during a fade is picked up after it
        // ends.
        if (h.fadeCount == 0 && wanted != h.tap)
        {
            h.nextTap = wanted;
            h.fadeCount = 1;
        }
        float d;
        if (h.fadeCount == 0)
        {
            d = h.modulated.at(n - h.tap);
        }
        else
        {
            // fadeCount runs 1..fadeFrames, so the new tap is fully in on the last step.
            const float mix = static_cast<float>(h.fadeCount) * fadeStep;
            // e.g. with 480 fade frames, step 240 mixes the old and new taps half and half.
            d = (1.0f - mix) * h.modulated.at(n - h.tap) + mix * h.modulated.at(n - h.nextTap);
            if (h.fadeCount >= fadeFrames)
            {
                h.tap = h.nextTap;
                h.fadeCount = 0;
            }
            else
            {
                ++h.fadeCount;
            }
        }
        // All-pass with gain density: v is written back into the modulated line, and d - density x
        // v feeds the long delay line1.
        const float v = guard(x + density * d);
        h.modulated.put(n, v);
        h.line1.put(n, guard(d - density * v));

        // Damping: one-pole low-pass on the long delay.
        const float c = sm[sDampingCoeff];
        // The damping low-pass reads line1 dampingRead frames back; a smaller c (higher cutoff)
        // lets more high end through.
        h.damp = guard(h.line1.at(n - h.dampingRead) + c * h.damp);
        const float damped = guard((1.0f - c) * h.damp);
        h.line2.put(n, damped);

        // Decay all-pass.
        const float g = std::clamp(decay + decayApOffset, decayApMin, decayApMax);
        // The damped signal is scaled by decay here, and the cross feed in the frame loop scales
        // by decay again.
        const float input = damped * decay;
        const float d2 = h.decayAp.at(n - h.decayAllPass);
        const float v2 = guard(input + g * d2);
        h.decayAp.put(n, v2);
        // line3 carries the half's result, read by the other half's cross feed and by output taps.
        h.line3.put(n, guard(d2 - g * v2));
    };

    HalfView& hA = hv[0];
    HalfView& hB = hv[1];
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // Per-frame one-pole smoothing: at 48 kHz a is about 0.00092, so a step change closes
        // about 63% of the gap in roughly 1,088 frames.
        for (std::size_t p = 0; p < smoothedCount; ++p)
            sm[p] = guard(b * sm[p] + a * tg[p]);

        // Branch 0, which feeds half A, takes input channel 1, and branch 1 takes channel 0.
        const float first = runBranch(br[0], in1[i]);
        const float second = runBranch(br[1], in0[i]);

        // Phase advances by frequency / fs per frame and wraps into [0, 1); e.g. 1 Hz at 48 kHz
        // adds about 0.0000208.
        ph += sm[sModFrequency] / rateF;
        ph -= std::floor(ph);
        float ahead = ph + 0.25f; // half A runs a quarter cycle ahead of half B
        ahead -= std::floor(ahead);
        const float sB = sineAt(table, ph);
        const float sA = sineAt(table, ahead);

        // Both cross reads reach at least one frame back, so neither half sees the other's
        // output of this frame.
        const float decay = sm[sDecay];
        const float xA = hB.line3.at(n - hA.crossRead) * decay + first;
        const float xB = hA.line3.at(n - hB.crossRead) * decay + second;
        runHalf(hA, xA, sA);
        runHalf(hB, xB, sB);

        // The tap table's order: first output, then second.
        const float sum0 = hA.line1.at(n - taps[0]) + hA.line1.at(n - taps[1]) +
                           hA.line3.at(n - taps[2]) - hA.line2.at(n - taps[3]) -
                           hB.line1.at(n - taps[4]) - hB.line2.at(n - taps[5]) -
                           hB.line3.at(n - taps[6]);
        const float sum1 = hB.line1.at(n - taps[7]) + hB.line1.at(n - taps[8]) +
                           hB.line3.at(n - taps[9]) - hA.line1.at(n - taps[10]) -
                           hB.line2.at(n - taps[11]) - hA.line2.at(n - taps[12]) -
                           hA.line3.at(n - taps[13]);
        out0[i] = outputGain * sum0;
        out1[i] = outputGain * sum1;
        ++n;
    }

    // Writing the locals back lets the next block continue where this one stopped; instanceClear
    // resets the same fields.
    smoothed = sm;
    phase = ph;
    writeIndex = n;
    for (std::size_t i = 0; i < 2; ++i)
    {
        branches[i].lowpassState = br[i].lowpass;
        branches[i].highpassState = br[i].highpass;
        halves[i].dampState = hv[i].damp;
        halves[i].tap = hv[i].tap;
        halves[i].nextTap = hv[i].nextTap;
        halves[i].fadeCount = hv[i].fadeCount;
    }
}

// Counts subnormal floats in every line, filter state and smoothed value; it walks all stored
// floats, so its cost grows with the total line length.
std::size_t FVerbDSP::subnormalStateCount() const noexcept
{
    std::size_t count = 0;
    auto scan = [&count](const Line& line)
    {
        for (float v : line.data)
            count += isSubnormal(v) ? 1 : 0;
    };
    for (const Branch& branch : branches)
    {
        scan(branch.predelay);
        for (const Line& line : branch.diffusers)
            scan(line);
        count += isSubnormal(branch.lowpassState) ? 1 : 0;
        count += isSubnormal(branch.highpassState) ? 1 : 0;
    }
    for (const Half& half : halves)
    {
        scan(half.modulated);
        scan(half.line1);
        scan(half.line2);
        scan(half.decayAp);
        scan(half.line3);
        count += isSubnormal(half.dampState) ? 1 : 0;
    }
    for (float v : smoothed)
        count += isSubnormal(v) ? 1 : 0;
    return count;
}

// Same walk as subnormalStateCount, but it counts non-zero values and leaves out smoothed; right
// after instanceClear it returns 0.
std::size_t FVerbDSP::nonZeroStateCount() const noexcept
{
    std::size_t count = 0;
    auto scan = [&count](const Line& line)
    {
        for (float v : line.data)
            count += v != 0.0f ? 1 : 0;
    };
    for (const Branch& branch : branches)
    {
        scan(branch.predelay);
        for (const Line& line : branch.diffusers)
            scan(line);
        count += branch.lowpassState != 0.0f ? 1 : 0;
        count += branch.highpassState != 0.0f ? 1 : 0;
    }
    for (const Half& half : halves)
    {
        scan(half.modulated);
        scan(half.line1);
        scan(half.line2);
        scan(half.decayAp);
        scan(half.line3);
        count += half.dampState != 0.0f ? 1 : 0;
    }
    return count;
}

} // namespace vesk
