// VeskProcessor: construction, engine set-up and the audio callback.
// Loop operations, record controls, control steps and the state chunk live
// in their own files (VeskProcessor*.cpp).
#include "VeskProcessor.h"

#include "DebugFlags.h"
#include "GridLoopActions.h"
#include "MidiDispatch.h"
#include "ProcessorLog.h"
#include "RuntimeLauncher.h"
#include "ScopedSuspend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vesk
{

juce::AudioProcessor::BusesProperties VeskProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

VeskProcessor::VeskProcessor()
    : juce::AudioProcessor(makeBuses()),
      clock([] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }),
      grid(gridDebugLogEnabled() ? GridSurface::LogSink([](const std::string& line) { logLine(juce::String(line)); })
                                 : GridSurface::LogSink{}),
      gridActions(std::make_unique<GridLoopActions>(*this))
{
    gridLfoScratch.reserve(GridLfoQueue::capacity);
    pipeline.markDirty();
    addHostParameters();
    setUpEngine(engineSampleRate, engineBlockFrames);
    if (applyPendingControl(loops.voices()))
        pipeline.markDirty();
    // Loop 1 is active from the start, and the host's values of this moment
    // are the baseline: what the host sets before the first block reaches it.
    takeHostBaseline();
    controlProfile = readControlProfile();
    pipeline.publishControlState(true);
    // Edits made while the host calls no blocks apply at once.
    engine.setQueueListener(&VeskProcessor::onEngineCommandQueued, this);
    pipeline.setQueueListener([this] { applyWhileAudioStopped(); });
    startGridRuntime();
}

VeskProcessor::~VeskProcessor()
{
    engine.setQueueListener(nullptr, nullptr);
    pipeline.setQueueListener({});
    // The grid first (its last callbacks release held keys into this
    // processor), then the live-coding runtime. The loop buffers (up to a
    // gigabyte, perhaps still being committed in the background) are handed
    // to the page committer's thread, so closing a session or quitting the
    // app never waits for the system to take them back.
    stopGridRuntime();
    stopLiveCodingRuntime();
    std::vector<std::unique_ptr<LoopEntry>> buffers;
    for (const VoiceHandle voice : loops.voices())
    {
        engine.destroyLoop(voice);
        buffers.push_back(loops.take(voice));
    }
    releaseInBackground(buffers);
}

const juce::String VeskProcessor::getName() const
{
    return pluginName;
}

bool VeskProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

double VeskProcessor::now() const
{
    return clock();
}

void VeskProcessor::setClock(std::function<double()> newClock)
{
    // The grid's device thread reads the clock (key times): it pauses while
    // the clock is replaced, and its next run sees the new one.
    const bool gridRunning = monomeRuntime != nullptr && monomeRuntime->isRunning();
    if (gridRunning)
        monomeRuntime->stop();
    clock = std::move(newClock);
    if (gridRunning)
        monomeRuntime->start();
}

double VeskProcessor::hostOrDefaultRate() const noexcept
{
    if (configuredSampleRate > 0.0)
        return configuredSampleRate;
    const double host = hostSampleRate.load();
    return host > 0.0 ? host : engineSampleRate;
}

