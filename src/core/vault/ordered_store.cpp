/*
 * Each of the three operations calls the queue's wait_for_earlier and only then forwards to the
 * platform store, returning its answer unchanged.
 */
#include "core/vault/ordered_store.h"

namespace ombrix {

CredentialStatus OrderedCredentialStore::set_password(const std::string& service, const std::string& account,
                                                      const std::string& secret) {
    // The wait must come before the forward, so that a read issued after a queued write does not
    // get the state from before that write.
    queue_.wait_for_earlier();
    return platform_->set_password(service, account, secret);
}

CredentialResult<std::string> OrderedCredentialStore::get_password(const std::string& service,
                                                                   const std::string& account) {
    queue_.wait_for_earlier();
    return platform_->get_password(service, account);
}

CredentialStatus OrderedCredentialStore::delete_password(const std::string& service, const std::string& account) {
    queue_.wait_for_earlier();
    return platform_->delete_password(service, account);
}

}  // namespace ombrix
