/*
 * Runs the start-up steps in a fixed order and publishes the handle only after the last one. A
 * failed open or automatic migration returns early, so GetDB keeps handing out whatever an earlier
 * Init stored. A later success replaces that handle, while callers holding the old shared_ptr keep
 * it alive.
 */
#include "db/init.h"

#include <mutex>

#include "core/log.h"
#include "db/auto_migrate.h"
#include "db/startup_migrations.h"

namespace db {
namespace {

struct Handle {
  std::mutex mu;
  std::shared_ptr<Database> db;
};

Handle& Stored() {
  static Handle handle;
  return handle;
}

}  // namespace

core::Result<std::shared_ptr<Database>> Init(const std::filesystem::path& base_dir,
                                             const Database::Options& options) {
  auto db = Database::Open(base_dir / kDatabaseFile, options);
  if (!db) return core::Fail(db.error());
  if (auto s = AutoMigrate(**db); !s) return core::Fail(s.error());
  executeSQLMigrations(**db, base_dir);
  createDeviceTypeSpecificTables(**db, base_dir);
  fixDeviceConfigsTables(**db, base_dir);
  core::log::Printf("Database migration completed.");
  {
    // Locked for the assignment alone, so GetDB does not wait while migrations run.
    Handle& h = Stored();
    std::lock_guard lock(h.mu);
    h.db = *db;
  }
  return *db;
}

core::Result<std::shared_ptr<Database>> Init(const std::filesystem::path& base_dir) {
  return Init(base_dir, Database::Options{});
}

std::shared_ptr<Database> GetDB() {
  Handle& h = Stored();
  std::lock_guard lock(h.mu);
  if (!h.db) core::log::Printf("Warning: DB instance is nil. Ensure Init() is called first.");
  return h.db;
}

}  // namespace db
