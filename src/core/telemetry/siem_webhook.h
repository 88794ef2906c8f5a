#pragma once
// post_siem_event: one telemetry event forwarded as one JSON POST to the user's SIEM receiver.
#include <chrono>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "core/telemetry/event.h"
#include "core/vault/credential_store.h"

namespace ombrix {

inline constexpr std::chrono::seconds kSiemRequestTimeout{10};
inline constexpr const char* kSiemKeyProvider = "siem_webhook";

// {"event": the event with its keys in byte order, "source": "ombrix"}.
Json siem_body(const TelemetryEvent& event);

// Only the first address is judged by the egress policy; the receiver's "Authorization" value, when
// the vault holds a non-blank one, is sent exactly as stored.
Status post_siem_event(CredentialStore& store, const std::string& url, const TelemetryEvent& event);

}  // namespace ombrix
