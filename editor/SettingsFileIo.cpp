#include "SettingsFileIo.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vesk
{

bool writeFileAtomically(const juce::File& target, const juce::String& text)
{
    const juce::File folder = target.getParentDirectory();
    if (!folder.createDirectory().wasOk())
        return false;

    // A token drawn once per process plus a per-process counter: unique
    // across the threads and processes writing the same file at once (the
    // framework's temporary names come from one shared random source that
    // threads race on).
    static const juce::String processToken = juce::Uuid().toString();
    static std::atomic<std::uint64_t> counter{0};
    const juce::String uniqueName = "." + target.getFileName() + ".partial-" + processToken +
                                    "-" + juce::String(static_cast<juce::int64>(++counter));
    const juce::File partial = folder.getChildFile(uniqueName);

    bool written = false;
    {
        juce::FileOutputStream out(partial);
        if (out.openedOk())
        {
            const auto utf8 = text.toUTF8();
            written = out.write(utf8.getAddress(), utf8.sizeInBytes() - 1);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    if (written)
    {
        std::error_code error;
        std::filesystem::rename(partial.getFullPathName().toStdString(),
                                target.getFullPathName().toStdString(), error);
        written = !error;
    }
    if (!written)
        partial.deleteFile();
    return written;
}

juce::String readWholeFile(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    if (!in)
        return {};
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace vesk
