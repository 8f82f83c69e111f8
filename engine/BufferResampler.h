// BufferResampler: converts a loop's audio from one sample rate to another
// when the host changes its rate, so that every frame in a loop buffer stays
// one frame of the engine's current rate (pitch, speed and every time in
// seconds stay what the musician recorded). A Kaiser-windowed sinc
// interpolator, band-limited to the lower of the two rates; run once per
// rate change on the message thread, never on the audio thread.
#pragma once

#include <cstddef>
#include <vector>

namespace vesk
{

class BufferResampler final
{
public:
    /// Zero crossings of the sinc on each side of the centre, and the
    /// Kaiser window's beta: with the cut-off at 95 % of the lower Nyquist
    /// frequency this keeps the audible band flat (the tests measure it)
    /// at about 35 taps per output frame.
    static constexpr int zeroCrossings = 16;
    static constexpr double kaiserBeta = 9.0;
    static constexpr double cutoffOfLowerNyquist = 0.95;
    /// Kernel phases between two input frames (linear interpolation
    /// between neighbouring phases keeps the error below -120 dB).
    static constexpr int phases = 512;

    /// Prepares the kernel for audio at `fromRate` going to `toRate` (both
    /// Hz, > 0). Message thread; allocates the kernel table.
    BufferResampler(double fromRate, double toRate);

    /// Output frames per input frame (toRate / fromRate).
    double ratio() const noexcept { return outPerIn; }

    /// The output frame that lies at input frame `inputFrame`, rounded.
    std::size_t outputFrameAt(double inputFrame) const noexcept;

    /// The output frames [first, end) that input frames [inputStart,
    /// inputEnd) reach through the kernel, within an output of
    /// `outputCount` frames (empty as first == end).
    struct OutputSpan
    {
        std::size_t first = 0;
        std::size_t end = 0;
    };
    OutputSpan outputSpanOf(std::size_t inputStart, std::size_t inputEnd,
                            std::size_t outputCount) const noexcept;

    /// Writes output frames [outStart, outEnd) of the stereo input into
    /// `outLeft[outStart..]` and `outRight[outStart..]`. The input's two
    /// channels hold input frames [inputFirst, inputFirst + inputCount);
    /// every other input frame is silence. Output frame j sits at input
    /// frame j / ratio. Any thread but the audio thread; never allocates.
    void process(const double* inLeft, const double* inRight, std::size_t inputFirst,
                 std::size_t inputCount, double* outLeft, double* outRight,
                 std::size_t outStart, std::size_t outEnd) const noexcept;

private:
    double kernelAt(double inputOffset) const noexcept;

    double outPerIn = 1.0;
    double inPerOut = 1.0;
    double cutoff = 1.0; ///< of the input Nyquist frequency
    double reach = 0.0;  ///< input frames on each side
    int halfTaps = 0;    ///< taps on each side of an output position
    /// phases + 1 rows of 2 x halfTaps coefficients: row p holds the kernel
    /// for an output that lies p / phases of a frame past its input frame.
    std::vector<double> bank;
};

} // namespace vesk
