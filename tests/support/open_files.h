// What a process holds open on disk, read from /proc: for tests that check
// that a request stores nothing, or stores an upload once.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// The open descriptors of process `pid` (0: this one) that name regular
// files: where each points ("/tmp/#123 (deleted)" for an unnamed file), its
// file identity and its size.
struct OpenFile {
  std::string target;
  std::pair<dev_t, ino_t> id;
  uint64_t size = 0;
};

inline std::vector<OpenFile> OpenRegularFiles(pid_t pid = 0) {
  std::string dir = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
  std::vector<OpenFile> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = dir + "/" + entry->d_name;
    struct stat info {};
    if (::stat(link.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    files.push_back({n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string(),
                     {info.st_dev, info.st_ino},
                     static_cast<uint64_t>(info.st_size)});
  }
  ::closedir(d);
  return files;
}

// Watches this process for regular files opened after it was made in
// `within` (where request bodies could be kept: the temporary directory;
// unnamed files there count too), outside `ignored` (a directory whose files
// the test expects, such as a server's data), each file counted once however
// many descriptors it has, and keeps the largest number of bytes they held
// together while it sampled.
class NewFileWatch {
 public:
  explicit NewFileWatch(const std::filesystem::path& within = std::filesystem::temp_directory_path(),
                        const std::filesystem::path& ignored = {})
      : within_(within.string()), ignored_(ignored.string()) {
    for (const OpenFile& f : OpenRegularFiles()) before_.insert(f.id);
    sampler_ = std::thread([this] {
      while (!stop_) {
        uint64_t now = Bytes(&seen_);
        uint64_t seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~NewFileWatch() { Stop(); }
  NewFileWatch(const NewFileWatch&) = delete;
  NewFileWatch& operator=(const NewFileWatch&) = delete;

  // Bytes in the new files open now; `seen` collects their names.
  uint64_t Bytes(std::set<std::string>* seen = nullptr) const {
    std::set<std::pair<dev_t, ino_t>> counted;
    uint64_t total = 0;
    for (const OpenFile& f : OpenRegularFiles()) {
      if (before_.contains(f.id) || !counted.insert(f.id).second) continue;
      if (!f.target.starts_with(within_) || (!ignored_.empty() && f.target.starts_with(ignored_))) continue;
      total += f.size;
      if (seen != nullptr && f.size > 0) seen->insert(f.target);
    }
    return total;
  }
  // Stops sampling; the most seen at once.
  uint64_t Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return std::max(peak_.load(), Bytes(&seen_));
  }
  // The new files with bytes seen while sampling, after Stop.
  std::string Seen() const {
    std::string names;
    for (const auto& name : seen_) names += name + "\n";
    return names;
  }

 private:
  std::string within_;
  std::string ignored_;
  std::set<std::pair<dev_t, ino_t>> before_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::set<std::string> seen_;
  std::thread sampler_;
};

}  // namespace testsupport
