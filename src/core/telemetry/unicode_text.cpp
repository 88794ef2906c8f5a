/*
 * lower_case maps UTF-8 text through ICU's root-locale case mapping and hands back the input
 * unchanged whenever ICU fails. utf8_lossy copies well-formed UTF-8 sequences and writes
 * kReplacement in place of each maximal ill-formed prefix, so the output is always well-formed.
 */
#include "core/telemetry/unicode_text.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace ombrix {

std::string lower_case(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian tailoring, context-sensitive final sigma included.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(utf8);
    // Lower-casing can lengthen text, so 8 spare bytes are allowed. When that is too little, ICU
    // reports the needed length and the second attempt uses exactly that.
    std::string out(utf8.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    utf8.data(), static_cast<int32_t>(utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(utf8);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(utf8);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or 0 with `bad` set to the length of the
// maximal ill-formed prefix to replace.
std::size_t well_formed_length(std::string_view bytes, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    // These bounds rule out overlong forms and surrogates: E0 needs at least A0, ED at most 9F, F0
    // at least 90, F4 at most 8F.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) need = 2;
    else if (lead == 0xED) need = 2, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) need = 2;
    else if (lead == 0xF0) need = 3, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    else if (lead == 0xF4) need = 3, high = 0x8F;
    else {
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (at + i >= bytes.size()) break;
        const unsigned char next = byte(at + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) break;
    }
    // For F0 90 41, the third byte fails at i = 2, so bad = 2 and the two bytes become one
    // replacement. E0 80 fails at i = 1, giving bad = 1.
    if (i > need) return need + 1;
    bad = i;
    return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    // Each pass advances by good or by bad, and both are at least 1, so the loop ends.
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t good = well_formed_length(bytes, at, bad);
        if (good > 0) {
            out.append(bytes.substr(at, good));
            at += good;
        } else {
            out.append(kReplacement);
            at += bad;
        }
    }
    return out;
}

}  // namespace ombrix
