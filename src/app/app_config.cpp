#include "app/app_config.h"

#include <regex>

#include "app/build_settings.h"
#include "core/discovery/local_probe.h"

namespace ombrix {

namespace {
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
    return {build_settings::kAccountDomain, build_settings::kAccountUrl};
}

Result<AppConfig> build_app_config(const CspSettings& csp) {
    if (!is_domain(csp.account_domain)) {
        return fail("invalid account service domain in the content security policy: " + csp.account_domain);
    }
    std::string connect = "connect-src 'self'";
    // A page running without the core (a plain browser) probes the local runtimes itself in its sweep.
    for (const auto& runtime : KNOWN_LOCAL_RUNTIMES) connect += " http://localhost:" + std::to_string(runtime.port);
    connect += " https://*." + csp.account_domain;
    if (!csp.account_url.empty()) {
        auto origin = account_origin(csp.account_url);
        if (!origin) return fail(origin.error());
        connect += " " + *origin;
    }

    AppConfig config;
    config.identity.version = build_settings::kVersion;
    config.content_security_policy =
        "default-src 'self'; img-src 'self' data: https:; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
        connect;
    return config;
}

}  // namespace ombrix
