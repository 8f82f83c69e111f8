// Captures every juce::Logger line while in scope, so tests assert on logs.
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace vesk::test
{

// Installs itself as JUCE's current logger when built and puts back whichever logger was current
// before when destroyed, so nested instances must end in reverse order of creation. The mutex lets
// lines be added and read from different threads.
class CapturingLogger final : public juce::Logger
{
public:
    CapturingLogger() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger(previous); }

    // Returns a copy taken under the lock, so a caller can search it while logging goes on.
    juce::StringArray lines() const
    {
        std::lock_guard guard(mutex);
        return captured;
    }

    bool contains(const juce::String& line) const { return lines().contains(line); }

    void clear()
    {
        std::lock_guard guard(mutex);
        captured.clear();
    }

protected:
    void logMessage(const juce::String& message) override
    {
        std::lock_guard guard(mutex);
        captured.add(message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    juce::StringArray captured;
};

} // namespace vesk::test
