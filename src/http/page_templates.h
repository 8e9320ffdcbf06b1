// The front end's page templates: every "*.html" file directly in the static
// root, each named by its file name, all in one set (a template may call any
// template of the set). Pages are rendered with no data, so a template holds
// only what renders without data: text, copied byte for byte ("}}" outside
// an action included), comments {{/* ... */}}, {{define "name"}} ...
// {{end}}, {{template "name"}} (or with "."), {{block "name" .}} ... {{end}},
// and the trim markers "{{- " and " -}}". Any other action fails the
// template with its file name and line, as a template that does not parse;
// so does a call of a template the set lacks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace http {

// Parses one template's text on its own and renders it; an error names the
// template and the line ("template: index.html:3: ...").
core::Result<std::string> RenderTemplate(std::string_view name, std::string_view text);

// Reads every template of `root` and renders each. Fails when none exists
// or one does not parse or render.
core::Status CheckPageTemplates(const std::filesystem::path& root);

// Reads the templates again and renders `name`: an error as above; nothing
// when the templates load but none is called `name`.
core::Result<std::optional<std::string>> RenderPage(const std::filesystem::path& root, std::string_view name);

}  // namespace http
