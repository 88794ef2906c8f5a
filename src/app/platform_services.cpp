/*
 * Builds the running program's Services with the platform's adapters: resolved app paths, the
 * build's service URLs, the system keychain wrapped in an OrderedCredentialStore, and Qt's audio
 * input.
 */
#include "app/services.h"

#include "platform/app_paths.h"
#include "platform/keychain_store.h"
#include "platform/qt_audio_input.h"

namespace ombrix {

std::unique_ptr<Services> make_services() {
    auto services = std::make_unique<Services>();
    services->paths = resolve_app_paths();
    services->urls = build_service_urls();
    services->credentials = std::make_unique<OrderedCredentialStore>(std::make_unique<KeychainCredentialStore>());
    services->audio_input = std::make_unique<QtAudioInput>();
    return services;
}

}  // namespace ombrix
