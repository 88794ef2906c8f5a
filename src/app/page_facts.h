#pragma once
// Fixed tables of the core that the page needs as well. `ombrix commands` prints them beside the
// command table, and the page's generated file carries them, so neither side keeps its own copy.
#include "core/json.h"

namespace ombrix {

// {"channelVaultProviders": {channel: provider}, "hostedModels": {channel: model}, "localRuntimes":
// [{id, label, port, path}], "settingsKeys", "egress": {port lists, refusals}, "failureLeadIns": [{kind, leadIn, whole}], the sentences the page builds
// on, the token cap, the page frame and the answer limits}.
Json page_facts();

}  // namespace ombrix
