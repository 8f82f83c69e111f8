// Writes the first-run greeting sample: a breathy, flute-like phrase
// synthesised from scratch (harmonics, delayed vibrato, band-limited breath
// noise, a short stereo room). Stereo, 48 kHz, 16-bit PCM WAV, about 30 s.
//
// Usage: vesk_flute_generator <output.wav>
// The output is deterministic: the noise comes from a fixed-seed generator.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr double beatSeconds = 60.0 / 84.0; // a relaxed 84 BPM

struct Note
{
    int midi;     // pitch; 0 is a breath pause
    double beats; // duration
};

// A modal (D dorian) phrase in four lines, answering itself, with a long
// held ending so any 10-second window holds melody.
const std::vector<Note> melody{
    {74, 1.5}, {76, 0.5}, {77, 1.0}, {79, 1.0}, {76, 2.0}, {74, 1.0}, {0, 1.0},
    {72, 1.0}, {74, 0.5}, {76, 0.5}, {77, 1.5}, {76, 0.5}, {74, 3.0}, {0, 1.0},
    {69, 1.0}, {72, 1.0}, {74, 1.5}, {77, 0.5}, {81, 2.0}, {79, 1.0}, {77, 1.0},
    {76, 1.5}, {74, 0.5}, {72, 1.0}, {74, 3.0}, {0, 1.0},
    {81, 1.0}, {79, 0.5}, {77, 0.5}, {76, 1.0}, {77, 1.0}, {79, 2.0}, {76, 1.0}, {0, 0.5},
    {74, 0.5}, {72, 1.0}, {69, 1.0}, {72, 1.0}, {74, 5.0},
};

/// Small deterministic noise source (xorshift32), output in -1..1.
struct Noise
{
    std::uint32_t state = 0x9E3779B9u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

/// Two-pole resonant band-pass (state-variable form), used to colour breath.
struct BandPass
{
    double low = 0.0, band = 0.0;
    double process(double x, double frequency, double q)
    {
        const double f = 2.0 * std::sin(pi * std::min(frequency, sampleRate / 6.0) / sampleRate);
        const double high = x - low - band / q;
        band += f * high;
        low += f * band;
        return band;
    }
};

double midiToHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

void writeLe(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
        return 2;
    }

    double totalBeats = 0.0;
    for (const Note& n : melody)
        totalBeats += n.beats;
    const double tailSeconds = 1.5;
    const auto frames = static_cast<std::size_t>((totalBeats * beatSeconds + tailSeconds) * sampleRate);
    std::vector<double> dry(frames, 0.0);

    Noise noise;
    BandPass breathBand, chiffBand;
    double phase = 0.0;
    double currentHz = midiToHz(melody.front().midi);
    double amplitude = 0.0;
    std::size_t frame = 0;
    double timeInPhrase = 0.0;

