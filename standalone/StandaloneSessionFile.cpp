/*
 * Loads and saves the session bytes: read gives an empty block when no file is set, none exists or
 * loading fails, and write fills a ".writing" sibling, moving it over the target only once fully
 * written and flushed.
 */
#include "StandaloneSessionFile.h"

namespace vesk
{

juce::MemoryBlock StandaloneSessionFile::read() const
{
    juce::MemoryBlock bytes;
    if (file != juce::File() && file.existsAsFile() && !file.loadFileAsData(bytes))
        bytes.reset();
    return bytes;
}

bool StandaloneSessionFile::write(const juce::MemoryBlock& bytes) const
{
    if (file == juce::File() || !file.getParentDirectory().createDirectory())
        return false;
    const juce::File temporary = file.getSiblingFile(file.getFileName() + ".writing");
    {
        juce::FileOutputStream out(temporary);
        if (!out.openedOk() || !out.setPosition(0) || !out.truncate().wasOk() ||
            !out.write(bytes.getData(), bytes.getSize()))
        {
            temporary.deleteFile();
            return false;
        }
        // Flushing before the status check brings buffered write errors out before the rename.
        out.flush();
        if (out.getStatus().failed())
        {
            temporary.deleteFile();
            return false;
        }
    }
    if (!temporary.moveFileTo(file))
    {
        temporary.deleteFile();
        return false;
    }
    return true;
}

} // namespace vesk
