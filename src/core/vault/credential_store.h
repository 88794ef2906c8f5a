#pragma once
// The platform's store of generic-password items, one per (service, account). The vault reaches the
// operating system's keychain only through this interface, so the core stays free of Qt and tests can
// run it against the real store of the machine.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/result.h"

namespace ombrix {

enum class CredentialErrorKind {
    // Service or account is empty: no handle can be opened for them.
    InvalidAttribute,
    // The store answered that it holds no item for (service, account).
    NotFound,
    // The store cannot be reached at all (no backend, access refused, locked or read-only store).
    Unavailable,
    // Any other failure of the store.
    Failure,
};

struct CredentialError {
    CredentialErrorKind kind;
    // The store's own description, ready to follow a lead-in: "Attribute user is invalid: cannot be
    // empty", "Platform secure storage failure: {detail}", "Couldn't access platform secure storage: {detail}".
    std::string message;
};

template <class T>
using CredentialResult = Result<T, CredentialError>;
using CredentialStatus = CredentialResult<Done>;

// The store answered that it holds no such item.
template <class T>
bool is_not_found(const CredentialResult<T>& result) {
    return !result.ok() && result.failure().kind == CredentialErrorKind::NotFound;
}

// Texts of the store's failures, shared by every implementation so they read the same everywhere.
CredentialError invalid_attribute(const std::string& name);  // "Attribute {name} is invalid: cannot be empty"
CredentialError store_unavailable(const std::string& detail);  // "Couldn't access platform secure storage: {detail}"
CredentialError store_failure(const std::string& detail);      // "Platform secure storage failure: {detail}"

// Why no handle can be opened for (service, account): an empty service or account. Nothing when both
// are present. Checked before the store is touched.
std::optional<CredentialError> check_attributes(const std::string& service, const std::string& account);

// Safe to call from any thread; each call stands alone (no handle outlives it).
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Creates the item or replaces its secret. The secret is UTF-8 text.
    virtual CredentialStatus set_password(const std::string& service, const std::string& account,
                                          const std::string& secret) = 0;
    // NotFound when there is no item.
    virtual CredentialResult<std::string> get_password(const std::string& service, const std::string& account) = 0;
    // NotFound when there was no item; callers that only want it gone treat that as success.
    virtual CredentialStatus delete_password(const std::string& service, const std::string& account) = 0;
};

}  // namespace ombrix