void VeskProcessor::setUpEngine(double sampleRate, int blockSize)
{
    if (engineReady || !(sampleRate > 0.0) || blockSize <= 0)
        return;
    loadMeasurer.reset(sampleRate, blockSize);
    const EngineConfig config{sampleRate, engineVoices, static_cast<std::uint32_t>(std::max(32, blockSize))};
    if (engine.initialize(config) != EngineStatus::ok)
        return;
    configuredSampleRate = sampleRate;
    engineReady = true;

    for (std::size_t i = 0; i < loops.size(); ++i)
        loops[i].armed = false;
    recordControl.clear();
    dawSync = {};

    {
        std::lock_guard guard(globalsLock);
        globals = GlobalSettings::initialValues();
    }
    loops.publishVoiceList();

    const auto frames = static_cast<std::uint64_t>(std::max(1.0, (60.0 + 20.0) * configuredSampleRate));
    const auto first = addLoop(frames, 60.0, 10.0, std::nullopt, LoopMemory::committedInBackground);
    // The greeting waits until the instance is really used (first prepare or
    // window): a host's plug-in scan creates an instance and never plays it,
    // and must not use up the musician's first-run sample.
    if (first.ok)
        firstRunLoop = first.voice;

    // The stand-alone app often runs on a computer's own speakers next to
    // its microphone: there the input is heard only through the loops (Dry
    // at its minimum), never straight through. A restored session brings its
    // own Dry back.
    const double dryDb = wrapperType == wrapperType_Standalone ? standaloneDryDb : -6.0;
    engine.setInputGainDb(-6.0);
    engine.setDryGainDb(dryDb);
    engine.setWetGainDb(-6.0);
    std::lock_guard guard(globalsLock);
    globals.inputDb = -6.0;
    globals.dryDb = dryDb;
    globals.wetDb = -6.0;
    globals.recordChainEnabled = false;
    globals.recordThresholdDb = -120.0;
}

void VeskProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostSampleRate.store(sampleRate);
    loadMeasurer.reset(sampleRate, maximumExpectedSamplesPerBlock);
    setUpEngine(sampleRate, maximumExpectedSamplesPerBlock);
    if (isNewEngineRate(sampleRate))
    {
        std::string why;
        if (!changeEngineRate(sampleRate, why))
            logLine("[VESK] sample rate change to " + juce::String(sampleRate, 1) +
                    " Hz failed, loops keep the old rate: " + juce::String(why));
    }
    runPendingFirstRunBootstrap();
    startGridRuntime();
    if (applyPendingControl(loops.voices()))
        pipeline.markDirty();
    controlProfile = readControlProfile();
    if (pipeline.isDirty())
        pipeline.publishControlState(true);
    // Longest host block we expect: the scratch vectors grow here, not on the
    // audio thread, unless a host later sends a longer block.
    const auto reserveFrames = static_cast<std::size_t>(std::max(maximumExpectedSamplesPerBlock, engineBlockFrames));
    for (auto* scratch : {&inputLeft, &inputRight, &outputLeft, &outputRight})
        scratch->reserve(reserveFrames);
}

void VeskProcessor::releaseResources() {}

// Audio callback -------------------------------------------------------------

void VeskProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool reportOverruns = debugOverrunsEnabled();
    const double startSeconds = reportOverruns ? now() : 0.0;
    const int frames = buffer.getNumSamples();

    juce::ScopedNoDenormals noDenormals;
    const SpinLock::ScopedRealtimeThread realtime; // spin locks never yield to the kernel here
    juce::AudioProcessLoadMeasurer::ScopedTimer loadTimer(loadMeasurer, frames);

    const int inputChannels = getTotalNumInputChannels();
    const int outputChannels = getTotalNumOutputChannels();
    if (!buffer.hasBeenCleared())
        for (int ch = inputChannels; ch < outputChannels && ch < buffer.getNumChannels(); ++ch)
            buffer.clear(ch, 0, frames);

    if (!engineReady)
        return;
    // This thread's engine calls below apply at once; others' queue.
    engine.claimAudioThread();
    audioThreadId.store(std::this_thread::get_id(), std::memory_order_release);
    lastBlockTicks.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (configuredSampleRate > 0.0)
        lastBlockSpanTicks.store(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(frames / configuredSampleRate))
                .count(),
            std::memory_order_relaxed);
    // Read before the control steps: a save's request covers what was queued
    // before it.
    const std::uint64_t saveRequest = saveRequests.load(std::memory_order_acquire);

    followHostTransport();

    // The engine runs at the host's rate (prepareToPlay): its rate is the
    // block's, even where a wrapper never told the base class.
    const double rate = configuredSampleRate;
    const double nowSeconds = now();

    pipeline.setControlUpdateActive(true);
    const bool changed = runControlSteps(frames, rate, nowSeconds);
    pipeline.setControlUpdateActive(false);
    if (changed)
        pipeline.markDirty();
    if (saveRequest != saveRequestsServed.load(std::memory_order_relaxed))
    {
        // A save waits for this publication; a reader copying the staging
        // record this very moment defers it to the next block.
        if (pipeline.publishControlState())
            saveRequestsServed.store(saveRequest, std::memory_order_release);
    }
    else
    {
        pipeline.publishIfDue(nowSeconds);
    }

    runGridStep(frames, rate);

    const auto n = static_cast<std::size_t>(std::max(0, frames));
    inputLeft.resize(n);
    inputRight.resize(n);
    outputLeft.resize(n);
    outputRight.resize(n);
    const int channels = buffer.getNumChannels();
    if (channels > 0)
    {
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(channels >= 2 ? 1 : 0);
        for (std::size_t i = 0; i < n; ++i)
        {
            inputLeft[i] = left[i];
            inputRight[i] = right[i];
        }
    }
    else
    {
        std::fill(inputLeft.begin(), inputLeft.end(), 0.0);
        std::fill(inputRight.begin(), inputRight.end(), 0.0);
    }

    int armIndex = recordControl.hasArms() ? findThresholdStart(buffer, frames) : -1;
    int done = 0;
    for (const auto metadata : midi)
    {
        const int pos = std::clamp(metadata.samplePosition, 0, frames);
        if (armIndex >= 0 && pos >= armIndex)
        {
            if (!processSegment(done, armIndex))
                return;
            fireThresholdArms();
            done = armIndex;
            armIndex = -1;
        }
        if (!processSegment(done, pos))
            return;
        done = pos;
        dispatchMidi(metadata.getMessage());
    }
    if (armIndex >= 0)
    {
        if (!processSegment(done, armIndex))
            return;
        fireThresholdArms();
        done = armIndex;
    }
    if (!processSegment(done, frames))
        return;

    advanceRecordChain();

    if (channels > 0)
    {
        float* left = buffer.getWritePointer(0);
        for (std::size_t i = 0; i < n; ++i)
            left[i] = static_cast<float>(outputLeft[i]);
        if (channels >= 2)
        {
            float* right = buffer.getWritePointer(1);
            for (std::size_t i = 0; i < n; ++i)
                right[i] = static_cast<float>(outputRight[i]);
        }
    }

    if (++blockCounter % 3 == 0)
        updateFooterWaveform();

    if (reportOverruns)
        reportOverrun(startSeconds, frames, rate);
}

bool VeskProcessor::processSegment(int start, int end)
{
    // Stretches longer than the engine's block run as consecutive engine
    // calls, so a host with large buffers still hears every frame.
    const int maxFrames = static_cast<int>(engine.getMaxBlockFrames());
    for (int from = start; from < end; from += maxFrames)
    {
        const int count = std::min(maxFrames, end - from);
        const auto offset = static_cast<std::size_t>(from);
        const EngineBlock block{inputLeft.data() + offset, inputRight.data() + offset, outputLeft.data() + offset,
                                outputRight.data() + offset, static_cast<std::uint32_t>(count)};
        if (engine.process(block) != EngineStatus::ok)
            return false;
    }
    return true;
}

void VeskProcessor::followHostTransport()
{
    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (!position.hasValue())
    {
        dawSync.known = false;
        return;
    }
    const bool playing = position->getIsPlaying();
    if (!dawSync.known)
    {
        dawSync = {true, playing};
        return;
    }
    if (playing == dawSync.lastPlaying)
        return;
    dawSync.lastPlaying = playing;
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const VoiceHandle voice = loops[i].voice;
        const auto applied = appliedSettings(voice);
        if (!applied || !applied->settings.dawSyncEnabled)
            continue;
        const auto status = engine.getVoiceStatus(voice);
        if (status.status != EngineStatus::ok)
            continue;
        if (playing && status.playing == 0)
            engine.transport(voice, static_cast<int>(TransportAction::play));
        else if (!playing && status.playing != 0)
            engine.transport(voice, static_cast<int>(TransportAction::stop));
    }
}

