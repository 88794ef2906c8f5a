#pragma once
// The application's fixed configuration: identity, the toolbar window and the page's security policy.
#include <string>
#include <vector>

#include "core/result.h"

namespace ombrix {

struct AppIdentity {
    std::string product_name = "Ombrix";
    std::string version;  // the build's version, filled in by build_app_config
    std::string bundle_identifier = "com.ombrix.toolbar";
    std::string description = "Ombrix — borderless desktop toolbar for AI model management";
};

struct WindowConfig {
    std::string label = "main";
    std::string title = "Ombrix";
    std::string start_page = "index.html";
    double width = 1280;
    double height = 48;
    double x = 24;
    double y = 38;
    bool decorations = false;
    bool transparent = true;
    bool always_on_top = true;
    bool visible = true;
    bool focus = true;
    bool shadow = true;
};

struct CspSettings {
    std::vector<std::string> provider_origins;  // https origins of the hosted providers' APIs
    std::string account_domain;                 // its subdomains are reachable over https
    std::string account_url;                    // the configured account service, if any: its origin is reachable
};

struct AppConfig {
    AppIdentity identity;
    WindowConfig window;
    std::string content_security_policy;
};

// The settings this build was made with.
CspSettings build_csp_settings();
// Fails with a one-line reason when a setting cannot make a valid policy.
Result<AppConfig> build_app_config(const CspSettings& csp);

}  // namespace ombrix
