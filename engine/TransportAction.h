// TransportAction: the play/record buttons of one loop, as `transport` takes
// them.
#pragma once

namespace vesk
{

/// Values of the `action` argument of `LoopEngine::transport`.
enum class TransportAction : int
{
    /// Playing and recording: stop recording only; otherwise invert playback.
    togglePlay = 0,
    /// Recording: stop it and keep playback on; otherwise playback on, record.
    toggleRecord = 1,
    play = 2,
    /// Playback off (recording untouched); the published position refreshes.
    stop = 3,
    playAndRecord = 4,
    stopRecording = 5,
};

} // namespace vesk
