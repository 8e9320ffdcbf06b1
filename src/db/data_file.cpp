/*
 * Reads a file below the base directory, passing the path as listed for errors.
 */
#include "db/data_file.h"

#include "core/file.h"

namespace db {

core::Result<std::string> ReadDataFile(const std::filesystem::path& base_dir,
                                       std::string_view listed) {
  return core::ReadFile(base_dir / std::filesystem::path(listed), listed);
}

}  // namespace db
