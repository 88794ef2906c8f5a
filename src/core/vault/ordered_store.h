#pragma once
// The credential store as the whole program shares it. The store may take seconds to answer (its
// time-out is 10 s), so the vault's commands run as tasks on this store's one queue, never on the
// window's thread, and still answer in the order they were called. Every other reader (dispatch,
// the exports) first waits for the commands queued before it asked: a key stored by one request is
// read by a dispatch sent after it, as if the commands had answered at once.
#include <memory>

#include "core/bus/serial_queue.h"
#include "core/vault/credential_store.h"

namespace ombrix {

class OrderedCredentialStore final : public CredentialStore {
public:
    explicit OrderedCredentialStore(std::unique_ptr<CredentialStore> platform) : platform_(std::move(platform)) {}

    // Where the vault's commands run.
    SerialQueue& queue() { return queue_; }

    CredentialStatus set_password(const std::string& service, const std::string& account,
                                  const std::string& secret) override;
    CredentialResult<std::string> get_password(const std::string& service, const std::string& account) override;
    CredentialStatus delete_password(const std::string& service, const std::string& account) override;

private:
    std::unique_ptr<CredentialStore> platform_;
    // Declared after the store it uses: it ends (running what is queued) before the store goes.
    SerialQueue queue_;
};

}  // namespace ombrix
