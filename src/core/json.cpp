/*
 * Reads and writes JSON text. read_json first scans the text with json_nesting_depth and refuses
 * anything nested deeper than kMaxJsonDepth, then parses. Parser exceptions become failures whose
 * text comes from reader_words, which strips the quoted input. to_json_text dumps compactly.
 */
#include "core/json.h"

namespace ombrix {

// Counts brackets outside strings only. A backslash skips the next character, so an escaped quote
// does not end a string. For example, {"a":[1,"]"]} gives 2.
std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                break;
            case ']':
            case '}':
                // depth is unsigned, so a stray closer at zero would wrap it to a huge value
                // without this check.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

namespace {

// The reader's words without its "[json.exception…] " tag and without the "; last read: '…'" tail,
// which quotes the input.
std::string reader_words(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    // Cutting at this tail keeps the position text that comes before it.
    if (const auto quoted = text.find("; last read:"); quoted != std::string_view::npos) text = text.substr(0, quoted);
    return std::string(text);
}

}  // namespace

Result<Json> read_json(std::string_view text) {
    if (json_nesting_depth(text) > kMaxJsonDepth) {
        return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        return fail(reader_words(error));
    } catch (const nlohmann::json::out_of_range&) {
        // The only range fault of the reader: "number overflow parsing '<the number>'".
        return fail("number out of range");
    } catch (const nlohmann::json::exception& error) {
        return fail(reader_words(error));
    }
}

std::string to_json_text(const Json& value) {
    // Indent -1 means a single line with no newlines.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ombrix
