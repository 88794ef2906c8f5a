#pragma once
// How a model call's failure reads, and which kind of failure each reading is. The message on the
// wire stays one sentence; a caller that needs to tell failures apart (the page, the history's older
// rows) reads its kind from the sentence's lead-in through this one table.
#include <array>
#include <optional>
#include <string_view>

#include "core/dispatch/call.h"
#include "core/dispatch/stream_reader.h"
#include "core/egress/policy.h"
#include "core/vault/vault.h"

namespace ombrix {

// The lead-ins of a hosted call's failures, each followed by the lower layer's words or the status.
inline constexpr std::string_view REQUEST_FAILED = "Request failed: ";
inline constexpr std::string_view PROVIDER_ERROR = "Provider error: ";
inline constexpr std::string_view BAD_PROVIDER_RESPONSE = "Bad provider response: ";
// The same for a local runtime; the first is followed by the port, then ": " and the words.
inline constexpr std::string_view LOCAL_UNREACHABLE = "Local model unreachable on port ";
inline constexpr std::string_view LOCAL_MODEL_ERROR = "Local model error: ";
inline constexpr std::string_view BAD_LOCAL_RESPONSE = "Bad response from local model: ";

struct FailureLeadIn {
    std::string_view kind;     // a closed name: "blocked", "noKey", "unreachable", …
    std::string_view lead_in;  // how the sentence begins
    bool whole = false;        // the sentence is exactly `lead_in`
};

inline constexpr std::array<FailureLeadIn, 11> FAILURE_LEAD_INS{{
    {"blocked", BLOCKED_BY_PORT_DIRECTOR},
    {"blocked", BLOCKED_ON_REDIRECT},
    {"noKey", NO_KEY_STORED},
    {"unreachable", REQUEST_FAILED},
    {"unreachable", LOCAL_UNREACHABLE},
    {"providerError", PROVIDER_ERROR},
    {"providerError", LOCAL_MODEL_ERROR},
    {"badResponse", BAD_PROVIDER_RESPONSE},
    {"badResponse", BAD_LOCAL_RESPONSE},
    {"cancelled", kCancelledText, true},
    {"incomplete", kStreamIncomplete, true},
}};

// The kind of a model call's failure message; none for a sentence the table does not know.
constexpr std::optional<std::string_view> failure_kind(std::string_view message) {
    for (const auto& entry : FAILURE_LEAD_INS) {
        if (entry.whole ? message == entry.lead_in : message.starts_with(entry.lead_in)) return entry.kind;
    }
    return std::nullopt;
}

}  // namespace ombrix
