// The front end's page templates: every "*.html" file directly in the static
// root. A template parses when its "{{" and "}}" pairs balance; rendered with
// no data it is its text with every "{{...}}" removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace http {

// Renders one template's text; an error names the template and the line.
core::Result<std::string> RenderTemplate(std::string_view name, std::string_view text);

// Reads every template of `root`. Fails when none exists or one does not
// parse.
core::Status CheckPageTemplates(const std::filesystem::path& root);

// Reads the templates again and renders `name`: an error as above; nothing
// when the templates load but none is called `name`.
core::Result<std::optional<std::string>> RenderPage(const std::filesystem::path& root, std::string_view name);

}  // namespace http
