#pragma once
// The part of the WHATWG URL Standard the egress policy needs: an absolute URL's scheme, host and
// port, read exactly as a browser would read them, so that the port we judge is the port a
// standards-following client connects to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ombrix {

struct UrlParts {
    std::string scheme;               // lower case, without the colon
    std::string host;                 // serialized: lower-cased domain, dotted IPv4, or "[v6]"; may be empty
    std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
    std::string username;             // the userinfo's parts as the bytes they stand for
    std::string password;
};

// Parses `input` as an absolute URL (no base). Failure messages name the fault in the standard's
// terms: "relative URL without a base", "invalid port number", "empty host", "invalid IPv4 address", ...
Result<UrlParts> parse_absolute_url(std::string_view input);

// 80 for http and ws, 443 for https and wss, 21 for ftp; nothing for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace ombrix
