#pragma once
#include "core/bus/command_table.h"
#include "core/paths.h"
#include "core/service_urls.h"
#include "core/vault/credential_store.h"

namespace ombrix {
// The log's five commands (append_telemetry, read_telemetry, delete_telemetry_event, clear_telemetry,
// telemetry_file_path) and the two exports (stream_to_wandb, post_siem_event).
void register_telemetry_commands(CommandTable& table, const AppPaths& paths, const ServiceUrls& urls,
                                 CredentialStore& store);
}
