// The full-screen reader and editor: areas, an area's messages (by number
// or by thread) and one message, with single keys to move, reply, forward,
// change, kill, move, copy and renumber. Built on the command-line
// front end's session and commands. One thread.
#pragma once

#include "cli/session.h"

namespace tui {

// Runs on the terminal of standard input and output until the user quits
// (0) or a SIGTERM, SIGINT or SIGHUP stops it (128 + the signal); the
// terminal is left as it was found either way. Throws cli::Failure when
// the terminal cannot be used.
int Run(cli::Session& session);

}  // namespace tui
