#include "app/app_config.h"

#include <regex>
#include <sstream>

#include "app/build_settings.h"
#include "core/discovery/local_probe.h"

namespace ombrix {

namespace {
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ';');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// A source in a policy must not carry spaces, quotes or semicolons, or it could add directives.
bool is_https_origin(const std::string& origin) {
    static const std::regex pattern(R"(https://[A-Za-z0-9.-]+(:[0-9]{1,5})?)");
    return std::regex_match(origin, pattern);
}

// The origin of the configured account service: https anywhere, plain http only on this machine (a
// substitute service in tests), never a value that could add a source or a directive.
Result<std::string> account_origin(const std::string& url) {
    static const std::regex pattern(
        R"(((https://[A-Za-z0-9.-]+|http://(127\.0\.0\.1|localhost))(:[0-9]{1,5})?)(/[A-Za-z0-9._~/-]*)?)");
    std::smatch match;
    if (!std::regex_match(url, match, pattern)) return fail("invalid account service URL in the content security policy: " + url);
    return match[1].str();
}

bool is_domain(const std::string& domain) {
    static const std::regex pattern(R"([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)");
    return std::regex_match(domain, pattern);
}
}  // namespace

CspSettings build_csp_settings() {
    return {split_list(build_settings::kCspProviderOrigins), build_settings::kAccountDomain, build_settings::kAccountUrl};
}

Result<AppConfig> build_app_config(const CspSettings& csp) {
    for (const auto& origin : csp.provider_origins) {
        if (!is_https_origin(origin)) return fail("invalid provider origin in the content security policy: " + origin);
    }
    if (!is_domain(csp.account_domain)) {
        return fail("invalid account service domain in the content security policy: " + csp.account_domain);
    }
    std::string connect = "connect-src 'self'";
    // The page may ask the local runtimes for their models itself when the core is not there.
    for (const auto& runtime : KNOWN_LOCAL_RUNTIMES) connect += " http://localhost:" + std::to_string(runtime.port);
    connect += " https://*." + csp.account_domain;
    if (!csp.account_url.empty()) {
        auto origin = account_origin(csp.account_url);
        if (!origin) return fail(origin.error());
        connect += " " + *origin;
    }
    for (const auto& origin : csp.provider_origins) connect += " " + origin;

    AppConfig config;
    config.identity.version = build_settings::kVersion;
    config.content_security_policy =
        "default-src 'self'; img-src 'self' data: https:; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
        connect;
    return config;
}

}  // namespace ombrix
