#include "app/page_facts.h"

#include <string>

#include "core/discovery/local_probe.h"
#include "core/dispatch/hosted.h"
#include "core/settings/settings_file.h"

namespace ombrix {

Json page_facts() {
    Json providers = Json::object();
    for (const auto& hosted : HOSTED_PROVIDERS) providers[std::string(hosted.channel)] = hosted.provider;
    Json runtimes = Json::array();
    for (const auto& runtime : KNOWN_LOCAL_RUNTIMES) {
        runtimes.push_back({{"id", runtime.id}, {"label", runtime.label}, {"port", runtime.port}, {"path", runtime.path}});
    }
    Json settings_keys = Json::array();
    for (const auto key : SETTINGS_KEYS) settings_keys.push_back(std::string(key));
    return Json{{"channelVaultProviders", providers}, {"localRuntimes", runtimes}, {"settingsKeys", settings_keys}};
}

}  // namespace ombrix
