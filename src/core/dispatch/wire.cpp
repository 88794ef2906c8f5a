/*
 * Builds the request bodies for the chat-completions, messages and Ollama APIs as compact JSON
 * text, and reads their plain answers into AnswerParts. Reading goes through find_path,
 * token_count and string_or_empty, which turn any missing or wrongly typed member into null, 0 or
 * an empty string rather than an error; the stream dialects use the same helpers on each event.
 * max_tokens_for turns a caller's optional limit into the number the bodies carry.
 */
#include "core/dispatch/wire.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace ombrix {

namespace {

// Outgoing bodies: nlohmann's plain json keeps object members sorted by name.
using SortedJson = nlohmann::json;

SortedJson one_user_message(const std::string& prompt) {
    // The prompt is always sent as one message with the role "user"; there is no system message or
    // history.
    return SortedJson::array({SortedJson{{"content", prompt}, {"role", "user"}}});
}

// A prompt that is not valid UTF-8 (possible for direct callers; the bus rejects it) goes out with
// the bad bytes replaced rather than failing the call.
std::string to_text(const SortedJson& body) { return body.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// choices[0].message.content when `choices` is a non-empty array and the path ends in a string.
std::string first_choice_text(const Json& answer) {
    const Json* choices = find_path(answer, {"choices"});
    // Only the first choice is read; a missing, empty or non-array choices gives "".
    if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
    return string_or_empty(find_path(choices->front(), {"message", "content"}));
}

}  // namespace

// Each step follows one object key, so an array or scalar met on the way gives null and arrays
// cannot be indexed. An empty path returns &root. The result points into root and must not outlive
// it.
const Json* find_path(const Json& root, std::initializer_list<const char*> path) {
    const Json* node = &root;
    for (auto key : path) {
        if (!node->is_object()) return nullptr;
        const auto found = node->find(std::string(key));
        if (found == node->end()) return nullptr;
        node = &*found;
    }
    return node;
}

std::uint64_t token_count(const Json* value) {
    if (value == nullptr) return 0;
    // Unsigned is checked first because nlohmann's is_number_integer also holds for unsigned
    // values; -5 and 12.5 both give 0.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto signed_value = value->get<std::int64_t>();
        return signed_value >= 0 ? static_cast<std::uint64_t>(signed_value) : 0;
    }
    return 0;
}

std::string string_or_empty(const Json* value) { return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(); }

std::uint32_t max_tokens_for(std::optional<std::uint64_t> requested) {
    if (!requested) return DEFAULT_MAX_TOKENS;
    // The cap is applied in 64 bits before narrowing, so no request can wrap: nothing gives 200,
    // 120 gives 120, 10000 gives 500.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*requested, MAX_TOKENS_CAP));
}

std::string chat_body(std::uint32_t max_tokens, const std::string& prompt, const std::string& model) {
    return to_text(SortedJson{{"max_tokens", max_tokens}, {"messages", one_user_message(prompt)}, {"model", model}});
}

std::string chat_stream_body(std::uint32_t max_tokens, const std::string& prompt, const std::string& model,
                             bool include_usage) {
    SortedJson body{{"max_tokens", max_tokens}, {"messages", one_user_message(prompt)}, {"model", model}, {"stream", true}};
    // The sorted object puts stream_options after stream in the text, whatever the order of
    // insertion.
    if (include_usage) body["stream_options"] = SortedJson{{"include_usage", true}};
    return to_text(body);
}

std::string ollama_chat_stream_body(std::uint32_t num_predict, const std::string& prompt, const std::string& model) {
    return to_text(SortedJson{{"messages", one_user_message(prompt)},
                              {"model", model},
                              {"options", SortedJson{{"num_predict", num_predict}}},
                              {"stream", true}});
}

std::string ollama_chat_body(std::uint32_t num_predict, const std::string& prompt, const std::string& model) {
    return to_text(SortedJson{{"messages", one_user_message(prompt)},
                              {"model", model},
                              {"options", SortedJson{{"num_predict", num_predict}}},
                              {"stream", false}});
}

std::string ollama_unload_body(const std::string& model) {
    return to_text(SortedJson{{"keep_alive", 0}, {"model", model}});
}

// Delegates to read_json, so its error text becomes the failure.
Result<Json> parse_answer(const std::string& body) { return read_json(body); }

std::uint64_t AnswerParts::total_tokens() const {
    // room is how far prompt_tokens can still grow: with prompt at max−5 and completion 10, 10 > 5
    // gives max instead of wrapping to 4.
    const auto room = std::numeric_limits<std::uint64_t>::max() - prompt_tokens;
    return completion_tokens > room ? std::numeric_limits<std::uint64_t>::max() : prompt_tokens + completion_tokens;
}

AnswerParts read_messages_answer(const Json& answer) {
    AnswerParts parts;
    parts.prompt_tokens = token_count(find_path(answer, {"usage", "input_tokens"}));
    parts.completion_tokens = token_count(find_path(answer, {"usage", "output_tokens"}));
    const Json* content = find_path(answer, {"content"});
    if (content != nullptr && content->is_array()) {
        // The text of every content element is joined in order; an element without a string text
        // adds nothing.
        for (const auto& element : *content) parts.text += string_or_empty(find_path(element, {"text"}));
    }
    return parts;
}

AnswerParts read_chat_completions_answer(const Json& answer) {
    AnswerParts parts;
    parts.prompt_tokens = token_count(find_path(answer, {"usage", "prompt_tokens"}));
    parts.completion_tokens = token_count(find_path(answer, {"usage", "completion_tokens"}));
    parts.text = first_choice_text(answer);
    return parts;
}

AnswerParts read_ollama_answer(const Json& answer) {
    AnswerParts parts;
    // These are the same member names the last line of the Ollama stream carries.
    parts.prompt_tokens = token_count(find_path(answer, {"prompt_eval_count"}));
    parts.completion_tokens = token_count(find_path(answer, {"eval_count"}));
    parts.text = string_or_empty(find_path(answer, {"message", "content"}));
    return parts;
}

}  // namespace ombrix
