// Every command of the core's bus. The core's own table is checked against this list by a test, so a
// name the core does not know cannot be called from the page.
export const COMMAND_NAMES = [
  "set_toolbar_expanded",
  "start_resize",
  "check_egress",
  "default_blocked_ports",
  "dispatch_agent_request",
  "dispatch_local_request",
  "unload_local_model",
  "vault_store_key",
  "vault_key_hint",
  "vault_delete_key",
  "vault_has_key",
  "append_telemetry",
  "read_telemetry",
  "delete_telemetry_event",
  "clear_telemetry",
  "telemetry_file_path",
  "stream_to_wandb",
  "post_siem_event",
  "scan_local_ports",
  "probe_local_port",
  "find_env_files",
  "read_env_file",
  "talkback_start",
  "talkback_stop",
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
