#include <gtest/gtest.h>

#include "core/vault/vault.h"

namespace ombrix {
namespace {

struct MaskCase {
    const char* key;
    const char* hint;
};

TEST(Mask, ShowsAtMostSevenCharactersOfTheKey) {
    const MaskCase cases[] = {
        {"", "••••"},
        {"abc", "••••"},
        {"12345678", "••••"},                          // exactly 8: nothing shown
        {"123456789", "123-••••6789"},                 // 9, no hyphen: hyphen written anyway
        {"sk-ant-api03-abcdefWXYZ", "sk-••••WXYZ"},    // prefix stops at the first hyphen
        {"a-bcdefghij", "a-••••ghij"},                 // one character before the hyphen
        {"ab-cdefghij", "ab-••••ghij"},                // two characters before the hyphen
        {"abcd-efghij", "abc-••••ghij"},               // longer prefix cut to three
        {"-abcdefghij", "••••ghij"},                   // leading hyphen: no prefix, no hyphen
        {"--------9", "••••---9"},
        {"xai-1234", "••••"},
        {"ключ-АБВГДЕЖЗ", "клю-••••ДЕЖЗ"},              // Cyrillic counts per character
        {"äöüßäöüß", "••••"},                          // 8 two-byte characters: still 8
        {"äöüßäöüßx", "äöü-••••öüßx"},                // 9 characters, 17 bytes
        {"🔑🔑-abcdef🎲", "🔑🔑-••••def🎲"},            // four-byte characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask(c.key), c.hint) << "key: " << c.key;
    }
}

TEST(Mask, NeverRevealsMoreThanSevenCharacters) {
    const std::string key = "sk-proj-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string hint = mask(key);
    EXPECT_EQ(hint.find("0123"), std::string::npos);
    EXPECT_EQ(hint, "sk-••••wxyz");
}

TEST(Mask, MalformedBytesCountAsOneCharacterEach) {
    // Not reachable over the bus (its JSON is UTF-8), but a key stored by other means must still mask.
    const std::string key = std::string("ab") + "\xff\xfe" + "cdefgh";
    EXPECT_EQ(mask(key), std::string("ab") + "\xff" + "-••••efgh");
}

}  // namespace
}  // namespace ombrix
