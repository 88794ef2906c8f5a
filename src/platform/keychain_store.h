#pragma once
// The credential store of the operating system through QtKeychain: the Keychain on macOS, the Secret
// Service (e.g. gnome-keyring) on Linux.
#include <chrono>
#include <functional>

#include "core/vault/credential_store.h"

namespace QKeychain {
class Job;
}

namespace ombrix {

class KeychainCredentialStore final : public CredentialStore {
public:
    // A store that does not answer within `timeout` counts as failed, so a hung service cannot freeze
    // the caller. Create after the Qt application object exists.
    explicit KeychainCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    CredentialStatus set_password(const std::string& service, const std::string& account,
                                  const std::string& secret) override;
    CredentialResult<std::string> get_password(const std::string& service, const std::string& account) override;
    CredentialStatus delete_password(const std::string& service, const std::string& account) override;

private:
    // What a finished job reported; `secret` only for reads.
    struct JobOutcome {
        int error = 0;
        std::string error_string;
        std::string secret;
        bool secret_is_text = true;
    };
    using JobFactory = std::function<QKeychain::Job*()>;

    CredentialResult<JobOutcome> run(JobFactory make_job);

    std::chrono::milliseconds timeout_;
};

}  // namespace ombrix
