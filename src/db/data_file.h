// Reading the SQL files that lie beside the server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace db {

// Reads `listed` (a relative path as the start-up lists it) below
// `base_dir`. Errors name the listed path: "open <path>: no such file or
// directory", "read <path>: is a directory".
core::Result<std::string> ReadDataFile(const std::filesystem::path& base_dir,
                                       std::string_view listed);

}  // namespace db
