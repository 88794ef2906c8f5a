// Start at login on macOS through the system's login items (macOS 13 and later). Not yet built or
// run on a Mac.
#include "platform/login_item.h"

#import <ServiceManagement/ServiceManagement.h>

namespace ombrix {

bool start_at_login_enabled() {
    if (@available(macOS 13.0, *)) return SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
    return false;
}

// The bundle's Info.plist (LSUIElement) already keeps a login start to the menu-bar item; the command
// is the bundle itself, so it is not used here.
Status set_start_at_login(bool enabled, const std::vector<std::string>&) {
    if (@available(macOS 13.0, *)) {
        NSError* error = nil;
        const BOOL changed = enabled ? [SMAppService.mainAppService registerAndReturnError:&error]
                                     : [SMAppService.mainAppService unregisterAndReturnError:&error];
        if (changed) return done();
        return fail(std::string("Could not change the login item: ") + error.localizedDescription.UTF8String);
    }
    return fail("Could not change the login item: macOS 13 or later is needed");
}

}  // namespace ombrix
