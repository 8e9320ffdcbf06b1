// Opening the database at start-up and the process-wide handle.
#pragma once

#include <filesystem>
#include <memory>

#include "core/error.h"
#include "db/database.h"

namespace db {

// Opens (creating when missing) trelvia.db in `base_dir` and brings the
// schema up to date: the automatic migration of the record tables, the SQL
// migration files, the per-board tables and the device_configs_2_0_mesh
// repair, then logs "Database migration completed.". Only opening and the
// automatic migration can fail. Every data path resolves against
// `base_dir`. On success the handle is also kept for GetDB. Several handles
// may live in one process (tests run several servers); services get theirs
// passed in.
core::Result<std::shared_ptr<Database>> Init(const std::filesystem::path& base_dir,
                                             const Database::Options& options);
core::Result<std::shared_ptr<Database>> Init(const std::filesystem::path& base_dir);

// The handle the last successful Init kept; without one it logs
// "Warning: DB instance is nil. Ensure Init() is called first." and returns
// nullptr.
std::shared_ptr<Database> GetDB();

inline constexpr const char* kDatabaseFile = "trelvia.db";

}  // namespace db
