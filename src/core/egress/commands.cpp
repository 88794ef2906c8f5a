/*
 * Registers two bus commands that are answered at once: one checks a URL against the standard
 * lists and a caller's ports and answers null or a failure, the other lists the standard blocked
 * ports.
 */
#include "core/egress/commands.h"

#include "core/egress/policy.h"

namespace ombrix {

namespace {

Answer check_egress(const Args& args, const CallContext&) {
    const auto blocklist = args.ports("customBlocklist");
    auto verdict = check_url(args.string("url"), blocklist);
    // The failure carries the bare refusal message, without the prefix that blocked_text adds.
    if (!verdict) return fail(verdict.message());
    return Json(nullptr);
}

Answer default_blocked_ports(const Args&, const CallContext&) {
    Json ports = Json::array();
    for (auto port : STANDARD_BLOCKED_PORTS) ports.push_back(port);
    return ports;
}

}  // namespace

void register_egress_commands(CommandTable& table) {
    table.add({"check_egress",
               {required("url", ArgType::String), required("customBlocklist", ArgType::PortList)},
               RunMode::Immediate,
               shape::null(),
               check_egress});
    table.add({"default_blocked_ports", {}, RunMode::Immediate, shape::list(shape::number()), default_blocked_ports});
}

}  // namespace ombrix
