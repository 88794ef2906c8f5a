#pragma once
// The composition root: builds what the commands need and the one command table from every module.
#include <memory>

#include "core/bus/command_table.h"
#include "core/bus/task_pool.h"
#include "core/paths.h"
#include "core/service_urls.h"
#include "core/vault/credential_store.h"

namespace ombrix {

struct Services {
    AppPaths paths;
    ServiceUrls urls;
    // Declared before the workers so that it outlives every task that may still read a key.
    std::unique_ptr<CredentialStore> credentials;
    TaskPool workers;  // task commands
};

// Call after the Qt application object exists: the platform adapters need it.
std::unique_ptr<Services> make_services();
ServiceUrls build_service_urls();
CommandTable build_command_table(Services& services);

}  // namespace ombrix
