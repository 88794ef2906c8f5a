#include "core/egress/policy.h"

#include <algorithm>

#include "core/egress/url.h"

namespace ombrix {

namespace {

template <class List>
bool contains(const List& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

EgressVerdict refuse_port(std::uint16_t port, const char* category) {
    return EgressVerdict::refuse("Port " + std::to_string(port) + " is " + category);
}

}  // namespace

EgressVerdict check_url(std::string_view url, std::span<const std::uint16_t> custom_blocklist) {
    auto parsed = parse_absolute_url(url);
    if (!parsed) return EgressVerdict::refuse("Unparseable URL: " + parsed.error());
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https") {
        return EgressVerdict::refuse("Scheme '" + scheme + "' is not permitted for agent traffic");
    }
    const std::uint16_t port = parsed->port.value_or(*default_port(scheme));
    if (contains(STANDARD_BLOCKED_PORTS, port)) return refuse_port(port, "standard blocked");
    if (contains(HIGH_RISK_PORTS, port)) return refuse_port(port, "high-risk");
    if (contains(custom_blocklist, port)) return refuse_port(port, "user-blocked");
    return EgressVerdict::allow();
}

}  // namespace ombrix
