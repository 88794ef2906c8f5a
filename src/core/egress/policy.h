#pragma once
// The egress policy ("Port Director"): may the core open a connection to this URL for an agent?
// A pure decision over the URL's scheme and effective port; hosts are not judged.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix {

inline constexpr std::array<std::uint16_t, 8> STANDARD_BLOCKED_PORTS{22, 23, 25, 465, 587, 3389, 6667, 6697};
inline constexpr std::array<std::uint16_t, 6> HIGH_RISK_PORTS{4444, 5555, 6666, 7777, 8888, 9999};

// "Blocked by Port Director: {refusal}" and, for a redirect's target, "Blocked by Port Director on
// redirect: {refusal}": how a refused connection reads to the caller of the command that tried it.
inline constexpr std::string_view BLOCKED_BY_PORT_DIRECTOR = "Blocked by Port Director: ";
inline constexpr std::string_view BLOCKED_ON_REDIRECT = "Blocked by Port Director on redirect: ";
std::string blocked_by_port_director(std::string_view refusal);
std::string blocked_on_redirect(std::string_view refusal);

enum class EgressRefusalKind { Unparseable, Scheme, StandardBlocked, HighRisk, UserBlocked };

// Allowed, or refused for a named reason. A refusal is a value, never an exception; its message is
// built here once, from the kind and the port (or the scheme, or the parser's error).
class [[nodiscard]] EgressVerdict {
public:
    static EgressVerdict allow() { return EgressVerdict(); }
    static EgressVerdict unparseable(const std::string& error);
    static EgressVerdict bad_scheme(const std::string& scheme);
    static EgressVerdict blocked_port(EgressRefusalKind kind, std::uint16_t port);

    bool allowed() const { return !refusal_; }
    explicit operator bool() const { return allowed(); }
    // The reason and, for the three port kinds, the port. Only for a refusal.
    EgressRefusalKind kind() const { return refusal_->kind; }
    std::optional<std::uint16_t> port() const { return refusal_ ? refusal_->port : std::nullopt; }
    // The refusal message; empty when allowed.
    const std::string& message() const;
    // How a refused connection reads to the caller of the command that tried it.
    std::string blocked_text() const;

private:
    struct Refusal {
        EgressRefusalKind kind;
        std::optional<std::uint16_t> port;
        std::string message;
    };
    EgressVerdict() = default;
    explicit EgressVerdict(Refusal refusal) : refusal_(std::move(refusal)) {}
    std::optional<Refusal> refusal_;
};

// Refusals: "Unparseable URL: {error}", "Scheme '{scheme}' is not permitted for agent traffic",
// "Port {port} is standard blocked", "Port {port} is high-risk", "Port {port} is user-blocked".
// Pure and thread-safe. Callers without a user list pass an empty one.
EgressVerdict check_url(std::string_view url, std::span<const std::uint16_t> custom_blocklist);

}  // namespace ombrix
