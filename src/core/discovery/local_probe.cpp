#include "core/discovery/local_probe.h"

#include <optional>

#include "core/egress/policy.h"
#include "core/net/http_client.h"

namespace ombrix {

namespace {

// The probe knows the first three runtimes only; the scan's own table also has Text Gen WebUI.
std::optional<LocalRuntime> probed_runtime(std::string_view id) {
    for (const auto& runtime : KNOWN_LOCAL_RUNTIMES) {
        if (runtime.id == id && runtime.id != "tgwui") return runtime;
    }
    return std::nullopt;
}

// A list of a few hundred models is tens of KiB; whatever answers on a local port is not trusted.
constexpr std::size_t kMaxModelListBytes = 1024 * 1024;

// Model-list calls carry no redirects we would want to follow: a hop could lead anywhere the
// egress check of the first address did not judge, so a 3xx is reported as the status it is.
Result<HttpClient> model_list_client(std::chrono::milliseconds timeout) {
    HttpClientOptions options;
    options.total_timeout = timeout;
    options.max_redirects = 0;
    options.max_body_bytes = kMaxModelListBytes;
    return make_http_client(std::move(options));
}

// A body that is not JSON lists no models.
std::vector<std::string> models_in_body(const std::string& body) {
    const auto answer = read_json(body);
    if (!answer) return {};
    return extract_model_names(*answer);
}

std::vector<std::string> strings_at(const Json& list, const char* key) {
    std::vector<std::string> names;
    for (const auto& element : list) {
        if (!element.is_object()) continue;
        const auto found = element.find(key);
        if (found != element.end() && found->is_string()) names.push_back(found->get<std::string>());
    }
    return names;
}

}  // namespace

Json to_json(const ProbeResult& result) {
    return Json{{"id", result.id},
                {"label", result.label},
                {"port", result.port},
                {"online", result.online},
                {"models", result.models}};
}

std::string runtime_address(std::uint16_t port, std::string_view path) {
    return "http://localhost:" + std::to_string(port) + "/" + std::string(path);
}

std::vector<std::string> extract_model_names(const Json& answer) {
    if (!answer.is_object()) return {};
    if (const auto models = answer.find("models"); models != answer.end() && models->is_array()) {
        return strings_at(*models, "name");
    }
    if (const auto data = answer.find("data"); data != answer.end() && data->is_array()) {
        return strings_at(*data, "id");
    }
    return {};
}

Result<ProbeResult> probe_local_port(std::uint16_t port, const std::string& id) {
    auto client = model_list_client(kProbeTimeout);
    if (!client) return Failure{client.error()};
    const auto runtime = probed_runtime(id);
    if (!runtime) return fail("Unknown local runtime: " + id);
    const std::string address = runtime_address(port, runtime->path);
    const auto verdict = check_url(address, {});
    if (!verdict) return fail(verdict.blocked_text());

    const auto response = client->send(HttpRequest::get(address));
    const std::string port_text = std::to_string(port);
    if (!response && response.failure().kind == HttpErrorKind::TooLarge) {
        return fail("Port " + port_text + " answered with a model list it could not read: " + response.error());
    }
    if (!response) return fail("Nothing answered on port " + port_text + ": " + response.error());
    if (!response->success()) {
        return fail("Port " + port_text + " answered " + std::to_string(response->status) +
                    " \xE2\x80\x94 is that the right port?");
    }
    auto models = models_in_body(response->body);
    const std::string label(runtime->label);
    if (models.empty()) return fail(label + " is on port " + port_text + " but has no models loaded.");
    return ProbeResult{id, label, port, true, std::move(models)};
}

Result<std::vector<ProbeResult>> scan_runtimes(std::span<const LocalRuntime> runtimes) {
    auto client = model_list_client(kScanStepTimeout);
    if (!client) return Failure{client.error()};
    std::vector<ProbeResult> results;
    for (const auto& runtime : runtimes) {
        ProbeResult result{std::string(runtime.id), std::string(runtime.label), runtime.port, false, {}};
        const auto response = client->send(HttpRequest::get(runtime_address(runtime.port, runtime.path)));
        if (response && response->success()) {
            result.online = true;
            result.models = models_in_body(response->body);
        }
        results.push_back(std::move(result));
    }
    return results;
}

Result<std::vector<ProbeResult>> scan_local_ports() { return scan_runtimes(KNOWN_LOCAL_RUNTIMES); }

}  // namespace ombrix
