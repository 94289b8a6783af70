// ftnmsg demo: sample areas in a new directory, then every command on
// them, each step shown with its result, and the configuration it wrote.
#pragma once

#include <string>

#include "cli/output.h"

namespace cli {

// Returns the exit status; throws Failure when a step fails.
int CmdDemo(Output& out, const std::string& dir);

}  // namespace cli
