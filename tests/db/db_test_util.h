// Helpers shared by the database tests: a scratch directory and a capture of
// the process logger's lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace dbtest {

using testsupport::LogCapture;
using testsupport::TempDir;

// The shipped migration directory of the source tree.
inline std::filesystem::path SourceMigrations() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "internal" /
         "db" / "migrations";
}

}  // namespace dbtest
