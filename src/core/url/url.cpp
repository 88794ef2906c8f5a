/*
 * Parses an absolute URL into scheme, userinfo, host and port, following the URL Standard's host
 * and authority rules, with no base URL. parse_absolute_url cleans the input, reads the scheme and
 * takes one of three paths. A file URL reads a host only after two slashes; a special scheme skips
 * any slashes and parses an authority; any other scheme parses one only after "//". Hosts go
 * through parse_host. It sends bracketed text to the IPv6 parser and opaque hosts to
 * percent-encoding. Anything else is percent-decoded and passed through IDNA, then read as IPv4
 * when its last label is numeric. Each failure carries one of the k… descriptions.
 */
#include "core/url/url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <unicode/uidna.h>

namespace ombrix {

namespace {

// The parser's fault descriptions, shown after "Unparseable URL: ".
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kBadIdn = "invalid international domain name";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects a character that passed is_ascii_hex; either letter case works.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return to_lower(c) - 'a' + 10;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse every C0 control, '%' and DEL, which opaque hosts would percent-encode
// instead.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go wherever they are.
std::string clean_input(std::string_view input) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = input[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' with two hex digits after it is decoded; "a%zz" stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// ---- IPv4 ----

// A number of one dotted part: decimal, 0x-hex or 0-octal. Values past 2^32 are clamped, which
// is enough to fail every range check that follows.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
    for (char c : text) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > kClamp) value = kClamp;
    }
    return value;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and "a." ends with an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// A host whose last label is a number is an IPv4 address (or nothing at all).
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." ends in "4". A lone "." leaves an empty label,
    // which is no number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    // A label such as "0x1f" or "017" also counts, because it parses as a hex or octal number.
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view text) {
    auto parts = split_dots(text);
    // As in ends_in_a_number, one trailing dot is dropped; an empty part anywhere else fails to
    // parse.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(kBadIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail(kBadIpv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail(kBadIpv4);
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail(kBadIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// ---- IPv6 ----

Result<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    // A leading colon must be part of "::", which opens the compressed run at piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail(kBadIpv6);
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        // Nine pieces would not fit even before any compression.
        if (piece == 8) return fail(kBadIpv6);
        if (at(p) == ':') {
            if (compress) return fail(kBadIpv6);
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make a piece. With "12345", the fifth digit lands on the check
        // below and fails.
        while (length < 4 && p < in.size() && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A dot means the digits just read begin an IPv4 tail. They are read again as decimal, and
        // two pieces must remain for it.
        if (at(p) == '.' && p < in.size()) {
            if (length == 0) return fail(kBadIpv6);
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return fail(kBadIpv6);
            int numbers_seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail(kBadIpv6);
                    }
                }
                if (!is_ascii_digit(at(p)) || p >= in.size()) return fail(kBadIpv6);
                while (p < in.size() && is_ascii_digit(at(p))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return fail(kBadIpv6);
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return fail(kBadIpv6);
                    ++p;
                }
                // Each pair of decimal numbers fills one 16-bit piece.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return fail(kBadIpv6);
            break;
        }
        if (p < in.size() && at(p) == ':') {
            ++p;
            // A colon must be followed by another piece, so a trailing single ':' fails.
            if (p >= in.size()) return fail(kBadIpv6);
        } else if (p < in.size()) {
            return fail(kBadIpv6);
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces after the compression point to the end. For "1::2", the pieces read are 1
    // and 2, piece is 2 and compress is 1; one swap puts 2 in slot 7 and leaves zeros between.
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail(kBadIpv6);
    }
    return address;
}

// Lower-case hex pieces with the first longest run (two or more) of zero pieces shortened to "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    int best_start = -1;
    // Starting at length 1 means a single zero piece is never shortened.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // At index 0 both colons are written here. Elsewhere, the previous piece already added
            // one.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        do {
            piece.insert(piece.begin(), kHex[value % 16]);
            value /= 16;
        } while (value != 0);
        out += piece;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// ---- domains ----

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The UTS #46 processing the URL Standard asks for: non-transitional, bidi and joiner rules checked,
// STD3 rules, hyphen rules and DNS lengths not checked (those errors are ignored below).
const UIDNA* url_standard_idna() {
    // Built once per process; if ICU fails to open it, every non-ASCII domain fails.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_FAILURE(status) ? nullptr : made;
    }();
    return idna;
}

constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Domain to ASCII as the URL Standard defines it. An ASCII name is only lower-cased, even when a
// punycode label in it would not decode; everything else goes through UTS #46.
Result<std::string> domain_to_ascii(const std::string& domain) {
    if (is_ascii(domain)) return lower(domain);
    const UIDNA* idna = url_standard_idna();
    if (idna == nullptr) return fail(kBadIdn);
    // Starts at four bytes per input byte plus slack. On overflow, one retry is made at the size
    // ICU reported plus one.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Any error outside the ignored set fails the name, even when ICU produced output.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return fail(kBadIdn);
        out.resize(static_cast<std::size_t>(length));
        if (out.empty()) return fail(kBadIdn);
        return out;
    }
    return fail(kBadIdn);
}

