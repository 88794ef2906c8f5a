/*
 * Loads a speech model after checking its structure, runs greedy English decoding over a sample
 * buffer, and joins the segments' text. The engine's log output is routed once into a per-thread
 * last-error string. Each entry point clears that string before calling the engine, and
 * engine_error reads it and clears it again, so a failure message carries the engine's own error
 * whenever one was logged. SpeechModel and EngineState own the engine's context and per-run state
 * and free them on destruction.
 */
#include "core/talkback/transcribe.h"

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/talkback/model_file.h"
#include "whisper.h"

namespace ombrix {

namespace {

// The engine reports why it failed only through its log. Keep the last error of this thread for
// our messages and write nothing: the core does not log.
thread_local std::string last_engine_error;

// Only error-level text is kept, with trailing newlines and spaces trimmed, so "failed to read\n"
// becomes "failed to read". A later error replaces an earlier one, and text that trims to nothing
// is ignored.
void keep_engine_errors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (!message.empty()) last_engine_error = std::move(message);
}

// call_once installs the hook exactly once, even when several threads load or transcribe at the
// same time.
void quiet_engine() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(keep_engine_errors, nullptr); });
}

// The string is cleared after reading, so a later failure cannot pick up this error again.
std::string engine_error(const std::string& otherwise) {
    std::string error = last_engine_error.empty() ? otherwise : last_engine_error;
    last_engine_error.clear();
    return error;
}

// Rejects bad lead bytes, truncated sequences, bad continuation bytes, overlong forms, surrogates
// and values above U+10FFFF. For example, C3 A9 decodes as (0xC3 & 0x1F) << 6 | 0x29 = 0xE9, while
// C0 80 decodes to 0 in two bytes and is rejected as overlong.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Text made only of whitespace becomes empty.
std::string trim(const std::string& text) {
    constexpr const char* kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Owns one decoding state and frees it on every return path of run_transcription. Copying is
// deleted, which also suppresses the implicit move.
class EngineState {
public:
    explicit EngineState(whisper_state* state) : state_(state) {}
    EngineState(const EngineState&) = delete;
    ~EngineState() {
        if (state_ != nullptr) whisper_free_state(state_);
    }
    whisper_state* get() const { return state_; }

private:
    whisper_state* state_;
};

}  // namespace

whisper_context_params speech_context_settings() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.dtw_token_timestamps = false;
    return params;
}

whisper_full_params speech_decoding_settings() {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.language = "en";
    params.translate = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    return params;  // threads: the engine's default, the hardware threads up to 4
}

SpeechModel::SpeechModel(whisper_context* context) : context_(context) {}
// The source is nulled, so only one object ever frees the context.
SpeechModel::SpeechModel(SpeechModel&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
SpeechModel::~SpeechModel() {
    if (context_ != nullptr) whisper_free(context_);
}

// The structure check runs before the engine sees the file, and the error string is cleared so
// that only this load's engine errors can be reported.
Result<SpeechModel> load_speech_model(const std::filesystem::path& path) {
    quiet_engine();
    if (auto valid = check_speech_model(path); !valid) return fail("Failed to load speech model: " + valid.error());
    last_engine_error.clear();
    // The context is loaded without a state; run_transcription makes a fresh state for each call.
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.string().c_str(), speech_context_settings());
    if (context == nullptr) return fail("Failed to load speech model: " + engine_error("the engine could not read " + path.string()));
    return SpeechModel(context);
}

Result<std::string> run_transcription(const SpeechModel& model, const std::vector<float>& samples) {
    quiet_engine();
    last_engine_error.clear();
    // A null state becomes a failure and is never passed on to the engine.
    EngineState state(whisper_init_state(model.context()));
    if (state.get() == nullptr) return fail("Failed to start transcription: " + engine_error("the engine could not create its state"));
    const whisper_full_params params = speech_decoding_settings();
    int status = 0;
    // A std::exception thrown from inside the engine becomes a failure instead of leaving this
    // function.
    try {
        status = whisper_full_with_state(model.context(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
    } catch (const std::exception& error) {
        return fail(std::string("Transcription failed: ") + error.what());
    }
    if (status != 0) return fail("Transcription failed: " + engine_error("the engine stopped with code " + std::to_string(status)));
    std::string text;
    const int segments = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < segments; ++i) {
        const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
        // A null segment or one with invalid UTF-8 is skipped silently; the rest of the text is
        // kept.
        if (segment != nullptr && valid_utf8(segment)) text += segment;
    }
    return trim(text);
}

// The model is loaded for this call only and freed when the result is returned.
Result<std::string> transcribe(const std::filesystem::path& model_path, const std::vector<float>& samples) {
    auto model = load_speech_model(model_path);
    if (!model) return Failure{model.error()};
    return run_transcription(*model, samples);
}

}  // namespace ombrix
