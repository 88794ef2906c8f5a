/*
 * Builds the credential store's shared failure values, each a kind with a fixed lead-in, and
 * checks that service and account are non-empty before any store is asked.
 */
#include "core/vault/credential_store.h"

namespace ombrix {

CredentialError invalid_attribute(const std::string& name) {
    return {CredentialErrorKind::InvalidAttribute, "Attribute " + name + " is invalid: cannot be empty"};
}

CredentialError store_unavailable(const std::string& detail) {
    return {CredentialErrorKind::Unavailable, "Couldn't access platform secure storage: " + detail};
}

CredentialError store_failure(const std::string& detail) {
    return {CredentialErrorKind::Failure, "Platform secure storage failure: " + detail};
}

std::optional<CredentialError> check_attributes(const std::string& service, const std::string& account) {
    // Service is checked first, so when both are empty only the service is reported.
    if (service.empty()) return invalid_attribute("service");
    if (account.empty()) return invalid_attribute("user");
    return std::nullopt;
}

}  // namespace ombrix
