/*
 * Keeps provider API keys as store items under one fixed service name, one item per provider, and
 * turns store failures into messages for the user. has_key and key_hint are built on read_key, so
 * any read failure means no key there. The four bus commands wrap store_key, key_hint, delete_key
 * and has_key and run as tasks on the ordered store's queue.
 */
#include "core/vault/vault.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/utf8.h"

namespace ombrix {

namespace {

std::string trim_white_space(std::string_view text) { return std::string(trim_unicode_space(text)); }

// Keys of at most kHiddenUpTo characters show only these four bullets, so at most three prefix and
// four suffix characters ever appear.
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kHiddenUpTo = 8;
constexpr std::size_t kPrefixLimit = 3;
constexpr std::size_t kSuffixLength = 4;

std::string keychain_unavailable(const CredentialError& error) { return "keychain unavailable: " + error.message; }

// No handle can be opened for an empty provider name; the store is not asked.
std::optional<std::string> handle_error(const std::string& provider) {
    // Only the provider can fail this check, since the service name is fixed and non-empty.
    if (auto error = check_attributes(kVaultService, provider)) return keychain_unavailable(*error);
    return std::nullopt;
}

}  // namespace

std::string mask(const std::string& key) {
    const auto chars = utf8_chars(key);
    // Past this point there are at least nine characters, so the indexes kPrefixLimit and
    // chars.size() - kSuffixLength are in range.
    if (chars.size() <= kHiddenUpTo) return std::string(kBullets);
    // The prefix is the characters before the first '-', capped at three. For "sk-abcdefghij1234"
    // it stops at 2 and gives "sk-••••1234". For "abcdefghij" it reaches 3 and still adds a '-',
    // giving "abc-••••ghij".
    std::size_t prefix_length = 0;
    while (prefix_length < kPrefixLimit && chars[prefix_length].code_point != U'-') ++prefix_length;
    const std::size_t suffix_start = chars[chars.size() - kSuffixLength].offset;
    const std::string suffix = key.substr(suffix_start);
    // A key that starts with '-' shows only the bullets and its last four characters.
    if (prefix_length == 0) return std::string(kBullets) + suffix;
    const std::string prefix = key.substr(0, chars[prefix_length].offset);
    return prefix + "-" + std::string(kBullets) + suffix;
}

Result<std::string> read_key(CredentialStore& store, const std::string& provider) {
    if (auto error = handle_error(provider)) return fail(*error);
    auto secret = store.get_password(kVaultService, provider);
    if (secret.ok()) return secret.value();
    // Only the store refusing the attributes gets its own message; NotFound, Unavailable and
    // Failure all fall through to the same no-key text.
    if (secret.failure().kind == CredentialErrorKind::InvalidAttribute) return fail(keychain_unavailable(secret.failure()));
    // Locked, refused or missing alike: the cause stays inside the store.
    return fail(std::string(NO_KEY_STORED) + provider);
}

Status store_key(CredentialStore& store, const std::string& provider, const std::string& key) {
    // Trimming comes before the empty check, so a blank key fails as empty, and the trimmed text
    // is what gets stored.
    const std::string trimmed = trim_white_space(key);
    if (trimmed.empty()) return fail("Key is empty");
    if (auto error = handle_error(provider)) return fail(*error);
    auto stored = store.set_password(kVaultService, provider, trimmed);
    if (stored.ok()) return done();
    if (stored.failure().kind == CredentialErrorKind::InvalidAttribute) return fail(keychain_unavailable(stored.failure()));
    return fail("Failed to store key: " + stored.error());
}

Status delete_key(CredentialStore& store, const std::string& provider) {
    if (auto error = handle_error(provider)) return fail(*error);
    auto deleted = store.delete_password(kVaultService, provider);
    // A missing item counts as deleted, so deleting twice succeeds.
    if (deleted.ok() || is_not_found(deleted)) return done();
    if (deleted.failure().kind == CredentialErrorKind::InvalidAttribute) return fail(keychain_unavailable(deleted.failure()));
    return fail("Failed to delete key: " + deleted.error());
}

// Any failure, including an unreachable store, reads as no key.
bool has_key(CredentialStore& store, const std::string& provider) { return read_key(store, provider).ok(); }

std::optional<std::string> key_hint(CredentialStore& store, const std::string& provider) {
    auto key = read_key(store, provider);
    if (!key.ok()) return std::nullopt;
    return mask(key.value());
}

void register_vault_commands(CommandTable& table, OrderedCredentialStore& store) {
    const auto provider = [] { return required("provider", ArgType::String); };
    // Each may wait seconds on the store: a task on the store's queue, which keeps the calls' order.
    const auto add = [&](std::string name, std::vector<ArgSpec> args, Shape result, Handler handler) {
        // The handlers capture the store by reference, so it must outlive the table's use of them.
        table.add({std::move(name), std::move(args), RunMode::Task, std::move(result), std::move(handler), std::nullopt,
                   &store.queue()});
    };
    add("vault_store_key", {provider(), required("key", ArgType::String)}, shape::null(),
        [&store](const Args& args, const CallContext&) -> Answer {
            auto stored = store_key(store, args.string("provider"), args.string("key"));
            if (!stored.ok()) return fail(stored.error());
            return Json(nullptr);
        });
    add("vault_key_hint", {provider()}, shape::nullable(shape::string()),
        [&store](const Args& args, const CallContext&) -> Answer {
            auto hint = key_hint(store, args.string("provider"));
            return hint ? Json(*hint) : Json(nullptr);
        });
    add("vault_delete_key", {provider()}, shape::null(), [&store](const Args& args, const CallContext&) -> Answer {
        auto deleted = delete_key(store, args.string("provider"));
        if (!deleted.ok()) return fail(deleted.error());
        return Json(nullptr);
    });
    add("vault_has_key", {provider()}, shape::boolean(), [&store](const Args& args, const CallContext&) -> Answer {
        return Json(has_key(store, args.string("provider")));
    });
}

}  // namespace ombrix
