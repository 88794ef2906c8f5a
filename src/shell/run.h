#pragma once

#include "app/command_line.h"

namespace ombrix {
// Starts the toolbar application and returns its exit status when it ends. While another start of it
// runs with the same data folder, asks that one to show its toolbar instead and returns 0.
int run(int argc, char** argv, const StartRequest& request);
}
