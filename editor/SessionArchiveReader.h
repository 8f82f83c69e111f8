// Reads and checks a whole session archive before anything in the running
// session changes: the manifest, the global state, and every loop's JSON and
// WAV, decoded into the buffers the loops will own. Hostile archives are
// expected (a file someone was sent): entry names never leave the archive,
// no entry is read past its declared size, and the declared sizes together
// are bounded. Needs only JUCE's core and audio formats (the fuzz target
// builds it without the processor).
#pragma once

#include "ArchiveLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{

/// Bounds on what an archive may make us read and allocate.
struct ArchiveLimits
{
    /// Uncompressed bytes of all entries together. A full session fits the
    /// host's 2 GiB state chunk with 8 bytes a frame, which is also what its
    /// float WAVs take; 64 MiB more leave room for the JSON files.
    std::uint64_t maxTotalBytes = (std::uint64_t{2} << 30) + (std::uint64_t{64} << 20);
    /// Uncompressed bytes of one JSON entry (manifest, global state, loop).
    std::uint64_t maxJsonBytes = std::uint64_t{64} << 20;
    /// Loops decoded at most: the engine's voices.
    int maxLoops = 16;
};

/// The fatal text for an archive past the limits.
inline constexpr const char* archiveTooLargeText = "Archive is too large";

/// Everything read from one archive.
struct SessionArchiveContents
{
    std::string fatalError;         ///< empty when the archive could be read
    int manifestLoopCount = 0;      ///< elements of the manifest's "loops"
    int selectedLoopIndex = -1;     ///< the manifest's "selectedLoopIndex"
    juce::var sessionGlobal;        ///< always an object once the manifest was read
    std::vector<ArchiveLoop> loops; ///< the loops that passed, in manifest order
    std::vector<juce::var>
        uiObjects; ///< each loop's "ui" object (void when absent), parallel to `loops`
    /// Per-element errors "loop[i]: ...", with the element index, in order.
    std::vector<std::pair<int, std::string>> errors;
};

/// Reads the archive at `file`. Fatal texts: "Archive file does not exist",
/// "Missing manifest.json", "Invalid manifest.json", "Manifest
/// schemaVersion is missing or invalid", "Unsupported manifest schema
/// version", "Manifest loops array is missing", "Archive is too large".
/// Message thread (or any thread: touches nothing shared); allocates the
/// loops' buffers; never throws.
SessionArchiveContents readSessionArchive(const juce::File& file, const ArchiveLimits& limits = {});

/// The same from a zip in a stream (the fuzz target reads from memory).
SessionArchiveContents readSessionArchive(std::unique_ptr<juce::InputStream> zipStream,
                                          const ArchiveLimits& limits = {});

/// Whether `name` stays inside the archive: relative, '/'-separated, no
/// empty, "." or ".." component, no backslash, colon or control character.
/// Any thread; pure.
bool isSafeArchiveEntryName(const juce::String& name);

} // namespace vesk
