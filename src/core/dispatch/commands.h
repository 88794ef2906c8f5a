#pragma once
#include "core/bus/command_table.h"
#include "core/service_urls.h"
#include "core/vault/credential_store.h"

namespace ombrix {

// dispatch_agent_request and dispatch_local_request (the whole answer at once), dispatch_agent_stream
// and dispatch_local_stream (the same calls, the answer reported as events while it comes), and
// unload_local_model: all run as tasks. `store` must outlive every task; the base addresses are copied.
void register_dispatch_commands(CommandTable& table, CredentialStore& store, const ServiceUrls& urls);

}  // namespace ombrix