    for (const Note& note : melody)
    {
        const auto noteFrames = static_cast<std::size_t>(note.beats * beatSeconds * sampleRate);
        const double targetHz = note.midi > 0 ? midiToHz(note.midi) : currentHz;
        for (std::size_t i = 0; i < noteFrames && frame < frames; ++i, ++frame)
        {
            const double t = static_cast<double>(i) / sampleRate;
            const double noteSeconds = static_cast<double>(noteFrames) / sampleRate;
            timeInPhrase += 1.0 / sampleRate;

            // Legato glide of 40 ms between pitches, as a player slurs.
            currentHz += (targetHz - currentHz) * (1.0 - std::exp(-1.0 / (0.04 * sampleRate) * 6.0));

            // Vibrato fades in after 300 ms: 5.2 Hz, about 0.6 % deep.
            const double vibratoDepth = 0.006 * std::clamp((t - 0.3) / 0.6, 0.0, 1.0);
            const double vibrato = 1.0 + vibratoDepth * std::sin(2.0 * pi * 5.2 * timeInPhrase);
            phase += 2.0 * pi * currentHz * vibrato / sampleRate;
            if (phase > 2.0 * pi)
                phase -= 2.0 * pi;

            // Breath envelope: 70 ms onset, gentle swell, 120 ms release into a rest.
            double target = note.midi > 0 ? 0.55 + 0.12 * std::sin(pi * std::min(1.0, t / noteSeconds)) : 0.0;
            if (note.midi > 0 && noteSeconds - t < 0.06)
                target *= 0.75; // a small articulation dip between notes
            const double coefficient = target > amplitude ? 1.0 / (0.07 * sampleRate) : 1.0 / (0.12 * sampleRate);
            amplitude += (target - amplitude) * coefficient * 4.0;

            // Flute timbre: strong fundamental, a little 2nd and 3rd, a trace of 4th.
            const double tone = std::sin(phase) + 0.28 * std::sin(2.0 * phase + 0.3) + 0.09 * std::sin(3.0 * phase + 0.7) +
                                0.03 * std::sin(4.0 * phase);

            // Breath noise: a band around the fundamental plus airy hiss, and a
            // short "chiff" at the start of each note.
            const double n = noise.next();
            const double breath = breathBand.process(n, currentHz * 2.0, 2.5) * 0.22 + n * 0.012;
            const double chiff = t < 0.05 && note.midi > 0 ? chiffBand.process(n, currentHz * 3.0, 4.0) * 0.5 * (1.0 - t / 0.05) : 0.0;

            dry[frame] = amplitude * (0.5 * tone + breath) + chiff * amplitude;
        }
    }

    // A small stereo room: a few early reflections per side and a soft
    // feedback tail, so the sample sounds played in a space.
    std::vector<double> left(frames, 0.0), right(frames, 0.0);
    const std::array<std::pair<double, double>, 4> tapsLeft{{{0.011, 0.32}, {0.023, 0.22}, {0.037, 0.15}, {0.051, 0.1}}};
    const std::array<std::pair<double, double>, 4> tapsRight{{{0.013, 0.3}, {0.019, 0.24}, {0.043, 0.14}, {0.057, 0.09}}};
    const auto tailDelayL = static_cast<std::size_t>(0.071 * sampleRate);
    const auto tailDelayR = static_cast<std::size_t>(0.083 * sampleRate);
    for (std::size_t i = 0; i < frames; ++i)
    {
        double l = dry[i] * 0.9, r = dry[i] * 0.9;
        for (const auto& [delay, gain] : tapsLeft)
        {
            const auto d = static_cast<std::size_t>(delay * sampleRate);
            if (i >= d)
                l += dry[i - d] * gain;
        }
        for (const auto& [delay, gain] : tapsRight)
        {
            const auto d = static_cast<std::size_t>(delay * sampleRate);
            if (i >= d)
                r += dry[i - d] * gain;
        }
        if (i >= tailDelayL)
            l += 0.35 * right[i - tailDelayL];
        if (i >= tailDelayR)
            r += 0.35 * left[i - tailDelayR];
        left[i] = l;
        right[i] = r;
    }

    double peak = 1e-9;
    for (std::size_t i = 0; i < frames; ++i)
        peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    const double gain = 0.5 / peak; // -6 dBFS peak

    std::ofstream out(argv[1], std::ios::binary);
    if (!out)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * 2 * 2);
    out.write("RIFF", 4);
    writeLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    writeLe(out, 16, 4);
    writeLe(out, 1, 2); // PCM
    writeLe(out, 2, 2); // stereo
    writeLe(out, static_cast<std::uint32_t>(sampleRate), 4);
    writeLe(out, static_cast<std::uint32_t>(sampleRate) * 4, 4);
    writeLe(out, 4, 2);
    writeLe(out, 16, 2);
    out.write("data", 4);
    writeLe(out, dataBytes, 4);
    for (std::size_t i = 0; i < frames; ++i)
    {
        for (double v : {left[i], right[i]})
        {
            const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v * gain, -1.0, 1.0) * 32767.0));
            writeLe(out, static_cast<std::uint16_t>(s), 2);
        }
    }
    return out ? 0 : 1;
}
