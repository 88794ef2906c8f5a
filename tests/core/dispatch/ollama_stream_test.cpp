#include <gtest/gtest.h>

#include "stream_cases.h"

namespace ombrix {
namespace {

using testing::delta;
using testing::expect_stream;
using testing::StreamCase;
using testing::usage;

std::string line(const std::string& content) {
    return R"({"model":"m","message":{"role":"assistant","content":)" + Json(content).dump() + R"(},"done":false})" "\n";
}

TEST(OllamaStream, ReadsOneObjectPerLineWhereverTheBodyIsCut) {
    const StreamCase cases[] = {
        {"whole answer", line("Hal") + line("lo ✓") + R"({"model":"m","done":true,"prompt_eval_count":9,"eval_count":4})" "\n",
         {delta("Hal"), delta("lo ✓"), usage(9, 4)}, "9/4/Hallo ✓"},
        {"a last line without its line end still counts", line("a") + R"({"done":true,"eval_count":2})",
         {delta("a"), usage(0, 2)}, "0/2/a"},
        {"a last line without counts gives no usage event", line("a") + R"({"done":true})" "\n", {delta("a")}, "0/0/a"},
        {"blank, malformed and error lines are skipped",
         "\n" + line("a") + "  \r\n{broken\n[1,2]\n" + R"({"error":"model not found"})" "\n" + line("b") + R"({"done":true})",
         {delta("a"), delta("b")}, "0/0/ab"},
        {"bytes that are not UTF-8 become U+FFFD", "{\"message\":{\"content\":\"\xe6\x97\"}}\n" R"({"done":true})",
         {delta("\xEF\xBF\xBD")}, "0/0/\xEF\xBF\xBD"},
        {"no done line is an error", line("a") + line("b"), {delta("a"), delta("b")}, "Stream ended before the answer was complete"},
        {"done: false only is an error", line("a") + R"({"done":"true"})" "\n", {delta("a")}, "Stream ended before the answer was complete"},
    };
    for (const auto& c : cases) expect_stream(testing::MakeReader(read_ollama_stream), c);
}

}  // namespace
}  // namespace ombrix
