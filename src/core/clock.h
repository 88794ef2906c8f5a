#pragma once
// Time behind a seam: code that reads the time takes one of these, the real clock by default, so that
// a test can hold time still or move it on.
#include <chrono>
#include <functional>

namespace ombrix {

// The wall clock: dates, and names that carry the time.
using SystemClock = std::function<std::chrono::system_clock::time_point()>;
// Elapsed time inside the process: durations, time to a first token.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace ombrix
