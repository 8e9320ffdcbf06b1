// The automatic migration of the record tables: a missing table is created
// whole (columns, key, foreign keys, then its indexes); in an existing table
// missing columns are added, a column whose declared type (compared without
// regard to letter case), nullability, default or key role differs is
// redefined with the rows kept (the table is rebuilt), and missing indexes
// are created. Nothing is dropped: columns and indexes the declaration does
// not know survive a rebuild. An unchanged table is left alone.
#pragma once

#include "core/error.h"
#include "db/executor.h"
#include "db/schema.h"

namespace db {

// Every record table in migration order; the first error ends it.
core::Status AutoMigrate(Executor& ex);
core::Status MigrateTable(Executor& ex, const schema::Table& table);

}  // namespace db
