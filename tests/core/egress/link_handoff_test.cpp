// Which links an answer may have the operating system open: web links, and mail links that only
// fill in a subject and a body.
#include <gtest/gtest.h>

#include "core/egress/link_handoff.h"

namespace ombrix {
namespace {

struct HandoffCase {
    const char* url;
    bool handed;
};

const HandoffCase kHandoffCases[] = {
    {"https://example.com/a?b=c#d", true},
    {"HTTP://example.com/", true},
    {"mailto:someone@example.com", true},
    {"mailto:someone@example.com?subject=Hi&body=There", true},
    {"MAILTO:someone@example.com?SUBJECT=Hi", true},
    {"mailto:someone@example.com?subject=Hi&", true},
    {"mailto:someone@example.com?attach=/home/me/.ssh/id_rsa", false},
    {"mailto:someone@example.com?subject=Hi&attachment=file:///etc/passwd", false},
    {"mailto:someone@example.com?%61ttach=/etc/passwd", false},
    {"mailto:someone@example.com?cc=other@example.com", false},
    {"mailto:someone@example.com?subject=Hi#x", false},
    {"tel:+15550100", false},
    {"file:///etc/passwd", false},
    {"smb://host/share", false},
    {"javascript:alert(1)", false},
    {"ombrix://app/index.html", false},
    {"no-scheme", false},
};

TEST(LinkHandoff, OnlyWebLinksAndPlainMailLinksReachTheSystem) {
    for (const auto& c : kHandoffCases) EXPECT_EQ(may_hand_to_system(c.url), c.handed) << c.url;
}

}  // namespace
}  // namespace ombrix
