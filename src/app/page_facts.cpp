#include "app/page_facts.h"

#include <string>

#include "core/discovery/local_probe.h"
#include "core/dispatch/hosted.h"

namespace ombrix {

Json page_facts() {
    Json providers = Json::object();
    for (const auto& hosted : HOSTED_PROVIDERS) providers[std::string(hosted.channel)] = hosted.provider;
    Json runtimes = Json::array();
    for (const auto& runtime : KNOWN_LOCAL_RUNTIMES) {
        runtimes.push_back({{"id", runtime.id}, {"label", runtime.label}, {"port", runtime.port}, {"path", runtime.path}});
    }
    return Json{{"channelVaultProviders", providers}, {"localRuntimes", runtimes}};
}

}  // namespace ombrix
