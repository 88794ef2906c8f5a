#pragma once
// Which links the window may hand to the operating system, which opens them in the user's own
// programs. An answer's links are untrusted: a scheme the page never makes live, or a mail link that
// asks the mail client to attach a file or copy someone in, is dropped.
#include <string_view>

namespace ombrix {

// True for http and https, and for mailto with no query parameter but `subject` and `body` (and no
// fragment). `url` is the link as the engine serialises it.
bool may_hand_to_system(std::string_view url);

}  // namespace ombrix
