/*
 * Holds the per-format key names of every loop and global field, plus the lookups into them.
 * Lookup is purely positional: keysOf casts the enum to an index, so each row must sit at the
 * position of its field, and the field member of the row is not consulted. A nullptr column means
 * that format has no key for the field, so readers and writers must check for it before using the
 * string. Input-slot host parameter IDs are not stored in the rows; hostInputSlotParamId supplies
 * them.
 */
#include "SettingsKeys.h"

namespace vesk
{

// The columns are state, preset, archive, host parameter and runtime. The names for one field can
// differ between formats: for example, the bass frequency is "tapeBassFrequency" in the state
// chunk but "tapeBassFrequencyHz" in the archive. Loop start, rate and the filter and note fields
// have no runtime name. loopInputPercentByLoopNumber has no host parameter here because its
// per-slot IDs come from hostInputSlotParamId. lfos is carried only by the state chunk. Adding a
// LoopField means adding a row at the same position and raising loopFieldCount.
const std::array<LoopFieldKeys, loopFieldCount> loopFieldKeys{{
    {LoopField::pan, "pan", "pan", "pan", "loop_pan", "pan"},
    {LoopField::volumeDb, "volumeDb", "volume_db", "volumeDb", "loop_volume_db", "db"},
    {LoopField::inputWriteGain, "inputWriteGain", "input_write_gain", "inputWriteGain", "loop_record_new", "rec"},
    {LoopField::bufferKeepGain, "bufferKeepGain", "buffer_keep_gain", "bufferKeepGain", "loop_record_keep", "pre"},
    {LoopField::loopStartSeconds, "loopStartSeconds", "loop_start_seconds", "loopStartSeconds",
     "loop_start_seconds", nullptr},
    {LoopField::loopLengthSeconds, "loopLengthSeconds", "loop_length_seconds", "loopLengthSeconds",
     "loop_length_seconds", "seconds"},
    {LoopField::playbackRate, "playbackRate", "playback_rate", "playbackRate", "loop_rate", nullptr},
    {LoopField::fadeTimeSeconds, "fadeTimeSeconds", "fade_time_seconds", "fadeTimeSeconds",
     "loop_fade_time_seconds", "fade"},
    {LoopField::sendBus1, "sendBus1", "send_bus1", "sendBus1", "loop_reverb_send", nullptr},
    {LoopField::tapeBias, "tapeBias", "tape_bias", "tapeBias", "loop_tape_bias", nullptr},
    {LoopField::tapePregain, "tapePregain", "tape_pregain", "tapePregain", "loop_tape_gain", nullptr},
    {LoopField::tapeBassFrequency, "tapeBassFrequency", "tape_bass_frequency_hz", "tapeBassFrequencyHz",
     "loop_bass_freq", nullptr},
    {LoopField::tapeBassBoost, "tapeBassBoost", "tape_bass_boost_db", "tapeBassBoostDb", "loop_bass_boost",
     nullptr},
    {LoopField::tapeBassQ, "tapeBassQ", "tape_bass_q", "tapeBassQ", "loop_bass_q", nullptr},
    {LoopField::tapeStopMode, "tapeStopMode", "tape_stop_mode", "tapeStopMode", "loop_tape_stop_mode", nullptr},
    {LoopField::postLowpassFrequencyHz, "postLowpassFrequencyHz", "post_lowpass_hz", "postLowpassHz",
     "loop_post_lpf_hz", nullptr},
    {LoopField::postLowpassQ, "postLowpassQ", "post_lowpass_q", "postLowpassQ", "loop_post_lpf_q", nullptr},
    {LoopField::postHighpassFrequencyHz, "postHighpassFrequencyHz", "post_highpass_hz", "postHighpassHz",
     "loop_post_hpf_hz", nullptr},
    {LoopField::postHighpassQ, "postHighpassQ", "post_highpass_q", "postHighpassQ", "loop_post_hpf_q", nullptr},
    {LoopField::noteAttackSeconds, "noteAttackSeconds", "note_attack_seconds", "noteAttackSeconds",
     "loop_note_attack", nullptr},
    {LoopField::noteDecaySeconds, "noteDecaySeconds", "note_decay_seconds", "noteDecaySeconds", "loop_note_decay",
     nullptr},
    {LoopField::noteSustainLevel, "noteSustainLevel", "note_sustain_level", "noteSustainLevel",
     "loop_note_sustain", nullptr},
    {LoopField::noteReleaseSeconds, "noteReleaseSeconds", "note_release_seconds", "noteReleaseSeconds",
     "loop_note_release", nullptr},
    {LoopField::noteStartPercent, "noteStartPercent", "note_start_percent", "noteStartPercent",
     "loop_note_start_percent", nullptr},
    {LoopField::midiChannelMode, "midiChannelMode", "midi_channel_mode", "midiChannelMode",
     "loop_midi_channel_mode", nullptr},
    {LoopField::noteMode, "noteMode", "note_mode", "noteMode", "loop_note_mode", nullptr},
    {LoopField::recordMode, "recordMode", "record_mode", "recordMode", "loop_record_mode", nullptr},
    {LoopField::dawSyncEnabled, "dawSyncEnabled", "daw_sync_enabled", "dawSyncEnabled", "loop_daw_sync_enabled",
     nullptr},
    {LoopField::loopInputPercentByLoopNumber, "loopInputPercentByLoopNumber", "loop_input_percent_by_loop_number",
     "loopInputPercentByLoopNumber", nullptr, nullptr},
    {LoopField::lfos, "lfos", nullptr, nullptr, nullptr, nullptr},
}};

// The columns are state, preset, archive and runtime; there is no host parameter column. The
// quantisation, record-chain, threshold and lfos fields have no runtime name. The quantisation
// tempo uses the shorter "quantize_bpm" and "quantizeBpm" names outside the state chunk.
const std::array<GlobalFieldKeys, globalFieldCount> globalFieldKeys{{
    {GlobalField::inputDb, "inputDb", "input_db", "inputDb", "in_db"},
    {GlobalField::dryDb, "dryDb", "dry_db", "dryDb", "dry_db"},
    {GlobalField::wetDb, "wetDb", "wet_db", "wetDb", "wet_db"},
    {GlobalField::lengthQuantizeMode, "lengthQuantizeMode", "length_quantize_mode", "lengthQuantizeMode", nullptr},
    {GlobalField::lengthQuantizeBpm, "lengthQuantizeBpm", "quantize_bpm", "quantizeBpm", nullptr},
    {GlobalField::reverbPredelayMs, "reverbPredelayMs", "reverb_predelay_ms", "reverbPredelayMs", "rv_predelay"},
    {GlobalField::reverbInputAmountPercent, "reverbInputAmountPercent", "reverb_input_amount_percent",
     "reverbInputAmountPercent", "rv_in"},
    {GlobalField::reverbInputLowpassHz, "reverbInputLowpassHz", "reverb_input_lowpass_hz", "reverbInputLowpassHz",
     "rv_lpf"},
    {GlobalField::reverbInputHighpassHz, "reverbInputHighpassHz", "reverb_input_highpass_hz",
     "reverbInputHighpassHz", "rv_hpf"},
    {GlobalField::reverbDampingHz, "reverbDampingHz", "reverb_damping_hz", "reverbDampingHz", "rv_damp"},
    {GlobalField::reverbModFrequencyHz, "reverbModFrequencyHz", "reverb_mod_frequency_hz", "reverbModFrequencyHz",
     "rv_mod_freq"},
    {GlobalField::reverbModDepthMs, "reverbModDepthMs", "reverb_mod_depth_ms", "reverbModDepthMs", "rv_mod_depth"},
    {GlobalField::recordChainEnabled, "recordChainEnabled", "record_chain_enabled", "recordChainEnabled", nullptr},
    {GlobalField::recordThresholdDb, "recordThresholdDb", "record_threshold_db", "recordThresholdDb", nullptr},
    {GlobalField::lfos, "lfos", nullptr, nullptr, nullptr},
}};

// The field must be a declared enumerator, because the index is not bounds-checked.
const LoopFieldKeys& keysOf(LoopField field) noexcept
{
    return loopFieldKeys[static_cast<std::size_t>(field)];
}

const GlobalFieldKeys& keysOf(GlobalField field) noexcept
{
    return globalFieldKeys[static_cast<std::size_t>(field)];
}

std::string_view hostInputSlotParamId(int slot) noexcept
{
    // The IDs are string literals in static storage, so the returned view stays valid for the
    // whole program run and nothing is allocated.
    static constexpr std::array<const char*, 15> ids{
        "loop_input_slot_1",  "loop_input_slot_2",  "loop_input_slot_3",  "loop_input_slot_4",
        "loop_input_slot_5",  "loop_input_slot_6",  "loop_input_slot_7",  "loop_input_slot_8",
        "loop_input_slot_9",  "loop_input_slot_10", "loop_input_slot_11", "loop_input_slot_12",
        "loop_input_slot_13", "loop_input_slot_14", "loop_input_slot_15"};
    // The slot is zero-based: slot 0 maps to "loop_input_slot_1" and slot 14 to
    // "loop_input_slot_15". Any other slot yields a default, empty string_view.
    if (slot < 0 || slot >= static_cast<int>(ids.size()))
        return {};
    return ids[static_cast<std::size_t>(slot)];
}

} // namespace vesk
