#pragma once
// A credential store held in memory, for tests of code that reads keys; the real keyring is tested by
// the vault's own tests. It can also be told to fail every call, as an unreachable keyring does.
#include <map>
#include <mutex>
#include <utility>

#include "core/vault/credential_store.h"

namespace ombrix::testing {

class MemoryStore : public CredentialStore {
public:
    CredentialStatus set_password(const std::string& service, const std::string& account,
                                  const std::string& secret) override {
        std::lock_guard lock(mutex_);
        if (unavailable) return store_unavailable("no keyring here");
        items_[{service, account}] = secret;
        return Done{};
    }
    CredentialResult<std::string> get_password(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        if (unavailable) return store_unavailable("no keyring here");
        auto found = items_.find({service, account});
        if (found == items_.end()) return CredentialError{CredentialErrorKind::NotFound, "No matching entry found"};
        return found->second;
    }
    CredentialStatus delete_password(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        if (items_.erase({service, account}) == 0) return CredentialError{CredentialErrorKind::NotFound, "none"};
        return Done{};
    }

    bool unavailable = false;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace ombrix::testing
