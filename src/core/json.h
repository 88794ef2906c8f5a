#pragma once
// Answers keep the member order their records declare, so the core writes ordered JSON.
//
// Every JSON text from outside (request lines, the page's arguments, service bodies) is read through
// read_json, and every answer is written through to_json_text: the first never quotes the input it
// refuses and never recurses without bound, the second never throws.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ombrix {
using Json = nlohmann::ordered_json;

// Deeper than this is refused before it is built: every reader, writer and copy of a value walks it
// recursively, and no record of ours nests more than a handful of levels.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The value, or the reader's description of the fault with its position. The description never
// carries bytes of the text: a body may hold a key, and bytes that are not UTF-8 would make the
// error itself unwritable.
Result<Json> read_json(std::string_view text);

// Compact JSON text. Bytes that are not UTF-8 in strings are replaced by U+FFFD, so this cannot fail.
std::string to_json_text(const Json& value);

// How deep the arrays and objects of `text` nest, read without building anything; strings skipped.
std::size_t json_nesting_depth(std::string_view text);

}  // namespace ombrix
