#pragma once
// What the dispatch tests share: the real credential store wrapped to see which keys were read, and a
// client factory like the commands' own but with a time-out a test can wait for.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/vault/credential_store.h"

namespace ombrix::testing {

// Passes every call to the real store and notes the accounts whose secrets were asked for.
class ReadRecordingStore : public CredentialStore {
public:
    explicit ReadRecordingStore(CredentialStore& inner) : inner_(inner) {}
    CredentialStatus set_password(const std::string& s, const std::string& a, const std::string& secret) override {
        return inner_.set_password(s, a, secret);
    }
    CredentialResult<std::string> get_password(const std::string& s, const std::string& a) override {
        {
            std::lock_guard lock(mutex_);
            reads_.push_back(a);
        }
        return inner_.get_password(s, a);
    }
    CredentialStatus delete_password(const std::string& s, const std::string& a) override {
        return inner_.delete_password(s, a);
    }
    std::vector<std::string> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    CredentialStore& inner_;
    mutable std::mutex mutex_;
    std::vector<std::string> reads_;
};

// client_with_egress_policy's own client (same redirect policy and limit), but with `timeout`.
inline ClientFactory egress_client_with_timeout(std::chrono::milliseconds timeout) {
    return [timeout](std::vector<std::uint16_t> blocklist) -> Result<HttpClient> {
        auto policy_client = client_with_egress_policy(std::move(blocklist));
        if (!policy_client) return policy_client;
        HttpClientOptions options = policy_client->options();
        options.total_timeout = timeout;
        return make_http_client(std::move(options));
    };
}

}  // namespace ombrix::testing
