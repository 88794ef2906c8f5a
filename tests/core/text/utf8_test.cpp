/*
 * Checks the UTF-8 helpers: validation, lossy conversion that replaces ill-formed bytes, iteration
 * by character with offsets and lengths, and trimming of Unicode white space at both ends.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix {
namespace {

TEST(Utf8, IllFormedSequencesAreOneReplacementEachAndNeverValid) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
        std::vector<char32_t> code_points;
    };
    // r is the encoded form of the 0xFFFD code point that utf8_chars reports for the same inputs.
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", true, "", {}},
        {"caf\xC3\xA9", true, "caf\xC3\xA9", {'c', 'a', 'f', 0xE9}},
        {"\xF0\x9F\x99\x82", true, "\xF0\x9F\x99\x82", {0x1F642}},
        {"caf\xE9", false, "caf" + r, {'c', 'a', 'f', 0xFFFD}},                   // Latin-1
        {"\xE2\x82", false, r, {0xFFFD}},                                          // cut short: one replacement
        {"\xE2\x82x", false, r + "x", {0xFFFD, 'x'}},
        {"\xC0\xAF", false, r + r, {0xFFFD, 0xFFFD}},                              // overlong
        {"\xED\xA0\x80", false, r + r + r, {0xFFFD, 0xFFFD, 0xFFFD}},              // a surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
        {"\xFF\xFE", false, r + r, {0xFFFD, 0xFFFD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
        std::vector<char32_t> code_points;
        std::size_t covered = 0;
        // The characters must tile the input: each offset equals the sum of the lengths before it,
        // and the total equals the byte count, so ill-formed bytes are consumed, never skipped. A
        // cut-short sequence is one character spanning its bytes, while overlong, surrogate and
        // too-high sequences give one per byte.
        for (const auto& ch : utf8_chars(c.bytes)) {
            EXPECT_EQ(ch.offset, covered);
            covered += ch.length;
            code_points.push_back(ch.code_point);
        }
        EXPECT_EQ(covered, c.bytes.size());
        EXPECT_EQ(code_points, c.code_points);
    }
}

TEST(Utf8, TrimmingRemovesUnicodeSpaceOnlyAtTheEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const std::vector<Case> cases = {
        {"  a b \t\n", "a b"},
        {"\xC2\xA0" "a\xE2\x80\x83", "a"},                  // no-break space, em space
        {"\xE3\x80\x80" "a\xE3\x80\x80", "a"},               // ideographic space
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},            // a zero-width space has no White_Space
        {" \xFF ", "\xFF"},                                  // ill-formed bytes are kept, never trimmed
        {" \t ", ""},
    };
    // Only well-formed white space at the ends is removed. An ill-formed byte and a zero-width
    // space stay, and text that is all white space trims to empty.
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(trim_unicode_space(c.text)), c.trimmed) << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace ombrix
