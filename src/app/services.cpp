/*
 * Wires every module's commands into one table over a Services object, and provides a describing
 * Services whose adapters refuse any system call. The same build_command_table serves the real
 * program and the table's description, so both list the same commands.
 */
#include "app/services.h"

#include "app/build_settings.h"
#include "core/bus/call_registry.h"
#include "core/discovery/commands.h"
#include "core/dispatch/commands.h"
#include "core/egress/commands.h"
#include "core/history/commands.h"
#include "core/talkback/commands.h"
#include "core/settings/commands.h"
#include "core/telemetry/commands.h"
#include "core/toolbar/commands.h"
#include "core/vault/vault.h"

namespace ombrix {

namespace {

// The reason carried by every refusal of the describing store.
constexpr const char* kOnlyDescribes = "this program only describes the commands";

// Stand-ins for the platform's adapters where the table is only described: they are handed to the
// modules as the real ones are, and refuse whatever would reach the system.
class DescribingCredentialStore final : public CredentialStore {
public:
    // Fails through store_unavailable without reaching any keychain; the other two methods do the
    // same.
    CredentialStatus set_password(const std::string&, const std::string&, const std::string&) override {
        return store_unavailable(kOnlyDescribes);
    }
    CredentialResult<std::string> get_password(const std::string&, const std::string&) override {
        return store_unavailable(kOnlyDescribes);
    }
    CredentialStatus delete_password(const std::string&, const std::string&) override {
        return store_unavailable(kOnlyDescribes);
    }
};

class DescribingAudioInput final : public AudioInput {
public:
    // Reports no device at all, so nothing can be recorded.
    std::unique_ptr<InputDevice> default_input_device() override { return nullptr; }
};

}  // namespace

// Brace initialisation is positional, so this order has to match the members of ServiceUrls.
ServiceUrls build_service_urls() {
    return {build_settings::kXaiBase, build_settings::kAnthropicBase, build_settings::kOpenAiBase,
            build_settings::kWandbRestBase, build_settings::kWandbTraceBase};
}

// paths stays default-built, so no data folder is resolved; blocking, talkback and workers are
// built as usual.
std::unique_ptr<Services> make_describing_services() {
    auto services = std::make_unique<Services>();
    services->urls = build_service_urls();
    services->credentials = std::make_unique<OrderedCredentialStore>(std::make_unique<DescribingCredentialStore>());
    services->audio_input = std::make_unique<DescribingAudioInput>();
    return services;
}

// credentials and audio_input are dereferenced, so both must be set. The commands hold references
// into services (the one store shared by the vault, dispatch and telemetry, the talkback state,
// the blocking pool), so services must outlive the table.
CommandTable build_command_table(Services& services) {
    CommandTable table;
    register_toolbar_commands(table);
    register_egress_commands(table);
    register_vault_commands(table, *services.credentials);
    register_discovery_commands(table);
    register_dispatch_commands(table, *services.credentials, services.urls);
    register_talkback_commands(table, services.talkback, *services.audio_input, services.paths, services.blocking);
    register_telemetry_commands(table, services.paths, services.urls, *services.credentials);
    register_settings_commands(table, services.paths);
    register_history_commands(table, services.paths);
    register_call_commands(table);
    return table;
}

}  // namespace ombrix
