// FVerbDSP: the stereo plate-style reverb behind the engine's reverb bus. Single precision.
//
// Signal flow, per sample:
//   - every parameter is smoothed by a one-pole filter (44.1 Hz at any rate);
//   - two input branches (input 1 feeds the first, input 0 the second): gain and a shared
//     predelay, a one-pole low-pass and high-pass, then four all-pass diffusers;
//   - a figure-eight tank of two halves A and B, each a modulated all-pass, a delay with
//     one-pole damping and a decay all-pass; each half is fed by the other half's output;
//   - two outputs, each a signed sum of seven taps on the tank lines.
//
// Threads: `init` allocates and runs on the message thread while no audio is processed.
// `setParameter`, `instanceClear` and `compute` belong to the audio thread (or to any single
// thread that owns the object); they never allocate, lock or throw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk
{

class FVerbDSP final
{
public:
    /// The parameters in declaration order.
    enum class Param : std::uint8_t
    {
        predelay = 0,    ///< ms, 0..300
        input,           ///< input amount, %, 0..100
        inputLowpass,    ///< Hz, 1..20,000
        inputHighpass,   ///< Hz, 1..1,000
        inputDiffusion1, ///< %, 0..100
        inputDiffusion2, ///< %, 0..100
        tailDensity,     ///< %, 0..100
        decay,           ///< %, 0..100
        damping,         ///< Hz, 10..20,000
        modFrequency,    ///< Hz, 0.01..4
        modDepth,        ///< ms, 0..10
    };
    static constexpr std::size_t paramCount = 11;

    /// How a parameter declares itself (label, symbol, unit, default, range, step).
    struct ParamInfo
    {
        std::string_view label;
        std::string_view symbol;
        std::string_view unit;
        float defaultValue;
        float minimum;
        float maximum;
        float step;
        bool logarithmic; ///< shown on a logarithmic scale
    };

    /// The declared parameters, indexed by `Param`. Any thread; pure.
    static const std::array<ParamInfo, paramCount>& parameters() noexcept;

    /// Looks a parameter up by its symbol ("predelay", "input", ...). Returns false when the
    /// symbol is unknown. Any thread; pure.
    static bool findParam(std::string_view symbol, Param& result) noexcept;

    static constexpr int numInputs = 2;
    static constexpr int numOutputs = 2;

    /// Builds the reverb at 48 kHz with every parameter at its declared default.
    /// Message thread; allocates the delay lines.
    FVerbDSP();

    /// Sizes every delay line for `sampleRate` (Hz; clamped to 1..192,000 for the DSP's
    /// arithmetic), resets the parameters to their declared defaults and clears the state.
    /// Message thread, never while `compute` may run; allocates.
    void init(double sampleRate);

    /// Zeroes every delay line and filter state, restarts the modulator at phase 0 and sets
    /// every smoothed parameter to its current value (no glide after a clear).
    /// Audio thread or owner; never allocates.
    void instanceClear() noexcept;

    /// Sets a parameter in its declared unit; the value is clamped to the declared range.
    /// A NaN is refused (returns false, nothing changes). The change glides in through the
    /// per-sample smoother. Audio thread or owner; never allocates.
    bool setParameter(Param param, float value) noexcept;

    /// The last value set (declared unit). Audio thread or owner.
    float getParameter(Param param) const noexcept;

    /// Processes `count` frames: inputs[0], inputs[1] in, outputs[0] (first output) and
    /// outputs[1] (second output) out. Inputs and outputs may not alias. Null arrays or a
    /// zero count do nothing. Audio thread; never allocates, locks or throws.
    /// Expects the caller's flush-to-zero and denormals-are-zero mode (LoopEngine::process
    /// sets it): a decaying tail then ends at zero instead of in slow subnormal numbers.
    void compute(std::uint32_t count, const float* const* inputs, float* const* outputs) noexcept;

    /// `compute` as it was before it relied on the caller's floating-point mode: every stored
    /// value below 1e-15 set to zero. Kept only to measure the two side by side (ReverbBench)
    /// and to prove they sound alike; the engine never calls it.
    void computeWithStoreGuards(std::uint32_t count, const float* const* inputs,
                                float* const* outputs) noexcept;

    /// Rate the lines were sized for, as passed to `init`. Any thread that owns the object.
    double getSampleRate() const noexcept { return sampleRate; }

    /// Counts the subnormal floats held anywhere in the state (delay lines, filter states,
    /// smoothers). A diagnostic for the denormal guard; message thread or owner, O(lines).
    std::size_t subnormalStateCount() const noexcept;

    /// Counts the non-zero floats held in the delay lines and filter states (not the
    /// parameter smoothers). Owner thread; O(lines).
    std::size_t nonZeroStateCount() const noexcept;

private:
    struct Line
    {
        std::vector<float> data;
        std::uint32_t mask = 0;
    };

    // Per-half constants of the tank, derived from the sample rate in `init`.
    struct HalfDelays
    {
        float modulatedBaseSeconds = 0.0f;
        std::uint32_t modulatedMax = 1; ///< longest modulated tap the line holds
        std::uint32_t dampingRead = 1;  ///< tank delay 1
        std::uint32_t decayAllPass = 1; ///< tank all-pass
        std::uint32_t crossRead = 1;    ///< tank delay 2 plus one sample (read of the other half)
    };

    struct Half
    {
        Line modulated; ///< v of the modulated all-pass
        Line line1;     ///< modulated all-pass output (A1 / B1)
        Line line2;     ///< damped signal (A2 / B2)
        Line decayAp;   ///< v of the decay all-pass
        Line line3;     ///< decay all-pass output (A3 / B3)
        float dampState = 0.0f;
        std::uint32_t tap = 1;       ///< modulated delay currently read
        std::uint32_t nextTap = 1;   ///< the tap being faded to
        std::uint32_t fadeCount = 0; ///< frames into the crossfade; 0 = not fading
    };

    struct Branch
    {
        Line predelay;
        std::array<Line, 4> diffusers;
        std::array<std::uint32_t, 4> diffuserDelay{};
        float lowpassState = 0.0f;
        float highpassState = 0.0f;
    };

    // Smoothed, converted parameter values (what the per-sample filters chase).
    enum Smoothed : std::size_t
    {
        sPredelaySeconds = 0,
        sInputAmount,
        sLowpassCoeff,
        sHighpassCoeff,
        sDiffusion1,
        sDiffusion2,
        sDensity,
        sDecay,
        sDampingCoeff,
        sModFrequency,
        sModDepthSeconds,
        smoothedCount
    };

    template <bool guardStores>
    void computeBlock(std::uint32_t count, const float* const* inputs,
                      float* const* outputs) noexcept;
    float convert(Param param, float value) const noexcept;
    static void allocateLine(Line& line, std::uint32_t longestDelay);
    static void clearLine(Line& line) noexcept;

    double sampleRate = 48000.0;
    float fs = 48000.0f;
    float smoothA = 0.0f; ///< 44.1 / fs
    float smoothB = 1.0f; ///< 1 - 44.1 / fs
    std::uint32_t predelayMax = 0;
    std::uint32_t crossfadeFrames = 1;
    float crossfadeStep = 1.0f;

    std::array<float, paramCount> values{};
    std::array<float, smoothedCount> targets{};
    std::array<float, smoothedCount> smoothed{};

    std::array<Branch, 2> branches;
    std::array<Half, 2> halves;
    std::array<HalfDelays, 2> halfDelays;
    std::array<std::uint32_t, 14> outputTaps{};

    float phase = 0.0f;
    std::uint32_t writeIndex = 0;
};

} // namespace vesk
