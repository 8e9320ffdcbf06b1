// The start-up sequence of the server process.
#pragma once

#include "app/options.h"

namespace app {

// Runs the server until the process ends; returns the exit status.
int ServerMain(const Options& options);

}  // namespace app
