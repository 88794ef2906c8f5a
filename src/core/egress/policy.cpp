/*
 * Judges a URL for agent traffic in a fixed order: it must parse as absolute and use http or
 * https, and its port, given or the scheme's default, must be in none of the standard blocked
 * list, the high-risk list or the caller's list. The first check that fails sets the refusal's
 * kind, port and message, and EgressVerdict holds that refusal or none to allow. The prefix
 * helpers put the fixed texts for a blocked request or a blocked redirect before a refusal
 * message.
 */
#include "core/egress/policy.h"

#include <algorithm>

#include "core/url/url.h"

namespace ombrix {

namespace {

template <class List>
bool contains(const List& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

const char* port_category(EgressRefusalKind kind) {
    switch (kind) {
        case EgressRefusalKind::StandardBlocked: return "standard blocked";
        case EgressRefusalKind::HighRisk: return "high-risk";
        // Every kind other than these two, including the ones without a port, reads
        // "user-blocked".
        default: return "user-blocked";
    }
}

}  // namespace

std::string blocked_by_port_director(std::string_view refusal) {
    return std::string(BLOCKED_BY_PORT_DIRECTOR) + std::string(refusal);
}

std::string blocked_on_redirect(std::string_view refusal) {
    return std::string(BLOCKED_ON_REDIRECT) + std::string(refusal);
}

std::string EgressVerdict::blocked_text() const { return blocked_by_port_director(message()); }

EgressVerdict EgressVerdict::unparseable(const std::string& error) {
    return EgressVerdict(Refusal{EgressRefusalKind::Unparseable, std::nullopt, "Unparseable URL: " + error});
}

EgressVerdict EgressVerdict::bad_scheme(const std::string& scheme) {
    return EgressVerdict(
        Refusal{EgressRefusalKind::Scheme, std::nullopt, "Scheme '" + scheme + "' is not permitted for agent traffic"});
}

EgressVerdict EgressVerdict::blocked_port(EgressRefusalKind kind, std::uint16_t port) {
    return EgressVerdict(Refusal{kind, port, "Port " + std::to_string(port) + " is " + port_category(kind)});
}

const std::string& EgressVerdict::message() const {
    // The static empty string lets an allowing verdict return a reference that outlives the call.
    static const std::string none;
    return refusal_ ? refusal_->message : none;
}

EgressVerdict check_url(std::string_view url, std::span<const std::uint16_t> custom_blocklist) {
    auto parsed = parse_absolute_url(url);
    if (!parsed) return EgressVerdict::unparseable(parsed.error());
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https") {
        return EgressVerdict::bad_scheme(scheme);
    }
    const std::uint16_t port = parsed->port.value_or(*default_port(scheme));
    using enum EgressRefusalKind;
    // The order decides the reported kind when a port is on more than one list.
    if (contains(STANDARD_BLOCKED_PORTS, port)) return EgressVerdict::blocked_port(StandardBlocked, port);
    if (contains(HIGH_RISK_PORTS, port)) return EgressVerdict::blocked_port(HighRisk, port);
    if (contains(custom_blocklist, port)) return EgressVerdict::blocked_port(UserBlocked, port);
    return EgressVerdict::allow();
}

}  // namespace ombrix
