// Session archive speed: save and load of 16 loops of 80 s (about 490 MB of
// float WAV audio), each against zlib alone on the same bytes in the same
// run (deflate at level 9 for the save, inflate for the load), reported as
// ratios; and the peak memory a save takes beyond what the process held, as
// a fraction of one loop's WAV; the same for a load, beyond the buffers of
// the loops it creates (they are the session it loads). Times
// are process CPU seconds, and for the load also wall seconds: it inflates
// two entries at once, and mapping the loops' fresh memory (twice the WAV
// bytes, as doubles) is kernel time zlib alone does not spend.
#include "SessionArchive.h"
#include "SettingsFolder.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <ctime>
#include <fstream>
#include <random>
#include <string>

namespace
{

/// Process CPU time: the machine is shared, and wall time would count the
/// time other programs held the cores.
struct Clock
{
    using time_point = double;
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
};
constexpr int loopCount = 16;
constexpr int loopSeconds = 80;
constexpr std::size_t framesPerLoop = static_cast<std::size_t>(loopSeconds) * 48000;
constexpr double wavBytesPerLoop = static_cast<double>(framesPerLoop) * 8 + 44;

double seconds(Clock::time_point from)
{
    return Clock::now() - from;
}

double wallNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// "VmHWM" or "VmRSS" of this process in bytes.
double memoryStatus(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    double kilobytes = 0.0;
    while (status >> name)
    {
        if (name == std::string(key) + ":")
        {
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0.0;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// Music-like audio: a few partials with a little seeded noise (noise alone
/// would not compress, silence would compress to nothing).
std::vector<float> loopAudio(int loop)
{
    std::mt19937 random(static_cast<unsigned>(1000 + loop));
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> interleaved(framesPerLoop * 2);
    for (std::size_t f = 0; f < framesPerLoop; ++f)
    {
        const double t = static_cast<double>(f) / 48000.0;
        const double music = 0.3 * std::sin(2 * M_PI * (110.0 + 20 * loop) * t) +
                             0.1 * std::sin(2 * M_PI * 440.0 * t);
        interleaved[2 * f] = static_cast<float>(music) + noise(random);
        interleaved[2 * f + 1] = static_cast<float>(music * 0.8) + noise(random);
    }
    return interleaved;
}

struct Fixture
{
    juce::File root = juce::File::createTempFile("vesk-archive-bench");
    std::unique_ptr<vesk::VeskProcessor> processor;
    std::vector<std::vector<float>> audio;

    Fixture()
    {
        root.getChildFile("settings").createDirectory();
        ::setenv(vesk::settingsDirEnvironmentVariable,
                 root.getChildFile("settings").getFullPathName().toRawUTF8(), 1);
        root.getChildFile("settings")
            .getChildFile(vesk::firstRunMarkerFileName)
            .replaceWithText("{\"default_flute_loaded\": true}");
        processor = std::make_unique<vesk::VeskProcessor>();
        processor->prepareToPlay(48000.0, 1024);
        std::vector<vesk::PresetLoop> preset(loopCount);
        for (auto& loop : preset)
        {
            loop.allocationSeconds = loopSeconds;
            loop.settings.loopLengthSeconds = 60.0;
        }
        processor->replaceLoopsFromPreset(preset);
        for (int l = 0; l < loopCount; ++l)
        {
            audio.push_back(loopAudio(l));
            std::vector<double> left(framesPerLoop), right(framesPerLoop);
            for (std::size_t f = 0; f < framesPerLoop; ++f)
            {
                left[f] = audio.back()[2 * f];
                right[f] = audio.back()[2 * f + 1];
            }
            vesk::LoopDump dump{left.data(),
                                right.data(),
                                static_cast<std::uint32_t>(framesPerLoop),
                                0,
                                static_cast<std::uint32_t>(framesPerLoop),
                                0,
                                static_cast<std::uint32_t>(framesPerLoop),
                                48000,
                                48000};
            processor->getEngine().restoreDump(
                processor->getLoops()[static_cast<std::size_t>(l)].voice, dump);
        }
    }

    ~Fixture()
    {
        processor.reset();
        root.deleteRecursively();
    }
};

/// Deflates (raw, level 9, as the zip writer does) or inflates every loop's
/// samples; returns the seconds taken.
double zlibAlone(const std::vector<std::vector<float>>& audio, bool inflateToo,
                 double& inflateSeconds, double& inflateWallSeconds)
{
    double deflateSeconds = 0.0;
    inflateSeconds = 0.0;
    inflateWallSeconds = 0.0;
    for (const auto& samples : audio)
    {
        const auto bytes = static_cast<uLong>(samples.size() * sizeof(float));
        std::vector<Bytef> packed(compressBound(bytes));
        z_stream d{};
        deflateInit2(&d, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        d.next_in = reinterpret_cast<Bytef*>(const_cast<float*>(samples.data()));
        d.avail_in = bytes;
        d.next_out = packed.data();
        d.avail_out = static_cast<uInt>(packed.size());
        auto start = Clock::now();
        deflate(&d, Z_FINISH);
        deflateSeconds += seconds(start);
        const auto packedBytes = d.total_out;
        deflateEnd(&d);
        if (!inflateToo)
            continue;
        std::vector<Bytef> unpacked(bytes);
        z_stream i{};
        inflateInit2(&i, -MAX_WBITS);
        i.next_in = packed.data();
        i.avail_in = static_cast<uInt>(packedBytes);
        i.next_out = unpacked.data();
        i.avail_out = bytes;
        start = Clock::now();
        const double wallStart = wallNow();
        inflate(&i, Z_FINISH);
        inflateWallSeconds += wallNow() - wallStart;
        inflateSeconds += seconds(start);
        inflateEnd(&i);
    }
    return deflateSeconds;
}

void saveAndLoadAgainstZlib(benchmark::State& state)
{
    Fixture fixture;
    const juce::File archive = fixture.root.getChildFile("session.zip");
    for (auto _ : state)
    {
        double inflateSeconds = 0.0;
        double inflateWallSeconds = 0.0;
        const double deflateSeconds =
            zlibAlone(fixture.audio, true, inflateSeconds, inflateWallSeconds);

        const double rssBeforeSave = memoryStatus("VmRSS");
        resetPeakMemory();
        auto start = Clock::now();
        const auto saved = vesk::saveSessionArchive(*fixture.processor, archive, {});
        const double saveSeconds = seconds(start);
        const double saveExtra = memoryStatus("VmHWM") - rssBeforeSave;
        if (!saved.ok)
            state.SkipWithError(saved.error.c_str());

        // Loaded into a fresh instance (one empty loop), as a musician would.
        vesk::VeskProcessor fresh;
        fresh.prepareToPlay(48000.0, 1024);
        const double rssBeforeLoad = memoryStatus("VmRSS");
        resetPeakMemory();
        start = Clock::now();
        const double loadWallStart = wallNow();
        const auto loaded = vesk::loadSessionArchive(fresh, archive);
        const double loadWallSeconds = wallNow() - loadWallStart;
        const double loadSeconds = seconds(start);
        if (!loaded.ok || loaded.loadedCount != loopCount)
            state.SkipWithError(loaded.fatalError.c_str());
        // Beyond the loaded loops' own buffers, which are the session itself.
        double loopBytes = 0.0;
        for (std::size_t l = 0; l < fresh.getLoops().size(); ++l)
            loopBytes += static_cast<double>(fresh.getLoops()[l].audioLeft.size() +
                                             fresh.getLoops()[l].audioRight.size()) *
                         sizeof(double);
        const double loadExtra = memoryStatus("VmHWM") - rssBeforeLoad - loopBytes;

        state.counters["save_over_deflate9"] = saveSeconds / deflateSeconds;
        state.counters["load_over_inflate"] = loadSeconds / inflateSeconds;
        state.counters["load_over_inflate_wall"] = loadWallSeconds / inflateWallSeconds;
        state.counters["save_extra_over_loop_wav"] = saveExtra / wavBytesPerLoop;
        state.counters["load_extra_over_loop_wav"] = loadExtra / wavBytesPerLoop;
        state.counters["save_s"] = saveSeconds;
        state.counters["deflate9_s"] = deflateSeconds;
        state.counters["load_s"] = loadSeconds;
        state.counters["inflate_s"] = inflateSeconds;
        state.counters["load_wall_s"] = loadWallSeconds;
        state.counters["inflate_wall_s"] = inflateWallSeconds;
    }
}

} // namespace

BENCHMARK(saveAndLoadAgainstZlib)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
