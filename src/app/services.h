#pragma once
// The composition root: builds what the commands need and the one command table from every module.
#include <memory>

#include "core/bus/command_table.h"
#include "core/bus/task_pool.h"
#include "core/paths.h"
#include "core/service_urls.h"
#include "core/vault/ordered_store.h"
#include "core/talkback/audio_input.h"
#include "core/talkback/recording.h"

namespace ombrix {

struct Services {
    AppPaths paths;
    ServiceUrls urls;
    // Declared before the workers so that it outlives every task that may still read a key. Wraps the
    // platform's store; the vault's commands run on its queue.
    std::unique_ptr<OrderedCredentialStore> credentials;
    // Members go in reverse order: the workers finish first, then a live recording is stopped,
    // then the audio input and the blocking pool go.
    TaskPool blocking{4};  // long CPU-bound work (transcription), apart from the command workers
    std::unique_ptr<AudioInput> audio_input;
    TalkbackState talkback;
    TaskPool workers;  // task commands
};

// Call after the Qt application object exists: the platform adapters need it (app/platform_services.cpp,
// the one part of the composition root that links them).
std::unique_ptr<Services> make_services();
// Services whose table can be built and described but whose commands never reach the system: no data
// folder, and a credential store and audio input that refuse. Needs no Qt, so the table can be printed
// by a program of the core alone.
std::unique_ptr<Services> make_describing_services();
ServiceUrls build_service_urls();
CommandTable build_command_table(Services& services);

}  // namespace ombrix