void VeskProcessor::dispatchMidi(const juce::MidiMessage& message)
{
    if (!message.isNoteOnOrOff())
        return;
    const int channel = message.getChannel();
    const int note = message.getNoteNumber();
    if (channel < 1 || channel > 16 || note < 0 || note > 127)
        return;
    const bool isOn = message.isNoteOn() && message.getVelocity() > 0;
    const int velocity = std::min<int>(127, message.getVelocity());
    for (std::size_t i = 0; i < loops.size(); ++i)
    {
        const LoopEntry& entry = loops[i];
        if (!midiChannelModeAccepts(entry.midiChannelMode, channel))
            continue;
        if (isOn)
            engine.noteOn(entry.voice, note, velocity);
        else
            engine.noteOff(entry.voice, note);
    }
}

int VeskProcessor::findThresholdStart(const juce::AudioBuffer<float>& buffer, int frames) const
{
    const double threshold = std::clamp(
        recordThresholdDbNow(), -120.0, 0.0);
    if (!(threshold > -119.999999))
        return 0;
    const double level = threshold <= -100.0 ? 0.0 : std::pow(10.0, threshold * 0.05);
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return -1;
    const float* left = buffer.getReadPointer(0);
    const float* right = buffer.getReadPointer(channels >= 2 ? 1 : 0);
    for (int i = 0; i < frames; ++i)
        if (std::max(std::abs(left[i]), std::abs(right[i])) >= level)
            return i;
    return -1;
}

void VeskProcessor::updateFooterWaveform()
{
    const VoiceHandle voice = footerVoice.load();
    const LoopEntry* entry = loops.find(voice);
    if (entry == nullptr)
        return;
    const std::size_t count = std::min(entry->audioLeft.size(), entry->audioRight.size());
    if (count == 0)
        return;
    // The window and the recorded range around it; the whole buffer when
    // the engine cannot say.
    const double rate = configuredSampleRate > 0.0 ? configuredSampleRate : engineSampleRate;
    footerScratch.sampleRate = rate;
    footerScratch.shownStartSeconds = 0.0;
    footerScratch.shownLengthSeconds = static_cast<double>(count) / rate;
    footerScratch.windowStartFraction = 0.0f;
    footerScratch.windowEndFraction = count == 1 ? 0.0f : 1.0f;
    footerScratch.recordedStartFraction = footerScratch.recordedEndFraction = 0.0f;
    double firstFrame = 0.0;
    double frames = static_cast<double>(count);
    const auto window = engine.getLoopWindow(voice);
    const auto status = engine.getVoiceStatus(voice);
    if (window.ok() && status.status == EngineStatus::ok && window.value.endSeconds > window.value.startSeconds)
    {
        const double start = window.value.startSeconds;
        const double end = window.value.endSeconds;
        // The engine reports the window as the recorded range of a loop
        // that recorded nothing.
        const double shownStart = std::min(start, status.spanStartSeconds);
        const double shownEnd = std::max(end, status.spanEndSeconds);
        const double shown = shownEnd - shownStart;
        const auto fraction = [&](double seconds)
        { return static_cast<float>(std::clamp((seconds - shownStart) / shown, 0.0, 1.0)); };
        footerScratch.shownStartSeconds = shownStart;
        footerScratch.shownLengthSeconds = shown;
        footerScratch.windowStartFraction = fraction(start);
        footerScratch.windowEndFraction = fraction(end);
        footerScratch.recordedStartFraction = fraction(status.spanStartSeconds);
        footerScratch.recordedEndFraction = fraction(status.spanEndSeconds);
        firstFrame = shownStart * rate;
        frames = std::max(1.0, shown * rate);
    }
    computeFooterPoints(entry->audioLeft.data(), count, firstFrame, frames, footerScratch.points);
    footer.tryPublish(voice, footerScratch);
}

