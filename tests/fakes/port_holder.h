#pragma once
// Who holds a TCP port of this machine, so that a test needing a fixed port can say so at once instead
// of failing deep inside, or talking to whatever answers there.
#include <string>

namespace ombrix::testing {

// "pid 1234 (node tests/e2e/model_server.mjs)", from /proc/net/tcp{,6} and /proc/*/fd; when the socket's
// owner cannot be seen, what is known of the socket.
std::string port_holder(int port);

// The whole message: "loopback port 47611 is taken by pid 1234 (...); the test needs it free".
std::string port_taken_message(int port);

}  // namespace ombrix::testing
