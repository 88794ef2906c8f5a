#pragma once
// The key vault: provider API keys kept as credential-store items (service "ombrix", account = the
// provider name exactly as given). Keys go in and only masked hints come back over the bus; read_key
// is for the core's own request code.
#include <optional>
#include <string>
#include <string_view>

#include "core/bus/command_table.h"
#include "core/result.h"
#include "core/vault/credential_store.h"
#include "core/vault/ordered_store.h"

namespace ombrix {

inline constexpr const char* kVaultService = "ombrix";
// The lead-in of a failed read, followed by the provider's name.
inline constexpr std::string_view NO_KEY_STORED = "No API key stored for ";

// The stored key, or "No API key stored for {provider}" (any read failure), or
// "keychain unavailable: {error}" when no handle can be opened (empty provider name).
Result<std::string> read_key(CredentialStore& store, const std::string& provider);

// The display form of a key: never more than seven of its characters, counted as Unicode scalar values.
std::string mask(const std::string& key);

// The operations behind the four vault commands.
Status store_key(CredentialStore& store, const std::string& provider, const std::string& key);
Status delete_key(CredentialStore& store, const std::string& provider);
bool has_key(CredentialStore& store, const std::string& provider);
std::optional<std::string> key_hint(CredentialStore& store, const std::string& provider);

// vault_store_key, vault_key_hint, vault_delete_key, vault_has_key: tasks on the store's queue, so
// they may wait on the store without holding the window and still answer in the order of the calls.
void register_vault_commands(CommandTable& table, OrderedCredentialStore& store);

}  // namespace ombrix
