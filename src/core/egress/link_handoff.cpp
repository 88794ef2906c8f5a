/*
 * Decides from its scheme whether a link may go to the operating system: http and https pass,
 * anything else is refused, and mailto passes only when every query key is subject or body once
 * percent-decoded and lower-cased, as a mail client would read it.
 */
#include "core/egress/link_handoff.h"

#include <string>

#include "core/text/case.h"

namespace ombrix {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query key as the mail client will read it: "%73ubject" is "subject".
std::string decoded_key(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Only a complete % with two hex digits is decoded, so "%42ody" reads "body" while a stray
        // "%" or "%4" stays as it is.
        if (key[i] == '%' && i + 2 < key.size() && hex_value(key[i + 1]) >= 0 && hex_value(key[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(key[i + 1]) * 16 + hex_value(key[i + 2])));
            i += 2;
        } else {
            out.push_back(key[i]);
        }
    }
    return lower_case(out);
}

bool only_subject_and_body(std::string_view query) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        // Empty pairs, as in "a&&b" or a trailing "&", are skipped; a pair without "=" is read
        // whole as its key.
        if (!pair.empty()) {
            const std::string key = decoded_key(pair.substr(0, pair.find('=')));
            if (key != "subject" && key != "body") return false;
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

bool may_hand_to_system(std::string_view url) {
    const auto colon = url.find(':');
    // With no colon there is no scheme to judge, so the link is refused.
    if (colon == std::string_view::npos) return false;
    const std::string scheme = lower_case(url.substr(0, colon));
    if (scheme == "http" || scheme == "https") return true;
    if (scheme != "mailto") return false;
    const std::string_view rest = url.substr(colon + 1);
    // Any "#" refuses the link, wherever it sits.
    if (rest.find('#') != std::string_view::npos) return false;
    const auto question = rest.find('?');
    // A mailto with no "?", or with an empty query after it, passes.
    return question == std::string_view::npos || only_subject_and_body(rest.substr(question + 1));
}

}  // namespace ombrix
