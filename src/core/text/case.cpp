/*
 * Lower-cases UTF-8 text with an ICU case map for the root locale. It first writes into a buffer a
 * little longer than the input, and if that is too small it retries once at the exact length ICU
 * reports. When the map cannot be opened or a pass fails, the input comes back unchanged.
 */
#include "core/text/case.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace ombrix {

std::string lower_case(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian tailoring, context-sensitive final sigma included.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out(utf8.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    utf8.data(), static_cast<int32_t>(utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the byte length it needs, so the second pass writes into
            // exactly that many bytes.
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(utf8);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(utf8);
}

}  // namespace ombrix
