// Helpers shared by the database tests: a scratch directory and a capture of
// the process logger's lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace dbtest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvia-db-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `relative` below the directory, making parents.
  void Write(const std::string& relative, const std::string& content) const {
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

// Collects the process logger's lines while alive.
class LogCapture {
 public:
  LogCapture() { core::log::SetObserver(&LogCapture::Collect, this); }
  ~LogCapture() { core::log::SetObserver(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  static void Collect(std::string_view line, void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard lock(capture->mu_);
    capture->lines_.emplace_back(line);
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The shipped migration directory of the source tree.
inline std::filesystem::path SourceMigrations() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "internal" /
         "db" / "migrations";
}

}  // namespace dbtest
