#pragma once
// The egress policy ("Port Director"): may the core open a connection to this URL for an agent?
// A pure decision over the URL's scheme and effective port; hosts are not judged.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix {

inline constexpr std::array<std::uint16_t, 8> STANDARD_BLOCKED_PORTS{22, 23, 25, 465, 587, 3389, 6667, 6697};
inline constexpr std::array<std::uint16_t, 6> HIGH_RISK_PORTS{4444, 5555, 6666, 7777, 8888, 9999};

// Allowed, or refused with one human-readable message. A refusal is a value, never an exception.
class [[nodiscard]] EgressVerdict {
public:
    static EgressVerdict allow() { return EgressVerdict(true, {}); }
    static EgressVerdict refuse(std::string message) { return EgressVerdict(false, std::move(message)); }

    bool allowed() const { return allowed_; }
    explicit operator bool() const { return allowed_; }
    // The refusal message; empty when allowed.
    const std::string& message() const { return message_; }

private:
    EgressVerdict(bool allowed, std::string message) : allowed_(allowed), message_(std::move(message)) {}
    bool allowed_;
    std::string message_;
};

// Refusals: "Unparseable URL: {error}", "Scheme '{scheme}' is not permitted for agent traffic",
// "Port {port} is standard blocked", "Port {port} is high-risk", "Port {port} is user-blocked".
// Pure and thread-safe. Callers without a user list pass an empty one.
EgressVerdict check_url(std::string_view url, std::span<const std::uint16_t> custom_blocklist);

}  // namespace ombrix
