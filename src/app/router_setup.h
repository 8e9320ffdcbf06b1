// Builds the router: the standard middleware, the front-end files, the page
// answer for every unmatched path, and the three API groups.
#pragma once

#include <memory>

#include "app/options.h"
#include "app/settings.h"
#include "app/startup.h"
#include "core/error.h"
#include "http/router.h"

namespace app {

// Fails, with the fatal text, when the static root holds no page template or
// one does not parse.
core::Result<std::shared_ptr<http::Router>> SetupRouter(const Options& options, const Settings& settings,
                                                        const StartupObjects& startup);

}  // namespace app
