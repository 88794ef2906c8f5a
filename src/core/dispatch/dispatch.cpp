/*
 * Writes a DispatchResult as JSON with camelCase keys in member order, matching the shape the
 * dispatch commands declare.
 */
#include "core/dispatch/dispatch.h"

namespace ombrix {

Json to_json(const DispatchResult& result) {
    return Json{{"channel", result.channel},
                {"model", result.model},
                {"promptTokens", result.prompt_tokens},
                {"completionTokens", result.completion_tokens},
                {"totalTokens", result.total_tokens},
                {"text", result.text}};
}

}  // namespace ombrix
