#pragma once
// Local model servers: asks a runtime on a loopback port for its model list. The probe confirms one
// runtime (or says what is wrong); the scan reports the known runtimes on their standard ports.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ombrix {

// The outcome for one runtime on one port; its JSON keeps this field order.
struct ProbeResult {
    std::string id;
    std::string label;
    std::uint16_t port = 0;
    bool online = false;
    std::vector<std::string> models;
};

Json to_json(const ProbeResult& result);

struct LocalRuntime {
    std::string_view id;
    std::string_view label;
    std::uint16_t port;
    std::string_view path;  // of the model list, without a leading slash
};

inline constexpr std::array<LocalRuntime, 4> KNOWN_LOCAL_RUNTIMES{{
    {"ollama", "Ollama", 11434, "api/tags"},
    {"lmstudio", "LM Studio", 1234, "v1/models"},
    {"vllm", "vLLM", 8000, "v1/models"},
    {"tgwui", "Text Gen WebUI", 7860, "v1/models"},
}};

// Short, so the console stays responsive when no runtime is running.
inline constexpr std::chrono::milliseconds kProbeTimeout{1500};
inline constexpr std::chrono::milliseconds kScanStepTimeout{500};

// "http://localhost:{port}/{path}".
std::string runtime_address(std::uint16_t port, std::string_view path);

// Names from an Ollama-style `models` list when there is one, else ids from an OpenAI-style `data`
// list; empty otherwise. The answer's shape decides, not the runtime.
std::vector<std::string> extract_model_names(const Json& answer);

// One runtime (`ollama`, `lmstudio` or `vllm`) on the caller's port. Fails unless the server
// answers with a success status and at least one model. The egress policy judges the address first.
Result<ProbeResult> probe_local_port(std::uint16_t port, const std::string& id);

// Each runtime in order, one request after the other; a runtime that does not answer is offline.
// Fails only when no HTTP client can be built. The egress policy is not consulted.
Result<std::vector<ProbeResult>> scan_runtimes(std::span<const LocalRuntime> runtimes);

// scan_runtimes over KNOWN_LOCAL_RUNTIMES.
Result<std::vector<ProbeResult>> scan_local_ports();

}  // namespace ombrix