// An opaque host (non-special schemes) keeps its text, percent-encoding controls and non-ASCII.
Result<std::string> parse_opaque_host(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, '#', '/' and the other host delimiters fail rather than being encoded.
        if (is_forbidden_host_code_point(byte)) return fail(kBadDomainChar);
        // Bytes outside printable ASCII become upper-case %XX escapes.
        if (byte < 0x20 || byte > 0x7E) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Result<std::string> parse_host(std::string_view text, bool opaque) {
    // Brackets mean IPv6 for every host, opaque ones included; a lone "[" fails.
    if (!text.empty() && text.front() == '[') {
        if (text.size() < 2 || text.back() != ']') return fail(kBadIpv6);
        auto pieces = parse_ipv6_pieces(text.substr(1, text.size() - 2));
        if (!pieces) return fail(pieces.error());
        return serialize_ipv6(*pieces);
    }
    if (opaque) return parse_opaque_host(text);
    // Percent-decoding runs before IDNA and the forbidden-character check, so an escaped forbidden
    // character is still refused.
    auto ascii = domain_to_ascii(percent_decode(text));
    if (!ascii) return ascii;
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return fail(kBadDomainChar);
    }
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- authority ----

Result<std::optional<std::uint16_t>> parse_port(std::string_view digits, std::string_view scheme) {
    if (digits.empty()) return std::optional<std::uint16_t>{};
    std::uint32_t value = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return fail(kBadPort);
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The range is checked after each digit, so long digit runs cannot overflow.
        if (value > 65535) return fail(kBadPort);
    }
    const auto port = static_cast<std::uint16_t>(value);
    if (default_port(scheme) == port) return std::optional<std::uint16_t>{};
    return std::optional<std::uint16_t>{port};
}

bool ends_authority(char c, bool special) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); }

// From the first character after the slashes to the end of the authority: userinfo is skipped
// (the host starts after the last '@'), then host and port.
Status parse_authority(std::string_view s, std::size_t start, bool special, UrlParts& url) {
    std::size_t end = start;
    while (end < s.size() && !ends_authority(s[end], special)) ++end;
    const auto authority = s.substr(start, end - start);
    // The last '@' ends the userinfo, so in "a@b@c" the userinfo is "a@b". The password is
    // everything after the userinfo's first colon.
    const auto at = authority.rfind('@');
    const auto host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && host_and_port.empty()) return fail(kEmptyHost);
    if (at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        url.username = percent_decode(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) url.password = percent_decode(userinfo.substr(colon + 1));
    }

    bool inside_brackets = false;
    std::size_t colon = std::string_view::npos;
    // Colons inside brackets belong to an IPv6 host and are not taken as the port separator.
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
        const char c = host_and_port[i];
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
    }
    const auto host_text = host_and_port.substr(0, colon);
    if (colon != std::string_view::npos && host_text.empty()) return fail(kEmptyHost);
    // A non-special URL may have an empty host with no port; it parses as an empty opaque host.
    if (special && host_text.empty()) return fail(kEmptyHost);
    auto host = parse_host(host_text, !special);
    if (!host) return fail(host.error());
    url.host = std::move(*host);
    if (colon == std::string_view::npos) return done();
    auto port = parse_port(host_and_port.substr(colon + 1), url.scheme);
    if (!port) return fail(port.error());
    url.port = *port;
    return done();
}

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// file: URLs have a host only after two slashes; a drive letter there belongs to the path.
Status parse_file_host(std::string_view s, std::size_t pos, UrlParts& url) {
    auto slash = [&](std::size_t i) { return i < s.size() && (s[i] == '/' || s[i] == '\\'); };
    // "file:/x" has no authority, so the host stays unset.
    if (!slash(pos) || !slash(pos + 1)) return done();
    const std::size_t start = pos + 2;
    std::size_t end = start;
    while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
    const auto buffer = s.substr(start, end - start);
    if (buffer.empty() || is_windows_drive_letter(buffer)) return done();
    auto host = parse_host(buffer, false);
    if (!host) return fail(host.error());
    // "localhost" becomes an empty host.
    url.host = *host == "localhost" ? std::string() : std::move(*host);
    return done();
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

Result<UrlParts> parse_absolute_url(std::string_view input) {
    const std::string s = clean_input(input);
    // A scheme starts with an ASCII letter, followed by letters, digits, '+', '-' or '.', and must
    // end in ':'. Anything else is treated as relative and fails for lack of a base.
    if (s.empty() || !is_ascii_alpha(s[0])) return fail(kNoBase);
    std::size_t colon = 1;
    while (colon < s.size() && (is_ascii_alpha(s[colon]) || is_ascii_digit(s[colon]) || s[colon] == '+' ||
                                s[colon] == '-' || s[colon] == '.')) {
        ++colon;
    }
    if (colon >= s.size() || s[colon] != ':') return fail(kNoBase);

    UrlParts url;
    // The scheme is lower-cased before it is compared, so "HTTPS:" is special.
    url.scheme = lower(std::string_view(s).substr(0, colon));
    std::size_t pos = colon + 1;
    if (url.scheme == "file") {
        auto parsed = parse_file_host(s, pos, url);
        if (!parsed) return fail(parsed.error());
        return url;
    }
    if (is_special(url.scheme)) {
        // Special schemes take any run of slashes and backslashes (even none) before the authority.
        while (pos < s.size() && (s[pos] == '/' || s[pos] == '\\')) ++pos;
        auto parsed = parse_authority(s, pos, true, url);
        if (!parsed) return fail(parsed.error());
        return url;
    }
    // A non-special scheme has an authority only after "//". "mailto:x", or "localhost:8080" read
    // as scheme "localhost", yields a scheme and nothing else.
    if (s.compare(pos, 2, "//") == 0) {
        auto parsed = parse_authority(s, pos + 2, false, url);
        if (!parsed) return fail(parsed.error());
    }
    return url;
}

}  // namespace ombrix
