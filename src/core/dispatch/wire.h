#pragma once
// The wire forms of the model APIs the core speaks: the token rule, the request bodies and the
// reading of answers. Bodies write their members in ascending order of name.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace ombrix {

inline constexpr std::uint32_t DEFAULT_MAX_TOKENS = 200;
inline constexpr std::uint32_t MAX_TOKENS_CAP = 500;

// DEFAULT_MAX_TOKENS when the caller named no number, otherwise the caller's number capped at
// MAX_TOKENS_CAP.
std::uint32_t max_tokens_for(std::optional<std::uint64_t> requested);

// Messages and chat-completions (hosted and OpenAI-compatible local): {max_tokens, messages, model}.
std::string chat_body(std::uint32_t max_tokens, const std::string& prompt, const std::string& model);
// Ollama's chat: {messages, model, options: {num_predict}, stream: false}.
std::string ollama_chat_body(std::uint32_t num_predict, const std::string& prompt, const std::string& model);
// The same bodies asking for the answer as a stream. Chat-completions also asks for a last chunk with
// the usage: {max_tokens, messages, model, stream: true[, stream_options: {include_usage: true}]}.
std::string chat_stream_body(std::uint32_t max_tokens, const std::string& prompt, const std::string& model,
                             bool include_usage);
// {messages, model, options: {num_predict}, stream: true}.
std::string ollama_chat_stream_body(std::uint32_t num_predict, const std::string& prompt, const std::string& model);
// Ollama's generate with keep_alive 0, which drops the model from memory: {keep_alive: 0, model}.
std::string ollama_unload_body(const std::string& model);

// The JSON body of an answer, or the reader's description of why it is not JSON.
Result<Json> parse_answer(const std::string& body);

// Token counts and text read from an answer; whatever is missing or malformed reads as 0 or "".
struct AnswerParts {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::string text;

    std::uint64_t total_tokens() const;  // the sum, held at the largest count rather than wrapping
};

// The member at `path`, following objects only; null when any step is missing.
const Json* find_path(const Json& root, std::initializer_list<const char*> path);
// Only a non-negative JSON integer counts; fractions, negatives, strings and absence give 0.
std::uint64_t token_count(const Json* value);
// The string at the value, or "" for anything else.
std::string string_or_empty(const Json* value);

AnswerParts read_messages_answer(const Json& answer);
AnswerParts read_chat_completions_answer(const Json& answer);
AnswerParts read_ollama_answer(const Json& answer);

}  // namespace ombrix
