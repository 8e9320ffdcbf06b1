// The start-up sequence of the server process.
#pragma once

#include "app/options.h"

namespace app {

// Starts the server and serves until the process ends; a failing start-up
// ends the process with its fatal line and exit status 1.
int ServerMain(const Options& options);

}  // namespace app
