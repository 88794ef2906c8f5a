#include "core/vault/vault.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrix {

namespace {

// One Unicode scalar value of a UTF-8 text: where its bytes lie and its code point. A byte that does
// not start a well-formed sequence counts as one character of its own, so malformed text still masks.
struct Character {
    std::size_t offset;
    std::size_t length;
    char32_t code_point;
};

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

Character decode_at(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    const std::size_t length = sequence_length(lead);
    const Character malformed{offset, 1, 0xFFFD};
    if (length == 0 || offset + length > text.size()) return malformed;
    if (length == 1) return {offset, 1, lead};
    char32_t code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[offset + i]);
        if ((next & 0xC0) != 0x80) return malformed;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) return malformed;
    return {offset, length, code_point};
}

std::vector<Character> characters(std::string_view text) {
    std::vector<Character> result;
    for (std::size_t offset = 0; offset < text.size();) {
        result.push_back(decode_at(text, offset));
        offset += result.back().length;
    }
    return result;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    const auto chars = characters(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && is_white_space(chars[first].code_point)) ++first;
    while (last > first && is_white_space(chars[last - 1].code_point)) --last;
    if (first == last) return {};
    const std::size_t begin = chars[first].offset;
    const std::size_t end = chars[last - 1].offset + chars[last - 1].length;
    return std::string(text.substr(begin, end - begin));
}

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kHiddenUpTo = 8;
constexpr std::size_t kPrefixLimit = 3;
constexpr std::size_t kSuffixLength = 4;

std::string keychain_unavailable(const CredentialError& error) { return "keychain unavailable: " + error.text; }

// No handle can be opened for an empty provider name; the store is not asked.
std::optional<std::string> handle_error(const std::string& provider) {
    if (auto error = check_attributes(kVaultService, provider)) return keychain_unavailable(*error);
    return std::nullopt;
}

}  // namespace

std::string mask(const std::string& key) {
    const auto chars = characters(key);
    if (chars.size() <= kHiddenUpTo) return std::string(kBullets);
    std::size_t prefix_length = 0;
    while (prefix_length < kPrefixLimit && chars[prefix_length].code_point != U'-') ++prefix_length;
    const std::size_t suffix_start = chars[chars.size() - kSuffixLength].offset;
    const std::string suffix = key.substr(suffix_start);
    if (prefix_length == 0) return std::string(kBullets) + suffix;
    const std::string prefix = key.substr(0, chars[prefix_length].offset);
    return prefix + "-" + std::string(kBullets) + suffix;
}

Result<std::string> read_key(CredentialStore& store, const std::string& provider) {
    if (auto error = handle_error(provider)) return fail(*error);
    auto secret = store.get_password(kVaultService, provider);
    if (secret.ok()) return secret.value();
    if (secret.error().kind == CredentialErrorKind::InvalidAttribute) return fail(keychain_unavailable(secret.error()));
    // Locked, refused or missing alike: the cause stays inside the store.
    return fail("No API key stored for " + provider);
}

Status store_key(CredentialStore& store, const std::string& provider, const std::string& key) {
    const std::string trimmed = trim_white_space(key);
    if (trimmed.empty()) return fail("Key is empty");
    if (auto error = handle_error(provider)) return fail(*error);
    auto stored = store.set_password(kVaultService, provider, trimmed);
    if (stored.ok()) return done();
    if (stored.error().kind == CredentialErrorKind::InvalidAttribute) return fail(keychain_unavailable(stored.error()));
    return fail("Failed to store key: " + stored.error().text);
}

Status delete_key(CredentialStore& store, const std::string& provider) {
    if (auto error = handle_error(provider)) return fail(*error);
    auto deleted = store.delete_password(kVaultService, provider);
    if (deleted.ok() || deleted.not_found()) return done();
    if (deleted.error().kind == CredentialErrorKind::InvalidAttribute) return fail(keychain_unavailable(deleted.error()));
    return fail("Failed to delete key: " + deleted.error().text);
}

bool has_key(CredentialStore& store, const std::string& provider) { return read_key(store, provider).ok(); }

std::optional<std::string> key_hint(CredentialStore& store, const std::string& provider) {
    auto key = read_key(store, provider);
    if (!key.ok()) return std::nullopt;
    return mask(key.value());
}

void register_vault_commands(CommandTable& table, CredentialStore& store) {
    const auto provider = [] { return required("provider", ArgType::String); };
    table.add({"vault_store_key",
               {provider(), required("key", ArgType::String)},
               RunMode::Immediate,
               [&store](const Args& args, const CallContext&) -> Answer {
                   auto stored = store_key(store, args.string("provider"), args.string("key"));
                   if (!stored.ok()) return fail(stored.error());
                   return Json(nullptr);
               }});
    table.add({"vault_key_hint", {provider()}, RunMode::Immediate,
               [&store](const Args& args, const CallContext&) -> Answer {
                   auto hint = key_hint(store, args.string("provider"));
                   return hint ? Json(*hint) : Json(nullptr);
               }});
    table.add({"vault_delete_key", {provider()}, RunMode::Immediate,
               [&store](const Args& args, const CallContext&) -> Answer {
                   auto deleted = delete_key(store, args.string("provider"));
                   if (!deleted.ok()) return fail(deleted.error());
                   return Json(nullptr);
               }});
    table.add({"vault_has_key", {provider()}, RunMode::Immediate,
               [&store](const Args& args, const CallContext&) -> Answer {
                   return Json(has_key(store, args.string("provider")));
               }});
}

}  // namespace ombrix
