#pragma once
// On-device transcription of 16 kHz mono samples with the speech engine. Each call loads the model
// anew and frees it at the end: nothing is cached between recordings.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

struct whisper_context;
struct whisper_full_params;
struct whisper_context_params;

namespace ombrix {

// A loaded model: the engine's context, computed on the CPU.
class SpeechModel {
public:
    explicit SpeechModel(whisper_context* context);
    SpeechModel(SpeechModel&&) noexcept;
    ~SpeechModel();
    whisper_context* context() const { return context_; }

private:
    whisper_context* context_;
};

// Checks the file's structure first, so a damaged model fails here instead of inside the engine.
Result<SpeechModel> load_speech_model(const std::filesystem::path& path);
// The fixed context settings: the engine's defaults on the CPU, no flash attention, no token alignment.
whisper_context_params speech_context_settings();
// The fixed decoding settings: greedy, best of 1, English, nothing printed, the engine's threads.
whisper_full_params speech_decoding_settings();
// Greedy English decoding with the fixed settings; the segments' texts joined and trimmed.
Result<std::string> run_transcription(const SpeechModel& model, const std::vector<float>& samples);
Result<std::string> transcribe(const std::filesystem::path& model_path, const std::vector<float>& samples);

}  // namespace ombrix