void VeskProcessor::reportOverrun(double startSeconds, int frames, double rate)
{
    if (frames <= 0)
        return;
    const double nowSeconds = now();
    const double elapsed = nowSeconds - startSeconds;
    const double blockSeconds = frames / rate;
    if (elapsed <= blockSeconds || nowSeconds < nextOverrunLogTime)
        return;
    // Diagnostics only, switched on by the developer: stderr is acceptable here.
    std::fprintf(stderr, "[OVERRUN blockMs=%.3f elapsedMs=%.3f ratio=%.2f sr=%.1f frames=%d load=%d%%]\n",
                 blockSeconds * 1000.0, elapsed * 1000.0, elapsed / blockSeconds, rate, frames,
                 static_cast<int>(std::lround(loadMeasurer.getLoadAsPercentage())));
    std::fflush(stderr);
    nextOverrunLogTime = nowSeconds + 0.1;
}

void VeskProcessor::applyAndPublish()
{
    if (applyPendingControl(loops.voices()))
        pipeline.markDirty();
    pipeline.publishControlState(true);
}

bool VeskProcessor::applyPendingControl(std::span<const VoiceHandle> loopList)
{
    bool changed = pipeline.applyPendingControl(loopList);
    // With nothing selected (or the selected loop gone) the first loop is the
    // active one, as the editor selects it when it opens: host automation and
    // saved values always have a loop to follow, window open or closed.
    TargetControlState& target = pipeline.target();
    const bool activeExists =
        target.activeLoop && std::find(loopList.begin(), loopList.end(), *target.activeLoop) != loopList.end();
    if (!activeExists && !loopList.empty())
    {
        target.activeLoop = loopList.front();
        target.hostBaselineValid = false;
        changed = true;
    }
    return changed;
}

void VeskProcessor::takeHostBaseline()
{
    for (int i = 0; i < hostParameterCount; ++i)
        lastSeenHostValues[static_cast<std::size_t>(i)] = getHostParameterValue(i);
    pipeline.target().hostBaselineValid = pipeline.target().activeLoop.has_value();
}

// Host parameters ------------------------------------------------------------

void VeskProcessor::addHostParameters()
{
    const auto& specs = hostParameterSpecs();
    for (int i = 0; i < hostParameterCount; ++i)
    {
        const HostParameterSpec& spec = specs[static_cast<std::size_t>(i)];
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{spec.id, hostParameterVersionHint}, spec.name,
            juce::NormalisableRange<float>(spec.min, spec.max, spec.step), spec.defaultValue);
        hostParameters[static_cast<std::size_t>(i)] = parameter.get();
        addParameter(parameter.release());
    }
}

float VeskProcessor::getHostParameterValue(int hostIndex) const noexcept
{
    if (hostIndex < 0 || hostIndex >= hostParameterCount)
        return 0.0f;
    const auto* parameter = hostParameters[static_cast<std::size_t>(hostIndex)];
    return parameter != nullptr ? parameter->get() : 0.0f;
}

void VeskProcessor::beginHostParameterGesture(int hostIndex)
{
    if (hostIndex >= 0 && hostIndex < hostParameterCount)
        hostParameters[static_cast<std::size_t>(hostIndex)]->beginChangeGesture();
}

void VeskProcessor::endHostParameterGesture(int hostIndex)
{
    if (hostIndex >= 0 && hostIndex < hostParameterCount)
        hostParameters[static_cast<std::size_t>(hostIndex)]->endChangeGesture();
}

void VeskProcessor::setHostParameterValue(int hostIndex, float value)
{
    if (hostIndex < 0 || hostIndex >= hostParameterCount || std::isnan(value))
        return;
    auto* parameter = hostParameters[static_cast<std::size_t>(hostIndex)];
    const auto& range = parameter->getNormalisableRange();
    const float clamped = juce::jlimit(range.start, range.end, value);
    parameter->setValueNotifyingHost(range.convertTo0to1(clamped));
}

void VeskProcessor::beginPanVolumeGesture()
{
    beginHostParameterGesture(0);
    beginHostParameterGesture(1);
}

void VeskProcessor::endPanVolumeGesture()
{
    endHostParameterGesture(0);
    endHostParameterGesture(1);
}

void VeskProcessor::setPanVolume(float pan, float volumeDb)
{
    setHostParameterValue(0, pan);
    setHostParameterValue(1, volumeDb);
}

} // namespace vesk
