/*
 * Decodes UTF-8 with one validator, sequence_length, which gives each sequence's length or reports
 * it ill-formed; decode then assembles the code point. utf8_char_at, utf8_chars, is_valid_utf8,
 * utf8_lossy and trim_unicode_space all step through text with it, so they agree on where
 * characters start and how far an ill-formed run reaches. The lossy and per-character walks
 * consume an ill-formed run as `maximal` bytes, at least one, so they always move forward.
 */
#include "core/text/utf8.h"

#include <cstdint>

namespace ombrix {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed. `maximal` receives how many
// bytes form the longest well-formed-looking prefix, so that one replacement covers it.
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& maximal) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(at);
    maximal = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are refused as leads because any two-byte form they start would be overlong.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Each continuation byte that fits extends `maximal`. For example, E2 82 41 passes 82 (maximal
    // 2) and then fails on 41, so one replacement covers E2 82 and the walk resumes at 41.
    for (std::size_t i = 1; i < need; ++i) {
        // A sequence cut off by the end of the text is ill-formed, and `maximal` covers the bytes
        // that are present.
        if (at + i >= s.size()) return 0;
        const std::uint8_t b = byte(at + i);
        const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return 0;
        maximal = i + 1;
    }
    return need;
}

// The code point of the well-formed sequence at `at` of `length` bytes.
char32_t decode(std::string_view s, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[at + i]); };
    if (length == 1) return byte(0);
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9: (0xC3 & 0x1F) = 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    return cp;
}

// Start of the character that ends just before `end` (at most four bytes back).
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes and never below 0, so the result may not
    // start a well-formed character; callers check that.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    return start;
}
}  // namespace

Utf8Char utf8_char_at(std::string_view text, std::size_t offset) {
    std::size_t maximal = 0;
    const std::size_t length = sequence_length(text, offset, maximal);
    // `maximal` is at least 1, so an ill-formed character always has a nonzero length.
    if (length == 0) return {offset, maximal, kReplacementCharacter};
    return {offset, length, decode(text, offset, length)};
}

std::vector<Utf8Char> utf8_chars(std::string_view text) {
    std::vector<Utf8Char> chars;
    for (std::size_t offset = 0; offset < text.size();) {
        chars.push_back(utf8_char_at(text, offset));
        offset += chars.back().length;
    }
    return chars;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t maximal = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequence_length(bytes, at, maximal);
        // An empty text has no sequences and counts as valid.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t maximal = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequence_length(bytes, at, maximal);
        if (length == 0) {
            text += kReplacement;
            at += maximal;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t maximal = 0;
    while (begin < text.size()) {
        const std::size_t length = sequence_length(text, begin, maximal);
        // An ill-formed sequence stops the trim, so it stays in the result.
        if (length == 0 || !is_unicode_space(decode(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        if (start < begin) break;
        const std::size_t length = sequence_length(text, start, maximal);
        // The sequence found must end exactly at `end`. A stray continuation byte at the end makes
        // the lengths differ, and trimming stops there.
        if (length != end - start || !is_unicode_space(decode(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace ombrix
