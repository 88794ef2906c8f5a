#pragma once
// UTF-8 for text from outside: file names and .env files are bytes, keys are counted by character,
// and the bus carries text. The one decoder of the core.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// One character of a UTF-8 text: where its bytes lie and its code point. An ill-formed sequence
// (its longest well-formed-looking start, at least one byte) is one character, U+FFFD.
struct Utf8Char {
    std::size_t offset;
    std::size_t length;
    char32_t code_point;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

Utf8Char utf8_char_at(std::string_view text, std::size_t offset);
std::vector<Utf8Char> utf8_chars(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The bytes as text: each ill-formed sequence becomes one U+FFFD replacement character.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_space(char32_t code_point);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ombrix
