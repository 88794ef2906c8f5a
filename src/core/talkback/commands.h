#pragma once
#include <string>

#include "core/bus/command_table.h"
#include "core/bus/task_pool.h"
#include "core/paths.h"
#include "core/result.h"
#include "core/talkback/audio_input.h"
#include "core/talkback/recording.h"

namespace ombrix {

inline constexpr const char* kSpeechModelFile = "ggml-tiny.en.bin";

// Ends the recording, then resamples and transcribes it on `blocking`, a pool kept apart from the
// command workers so a long transcription never holds other commands back.
Result<std::string> talkback_stop(TalkbackState& state, const AppPaths& paths, TaskPool& blocking);

// talkback_start and talkback_stop; the references must outlive the table.
void register_talkback_commands(CommandTable& table, TalkbackState& state, AudioInput& audio, const AppPaths& paths,
                                TaskPool& blocking);

}  // namespace ombrix
