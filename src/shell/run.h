#pragma once

namespace ombrix {
// Starts the toolbar application and returns its exit status when it ends.
int run(int argc, char** argv);
}
