#pragma once

#include "app/command_line.h"

namespace ombrix {
// Starts the toolbar application and returns its exit status when it ends. While another start of it
// runs with the same data folder, asks that one to show its toolbar instead and returns 0.
int run(int argc, char** argv, const StartRequest& request);
// Asks the toolbar running with this user's data folder to act (`ombrix --toggle`, `--hide`) and
// returns 0 once it has, or 1 with a message on standard error when none runs or it does not answer.
int act_on_running_instance(int argc, char** argv, InstanceAction action);
}
