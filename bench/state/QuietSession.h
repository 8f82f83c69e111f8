// What the processor benchmarks share: a settings folder of their own (never
// the user's) with the first-run greeting already done, and a logger that
// drops the restore's log lines so the console does not count.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace vesk::bench
{

/// Points VESK_SETTINGS_DIR at a temporary folder whose first-run marker is
/// set. Call before the first processor exists.
inline void quietSettingsFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::createTempFile("vesk-bench");
        f.createDirectory();
        f.getChildFile("first_run_bootstrap.json").replaceWithText("{\"default_flute_loaded\": true}");
        ::setenv("VESK_SETTINGS_DIR", f.getFullPathName().toRawUTF8(), 1);
        return f;
    }();
    juce::ignoreUnused(folder);
}

/// Discards every log line while it is the current logger.
class QuietLogger final : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

} // namespace vesk::bench
