/*
 * Writes JSON strings and finite doubles as text straight into a caller's buffer. Strings are
 * copied in runs of bytes that need no escape, each run flushed just before an escape is written;
 * doubles go through nlohmann's own number formatter.
 */
#include "core/telemetry/json_text.h"

#include <array>
#include <cmath>

#include "core/json.h"

namespace ombrix::telemetry_detail {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and up count as plain because `c` is unsigned, so UTF-8 sequences pass
        // through unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain run that ends just before this byte.
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    // Copies the run after the last escape, or the whole text when nothing needed escaping.
    out.append(text.substr(plain_from));
    out += '"';
}

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // as the JSON writer does; JSON input cannot carry these
        return;
    }
    std::array<char, 64> buffer{};
    // Nothing is appended from the buffer except the characters up to the returned `end`.
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace ombrix::telemetry_detail
