// Helpers shared by the database tests: a scratch directory and a capture of
// the process logger's lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "support/repository_root.h"
#include "support/temp_dir.h"

namespace dbtest {

using testsupport::LogCapture;
using testsupport::TempDir;

// The shipped migration directory of the source tree.
inline std::filesystem::path SourceMigrations() {
  return testsupport::RepositoryRoot() / "internal" / "db" / "migrations";
}

}  // namespace dbtest
