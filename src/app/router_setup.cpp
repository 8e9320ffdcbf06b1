/*
 * Assembles the router in one pass: middleware first, then the static files, the page, the API
 * groups and last the fallback for unmatched paths. One page handler serves the root and the
 * fallback and is also handed to the static directory handler. A page template failure ends the
 * setup before any service is built.
 */
#include "app/router_setup.h"

#include "app/routes.h"
#include "http/middleware.h"
#include "http/page_templates.h"
#include "http/static_files.h"

namespace app {
namespace {

constexpr const char* kPage = "index.html";

}  // namespace

core::Result<std::shared_ptr<http::Router>> SetupRouter(const Options& options, const Settings& settings,
                                                        const StartupObjects& startup) {
  auto router = std::make_shared<http::Router>();
  router->Use(http::AccessLog());
  router->Use(http::Recovery());
  router->Use(http::CORS());

  const std::filesystem::path static_root = options.base_dir / "static";
  http::Handler page = http::PageHandler(static_root, kPage);
  http::RouterGroup& root = router->Root();
  for (const char* method : {"GET", "HEAD"}) {
    root.Handle(method, "/static/*filepath",
                http::Operation{"StaticDirHandler", http::StaticDirHandler(static_root, "filepath", page)});
  }
  // Both icon paths answer with the one icon.png, so a browser's automatic favicon request does
  // not get the page instead.
  for (const char* icon : {"/icon.png", "/favicon.ico"}) {
    for (const char* method : {"GET", "HEAD"}) {
      root.Handle(method, icon,
                  http::Operation{"StaticFileHandler", http::StaticFileHandler(static_root / "icon.png")});
    }
  }
  if (auto templates = http::CheckPageTemplates(static_root); !templates) return core::Fail(templates.error());
  root.Handle("GET", "/", http::Operation{"PageHandler", page});

  // The request-serving objects live as long as the handlers that hold them.
  auto services = std::make_shared<RequestServices>(BuildRequestServices(startup, settings));
  // Only the third group carries the token check; a route in the first two that needs it has to
  // add it itself.
  RouteGroups groups{
      router->Group("/api/auth"),
      router->Group("/api/adapter"),
      router->Group("/api", TokenCheck(*services)),
  };
  RegisterRoutes(groups, *services);

  router->NoRoute({page});
  // An unmatched OPTIONS is the CORS answer alone.
  router->AnswerUnmatchedInline("OPTIONS");
  return router;
}

}  // namespace app
